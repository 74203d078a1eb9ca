// The record behind VmCreation, laid out the same in every copy of the
// library that maps it: one page, zero-filled when it is made.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/vm_creation.h"

namespace vt::platform {

struct VmCreation::Shared {
    static constexpr std::uint32_t kCreating = 0;  // the zero of a new page
    static constexpr std::uint32_t kCreated = 1;
    static constexpr std::uint32_t kFailed = 2;

    std::atomic<std::uint32_t> state;
    std::uint32_t length;
    char reason[4096 - 2 * sizeof(std::uint32_t)];

    // Written before the state that publishes it.
    void write(const std::string& failureReason) noexcept {
        length = static_cast<std::uint32_t>(std::min(failureReason.size(), sizeof reason));
        std::memcpy(reason, failureReason.data(), length);
        state.store(failureReason.empty() ? kCreated : kFailed, std::memory_order_release);
    }
    // The outcome once the state is no longer kCreating.
    VmCreation::Role role() const noexcept {
        return state.load(std::memory_order_acquire) == kCreated ? VmCreation::Role::created
                                                                 : VmCreation::Role::failed;
    }
    std::string text() const { return std::string(reason, std::min<std::size_t>(length, sizeof reason)); }
};
static_assert(sizeof(VmCreation::Shared) == 4096, "one page, the same in every copy");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "shared between copies");

}  // namespace vt::platform
