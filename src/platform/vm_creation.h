// The one attempt of this process to create a Java VM, as every copy of this
// library in the process sees it. Each FMU a host loads is a copy of its own,
// with statics of its own, so the record lives in memory that the process
// shares by name: whoever claims it first creates the VM, everyone else waits
// for that creation to end and learns how it ended.
//
// A VM whose creation failed must never be created again in the same
// process: the VM library keeps half-initialised global state, and a second
// JNI_CreateJavaVM can abort the whole host.
#pragma once

#include <string>
#include <utility>

namespace vt::platform {

class VmCreation {
public:
    enum class Role {
        creator,  // this caller creates the VM, then calls finish()
        created,  // an earlier attempt made the VM: look it up
        failed,   // an earlier attempt failed: earlierReason() says why
    };

    // Claims the process's attempt, or waits until whoever holds it has
    // finished (exactly as long as that takes) and reports its outcome.
    static VmCreation claim();

    Role role() const noexcept { return role_; }
    // The reason the creator gave when its attempt failed.
    const std::string& earlierReason() const noexcept { return reason_; }

    // The creator's outcome, for every later caller of the process; wakes
    // the waiting ones. An empty reason means the VM was made.
    void finish(const std::string& failureReason);

    // The process-wide record itself (vm_creation_record.h).
    struct Shared;

private:
    VmCreation(Role role, Shared* shared, std::string reason)
        : role_(role), shared_(shared), reason_(std::move(reason)) {}

    Role role_;
    Shared* shared_;
    std::string reason_;
};

}  // namespace vt::platform
