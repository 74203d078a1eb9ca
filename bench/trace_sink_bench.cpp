// Cost of one trace line through the runner's sink (OutputDebugStringA)
// when it goes on to the viewer's socket, in each state that socket can be
// in. The sender never waits; these numbers show what "never" costs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/debug_channel.h"
#include "runner/trace_exports.h"

extern "C" void OutputDebugStringA(const char* text);

namespace {

const std::string& socketPath() {
    static const std::string path = vt::platform::traceSocketPath();
    return path;
}

sockaddr_un address() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, socketPath().c_str(), socketPath().size() + 1);
    return a;
}

// Leaves the library's socket path to the benchmark, or says why not.
bool takePath(benchmark::State& state) {
    const std::string folder = socketPath().substr(0, socketPath().rfind('/'));
    mkdir(folder.c_str(), 0700);
    const int probe = socket(AF_UNIX, SOCK_DGRAM, 0);
    const sockaddr_un a = address();
    const bool busy = connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(probe);
    if (busy) {
        state.SkipWithError("a trace viewer is listening; stop it to measure");
        return false;
    }
    unlink(socketPath().c_str());
    return true;
}

int bindPath() {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_un a = address();
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void lines(benchmark::State& state) {
    for (auto _ : state) OutputDebugStringA("getReal  time: 0.25  vr:0  value: 0.9998");
    state.SetItemsProcessed(state.iterations());
}

void NoViewer(benchmark::State& state) {
    if (!takePath(state)) return;
    lines(state);
}

void StaleSocketFile(benchmark::State& state) {
    if (!takePath(state)) return;
    close(bindPath());  // the file stays, nobody is bound: every send is refused
    lines(state);
    unlink(socketPath().c_str());
}

void ViewerNotReading(benchmark::State& state) {
    if (!takePath(state)) return;
    const int fd = bindPath();  // the queue fills after a few lines; the rest are dropped
    lines(state);
    close(fd);
    unlink(socketPath().c_str());
}

void ViewerReading(benchmark::State& state) {
    if (!takePath(state)) return;
    const int fd = bindPath();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buffer[512];
        while (!stop.load())
            if (recv(fd, buffer, sizeof buffer, 0) < 0) std::this_thread::yield();
    });
    lines(state);
    stop.store(true);
    reader.join();
    close(fd);
    unlink(socketPath().c_str());
}

}  // namespace

BENCHMARK(NoViewer);
BENCHMARK(StaleSocketFile);
BENCHMARK(ViewerNotReading);
BENCHMARK(ViewerReading)->UseRealTime();

BENCHMARK_MAIN();
