// Host memory callbacks with calloc semantics that keep count, fail on
// request, and catch bad frees instead of crashing on them; plus the
// callback record a test host hands to fmi2Instantiate.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "fmi2/fmi2Functions.h"

namespace vt::test {

struct AllocationRequest {
    std::size_t nobj;
    std::size_t size;
    bool granted;
};

class CountingAllocator {
public:
    // Forgets requests, errors and failure switches. Blocks still given out
    // stay known, so freeing them later is no error (and still counts).
    void reset();
    // Makes the nth request (1-based, counted since reset) answer null.
    // May be called for several n.
    void failRequest(std::size_t n);
    // Makes every request for zero objects answer null.
    void failZeroObjectRequests(bool on);

    std::size_t outstanding() const;  // blocks given out and not yet freed
    std::size_t requestCount() const;
    std::vector<AllocationRequest> requests() const;
    std::size_t freeCount() const;      // good frees since reset
    std::size_t nullFreeCount() const;  // frees of null since reset (harmless)
    // One text per free of a pointer never given out, or given out and
    // freed already; such pointers are not passed to free().
    std::vector<std::string> errors() const;
    bool isOutstanding(const void* block) const;

    void* allocate(std::size_t nobj, std::size_t size);
    void release(void* block);

private:
    mutable std::mutex mutex_;
    std::vector<AllocationRequest> requests_;
    std::set<std::size_t> failing_;
    bool failZero_ = false;
    std::unordered_set<void*> live_;
    std::unordered_set<void*> freed_;
    std::size_t frees_ = 0;
    std::size_t nullFrees_ = 0;
    std::vector<std::string> errors_;
};

CountingAllocator& countingAllocator();

// Match fmi2CallbackAllocateMemory / fmi2CallbackFreeMemory.
void* countingAllocate(std::size_t nobj, std::size_t size);
void countingFree(void* block);

// An address of our own to pass as componentEnvironment, so tests can check
// that the library hands it back unchanged.
fmi2ComponentEnvironment testEnvironment();

// logger = recordingLogger, allocateMemory/freeMemory = the counting
// allocator, stepFinished = null, componentEnvironment as given.
fmi2CallbackFunctions hostCallbacks(fmi2ComponentEnvironment environment = testEnvironment());

}  // namespace vt::test
