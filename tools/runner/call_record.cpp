#include "runner/call_record.h"

#include <sys/mman.h>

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
