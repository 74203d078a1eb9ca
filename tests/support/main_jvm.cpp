// gtest main of the test programs that run a Java VM: the VM exists before
// the first test, as it does in a host that loads the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
    // library under test may still have attached. The process ends without
    // the exit handlers, so that the VM's periodic checks cannot run while the
    // C runtime tears itself down around them.
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
