// The record that the Windows DLL's run under Wine is held to
// (tests/data/windows_protocol.txt), made here by the Linux library with a
// real Java VM and the Java session class that computes what the Windows
// stand-in's session class computes. Both sides compare with the same
// committed record, so the DLL's values equal the Linux library's.
//
// VTFMU_PROTOCOL_RECORD_OUT=<file> also writes the record this run made, to
// renew the committed one after a deliberate change of the protocol.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/recording_logger.h"
#include "windows/protocol.h"

namespace {

using namespace vt::test;

std::string committedRecord() {
    const char* folder = std::getenv("VTFMU_TEST_DATA");
    if (folder == nullptr) throw std::runtime_error("VTFMU_TEST_DATA is not set");
    std::ifstream in(std::string(folder) + "/windows_protocol.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WindowsProtocol, LinuxLibraryMakesTheCommittedRecord) {
    const HostLibrary& f = fmu();
    const vt::protocol::Functions functions{
        f.Instantiate, f.FreeInstance, f.SetupExperiment, f.EnterInitializationMode,
        f.ExitInitializationMode, f.Terminate, f.Reset, f.GetReal, f.SetReal, f.DoStep};
    fmi2CallbackFunctions callbacks = hostCallbacks();
    std::string record;
    for (const std::string& name : vt::protocol::names()) {
        record += vt::protocol::run(functions, name, "file:///r", &callbacks);
    }
    if (const char* out = std::getenv("VTFMU_PROTOCOL_RECORD_OUT")) {
        std::ofstream(out, std::ios::binary) << record;
    }
    EXPECT_EQ(logRecorder().texts(), std::vector<std::string>{}) << "the run was not clean";
    EXPECT_EQ(countingAllocator().outstanding(), 0u);

    const std::string expected = committedRecord();
    ASSERT_FALSE(expected.empty()) << "no committed record";
    // Line by line, so that a difference shows where it is.
    std::istringstream got(record), want(expected);
    std::string a, b;
    int line = 0;
    while (true) {
        const bool more = static_cast<bool>(std::getline(got, a));
        const bool wanted = static_cast<bool>(std::getline(want, b));
        ++line;
        if (!more && !wanted) break;
        ASSERT_EQ(a, b) << "line " << line << " of the record";
    }
}

}  // namespace
