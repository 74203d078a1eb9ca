// POSIX debug channel. A host (or a test) that wants the trace in process
// exports functions named like the Windows debug-output calls; otherwise each
// line goes as one datagram to the trace viewer's per-user socket.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/debug_channel.h"
#include "platform/trace_frame.h"
#include "platform/utf.h"

namespace vt::platform {

namespace {

using WideSink = void (*)(const char16_t*);
using NarrowSink = void (*)(const char*);
using WantedAsk = int (*)();

struct HostSinks {
    WideSink wide = nullptr;
    NarrowSink narrow = nullptr;
    // Optional: a host that knows its sinks would drop every line now says
    // so (0), and the library composes none.
    WantedAsk wanted = nullptr;
};

HostSinks findHostSinks() {
    HostSinks s;
    s.wide = reinterpret_cast<WideSink>(dlsym(RTLD_DEFAULT, "OutputDebugStringW"));
    s.narrow = reinterpret_cast<NarrowSink>(dlsym(RTLD_DEFAULT, "OutputDebugStringA"));
    if (s.wide != nullptr || s.narrow != nullptr)
        s.wanted = reinterpret_cast<WantedAsk>(dlsym(RTLD_DEFAULT, kHostTraceWantedExport));
    return s;
}

// The host's answer, kept for the rest of the current call like a quiet
// socket: the other lines of the call cost one inline test.
bool hostDropsLines(const HostSinks& sinks) noexcept {
    if (sinks.wanted == nullptr || sinks.wanted() != 0) return false;
    if (traceCallState.depth > 0) traceCallState.quiet = true;
    return true;
}

__attribute__((always_inline)) inline const HostSinks& hostSinks() {
    // Looked up once: the host's exports do not change while we are loaded.
    static const HostSinks sinks = findHostSinks();
    return sinks;
}

// True when the socket's directory belongs to us alone, and so does the
// socket in it when there is one. In the shared /tmp fallback another user
// could have made the directory first, or make it anew after a cleaner or
// the user removed ours, and would read our trace: instance names, resource
// paths, values. So this is asked again whenever the channel (re)connects
// and at least every kRecheckNs while lines go out.
bool destinationIsPrivate(const std::string& socketPath) {
    const std::string dir = socketPath.substr(0, socketPath.rfind('/'));
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0) {
        return false;
    }
    if (lstat(socketPath.c_str(), &info) != 0) return errno == ENOENT;  // nobody listens yet
    return S_ISSOCK(info.st_mode) && info.st_uid == getuid();
}

// A number no other copy of the library is likely to draw: random where the
// system gives randomness without waiting, else mixed from what differs
// between copies (where this copy sits in memory, the process, the clock).
// Never 0, which stands for "no origin" in a frame.
std::uint64_t makeTraceOrigin(const void* self) noexcept {
    std::uint64_t origin = 0;
    if (getrandom(&origin, sizeof origin, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof origin)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        origin = reinterpret_cast<std::uintptr_t>(self) ^ (std::uint64_t{static_cast<std::uint32_t>(getpid())} << 32) ^
                 static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20);
        // splitmix64's finaliser spreads the few differing bits over all 64.
        origin ^= origin >> 30;
        origin *= 0xbf58476d1ce4e5b9ULL;
        origin ^= origin >> 27;
        origin *= 0x94d049bb133111ebULL;
        origin ^= origin >> 31;
    }
    return origin != 0 ? origin : 1;
}

struct TraceSocket {
    int fd = -1;
    std::string path;
    // Until then the last check holds; 0: check before the next line.
    std::atomic<std::int64_t> trustedUntil{0};
    sockaddr_un address{};
    socklen_t addressLength = 0;
    std::uint64_t origin = 0;  // this copy of the library, in every frame

    TraceSocket() {
        path = traceSocketPath();
        // A relative folder would name different places for the library and
        // the viewer (each its own working directory): nothing is sent.
        if (path.empty() || path.front() != '/' || path.size() >= sizeof(address.sun_path)) return;
        origin = makeTraceOrigin(this);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    ~TraceSocket() {
        if (fd >= 0) close(fd);
    }
    TraceSocket(const TraceSocket&) = delete;
    TraceSocket& operator=(const TraceSocket&) = delete;
};

}  // namespace

