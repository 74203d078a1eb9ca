// Replays the committed call sequences (the fuzz target's seed corpus and
// every input it once failed on) through the same checks as the fuzz
// target, in any build and without a fuzzing engine. A broken invariant
// aborts the process, which fails the test with the input's name printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/call_sequence.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const fs::path& folder) {
    vt::fuzz::setUp();
    for (const fs::path& file : inputs(folder)) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        std::printf("%s (%zu bytes)\n", file.filename().c_str(), data.size());
        std::fflush(stdout);
        vt::fuzz::runCallSequence(data.data(), data.size());
        vt::test::traceCapture().clear();
    }
    std::printf("%llu library calls so far\n",
                static_cast<unsigned long long>(vt::fuzz::callCount()));
}

TEST(FmiCallSequences, SeedCorpusKeepsEveryInvariant) {
    const std::vector<fs::path> files = inputs(VTFMU_FUZZ_CORPUS);
    ASSERT_FALSE(files.empty()) << VTFMU_FUZZ_CORPUS;
    replay(VTFMU_FUZZ_CORPUS);
}

TEST(FmiCallSequences, InputsThatOnceFailedKeepEveryInvariant) { replay(VTFMU_FUZZ_REGRESSIONS); }

}  // namespace
