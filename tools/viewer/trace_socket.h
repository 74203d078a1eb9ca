// The viewer's end of the debug channel: a bound AF_UNIX datagram socket
// at the path the library sends to, with sender credentials switched on.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace vt::viewer {

// Setup failures; `busy` when another viewer already listens there.
class SetupError : public std::runtime_error {
public:
    SetupError(const std::string& message, bool busy) : std::runtime_error(message), busy_(busy) {}
    bool busy() const noexcept { return busy_; }

private:
    bool busy_;
};

class TraceSocket {
public:
    // Creates the socket's folder (mode 0700) when it is missing, refuses a
    // folder that is not ours alone (the library would not send there),
    // removes a socket file nobody answers on, refuses when a viewer does.
    explicit TraceSocket(const std::string& path);
    ~TraceSocket();
    TraceSocket(const TraceSocket&) = delete;
    TraceSocket& operator=(const TraceSocket&) = delete;

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }
    bool removedStale() const noexcept { return removedStale_; }
    bool createdDirectory() const noexcept { return createdDirectory_; }

    // Removes the socket file if it is still the one we bound; the socket
    // itself stays open (another thread may still be reading from it).
    void removeFile() noexcept;
    // Removes the file as above and closes the socket.
    void close() noexcept;

private:
    std::string path_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool removedStale_ = false;
    bool createdDirectory_ = false;
};

}  // namespace vt::viewer
