// vtfmu-trace: shows the debug trace of every process of this user that
// loads libvtfmu without capturing the trace itself, line by line, with the
// time it arrived and the sending process.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock_text.h"
#include "platform/debug_channel.h"
#include "platform/trace_frame.h"
#include "viewer/line_counter.h"
#include "viewer/process_filter.h"
#include "viewer/trace_socket.h"

#ifndef VTFMU_VERSION
#define VTFMU_VERSION "unknown"
#endif

namespace {

enum Exit : int { kOk = 0, kSetup = 1, kUsage = 2, kBusy = 3, kTimedOut = 4 };

const char* const kFooter =
    "Each line: local time the line arrived, sender's process id and name, the line.\n"
    "The library sends without waiting: lines sent while no viewer listens, or\n"
    "while this one is too far behind, are lost. It numbers the lines of each\n"
    "process, so a note shows where lines of a process went missing, and at the\n"
    "end one line per process on stderr counts its lines received and missed.\n"
    "--pid and --exec (both repeatable) keep the lines of the processes that match\n"
    "any of them; the others are dropped as they arrive and not counted.\n"
    "\n"
    "Exit codes:\n"
    "  0  stopped by --count, --timeout (without --count), SIGINT or SIGTERM\n"
    "  1  cannot listen: folder or socket problem (the reason is printed)\n"
    "  2  bad command line\n"
    "  3  another trace viewer is already listening on the socket\n"
    "  4  --timeout ran out before --count lines arrived\n";

struct Line {
    std::chrono::system_clock::time_point when;
    pid_t pid = 0;
    std::string name;  // the sender's short name
    std::string text;
    bool truncated = false;
    std::uint64_t missedBefore = 0;  // lines of this process lost just before this one
};

// Lines go from the receiving thread to the printing one. The library drops
// lines when the socket's small queue is full, so receiving must never wait
// for a slow terminal.
struct Mailbox {
    std::mutex mutex;
    std::deque<Line> lines;
    int wake = -1;  // eventfd: lines are waiting
    std::atomic<bool> stopping{false};
};

// What the receiving thread does with each datagram before the printing
// thread sees it: drop other processes' lines at once (a busy process of
// the same user can send millions), count each process's lost lines.
struct Sorting {
    vt::viewer::ProcessFilter filter;
    vt::viewer::ProcessNames names;
    vt::viewer::LineCounter counter;   // owned by the receiving thread until it ends
};

void notify(int fd) {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void drain(int fd) {
    std::uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);
}

// How long the receiver keeps asking after the last line of a burst.
constexpr auto kBurstSpin = std::chrono::milliseconds(20);

void receive(int socketFd, int stopFd, Mailbox& box, Sorting& sorting) {
    std::vector<char> buffer(256 * 1024);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    pollfd watch[2] = {{socketFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watch[1].revents != 0) return;
        std::vector<Line> batch;
        // The socket holds only a few datagrams (net.unix.max_dgram_qlen,
        // often 10) and the library drops what does not fit, so during a
        // burst we keep asking instead of sleeping in poll between lines.
        auto idleSince = std::chrono::steady_clock::now();
        for (;;) {
            iovec io{buffer.data(), buffer.size()};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(socketFd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0) {
                // Empty queue: hand over what we have, then go on asking
                // for a moment before sleeping in poll again.
                if (!batch.empty()) {
                    std::lock_guard<std::mutex> lock(box.mutex);
                    for (Line& l : batch) box.lines.push_back(std::move(l));
                    notify(box.wake);
                    batch.clear();
                }
                if (std::chrono::steady_clock::now() - idleSince > kBurstSpin || box.stopping.load()) break;
                continue;
            }
            idleSince = std::chrono::steady_clock::now();
            if (box.stopping.load()) return;
            Line line;
            line.when = std::chrono::system_clock::now();
            line.truncated = (message.msg_flags & MSG_TRUNC) != 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                    ucred credentials{};
                    std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                    line.pid = credentials.pid;
                }
            }
            const vt::platform::TraceFrame frame =
                vt::platform::readTraceFrame(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            // Numbering from 0 again: another program under this id, whose
            // names must be read anew.
            if (frame.sequence && *frame.sequence == 0) sorting.names.forget(line.pid);
            const std::vector<std::string>& names = sorting.names.of(line.pid);
            if (!sorting.filter.accepts(line.pid, names)) continue;
            line.name = names.front();
            line.missedBefore = sorting.counter.add(line.pid, frame.sequence).newlyMissed;
            line.text.assign(frame.text.data(), frame.text.size());
            batch.push_back(std::move(line));
        }
    }
}

// Control characters would let a trace line move the cursor or retitle the
// terminal; show them as escapes. Trailing line ends are dropped.
std::string printable(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0x7f) {
            out += "\\x7f";
        } else {
            out += ch;
        }
    }
    return out;
}

