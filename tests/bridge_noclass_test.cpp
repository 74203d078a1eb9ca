// A Java VM whose class path lacks the session class: every instantiation
// fails with "Cannot find Java classes", quietly for the VM, detaching a
// thread it attached, and counts as an attempt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_jvm.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

// The exact second message of expectProcessError when the class lookup fails.
constexpr const char* kNoClass =
    "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim is not on the "
    "class path of the Java VM";

// No Script reset: the scripted class is not on this VM's class path.
class NoSessionClass : public RecorderTest {};

TEST_F(NoSessionClass, InstantiationFailsWithCannotFindJavaClasses) {
    // Two attempts show the failure repeats and is not remembered between instantiations.
    const char* const names[] = {"first", "second"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        logRecorder().clear();
        EXPECT_EQ(instantiate(name), nullptr);
        expectProcessError(name, kNoClass);
    }
    // The VM itself was found and set up; only the class lookup failed.
    EXPECT_TRUE(traceContainsInOrder({"java_setup DONE", "vtfmu/veltrasim_setup...",
                                      "class VeltraSim not found", "FATAL ERROR: veltrasim is null"}));
    EXPECT_EQ(traceCount("class VeltraSim not found"), 2u);
    // With the class missing, create is never looked up.
    EXPECT_EQ(traceCount("method create not found"), 0u);
    // One counter line per attempt; the second is one past the first, so a failed attempt still
    // counts.
    const std::vector<long> counters = counterValues();
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[1], counters[0] + 1);
    // The failure path asks the host's allocator for nothing.
    EXPECT_EQ(countingAllocator().requestCount(), 0u);
}

TEST_F(NoSessionClass, AnUnknownThreadIsDetachedWhenItEndsAfterTheFailedInstantiation) {
    // Starts as a non-null value so the check below proves instantiate returned null.
    fmi2Component c = reinterpret_cast<fmi2Component>(1);
    jint before = JNI_OK;
    jint after = JNI_EDETACHED;
    const jint liveBefore = liveJavaThreads();
    onNewThread([&] {
        before = attachState();
        c = instantiate("threaded");
        after = attachState();
    });
    EXPECT_EQ(c, nullptr);
    // The thread was unknown to the VM before the call; the library attached it and it stayed
    // attached until it ended.
    EXPECT_EQ(before, JNI_EDETACHED);
    EXPECT_EQ(after, JNI_OK);
    // The attachment ended with the thread: the live Java thread count is back where it was.
    EXPECT_EQ(liveJavaThreads(), liveBefore);
    expectProcessError("threaded", kNoClass);
    EXPECT_EQ(traceCount("class VeltraSim not found"), 1u);
}

}  // namespace
