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
#include <condition_variable>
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
#include <optional>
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
    std::string name;  // the sender's short name, as the process set it
    std::string text;
    bool truncated = false;
    std::uint64_t missedBefore = 0;   // lines of this process lost just before this one
    std::uint64_t notShownBefore = 0;  // lines of any process this viewer dropped just before this one
    std::optional<vt::viewer::LineCounter::Jump> jump;
};

// Lines go from the receiving thread to the printing one. The library drops
// lines when the socket's small queue is full, so receiving must never wait
// for a slow terminal; and a terminal that does not read at all (scrolling
// paused, a pipe nobody reads) must not make the viewer grow without bound.
// So the mailbox holds at most kMailboxBytes: beyond that, lines are
// dropped as they arrive, counted, and a note says where.
constexpr std::size_t kMailboxBytes = 8u << 20;

std::size_t costOf(const Line& line) { return sizeof(Line) + line.text.size() + line.name.size(); }

struct Mailbox {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Line> lines;  // guarded by mutex, as all below
    std::size_t bytes = 0;
    std::uint64_t notShownSince = 0;  // dropped since the last line queued
    bool stopping = false;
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

// How long the receiver keeps asking after the last line of a burst.
constexpr auto kBurstSpin = std::chrono::milliseconds(20);
// Datagrams received between hand-overs (and looks for the stop) during a burst.
constexpr std::size_t kBatchLines = 256;

// Hands the batch to the printing thread, as much as the mailbox takes.
void handOver(std::vector<Line>& batch, Mailbox& box, Sorting& sorting) {
    if (batch.empty()) return;
    {
        std::lock_guard<std::mutex> lock(box.mutex);
        for (Line& line : batch) {
            const std::size_t cost = costOf(line);
            if (box.bytes + cost > kMailboxBytes) {
                ++box.notShownSince;
                sorting.counter.notShown(line.pid);
                continue;
            }
            line.notShownBefore = box.notShownSince;
            box.notShownSince = 0;
            box.bytes += cost;
            box.lines.push_back(std::move(line));
        }
    }
    box.ready.notify_one();
    batch.clear();
}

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
        std::size_t received = 0;
        for (;;) {
            if (received == kBatchLines) {
                received = 0;
                handOver(batch, box, sorting);
                // A flood (of lines shown or filtered out) never empties the
                // queue: look for the stop here too.
                pollfd stopping{stopFd, POLLIN, 0};
                if (poll(&stopping, 1, 0) > 0) return;
            }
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
                handOver(batch, box, sorting);
                if (std::chrono::steady_clock::now() - idleSince > kBurstSpin) break;
                pollfd stopping{stopFd, POLLIN, 0};
                if (poll(&stopping, 1, 0) > 0) return;
                continue;
            }
            idleSince = std::chrono::steady_clock::now();
            ++received;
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
            const vt::viewer::LineCounter::Seen seen = sorting.counter.add(line.pid, frame.origin, frame.sequence);
            line.missedBefore = seen.newlyMissed;
            line.jump = seen.jump;
            line.text.assign(frame.text.data(), frame.text.size());
            batch.push_back(std::move(line));
        }
    }
}

// Control characters would let a trace line (or a process name, which any
// process sets for itself) move the cursor or retitle the terminal; show
// them as escapes. Trailing line ends are dropped.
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

