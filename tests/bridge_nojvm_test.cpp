// A process without any Java VM (and without libjvm): the library loads,
// and an instantiation fails at the VM query with a reason that tells the
// host what it must do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_host.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

class NoJvm : public RecorderTest {};

TEST_F(NoJvm, InstantiationFailsAtTheVmQueryAndEachAttemptCounts) {
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        logRecorder().clear();
        EXPECT_EQ(instantiate(name), nullptr);
        expectProcessError(name,
                           "no Java VM in this process: the host must start one (JNI_CreateJavaVM) "
                           "with the session class com.veltra.vovazadivu.VeltraSim on its class "
                           "path before fmi2Instantiate");
    }
    EXPECT_EQ(traceCount("FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)"), 2u);
    EXPECT_TRUE(traceContainsInOrder({"counter: 1", "java_setup...",
                                      "FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)",
                                      "counter: 2", "java_setup...",
                                      "FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)"}));
    EXPECT_EQ(traceCount("java_setup DONE"), 0u);
    EXPECT_EQ(traceCount("vtfmu/veltrasim_setup..."), 0u);
    EXPECT_EQ(countingAllocator().requestCount(), 0u);
}

}  // namespace
