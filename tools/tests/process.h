// Running the tools as child processes, the way a user or a script does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vt::tools_test {

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const noexcept { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Result {
    int exitCode = -1;  // 128 + signal when killed by one
    std::string out;
    std::string err;
    // The last non-empty line of stderr.
    std::string lastErrorLine() const;
};

// A started child whose stdout and stderr go to files in `dir`.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& dir,
          const std::vector<std::string>& extraEnvironment = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Waits for the child; after `guard` it is killed so that a hung child
    // fails the test instead of hanging the suite.
    Result wait(std::chrono::seconds guard = std::chrono::seconds(300));
    // Waits until stderr contains `text` (or the child ended, or `guard`).
    bool waitForStderr(const std::string& text, std::chrono::seconds guard = std::chrono::seconds(60));
    void signal(int number);
    std::string currentStdout() const;

private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
    bool reaped_ = false;
    int status_ = 0;
};

Result run(const std::vector<std::string>& argv, const std::string& dir,
           const std::vector<std::string>& extraEnvironment = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
std::vector<std::string> splitLines(const std::string& text);

// The value of an environment variable the test needs; throws (failing the
// test) when it is missing.
std::string requiredEnvironment(const char* name);

}  // namespace vt::tools_test
