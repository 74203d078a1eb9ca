#include "platform/vm_creation.h"

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/vm_creation_record.h"

namespace vt::platform {

namespace {

// This copy's view of the record and the event that announces its outcome.
std::mutex mappedLock;
VmCreation::Shared* mapped = nullptr;
HANDLE finished = nullptr;

// Named objects of this session's namespace, named after this process; the
// handles stay open for the process's life, and with them the objects.
std::wstring objectName(const wchar_t* what) {
    return std::wstring(L"Local\\vtfmu-jvm-") + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

VmCreation VmCreation::claim() {
    Shared* shared = nullptr;
    {
        std::lock_guard<std::mutex> guard(mappedLock);
        if (mapped == nullptr) {
            HANDLE event = CreateEventW(nullptr, TRUE, FALSE, objectName(L"finished").c_str());
            HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                sizeof(Shared), objectName(L"record").c_str());
            // Made by this call: the claim is ours. Otherwise another copy made it first.
            const bool creator = mapping != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
            void* view = mapping != nullptr
                             ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Shared))
                             : nullptr;
            if (view == nullptr || event == nullptr) {
                if (view != nullptr) UnmapViewOfFile(view);
                if (mapping != nullptr) CloseHandle(mapping);
                if (event != nullptr) CloseHandle(event);
                if (!creator) {
                    return VmCreation(Role::failed, nullptr,
                                      "the record of this process's Java VM creation could not be "
                                      "opened (error " + std::to_string(GetLastError()) + ")");
                }
                // A claim won without a record to share keeps this copy's own.
                static Shared local{};
                mapped = &local;
                return VmCreation(Role::creator, mapped, {});
            }
            mapped = static_cast<Shared*>(view);
            finished = event;
            if (creator) return VmCreation(Role::creator, mapped, {});
        }
        shared = mapped;
    }
    if (finished != nullptr && shared->state.load(std::memory_order_acquire) == Shared::kCreating) {
        WaitForSingleObject(finished, INFINITE);
    }
    const Role outcome = shared->role();
    return VmCreation(outcome, shared, outcome == Role::failed ? shared->text() : std::string());
}

void VmCreation::finish(const std::string& failureReason) {
    if (role_ != Role::creator || shared_ == nullptr) return;
    shared_->write(failureReason);
    if (finished != nullptr) SetEvent(finished);
    role_ = failureReason.empty() ? Role::created : Role::failed;
    reason_ = failureReason;
}

}  // namespace vt::platform
