// The runner's parsers and limits exactly at their edges, where a fault
// one character or one entry off would pass every case further inside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmu_archive.h"
#include "process.h"
#include "runner/errors.h"
#include "runner/fmu_files.h"
#include "runner/inputs.h"

using namespace vt::runner;
using namespace vt::tools_test;

// Inside quotes "" is one quote and the cell goes on; only a lone quote
// ends it. The doubled quote at the very end of a cell is the hardest case.
TEST(InputTableEdges, DoubledQuotesStayInsideTheirCell) {
    struct Case {
        std::string header;  // the input column's header cell as written
        std::string name;    // the name it gives
    };
    for (const Case& c : {Case{R"("say ""hi"", twice")", R"(say "hi", twice)"}, Case{R"("ends in """)", R"(ends in ")"},
                          Case{R"("""starts")", R"("starts)"}, Case{R"("a""""b")", R"(a""b)"}}) {
        SCOPED_TRACE(c.header);
        const InputTable t = InputTable::parse("time," + c.header + ",last\n0,1,2\n", "q.csv");
        ASSERT_EQ(t.names(), (std::vector<std::string>{c.name, "last"}));
        EXPECT_EQ(t.valueAt(1, 0, Interpolation::Hold), 2.0);
    }
}

// --max-unpack-entries N admits an archive of exactly N entries and
// refuses one of N + 1.
TEST(UnpackLimitsEdges, EntryCountLimitIsInclusive) {
    TempDir dir;
    constexpr std::uint64_t kLimit = 5;
    for (const std::uint64_t entries : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(entries);
        std::map<std::string, std::string> files{{"modelDescription.xml", "<fmiModelDescription/>"}};
        for (std::uint64_t i = 1; i < entries; ++i) files["resources/f" + std::to_string(i)] = "x";
        const std::string fmu = dir / ("n" + std::to_string(entries) + ".fmu");
        writeArchive(fmu, files);
        ASSERT_EQ(readArchive(fmu).size(), entries);
        UnpackLimits limits;
        limits.maxEntries = kLimit;
        if (entries <= kLimit) {
            EXPECT_NO_THROW(FmuFiles(fmu, limits));
            continue;
        }
        try {
            FmuFiles unpacked(fmu, limits);
            ADD_FAILURE() << entries << " entries unpacked under a limit of " << kLimit;
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), Exit::fmuTooLarge);
            EXPECT_NE(std::string(e.what()).find("holds 6 entries, more than the 5"), std::string::npos) << e.what();
        }
    }
}
