// gtest main of the test programs that run a Java VM: the VM exists before
// the first test, as it does in a host that loads the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>

#include "support/jvm.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    try {
        vt::test::createTestJvm();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start the test JVM: %s\n", e.what());
        return 1;
    }
    // The VM is left running: destroying it would wait for threads that the
    // library under test may still have attached.
    return RUN_ALL_TESTS();
}