// All of text to fd; false when fd is gone.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The printing thread. It alone may wait for stdout; the main thread never
// does, so a signal ends the viewer even while stdout does not take a byte.
// Writes with write(2), not stdio: the main thread may have to leave while
// this one is stuck inside a write, and stdio would hold stdout's lock.
void print(Mailbox& box, long long count, std::atomic<long long>& printed, int doneFd) {
    for (;;) {
        std::deque<Line> lines;
        {
            std::unique_lock<std::mutex> lock(box.mutex);
            box.ready.wait(lock, [&] { return box.stopping || !box.lines.empty(); });
            if (box.stopping) break;
            lines.swap(box.lines);
            box.bytes = 0;
        }
        std::string out;
        bool reached = false;
        for (const Line& line : lines) {
            char pid[16];
            std::snprintf(pid, sizeof pid, "%7d", static_cast<int>(line.pid));
            const std::string from = vt::tools::clockText(line.when) + "  " + pid + "  " + printable(line.name) + "  ";
            if (line.notShownBefore > 0)
                out += from + "[vtfmu-trace: output blocked, " + std::to_string(line.notShownBefore) + " line" +
                       (line.notShownBefore == 1 ? "" : "s") + " not shown here]\n";
            if (line.jump)
                out += from + "[vtfmu-trace: line number of this process jumped from " +
                       std::to_string(line.jump->expected) + " to " + std::to_string(line.jump->received) +
                       "; not counted as missed]\n";
            if (line.missedBefore > 0)
                out += from + "[vtfmu-trace: " + std::to_string(line.missedBefore) + " line" +
                       (line.missedBefore == 1 ? "" : "s") + " of this process missed here]\n";
            out += from;
            out += printable(line.text);
            if (line.truncated) out += " [truncated]";
            out += '\n';
            if (printed.fetch_add(1) + 1 == count) {
                reached = true;
                break;
            }
        }
        // One write per batch: a script reading a pipe sees lines as they come.
        if (!writeAll(STDOUT_FILENO, out) || reached) break;
    }
    notify(doneFd);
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
    app.footer(std::string("Listens on ") + printable(vt::platform::traceSocketPath()) + " (as the library computes it; " +
               vt::platform::kTraceFolderVariable + "=FOLDER moves it for both).\n" + kFooter);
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
    if (socketPath.empty()) {
        socketPath = vt::platform::traceSocketPath();
        // The library sends nothing to a relative folder (it would be
        // relative to each host's working directory).
        if (socketPath.front() != '/') {
            say(std::string("error: ") + vt::platform::kTraceFolderVariable + " must be an absolute path, not \"" +
                printable(socketPath.substr(0, socketPath.rfind('/'))) + "\"");
            return kSetup;
        }
    }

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
    const int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int printingDone = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals < 0 || printingDone < 0 || stop < 0) {
        say("error: cannot create event descriptors");
        return kSetup;
    }
    Sorting sorting{vt::viewer::ProcessFilter(pids, execNames), {}, {}};
    std::atomic<long long> printed{0};
    std::thread receiver(receive, socket->fd(), stop, std::ref(box), std::ref(sorting));
    std::thread printer(print, std::ref(box), count, std::ref(printed), printingDone);

    // The main thread only waits for a reason to stop: a signal, the count
    // printed (or stdout gone), the deadline. It never writes to stdout.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    int result = kOk;
    std::string why;
    for (;;) {
        int wait = -1;
        if (timeout > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                if (count > 0) result = kTimedOut;
                why = "timeout";
                break;
            }
            wait = static_cast<int>(std::min<long long>(left + 1, 1 << 30));
        }
        pollfd watch[2] = {{signals, POLLIN, 0}, {printingDone, POLLIN, 0}};
        if (poll(watch, 2, wait) < 0 && errno != EINTR) break;
        if (watch[0].revents != 0) {
            signalfd_siginfo info{};
            (void)!read(signals, &info, sizeof info);
            why = "stopped by signal " + std::to_string(info.ssi_signo);
            break;
        }
        if (watch[1].revents != 0) break;
    }

    // The socket file goes first: whatever may block below (a stdout or
    // stderr that takes nothing), none is left behind.
    socket->removeFile();
    notify(stop);
    receiver.join();
    socket->close();
    {
        std::lock_guard<std::mutex> lock(box.mutex);
        box.stopping = true;
    }
    box.ready.notify_all();
    // What is left is notes on stderr, which may block as well: the viewer
    // ends within a bound whatever its outputs do.
    std::thread([result] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        _exit(result);
    }).detach();
    pollfd printing{printingDone, POLLIN, 0};
    const bool printerEnded = poll(&printing, 1, 500) > 0;
    if (printerEnded) printer.join();
    if (!quiet && !why.empty()) say(why + " after " + std::to_string(printed.load()) + " lines");
    // Per process, how much of its trace this viewer saw. Counted when the
    // lines arrived, so lines still queued for printing at the stop count
    // as received.
    if (!quiet) {
        for (const auto& [pid, totals] : sorting.counter.totals()) {
            std::string note = "process " + std::to_string(pid) + " (" + printable(sorting.names.of(pid).front()) +
                               "): " + std::to_string(totals.received) + " lines received, " +
                               std::to_string(totals.missed) + " missed";
            if (totals.notShown > 0) note += ", " + std::to_string(totals.notShown) + " not shown (output blocked)";
            if (totals.jumps > 0)
                note += ", " + std::to_string(totals.jumps) + " line number jump" + (totals.jumps == 1 ? "" : "s");
            say(note);
        }
    }
    // A printer still stuck in a write holds references into this frame:
    // leave without unwinding it.
    if (!printerEnded) _exit(result);
    return result;
}
