/*
 * Runs a program with posix_spawnp, with stdin read from /dev/null and stdout and stderr sent to
 * two pipes. It drains both pipes to end of file, then waits for the child and returns its exit
 * status along with both texts. Pipe owns its descriptors and closes them on scope exit, so a
 * throw after the pipes are made leaves none open in this process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vt::pack {
namespace {

// Owns both ends of one pipe; closeEnd lets the parent drop an end early and keeps the destructor
// from closing it twice.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe(fd) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    // posix_spawnp needs non-const char*, so the const arguments are copied and pointed into,
    // followed by the null pointer that ends argv.
    std::vector<std::string> copy(argv);
    for (auto& a : copy) raw.push_back(a.data());
    raw.push_back(nullptr);

    Pipe out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input sees end of file at once instead of waiting on this process's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    // The child closes its copies of the read ends so that only this process reads the pipes.
    posix_spawn_file_actions_addclose(&actions, out.fd[0]);
    posix_spawn_file_actions_addclose(&actions, err.fd[0]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start '" + argv[0] + "': " + std::strerror(rc));
    }
    // While this process still holds a write end, read never returns 0 and the loop below would
    // wait forever after the child exits.
    out.closeEnd(1);
    err.closeEnd(1);

    // Both streams at once, so that neither pipe fills while we wait on the other.
    ProcessResult result;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // Each ready pipe gets one read per poll round; a hang-up also sets revents, and the
            // read then returns 0 and that stream is marked closed.
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retries only on EINTR; a child killed by a signal is reported with status -1.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vt::pack
