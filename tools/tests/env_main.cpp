// main() of the tool tests that CTest hands paths as "--env=NAME=VALUE"
// arguments (a list of variables does not survive gtest discovery's
// property handling); they become environment variables. Each run gets a
// trace socket folder of its own, which the tools it starts inherit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/own_trace_folder.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=', 6);
        if (arg.rfind("--env=", 0) == 0 && eq != std::string::npos)
            setenv(arg.substr(6, eq - 6).c_str(), arg.substr(eq + 1).c_str(), 1);
    }
    const vt::test::OwnTraceFolder traceFolder;
    return RUN_ALL_TESTS();
}
