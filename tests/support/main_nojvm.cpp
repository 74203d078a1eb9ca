// gtest main of the test programs that must run in a process without a Java
// VM (and without libjvm linked at all).
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