void say(const std::string& text) { std::fprintf(stderr, "vtfmu-trace: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    long long count = 0;
    double timeout = 0;
    std::string socketPath;
    bool quiet = false;
    std::vector<std::string> pidTexts;
    std::vector<std::string> execNames;
    CLI::App app("Shows the debug trace that libvtfmu sends from processes that do not capture it themselves.\n",
                 "vtfmu-trace");
    app.add_option("--count", count, "exit after N lines")->type_name("N");
    app.add_option("--timeout", timeout, "exit after this many seconds")->type_name("SECONDS");
    app.add_option("--socket", socketPath, "listen here instead of the library's path (for tests)")->type_name("PATH");
    app.add_option("--pid", pidTexts, "show only lines of this process; repeatable, or comma-separated")
        ->type_name("PID")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--exec", execNames,
                   "show only lines of processes of this name (program file or its short name); repeatable")
        ->type_name("NAME")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_flag("-q,--quiet", quiet, "no start and stop notes and no closing counts on stderr");
    app.set_version_flag("--version", std::string("vtfmu-trace ") + VTFMU_VERSION);
    app.footer(std::string("Listens on ") + vt::platform::traceSocketPath() + " (as the library computes it).\n" + kFooter);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return kOk;
    } catch (const CLI::CallForVersion&) {
        std::printf("vtfmu-trace %s\n", VTFMU_VERSION);
        return kOk;
    } catch (const CLI::ParseError& e) {
        say(std::string("error: ") + e.what());
        return kUsage;
    }
    if (app.count("--count") != 0 && count <= 0) {
        say("error: --count must be at least 1");
        return kUsage;
    }
    if (app.count("--timeout") != 0 && !(timeout > 0 && timeout <= 1e9)) {
        say("error: --timeout must be a number of seconds greater than 0");
        return kUsage;
    }
    std::vector<pid_t> pids;
    for (const std::string& text : pidTexts) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value <= 0 || value > 0x3fffffff) {
            say("error: --pid: \"" + text + "\" is not a process id");
            return kUsage;
        }
        pids.push_back(static_cast<pid_t>(value));
    }
    for (const std::string& name : execNames) {
        if (name.empty()) {
            say("error: --exec: an empty name");
            return kUsage;
        }
    }
    if (socketPath.empty()) socketPath = vt::platform::traceSocketPath();

    // Signals arrive through a descriptor, so the main loop handles them in
    // order with lines and deadlines; all threads start with them blocked.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);

    std::unique_ptr<vt::viewer::TraceSocket> socket;
    try {
        socket = std::make_unique<vt::viewer::TraceSocket>(socketPath);
    } catch (const vt::viewer::SetupError& e) {
        say(std::string("error: ") + e.what());
        return e.busy() ? kBusy : kSetup;
    }
    if (!quiet) {
        if (socket->createdDirectory()) say("created folder " + socketPath.substr(0, socketPath.rfind('/')) + " (mode 0700)");
        if (socket->removedStale()) say("removed a stale socket left by an earlier viewer");
        say("listening on " + socketPath + (timeout > 0 || count > 0 ? "" : " (Ctrl+C to stop)"));
    }

    Mailbox box;
    box.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals < 0 || box.wake < 0 || stop < 0) {
        say("error: cannot create event descriptors");
        return kSetup;
    }
    Sorting sorting{vt::viewer::ProcessFilter(pids, execNames), {}, {}};
    std::thread receiver(receive, socket->fd(), stop, std::ref(box), std::ref(sorting));

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    long long printed = 0;
    int result = kOk;
    bool running = true;
    while (running) {
        int wait = -1;
        if (timeout > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                if (count > 0) result = kTimedOut;
                if (!quiet) say("timeout after " + std::to_string(printed) + " lines");
                break;
            }
            wait = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        }
        pollfd watch[2] = {{signals, POLLIN, 0}, {box.wake, POLLIN, 0}};
        if (poll(watch, 2, wait) < 0 && errno != EINTR) break;
        if (watch[0].revents != 0) {
            signalfd_siginfo info{};
            (void)!read(signals, &info, sizeof info);
            if (!quiet) say("stopped by signal " + std::to_string(info.ssi_signo) + " after " + std::to_string(printed) + " lines");
            break;
        }
        if (watch[1].revents == 0) continue;
        drain(box.wake);
        std::deque<Line> lines;
        {
            std::lock_guard<std::mutex> lock(box.mutex);
            lines.swap(box.lines);
        }
        std::string out;
        for (const Line& line : lines) {
            char pid[16];
            std::snprintf(pid, sizeof pid, "%7d", static_cast<int>(line.pid));
            const std::string from = vt::tools::clockText(line.when) + "  " + pid + "  " + line.name + "  ";
            if (line.missedBefore > 0)
                out += from + "[vtfmu-trace: " + std::to_string(line.missedBefore) + " line" +
                       (line.missedBefore == 1 ? "" : "s") + " of this process missed here]\n";
            out += from;
            out += printable(line.text);
            if (line.truncated) out += " [truncated]";
            out += '\n';
            if (++printed == count) {
                running = false;
                break;
            }
        }
        // Flushed per batch: a script reading a pipe sees lines as they come.
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }

    box.stopping.store(true);
    notify(stop);
    receiver.join();
    socket->close();
    // Per process, how much of its trace this viewer saw. Counted when the
    // lines arrived, so lines still queued for printing at the stop count
    // as received.
    if (!quiet) {
        for (const auto& [pid, totals] : sorting.counter.totals()) {
            say("process " + std::to_string(pid) + " (" + sorting.names.of(pid).front() + "): " +
                std::to_string(totals.received) + " lines received, " + std::to_string(totals.missed) + " missed");
        }
    }
    return result;
}
