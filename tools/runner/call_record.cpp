/*
 * Keeps, per thread, which FMI call or phase the FMU's process is in, plus output row buffers,
 * both in anonymous shared mappings a forked supervisor can still read after that process is gone.
 * Until mapSharedCallRecord runs, calls land in a record of this process alone, so it must run
 * before the fork. Each thread claims a slot on its first record, writes name, instance and time,
 * then stamps a global order; describeCall picks the slot to tell from those stamps. recoverRows
 * appends what a dead process had buffered but not written.
 */
#include "runner/call_record.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <new>

#include "runner/model_description.h"
#include "runner/results.h"

namespace vt::runner {

namespace {
CallRecord localRecord;
CallRecord* current = &localRecord;

// Truncates to size-1 bytes and always terminates; a null text gives an empty string. `size` must
// be at least 1.
void copyText(char* target, std::size_t size, const char* text) noexcept {
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n > 0) std::memcpy(target, text, n);
    target[n] = '\0';
}
}  // namespace

CallRecord& callRecord() noexcept { return *current; }

namespace {
RowBuffer* rowBuffers = nullptr;
int rowBufferCount = 0;
}  // namespace

bool mapSharedRowBuffers(int count) noexcept {
    if (count <= 0) return false;
    const std::size_t size = sizeof(RowBuffer) * static_cast<std::size_t>(count);
    // Pages are touched only as rows fill them.
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    rowBuffers = static_cast<RowBuffer*>(pages);
    // Placement new so the atomics are constructed inside the shared mapping.
    for (int i = 0; i < count; ++i) new (&rowBuffers[i]) RowBuffer();
    rowBufferCount = count;
    return true;
}

RowBuffer* sharedRowBuffer(int index) noexcept {
    return index >= 0 && index < rowBufferCount ? &rowBuffers[index] : nullptr;
}

void recoverRows(const RowBuffer& buffer, const std::string& path) noexcept {
    if (buffer.active.load() == 0) return;
    const std::uint32_t used = buffer.used.load();
    const std::uint64_t committed = buffer.committed.load();
    struct stat st {};
    if (used == 0 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A write the process began may have landed wholly or in part.
    if (size < committed || size - committed >= used) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const char* from = buffer.bytes + (size - committed);
    std::size_t left = used - (size - committed);
    // Retries on EINTR and after partial writes; any other failure stops silently.
    while (left > 0) {
        const ssize_t n = ::write(fd, from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        from += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool mapSharedCallRecord() noexcept {
    void* page = mmap(nullptr, sizeof(CallRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    // Replaces the local record; threads that claimed slots in the old one claim anew, as
    // slotRecord no longer matches.
    current = new (page) CallRecord();
    return true;
}

namespace {
// This thread's slot in the current record (the record changes when a
// supervisor maps a fresh one before its child starts).
thread_local const CallRecord* slotRecord = nullptr;
thread_local CallSlot* ownSlot = nullptr;

CallSlot& slotOfThisThread() noexcept {
    CallRecord& r = *current;
    if (slotRecord != &r || ownSlot == nullptr) {
        const int taken = r.slotsTaken.fetch_add(1);
        // Beyond kSlots, every further thread shares the last slot.
        ownSlot = &r.slots[taken < CallRecord::kSlots ? taken : CallRecord::kSlots - 1];
        slotRecord = &r;
    }
    return *ownSlot;
}
}  // namespace

void recordCall(const char* call, const std::string& instance, double time) noexcept {
    CallSlot& s = slotOfThisThread();
    // Cleared first, so the slot is not counted as inside a call while its fields are rewritten;
    // it becomes 1 only after the new order is stamped.
    s.inCall.store(0);
    copyText(s.call, sizeof s.call, call);
    copyText(s.instance, sizeof s.instance, instance.c_str());
    s.time = time;
    // The stamp is the counter after increment, so the first call gets 1 and 0 keeps meaning
    // unused.
    s.order.store(current->calls.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    s.inCall.store(1);
}

void recordCallReturned() noexcept { slotOfThisThread().inCall.store(0); }

void recordPhase(const char* phase) noexcept {
    CallSlot& s = slotOfThisThread();
    s.inCall.store(0);
    copyText(s.call, sizeof s.call, phase);
    s.instance[0] = '\0';
    s.order.store(current->calls.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // State 2 marks a phase, told as "while …" with no instance or time.
    s.inCall.store(2);
}

std::string describeCall(const CallRecord& record, bool instanceNamed) {
    // The thread in a call or phase that began last; else the call that began last.
    const CallSlot* chosen = nullptr;
    bool chosenInCall = false;
    for (const CallSlot& s : record.slots) {
        const std::uint64_t order = s.order.load();
        if (order == 0) continue;
        const bool inCall = s.inCall.load() != 0;
        // A slot inside a call or phase beats one that returned; between equals the later order
        // wins.
        if (chosen == nullptr || (inCall && !chosenInCall) ||
            (inCall == chosenInCall && order > chosen->order.load())) {
            chosen = &s;
            chosenInCall = inCall;
        }
    }
    // No slot used yet, or only empty names.
    if (chosen == nullptr || chosen->call[0] == '\0') return "before the FMU was loaded";
    const int state = chosen->inCall.load();
    if (state == 2) return std::string("while ") + chosen->call;
    std::string text = (state == 1 ? "in " : "after ") + std::string(chosen->call);
    if (instanceNamed && chosen->instance[0] != '\0') text += std::string(" of ") + chosen->instance;
    text += " at t = " + formatTime(chosen->time);
    return text;
}

}  // namespace vt::runner
