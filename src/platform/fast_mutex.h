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
        // Held by another thread, mostly for a Java call of a microsecond or
        // two: a short wait on the spot is far cheaper than sleeping in the
        // kernel and being woken, which instances stepped on several threads
        // would otherwise pay at nearly every call.
        for (int spin = 0; spin < kSpins; ++spin) {
            pause();
            expected = state_.load(std::memory_order_relaxed);
            if (expected == kFree &&
                state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            if (expected == kContended) break;  // others sleep already: queue up behind them
        }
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
    static constexpr int kSpins = 200;
    static void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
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
