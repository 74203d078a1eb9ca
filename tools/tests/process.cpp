/*
 * Starts test programs as child processes and collects what they print. Each Child reads stdin
 * from /dev/null and writes stdout and stderr to numbered files in a folder that the caller gives,
 * often a TempDir, which is removed with its contents when it is destroyed. wait polls for the
 * exit with a deadline, kills the child when the deadline passes, and reads both files into a
 * Result. The reaped_ flag keeps signal, waitForStderr and the destructor from touching a pid that
 * has already been collected. run is the one-call form of this.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test's own environment, copied into each child and changed by extraEnvironment.
extern char** environ;

namespace vt::tools_test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vtfmu-tools-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's own storage.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string Result::lastErrorLine() const {
    const std::vector<std::string> lines = splitLines(err);
    // Blank lines at the end are skipped; stderr with no text gives an empty string.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!it->empty()) return *it;
    return {};
}

Child::Child(const std::vector<std::string>& argv, const std::string& dir,
             const std::vector<std::string>& extraEnvironment) {
    // Counts across all children of the process, so children sharing one folder never share output
    // files.
    static int serial = 0;
    const std::string stem = dir + "/child" + std::to_string(++serial);
    outPath_ = stem + ".out";
    errPath_ = stem + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens happen in the child before the program starts, so the test's own streams are
    // left untouched.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> environment;
    // Environment entries whose key also appears in extraEnvironment are dropped, and the extras
    // are appended after them, so the extras win: TMPDIR=/tmp in the environment plus the extra
    // TMPDIR=/x leaves only TMPDIR=/x.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& extra : extraEnvironment)
            if (extra.substr(0, extra.find('=')) == key) replaced = true;
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The arguments are copied because posix_spawn takes char*, which const strings cannot give.
    // These vectors and the pointers into them must outlive the spawn call.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int error = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

Child::~Child() {
    // A child that was never collected is killed and reaped, so no process outlives its Child.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

Result Child::wait(std::chrono::seconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!reaped_) {
        // Polls every 5 ms with WNOHANG so that the deadline can be checked between polls.
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Result r;
    // Follows the shell's convention: a normal exit gives its status, a signal gives 128 plus its
    // number (SIGKILL gives 137), and anything else gives -1.
    r.exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : -1;
    r.out = readFile(outPath_);
    r.err = readFile(errPath_);
    return r;
}

bool Child::waitForStderr(const std::string& text, std::chrono::seconds guard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (std::chrono::steady_clock::now() < deadline) {
        // Rereads the whole file on each poll, since the child may still be appending to it.
        if (readFile(errPath_).find(text) != std::string::npos) return true;
        int status = 0;
        if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            status_ = status;
            // Checks once more after the exit, because the text may have been written just before
            // the child ended.
            return readFile(errPath_).find(text) != std::string::npos;
        }
        if (reaped_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Child::signal(int number) {
    // Only a child that has not been collected is signalled, so a pid that was reaped and reused
    // is never hit.
    if (!reaped_) kill(pid_, number);
}

std::string Child::currentStdout() const { return readFile(outPath_); }

Result run(const std::vector<std::string>& argv, const std::string& dir,
           const std::vector<std::string>& extraEnvironment) {
    // wait reaps the child, so the destructor has nothing left to kill.
    Child child(argv, dir, extraEnvironment);
    return child.wait();
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string; binary mode keeps every byte as it is.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Throws when the file cannot be opened or written.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string requiredEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as missing.
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string("environment variable ") + name + " is not set; run the test through ctest");
    return value;
}

}  // namespace vt::tools_test
