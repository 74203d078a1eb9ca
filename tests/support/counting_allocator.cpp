/*
 * Implements the test host's memory callbacks on top of calloc and free. One mutex guards the
 * request log, the set of live blocks and the set of freed blocks. allocate numbers each request
 * from the log, so failRequest(n) targets the nth call since reset. release checks a block against
 * both sets before calling free, so a bad free becomes an error text instead of a crash. A
 * process-wide instance, reached through countingAllocator, backs the two plain functions that
 * hostCallbacks hands to the library.
 */
#include "support/counting_allocator.h"

#include <cstdio>
#include <cstdlib>

#include "support/recording_logger.h"

namespace vt::test {

namespace {

// Formats the pointer with %p for error texts; snprintf cuts the text to fit the 32 chars rather
// than running past them.
std::string describe(const void* block) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", block);
    return text;
}

}  // namespace

void CountingAllocator::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    failing_.clear();
    failZero_ = false;
    frees_ = 0;
    nullFrees_ = 0;
    errors_.clear();
}

void CountingAllocator::failRequest(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(n);
}

void CountingAllocator::failZeroObjectRequests(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    failZero_ = on;
}

std::size_t CountingAllocator::outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

std::size_t CountingAllocator::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

std::vector<AllocationRequest> CountingAllocator::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t CountingAllocator::freeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frees_;
}

std::size_t CountingAllocator::nullFreeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nullFrees_;
}

std::vector<std::string> CountingAllocator::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

bool CountingAllocator::isOutstanding(const void* block) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(const_cast<void*>(block)) != 0;
}

void* CountingAllocator::allocate(std::size_t nobj, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first request after reset sees an empty log and gets 1, matching failRequest's 1-based
    // numbering; refused requests take a number too.
    const std::size_t number = requests_.size() + 1;
    void* block = nullptr;
    if (failing_.count(number) == 0 && !(failZero_ && nobj == 0)) {
        // A distinct block even for zero bytes, so that every grant can be
        // tracked; calloc itself answers null when nobj * size overflows.
        block = (nobj == 0 || size == 0) ? std::calloc(1, 1) : std::calloc(nobj, size);
    }
    // The request is logged whether it was granted or not, so a refusal still moves requestCount
    // and the numbering on.
    requests_.push_back({nobj, size, block != nullptr});
    if (block != nullptr) {
        live_.insert(block);
        // calloc may give back an address that was freed earlier; it becomes live again, so a
        // later free of it counts as good rather than as freed twice.
        freed_.erase(block);
    }
    return block;
}

void CountingAllocator::release(void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (block == nullptr) {
        ++nullFrees_;
        return;
    }
    // An erase result of 0 means the pointer is not live; freed_ then tells a repeated free from a
    // pointer that was never handed out.
    if (live_.erase(block) == 0) {
        errors_.push_back((freed_.count(block) != 0 ? "freed twice: " : "never allocated: ") +
                          describe(block));
        return;
    }
    freed_.insert(block);
    ++frees_;
    std::free(block);
}

CountingAllocator& countingAllocator() {
    // Never destroyed: blocks may be freed by the library at process exit.
    static CountingAllocator* allocator = new CountingAllocator;
    return *allocator;
}

void* countingAllocate(std::size_t nobj, std::size_t size) {
    return countingAllocator().allocate(nobj, size);
}

void countingFree(void* block) { countingAllocator().release(block); }

fmi2ComponentEnvironment testEnvironment() {
    // Only the address of this static matters; it is unique and stays the same for the life of the
    // process.
    static int environment = 0;
    return &environment;
}

fmi2CallbackFunctions hostCallbacks(fmi2ComponentEnvironment environment) {
    fmi2CallbackFunctions callbacks{};
    callbacks.logger = recordingLogger;
    callbacks.allocateMemory = countingAllocate;
    callbacks.freeMemory = countingFree;
    callbacks.stepFinished = nullptr;
    callbacks.componentEnvironment = environment;
    return callbacks;
}

}  // namespace vt::test