std::string traceSocketPath() {
    // Read when the channel first sends: a host that sets it later, or
    // changes it, does not move a channel already in use.
    if (const char* chosen = std::getenv(kTraceFolderVariable); chosen != nullptr && *chosen != '\0') {
        std::string dir = chosen;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir + "/" + vtfmu::kTraceSocketName;
    }
    const std::string uid = std::to_string(static_cast<unsigned long>(getuid()));
    const std::string runtimeDir = "/run/user/" + uid;
    struct stat info {};
    if (stat(runtimeDir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid()) {
        return runtimeDir + "/" + vtfmu::kTraceSocketName;
    }
    // No per-user runtime directory (containers, root shells): the viewer
    // creates this directory with mode 0700 before it binds.
    return vtfmu::kTraceFallbackFolderPrefix + uid + "/" + vtfmu::kTraceFallbackSocketName;
}

namespace {

// Once a line finds nobody listening, the lines of the next moments are
// dropped without a system call: a long run with no viewer pays almost
// nothing for its trace, and a viewer that starts is served soon after.
constexpr std::int64_t kQuietNs = 200'000'000;
// How long a check of the socket's directory is trusted while lines go out.
constexpr std::int64_t kRecheckNs = 200'000'000;
std::atomic<std::int64_t> quietUntil{0};

// The coarse clock (a few milliseconds of resolution, plenty for a 0.2 s
// window) costs a memory read where the precise one may cost a system call
// on a virtual machine.
std::int64_t nowNs() {
    timespec now{};
#if defined(CLOCK_MONOTONIC_COARSE)
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) clock_gettime(CLOCK_MONOTONIC, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void stayQuiet(std::int64_t now) {
    quietUntil.store(now + kQuietNs, std::memory_order_relaxed);
    if (traceCallState.depth > 0) traceCallState.quiet = true;
}

// True while lines are dropped unseen. Only a quiet finding is kept for the
// rest of a call: while the channel is open every line still looks, so a
// failed send quiets the lines after it at once.
bool inQuietWindow() noexcept {
    TraceCallState& call = traceCallState;
    if (call.quiet) return true;
    if (nowNs() >= quietUntil.load(std::memory_order_relaxed)) return false;
    if (call.depth > 0) call.quiet = true;
    return true;
}

}  // namespace

void sendToTraceSocket(const char* text, std::size_t length) noexcept {
    static TraceSocket socket;
    if (socket.fd < 0) return;
    if (traceCallState.quiet) return;
    const std::int64_t now = nowNs();
    if (now < quietUntil.load(std::memory_order_relaxed)) {
        if (traceCallState.depth > 0) traceCallState.quiet = true;
        return;
    }
    if (now >= socket.trustedUntil.load(std::memory_order_relaxed)) {
        if (!destinationIsPrivate(socket.path)) {
            stayQuiet(now);
            return;
        }
        socket.trustedUntil.store(now + kRecheckNs, std::memory_order_relaxed);
    }
    // Every line offered to a viewer takes the next number of this process,
    // so that the viewer can count the lines a full queue dropped.
    static std::atomic<std::uint64_t> sequence{0};
    TraceFrameHeader header =
        makeTraceFrameHeader(socket.origin, sequence.fetch_add(1, std::memory_order_relaxed));
    iovec parts[2] = {{header.bytes, sizeof header.bytes}, {const_cast<char*>(text), length}};
    msghdr message{};
    message.msg_name = &socket.address;
    message.msg_namelen = socket.addressLength;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // Non-blocking and unacknowledged: a full queue drops the line.
    const ssize_t sent = sendmsg(socket.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
        // Nobody listens now: whoever listens next is checked first.
        socket.trustedUntil.store(0, std::memory_order_relaxed);
        stayQuiet(now);
    }
}

bool traceSocketQuiet() noexcept { return inQuietWindow(); }

bool debugOutputWanted() noexcept {
    const HostSinks& sinks = hostSinks();
    if (sinks.wide != nullptr || sinks.narrow != nullptr) return !hostDropsLines(sinks);
    return !inQuietWindow();
}

void debugOutputWide(const char16_t* text) noexcept {
    if (text == nullptr) return;
    const HostSinks& sinks = hostSinks();
    if (sinks.wide != nullptr) {
        if (!hostDropsLines(sinks)) sinks.wide(text);
        return;
    }
    // Spares the conversion of a dropped line (debugOutputWanted, its sinks known).
    if (sinks.narrow == nullptr && inQuietWindow()) return;
    try {
        const std::string utf8 = utf16ToUtf8(text);
        sendToTraceSocket(utf8.data(), utf8.size());
    } catch (...) {
        // Out of memory while tracing: the line is lost, the call goes on.
    }
}

void debugOutputNarrow(const char* text) noexcept {
    if (text == nullptr) return;
    const HostSinks& sinks = hostSinks();
    if (sinks.narrow != nullptr) {
        if (!hostDropsLines(sinks)) sinks.narrow(text);
        return;
    }
    sendToTraceSocket(text, std::strlen(text));
}

}  // namespace vt::platform
