// What the process that runs the FMU tells the supervisor that watches it
// (supervisor.h), and the one thing the supervisor tells it back: stop. Both
// see one page of memory, mapped shared before the fork, so the record
// survives whatever ends the FMU's process: the supervisor reads it only
// after that process is gone, and names the FMI call and the time it was in.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vt::runner {

// Why the run should stop at its next step; set by the supervisor.
enum class StopReason : int { none = 0, signal = 1, timeout = 2 };

// How the Java VM ended the process, when it did (its exit and abort hooks).
enum class JavaEnding : int { none = 0, exited = 1, aborted = 2 };

// The last FMI call (or phase) of one thread of the FMU's process. Each
// thread writes only its own slot, so that a sweep's workers never write
// the same bytes at once.
struct CallSlot {
    std::atomic<int> inCall{0};           // 1: inside `call`; 0: `call` has returned; 2: in a phase
    std::atomic<std::uint64_t> order{0};  // when `call` began, counted across the slots; 0: unused
    double time = 0;                      // the communication point of the call
    char call[48] = {};                   // "fmi2DoStep", or a phase such as "loading the FMU's binary"
    char instance[64] = {};
};

struct CallRecord {
    std::atomic<int> stop{0};           // StopReason
    std::atomic<int> finished{0};       // 1: the run ended on its own, with exitCode
    std::atomic<int> exitCode{0};
    std::atomic<int> javaEnding{0};     // JavaEnding
    std::atomic<int> javaExitCode{0};
    std::atomic<std::uint64_t> rows{0};  // rows of the first instance so far
    // Slots go to threads as they first record a call; threads beyond the
    // last share it, their calls then told less precisely.
    static constexpr int kSlots = 64;
    std::atomic<int> slotsTaken{0};
    std::atomic<std::uint64_t> calls{0};  // the last `order` given
    CallSlot slots[kSlots];
};

// Rows on their way to a regular output file, in memory the supervisor can
// read: the FMU's process writes them to the file when the buffer is full
// and at the end; when that process dies first, the supervisor appends what
// the file lacks. One write per buffer instead of one per row, and still no
// row lost that the run computed.
struct RowBuffer {
    static constexpr std::size_t kBytes = 64 * 1024;
    std::atomic<int> active{0};               // 1: this buffer backs an output file
    std::atomic<std::uint64_t> committed{0};  // bytes of the file before `bytes`
    std::atomic<std::uint32_t> used{0};       // bytes of `bytes` not yet in the file
    char bytes[kBytes];
};

// Maps `count` row buffers shared with a child to come; false when the
// system refuses (rows are then written one by one).
bool mapSharedRowBuffers(int count) noexcept;
// The buffer of instance `index` (0-based), or null.
RowBuffer* sharedRowBuffer(int index) noexcept;
// After the process that filled it died: appends to the file at `path` the
// bytes of the buffer it does not hold yet.
void recoverRows(const RowBuffer& buffer, const std::string& path) noexcept;

// The shared page once mapShared() ran (before the fork), else a record of
// this process alone.
CallRecord& callRecord() noexcept;

// Maps the shared page; false when the system refuses (then the run goes
// on unsupervised).
bool mapSharedCallRecord() noexcept;

// Before each FMI call: its name (a C identifier such as "fmi2DoStep"), the
// instance and the communication point.
void recordCall(const char* call, const std::string& instance, double time) noexcept;
// After it returned.
void recordCallReturned() noexcept;
// Work that is no FMI call but runs the FMU's code (its binary's
// constructors, the Java VM's start): "loading the FMU's binary".
void recordPhase(const char* phase) noexcept;

// "in fmi2DoStep of inst1 at t = 1.25", "after fmi2GetReal of inst1 at t = 0",
// "while loading the FMU's binary". instanceNamed: more than one instance runs.
// Of several threads, the one inside a call or phase is told (the latest to
// begin one, when several are), else the latest call to return.
std::string describeCall(const CallRecord& record, bool instanceNamed);

}  // namespace vt::runner
