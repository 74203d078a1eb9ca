#include "runner/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "runner/call_record.h"
#include "runner/console.h"
#include "runner/errors.h"
#include "runner/fmu_files.h"

namespace fs = std::filesystem;

namespace vt::runner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Other signals whose default is to end a process: they end the run at once,
// but through the supervisor, which still removes the temporary folder.
constexpr int kEndingSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR};

bool isStopSignal(int number) {
    for (int s : kStopSignals)
        if (s == number) return true;
    return false;
}

void noteChild(int) {}

// Signals that mean the process's own code failed, as opposed to a signal
// that ended it on somebody's request.
bool isCrashSignal(int number) {
    return number == SIGSEGV || number == SIGBUS || number == SIGABRT || number == SIGILL ||
           number == SIGFPE || number == SIGTRAP || number == SIGSYS;
}

// The child: stop signals are the supervisor's to handle. Ignored rather
// than caught, because a Java VM started without -Xrs leaves ignored
// shutdown signals ignored (as under nohup) instead of ending the process.
void becomeChild(pid_t supervisor, const sigset_t& originalMask) {
    for (int s : kStopSignals) signal(s, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    // A supervisor that is killed outright takes the FMU with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor) _exit(static_cast<int>(Exit::interrupted));
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// What a run that did not end on its own leaves: the rows it wrote.
std::string rowsKept(const SupervisorPlan& plan, const CallRecord& record) {
    if (plan.csvFiles.empty()) return {};
    const auto rows = record.rows.load();
    std::string text = "; " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
    if (plan.instances > 1) text += " per instance";
    return text + " kept in " + joined(plan.csvFiles);
}

// A SIGKILL of the supervisor is the one end it cannot handle. A small
// process of its own session waits until the supervisor and the FMU's
// process are both gone (the pipe's write end, which both hold, closes) and
// removes the temporary folder then; after a normal end there is nothing
// left for it to remove.
struct Reaper {
    pid_t pid = -1;
    int writeEnd = -1;
};

Reaper startReaper(const std::string& workFolder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t reaper = fork();
    if (reaper < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (reaper == 0) {
        setsid();  // out of the terminal's reach: Ctrl+C is the supervisor's business
        for (int s : kStopSignals) signal(s, SIG_IGN);
        close(fds[1]);
        // Holding no one's terminal or pipe open: a reader of vtfmu-run's
        // output sees its end when vtfmu-run ends.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        char byte;
        while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::error_code ec;
        fs::remove_all(workFolder, ec);
        _exit(0);
    }
    close(fds[0]);  // the write end stays open in this process and the FMU's
    return Reaper{reaper, fds[1]};
}

// After the supervisor removed the folder itself: one byte tells the reaper
// its work is done (it need not wait for an end of file that a process the
// FMU forked could hold off), and it is waited for, so that no zombie is left
// to an init that may not reap.
void dismissReaper(const Reaper& reaper) {
    if (reaper.pid < 0) return;
    const char done = 1;
    while (write(reaper.writeEnd, &done, 1) < 0 && errno == EINTR) {
    }
    close(reaper.writeEnd);
    while (waitpid(reaper.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string signalName(int number) {
    switch (number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGABRT: return "SIGABRT";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        case SIGKILL: return "SIGKILL";
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGPIPE: return "SIGPIPE";
        case SIGALRM: return "SIGALRM";
        case SIGUSR1: return "SIGUSR1";
        case SIGUSR2: return "SIGUSR2";
        case SIGXCPU: return "SIGXCPU";
        case SIGXFSZ: return "SIGXFSZ";
        default: return "signal " + std::to_string(number);
    }
}

int superviseRun(const SupervisorPlan& plan, const std::function<int(const std::string& workFolder)>& run) {
    if (!mapSharedCallRecord()) {
        console::error(std::string("cannot map memory to watch the FMU's process: ") + std::strerror(errno));
        return static_cast<int>(Exit::internal);
    }
    CallRecord& record = callRecord();
    // Without shared row buffers each row is written on its own: slower, as safe.
    if (!plan.csvFiles.empty()) (void)mapSharedRowBuffers(plan.instances);

    std::string workFolder;
    Reaper reaper;
    if (plan.needsWorkFolder) {
        try {
            workFolder = makePrivateTempDir().string();
        } catch (const RunError& e) {
            console::error(e.what());
            return static_cast<int>(e.code());
        }
        reaper = startReaper(workFolder);
    }
    // Plot files the run may create empty up front; those it leaves empty
    // because it did not end on its own go again.
    std::vector<bool> plotExisted;
    for (const std::string& p : plan.plotFiles) {
        std::error_code ec;
        plotExisted.push_back(fs::exists(p, ec));
    }

    // Blocked before the fork, so that no signal is lost between the fork
    // and the wait; the child restores its mask.
    sigset_t watched, original;
    sigemptyset(&watched);
    std::vector<int> handled(std::begin(kStopSignals), std::end(kStopSignals));
    handled.insert(handled.end(), std::begin(kEndingSignals), std::end(kEndingSignals));
    for (int s : handled) {
        // A signal the runner was started to ignore (nohup) stays ignored.
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&watched, s);
    }
    sigaddset(&watched, SIGCHLD);
    struct sigaction onChild {};
    onChild.sa_handler = &noteChild;
    sigemptyset(&onChild.sa_mask);
    onChild.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &onChild, nullptr);
    sigprocmask(SIG_BLOCK, &watched, &original);

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t supervisor = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &original, nullptr);
        if (!workFolder.empty()) {
            std::error_code ec;
            fs::remove_all(workFolder, ec);
        }
        dismissReaper(reaper);
        console::error(std::string("cannot start the process that runs the FMU: ") + std::strerror(error));
        return static_cast<int>(Exit::internal);
    }
    if (child == 0) {
        becomeChild(supervisor, original);
        const int code = run(workFolder);
        std::fflush(stdout);
        std::fflush(stderr);
        record.exitCode.store(code);
        record.finished.store(1);
        // No destructors or exit handlers of the FMU or the Java VM: the run
        // is complete, and they could still fail or hang.
        _exit(code);
    }

    const auto begun = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (plan.timeoutSeconds)
        deadline = begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*plan.timeoutSeconds));
    std::optional<Clock::time_point> graceEnd;
    int stopSignals = 0;
    int firstSignal = 0;
    int killedBySignal = 0;   // the stop signal that made the supervisor end the child
    int endedBySignal = 0;    // another signal that ends a process, which ended the run at once
    bool killedByTimeout = false;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) {
            console::error(std::string("lost the process that runs the FMU: ") + std::strerror(errno));
            return static_cast<int>(Exit::internal);
        }
        const auto now = Clock::now();
        if (deadline && now >= *deadline && !graceEnd) {
            int expected = static_cast<int>(StopReason::none);
            record.stop.compare_exchange_strong(expected, static_cast<int>(StopReason::timeout));
            graceEnd = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTimeoutGraceSeconds));
        }
        if (graceEnd && now >= *graceEnd && !killedByTimeout && killedBySignal == 0) {
            killedByTimeout = true;
            kill(child, SIGKILL);
        }
        std::optional<Clock::time_point> wake;
        if (deadline && !graceEnd) wake = *deadline;
        if (graceEnd && !killedByTimeout && killedBySignal == 0) wake = *graceEnd;
        siginfo_t info;
        int got;
        if (wake) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now);
            const auto clipped = std::max(left, std::chrono::nanoseconds(0));
            timespec ts{static_cast<time_t>(clipped.count() / 1000000000), static_cast<long>(clipped.count() % 1000000000)};
            got = sigtimedwait(&watched, &info, &ts);
        } else {
            got = sigwaitinfo(&watched, &info);
        }
        if (got <= 0 || got == SIGCHLD) continue;
        if (!isStopSignal(got)) {
            if (killedBySignal == 0) {
                endedBySignal = got;
                killedBySignal = got;
                kill(child, SIGKILL);
            }
            continue;
        }
        ++stopSignals;
        if (stopSignals == 1) {
            firstSignal = got;
            int expected = static_cast<int>(StopReason::none);
            record.stop.compare_exchange_strong(expected, static_cast<int>(StopReason::signal));
            if (expected == static_cast<int>(StopReason::timeout)) {
                // Already stopping after the timeout: a signal now means "at once".
                killedBySignal = got;
                kill(child, SIGKILL);
            }
        } else if (killedBySignal == 0) {
            killedBySignal = got;
            kill(child, SIGKILL);
        }
    }
    sigprocmask(SIG_SETMASK, &original, nullptr);

    if (!workFolder.empty()) {
        std::error_code ec;
        fs::remove_all(workFolder, ec);
    }
    dismissReaper(reaper);
    const bool finished = WIFEXITED(status) && record.finished.load() != 0;
    if (finished) return record.exitCode.load();
    for (std::size_t i = 0; i < plan.csvFiles.size(); ++i)
        if (const RowBuffer* rows = sharedRowBuffer(static_cast<int>(i))) recoverRows(*rows, plan.csvFiles[i]);

    for (std::size_t i = 0; i < plan.plotFiles.size(); ++i) {
        std::error_code ec;
        if (!plotExisted[i] && fs::is_regular_file(plan.plotFiles[i], ec) && fs::file_size(plan.plotFiles[i], ec) == 0)
            fs::remove(plan.plotFiles[i], ec);
    }
    console::clearProgressShownByOthers();
    const std::string where = describeCall(record, plan.instances > 1);
    const std::string kept = rowsKept(plan, record);
    if (endedBySignal != 0) {
        console::error("ended at once by " + signalName(endedBySignal) + " " + where + kept);
        return 128 + endedBySignal;
    }
    if (killedBySignal != 0) {
        console::error("stopped at once by a second stop signal (" + signalName(firstSignal) + ", then " +
                       signalName(killedBySignal) + ") " + where + kept);
        return static_cast<int>(Exit::interrupted);
    }
    if (killedByTimeout) {
        console::error("--timeout " + seconds(*plan.timeoutSeconds) + " s expired, and the run did not stop within " +
                       seconds(kTimeoutGraceSeconds) + " s; ended " + where + kept);
        return static_cast<int>(Exit::timedOut);
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (record.javaEnding.load() == static_cast<int>(JavaEnding::exited)) {
            console::error("the FMU's Java code ended the process (System.exit or Runtime.halt with status " +
                           std::to_string(record.javaExitCode.load()) + ") " + where + kept);
        } else {
            console::error("the FMU ended the process with exit status " + std::to_string(code) + " " + where + kept);
        }
        return static_cast<int>(Exit::fmuExited);
    }
    const int number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (record.javaEnding.load() == static_cast<int>(JavaEnding::aborted)) {
        console::error("the FMU's Java VM aborted (" + signalName(number) + ") " + where + kept);
    } else if (isCrashSignal(number)) {
        console::error("the FMU crashed with " + signalName(number) + " " + where + kept);
    } else {
        console::error("the FMU's process was ended by " + signalName(number) + " " + where + kept);
    }
    return static_cast<int>(Exit::fmuCrashed);
}

}  // namespace vt::runner
