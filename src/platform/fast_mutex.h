// A plain (non-recursive) mutex for a lock that every export takes once.
// On Linux it is a futex word, whose uncontended lock and unlock are one
// atomic instruction each where a pthread mutex also keeps an owner and a
// user count; elsewhere it is std::mutex.
#pragma once

#include <atomic>
#include <mutex>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vt::platform {

#if defined(__linux__)
class FastMutex {
public:
    void lock() noexcept {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
        // Contended: announce a waiter and sleep until the holder leaves.
        if (expected != kContended) expected = state_.exchange(kContended, std::memory_order_acquire);
        while (expected != kFree) {
            futex(FUTEX_WAIT_PRIVATE, kContended);
            expected = state_.exchange(kContended, std::memory_order_acquire);
        }
    }
    void unlock() noexcept {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) futex(FUTEX_WAKE_PRIVATE, 1);
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;     // held, nobody waits
    static constexpr int kContended = 2;  // held, and someone may wait
    void futex(int operation, int value) noexcept {
        syscall(SYS_futex, reinterpret_cast<int*>(&state_), operation, value, nullptr, nullptr, 0);
    }
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
                  "the kernel waits on the atomic's own word");
    std::atomic<int> state_{kFree};
};
#else
using FastMutex = std::mutex;
#endif

}  // namespace vt::platform
