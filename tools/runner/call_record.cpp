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
    current = new (page) CallRecord();
    return true;
}

void recordCall(const char* call, const std::string& instance, double time) noexcept {
    CallRecord& r = *current;
    r.inCall.store(0);
    copyText(r.call, sizeof r.call, call);
    copyText(r.instance, sizeof r.instance, instance.c_str());
    r.time = time;
    r.inCall.store(1);
}

void recordCallReturned() noexcept { current->inCall.store(0); }

void recordPhase(const char* phase) noexcept {
    CallRecord& r = *current;
    r.inCall.store(0);
    copyText(r.call, sizeof r.call, phase);
    r.instance[0] = '\0';
    r.inCall.store(2);
}

std::string describeCall(const CallRecord& record, bool instanceNamed) {
    const int state = record.inCall.load();
    if (record.call[0] == '\0') return "before the FMU was loaded";
    if (state == 2) return std::string("while ") + record.call;
    std::string text = (state == 1 ? "in " : "after ") + std::string(record.call);
    if (instanceNamed && record.instance[0] != '\0') text += std::string(" of ") + record.instance;
    text += " at t = " + formatTime(record.time);
    return text;
}

}  // namespace vt::runner
