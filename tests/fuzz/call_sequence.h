// Turns arbitrary bytes into a sequence of FMI calls on a few instances of
// the library, loaded as a host loads it, with a scripted Java session that
// answers as badly as the bytes say. After every call the invariants a host
// relies on are checked; a broken one prints what happened and aborts, so
// that a fuzzing engine keeps the input.
//
// Invariants:
//  * every live instance is in exactly one model state;
//  * no Java exception is pending on the calling thread, and a thread the
//    library attached is detached again;
//  * every logger format is one of the library's own string constants (by
//    address and by text), with a known category and status;
//  * once no instance is live, every host block is given back, and nothing
//    is freed that was not handed out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::fuzz {

// Creates the Java VM unless the process has one (class path from
// VTFMU_TEST_CLASSPATH, with -Xcheck:jni) and loads the library
// (VTFMU_LIBRARY). Calling it again does nothing.
void setUp();

// Runs one input. Every instance it creates is freed before it returns.
void runCallSequence(const std::uint8_t* data, std::size_t size);

// Calls made since setUp, for the replay program's summary.
std::uint64_t callCount();

}  // namespace vt::fuzz
