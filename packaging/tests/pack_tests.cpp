// vtfmu-pack as users run it: the demo FMU it built, FMUs it builds here from
// other descriptions, and its refusals of bad input.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include "vtfmu/facts.h"

// posix_spawn passes this environment on, so the packer sees the same VTFMU_ variables as the
// tests.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using vtfmu::kGuid;

// An unset or empty variable is recorded as a non-fatal failure and yields an empty string, so the
// test runs on and fails on the paths built from it rather than on a null pointer.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << "environment variable " << name << " is not set";
        return {};
    }
    return value;
}

std::string readAll(const fs::path& path) {
    // Binary mode keeps the bytes exact for comparisons with archive entries; a file that cannot
    // be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const fs::path& path, const std::string& bytes) {
    // Truncates any earlier content, so Generated::pack can rewrite the same description and
    // answers several times within one test.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct ZipEntry {
    std::string data;
    // The entry's external attributes; shifted right by 16 they give the Unix file mode, which
    // ZipLayout compares with 0100755 for an executable regular file and 0100644 for a plain one.
    zip_uint32_t attributes = 0;
};

// Every entry of an archive by name; empty when it cannot be opened.
std::map<std::string, ZipEntry> readZip(const std::string& path) {
    std::map<std::string, ZipEntry> entries;
    int code = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks on open, so a damaged archive is
    // reported here with its libzip error code.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << path << " as zip (libzip error " << code << ")";
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        ZipEntry entry;
        // Sized to the uncompressed size from the stat; the read below must fill it exactly, or
        // the short count is reported.
        entry.data.resize(st.size);
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        EXPECT_NE(file, nullptr) << st.name;
        if (file != nullptr) {
            EXPECT_EQ(zip_fread(file, entry.data.data(), st.size),
                      static_cast<zip_int64_t>(st.size));
            zip_fclose(file);
        }
        zip_uint8_t opsys = 0;
        // Only the attributes are kept; the operating-system byte is read and dropped.
        zip_file_get_external_attributes(archive, i, 0, &opsys, &entry.attributes);
        // A std::map keyed by name, so entries iterate in byte-wise sorted order; every expected
        // list of names in these tests is written in that order.
        entries[st.name] = std::move(entry);
    }
    // Closes the read-only archive without writing anything back.
    zip_discard(archive);
    return entries;
}

// The names in the map's sorted order, for comparison with a sorted expected vector.
std::vector<std::string> names(const std::map<std::string, ZipEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& [name, entry] : entries) result.push_back(name);
    return result;
}

struct RunResult {
    // The exit code, or -1 when the packer could not be started or did not exit normally, for
    // example when a signal ended it; -1 matches none of the statuses 0, 1 and 2 the tests expect.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs vtfmu-pack with the arguments, its output caught in files of dir.
RunResult runPack(const fs::path& dir, const std::vector<std::string>& args) {
    // The program comes from VTFMU_PACK; posix_spawn does not search PATH, so the variable must
    // hold a path to the program.
    std::vector<std::string> argv{env("VTFMU_PACK")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // The pointers point into argv's strings, which stay alive until the spawn is done; the null
    // entry ends the argument list as exec requires.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const std::string outPath = (dir / "stdout.txt").string();
    const std::string errPath = (dir / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 of the child go to files in dir, truncated on each run so that a run
    // never sees the output of the run before it.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    RunResult run;
    const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << raw[0];
        return run;
    }
    int status = 0;
    // Waits for the packer to end, so both files are complete when they are read below.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readAll(outPath);
    run.err = readAll(errPath);
    return run;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vtfmu-pack-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the pattern in place and creates a folder of that unique
        // name under the system's temporary directory.
        path_ = mkdtemp(pattern.data());
    }
    // Removes the folder with everything in it; an error is kept in ec and ignored, so the
    // destructor does not throw.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One ScalarVariable as read back.
struct Var {
    // A field per attribute, each kept as the text the XML holds, so numbers are compared in the
    // packer's own formatting, such as "-0.00125".
    std::string name;
    std::string vr;
    std::string causality;
    std::string variability;
    std::string initial;  // empty when absent
    // Optional so that an absent start differs from an empty one; expectValidVariables checks its
    // presence against initial.
    std::optional<std::string> start;
    std::string unit;
    // Equality and the printer below let EXPECT_EQ compare and show whole vectors of Var.
    bool operator==(const Var& o) const {
        return name == o.name && vr == o.vr && causality == o.causality &&
               variability == o.variability && initial == o.initial && start == o.start &&
               unit == o.unit;
    }
};

std::ostream& operator<<(std::ostream& os, const Var& v) {
    // An absent start is printed as "-".
    return os << "{" << v.name << " vr=" << v.vr << " " << v.causality << " " << v.variability
              << " initial=" << v.initial << " start=" << v.start.value_or("-")
              << " unit=" << v.unit << "}";
}

// Each ScalarVariable is expected to hold a Real child; when it does not, the failure is recorded
// and the empty pugixml node gives an empty unit and no start.
std::vector<Var> variables(const pugi::xml_node& root) {
    std::vector<Var> result;
    for (pugi::xml_node sv : root.child("ModelVariables").children("ScalarVariable")) {
        pugi::xml_node real = sv.child("Real");
        EXPECT_TRUE(real) << sv.attribute("name").value() << " has no Real element";
        Var v{sv.attribute("name").value(),
              sv.attribute("valueReference").value(),
              sv.attribute("causality").value(),
              sv.attribute("variability").value(),
              sv.attribute("initial").value(),
              real.attribute("start") ? std::optional<std::string>(real.attribute("start").value())
                                      : std::nullopt,
              real.attribute("unit").value()};
        result.push_back(v);
    }
    return result;
}

// The index attributes of one ModelStructure list, "Outputs" or "InitialUnknowns", in document
// order; they are 1-based positions in ModelVariables.
std::vector<std::string> unknowns(const pugi::xml_node& root, const char* list) {
    std::vector<std::string> result;
    for (pugi::xml_node u : root.child("ModelStructure").child(list).children("Unknown")) {
        result.push_back(u.attribute("index").value());
    }
    return result;
}

// The FMI 2.0 rules on causality, initial and start for our continuous reals,
// and the initial unknowns they imply; checked on every FMU the tests build.
void expectValidVariables(const pugi::xml_node& root) {
    std::vector<std::string> expectedInitialUnknowns;
    std::vector<std::string> expectedOutputs;
    // index is the variable's 1-based position, the one ModelStructure refers to, and its value
    // reference must be index - 1, so references run 0, 1, 2, ... in document order.
    int index = 0;
    std::set<std::string> seen;
    for (const Var& v : variables(root)) {
        ++index;
        EXPECT_TRUE(seen.insert(v.name).second) << "name twice: " << v;
        EXPECT_EQ(v.vr, std::to_string(index - 1)) << v;
        // A parameter must carry a start, with initial absent or exact, and be fixed or tunable;
        // every other causality must be continuous.
        if (v.causality == "parameter") {
            EXPECT_TRUE(v.variability == "fixed" || v.variability == "tunable") << v;
            EXPECT_TRUE(v.initial.empty() || v.initial == "exact") << v;
            EXPECT_TRUE(v.start) << "parameter without start: " << v;
            continue;
        }
        EXPECT_EQ(v.variability, "continuous") << v;
        // An input takes no initial but needs a start.
        if (v.causality == "input") {
            EXPECT_EQ(v.initial, "") << "input with initial: " << v;
            EXPECT_TRUE(v.start) << "input without start: " << v;
            continue;
        }
        // ASSERT returns from this function, so a variable of any other causality stops the
        // remaining checks here.
        ASSERT_TRUE(v.causality == "output" || v.causality == "local") << v;
        // An absent initial counts as calculated, and start must be present exactly when initial
        // is not calculated: exact h1 with start 0.5 passes, and so does calculated flow without a
        // start.
        const std::string initial = v.initial.empty() ? "calculated" : v.initial;
        ASSERT_TRUE(initial == "exact" || initial == "approx" || initial == "calculated") << v;
        EXPECT_EQ(v.start.has_value(), initial != "calculated") << v;
        if (v.causality == "output") {
            expectedOutputs.push_back(std::to_string(index));
            // Only outputs enter the lists, in order, and an exact output is no initial unknown:
            // in LayoutOfALargerModel h1 (index 1) is exact, h2 (2) approx and flow (3)
            // calculated, so Outputs is 1, 2, 3 and InitialUnknowns is 2, 3.
            if (initial != "exact") expectedInitialUnknowns.push_back(std::to_string(index));
        }
    }
    EXPECT_EQ(unknowns(root, "Outputs"), expectedOutputs);
    EXPECT_EQ(unknowns(root, "InitialUnknowns"), expectedInitialUnknowns);
    // The InitialUnknowns element must be left out when nothing belongs in it, as in the demo FMU,
    // whose two outputs are both exact.
    EXPECT_EQ(bool(root.child("ModelStructure").child("InitialUnknowns")),
              !expectedInitialUnknowns.empty());
    // Units used are defined.
    std::set<std::string> defined;
    for (pugi::xml_node u : root.child("UnitDefinitions").children("Unit")) {
        defined.insert(u.attribute("name").value());
    }
    // Every unit a variable uses must be among the names of the Unit entries.
    for (const Var& v : variables(root)) {
        if (!v.unit.empty()) {
            EXPECT_EQ(defined.count(v.unit), 1u) << "undefined unit: " << v;
        }
    }
}

// A map of name to value, so comparisons ignore the order of attributes.
std::map<std::string, std::string> attributes(const pugi::xml_node& node) {
    std::map<std::string, std::string> result;
    for (pugi::xml_attribute a : node.attributes()) result[a.name()] = a.value();
    return result;
}

// The root's attributes but generationDateAndTime, which must be a UTC
// xs:dateTime of today's kind.
std::map<std::string, std::string> stampedAttributes(const pugi::xml_node& root) {
    std::map<std::string, std::string> result = attributes(root);
    const auto stamp = result.find("generationDateAndTime");
    EXPECT_NE(stamp, result.end());
    if (stamp == result.end()) return result;
    // The pattern checks only the shape: a year beginning with 20, a digit range per field, a T
    // between date and time and a trailing Z for UTC; it does not check that the date exists.
    EXPECT_TRUE(std::regex_match(stamp->second, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")))
        << stamp->second;
    // Erased so that the remaining attributes can be compared with a fixed map.
    result.erase(stamp);
    return result;
}

// Only element nodes, in document order, so the order of the schema's sequence is checked as well;
// text and comments are skipped.
std::vector<std::string> childNames(const pugi::xml_node& node) {
    std::vector<std::string> result;
    for (pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_element) result.push_back(c.name());
    }
    return result;
}

TEST(DemoFmu, ZipLayout) {
    // The demo FMU the build produced, located through VTFMU_DEMO_FMU.
    const auto entries = readZip(env("VTFMU_DEMO_FMU"));
    // The Windows DLL is there when the build had the cross compiler.
    const char* dll = std::getenv("VTFMU_DEMO_DLL");
    // Six entries in the map's sorted order.
    std::vector<std::string> expected{"binaries/linux64/MassSpringDamper.so", "modelDescription.xml",
                                      "resources/vtfmu-demo.jar", "resources/vtfmu-jvm.properties",
                                      "resources/vtfmu-kit.jar", "resources/vtfmu-model.properties"};
    // "binaries/win64" sorts between "binaries/linux64" and "modelDescription.xml", so the DLL
    // goes at position 1 of the sorted list.
    if (dll != nullptr) expected.insert(expected.begin() + 1, "binaries/win64/MassSpringDamper.dll");
    EXPECT_EQ(names(entries), expected);
    // Stops before the lookups by name below, which would throw on a missing entry.
    ASSERT_EQ(entries.size(), expected.size());
    if (dll != nullptr) {
        EXPECT_EQ(entries.at("binaries/win64/MassSpringDamper.dll").data, readAll(dll));
    }
    // Built without --library: the library of vtfmu-pack's own build.
    EXPECT_EQ(entries.at("binaries/linux64/MassSpringDamper.so").data, readAll(env("VTFMU_LIBRARY")));
    EXPECT_EQ(entries.at("resources/vtfmu-demo.jar").data, readAll(env("VTFMU_DEMO_JAR")));
    EXPECT_EQ(entries.at("resources/vtfmu-kit.jar").data, readAll(env("VTFMU_KIT_JAR")));
    const std::string& model = entries.at("resources/vtfmu-model.properties").data;
    // The leading and trailing newlines make the search match a whole line of the properties file,
    // not part of a longer value.
    EXPECT_NE(model.find("\nmodel.class=com.veltra.vovazadivu.demo.MsdModel\n"), std::string::npos)
        << model;
    EXPECT_NE(model.find("\nmodel.variables=position,velocity,force,mass,stiffness,damping\n"),
              std::string::npos)
        << model;
    // Mode 0100755 is a regular file with execute permission; the description below must be
    // 0100644, readable but not executable.
    EXPECT_EQ(entries.at("binaries/linux64/MassSpringDamper.so").attributes >> 16, 0100755u);
    EXPECT_EQ(entries.at("modelDescription.xml").attributes >> 16, 0100644u);
    if (dll != nullptr) {
        EXPECT_EQ(entries.at("binaries/win64/MassSpringDamper.dll").data, readAll(dll));
        EXPECT_EQ(entries.at("binaries/win64/MassSpringDamper.dll").attributes >> 16, 0100755u);
    }
}

TEST(DemoFmu, ModelDescription) {
    const auto entries = readZip(env("VTFMU_DEMO_FMU"));
    ASSERT_EQ(entries.count("modelDescription.xml"), 1u);
    const std::string& xml = entries.at("modelDescription.xml").data;
    // rfind at position 0 tests that the document begins with exactly this declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << xml;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    pugi::xml_node root = doc.child("fmiModelDescription");

    // The guid must equal kGuid from vtfmu/facts.h, and generationDateAndTime is checked and
    // removed by stampedAttributes.
    EXPECT_EQ(stampedAttributes(root), (std::map<std::string, std::string>{
                                    {"fmiVersion", "2.0"},
                                    {"modelName", "MassSpringDamper"},
                                    {"guid", kGuid},
                                    {"description", "Mass-spring-damper driven by a force"},
                                    {"generationTool", "vtfmu-pack"},
                                    {"variableNamingConvention", "flat"}}));
    // The order the schema's sequence requires. Co-simulation only: the
    // library's model-exchange functions never step the model.
    EXPECT_EQ(childNames(root),
              (std::vector<std::string>{"CoSimulation", "UnitDefinitions", "LogCategories",
                                        "DefaultExperiment", "ModelVariables",
                                        "ModelStructure"}));
    // Every capability flag is compared, so any flag added or changed is noticed.
    EXPECT_EQ(attributes(root.child("CoSimulation")),
              (std::map<std::string, std::string>{
                  {"modelIdentifier", "MassSpringDamper"},
                  {"canHandleVariableCommunicationStepSize", "true"},
                  {"canInterpolateInputs", "false"},
                  {"maxOutputDerivativeOrder", "0"},
                  {"canGetAndSetFMUstate", "false"},
                  {"canSerializeFMUstate", "false"},
                  {"providesDirectionalDerivative", "false"}}));

    std::vector<std::string> categories;
    for (pugi::xml_node c : root.child("LogCategories").children("Category")) {
        categories.push_back(c.attribute("name").value());
        EXPECT_STRNE(c.attribute("description").value(), "") << categories.back();
    }
    // Category names in the order written; each must also carry a non-empty description.
    EXPECT_EQ(categories,
              (std::vector<std::string>{"logAll", "logError", "logFmiCall", "logEvent"}));
    EXPECT_EQ(attributes(root.child("DefaultExperiment")),
              (std::map<std::string, std::string>{
                  {"startTime", "0"}, {"stopTime", "10"}, {"stepSize", "0.01"}}));

    // The model's layout: 2 outputs, their 2 copies, 1 input, 3 parameters.
    EXPECT_EQ(variables(root), (std::vector<Var>{
                                   {"position", "0", "output", "continuous", "exact", "1", "m"},
                                   {"velocity", "1", "output", "continuous", "exact", "0", "m/s"},
                                   {"position_copy", "2", "local", "continuous", "", {}, "m"},
                                   {"velocity_copy", "3", "local", "continuous", "", {}, "m/s"},
                                   {"force", "4", "input", "continuous", "", "0", "N"},
                                   {"mass", "5", "parameter", "fixed", "", "1", "kg"},
                                   {"stiffness", "6", "parameter", "fixed", "", "4", "N/m"},
                                   {"damping", "7", "parameter", "tunable", "", "0.4", "N.s/m"}}));
    expectValidVariables(root);
}

// What the test session class answers, as a resource for its FMU.
void writeSessionAnswers(const fs::path& dir, int outputs, int inputs, int reals) {
    // The three counts go into session.properties in dir; given with --resource it is stored as
    // resources/session.properties. For one output with its copy the answers are 1, 0, 2, written
    // as number_of_outputs=1, number_of_inputs=0, number_of_reals=2.
    writeAll(dir / "session.properties", "number_of_outputs=" + std::to_string(outputs) +
                                             "\nnumber_of_inputs=" + std::to_string(inputs) +
                                             "\nnumber_of_reals=" + std::to_string(reals) + "\n");
}

// Where the document holds a character that XML 1.0 does not allow, written
// as itself or as a character reference; empty when there is none. Written
// apart from the packer's own check so that one cannot hide the other's slip.
std::string nonXmlCharacter(const std::string& xml) {
    // The Char production of XML 1.0: tab, newline, carriage return and everything from U+0020 up
    // except the surrogates, U+FFFE and U+FFFF.
    auto allowed = [](std::uint32_t c) {
        return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
               (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    };
    std::size_t i = 0;
    while (i < xml.size()) {
        const auto lead = static_cast<unsigned char>(xml[i]);
        // The length comes from the lead byte alone; a continuation byte (0x80 to 0xBF) as lead
        // gets length 2 and is refused by the lead >= 0xC2 test below.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        // C0 and C1 could only start overlong forms and F5 or above only values past U+10FFFF, so
        // they are refused at once; a sequence cut by the end fails before any byte past it is
        // read.
        bool ok = (lead < 0x80 || lead >= 0xC2) && lead <= 0xF4 && i + length <= xml.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(xml[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3Fu);
        }
        // The smallest value each length may carry: E0 80 BC decodes to 0x3C, below 0x800, and is
        // refused as overlong.
        const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < shortest[length] || !allowed(c)) {
            // The whole document follows the offset so that a failure shows it.
            return "byte " + std::to_string(i) + " of " + xml;
        }
        i += length;
    }
    // A second pass over character references, since "&#1;" is as ill-formed as the character
    // itself; at most eight characters are read and stoul stops at the semicolon, so "&#xFFFF;"
    // gives 0xFFFF and is reported.
    for (std::size_t at = xml.find("&#"); at != std::string::npos; at = xml.find("&#", at + 2)) {
        const bool hex = at + 2 < xml.size() && xml[at + 2] == 'x';
        const std::uint32_t c = static_cast<std::uint32_t>(
            std::stoul(xml.substr(at + (hex ? 3 : 2), 8), nullptr, hex ? 16 : 10));
        if (!allowed(c)) return "reference " + xml.substr(at, 10);
    }
    return {};
}

// Each test gets its own TempDir. pack may run several times in one test, each run overwriting the
// description, the answers and out/m.fmu and replacing doc and entries.
class Generated : public ::testing::Test {
protected:
    TempDir dir;

    // Packs a description with the test session class answering these
    // dimensions; the parsed modelDescription.xml of the result.
    pugi::xml_node pack(const std::string& description, int outputs, int inputs, int reals,
                        const std::vector<std::string>& extra = {}) {
        writeAll(dir.path() / "model.model", description);
        writeSessionAnswers(dir.path(), outputs, inputs, reals);
        // The out folder is not created here; the packer is expected to write into it.
        const std::string fmu = (dir.path() / "out" / "m.fmu").string();
        std::vector<std::string> args{"--description", (dir.path() / "model.model").string(),
                                      "--library",     env("VTFMU_LIBRARY"),
                                      "--jar",         env("VTFMU_SESSION_JAR"),
                                      "--resource",    (dir.path() / "session.properties").string(),
                                      "--output",      fmu};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = runPack(dir.path(), args);
        // EXPECT rather than ASSERT, so the archive is still read and its problems reported too; a
        // successful run must also leave stderr empty.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        entries = readZip(fmu);
        // operator[] gives an empty entry when the description is missing, so the failure shows as
        // an unparsable document rather than an exception.
        const std::string& xml = entries["modelDescription.xml"].data;
        EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
        // The node belongs to doc, so it is valid only until the next call of pack replaces the
        // document.
        return doc.child("fmiModelDescription");
    }

    // Holds the document that the node returned by pack points into.
    pugi::xml_document doc;
    // The entries of the FMU the latest pack wrote.
    std::map<std::string, ZipEntry> entries;
};

TEST_F(Generated, LayoutOfALargerModel) {
    // The description has a comment, a CRLF line ending, escaped quotes and backslash, non-ASCII
    // text, leading blanks and a tab; the answers 3, 2, 8 are 3 outputs, their 3 copies and 2
    // inputs.
    pugi::xml_node root = pack(
        "# three outputs, two inputs\n"
        "model \"Two tanks & a valve\"\r\n"
        "description \"Levels <h1>, <h2> and the \\\"flow\\\" \\\\ in between\"\n"
        "author \"Ana Ili\u0107\"\n"
        "version 1.2\n"
        "  output h1 unit=m start=0.5   # exact by default\n"
        "\toutput h2 start=-1.25e-3 initial=approx\n"
        "output flow unit=m3/s initial=calculated description=\"Flow h1 -> h2\"\n"
        "input valve start=+1 unit=1\n"
        "input inflow start=0 unit=m3/s\n"
        "experiment stop=100 tolerance=1e-6\n",
        3, 2, 8);
    EXPECT_EQ(root.attribute("modelName").value(), std::string("Two tanks & a valve"));
    EXPECT_EQ(root.attribute("description").value(),
              std::string("Levels <h1>, <h2> and the \"flow\" \\ in between"));
    EXPECT_EQ(root.attribute("author").value(), std::string("Ana Ili\u0107"));
    EXPECT_EQ(root.attribute("version").value(), std::string("1.2"));
    // Outputs come first, then a copy of each in the same order, then the inputs; starts come back
    // reformatted, "-1.25e-3" as "-0.00125" and "+1" as "1", and h1, with a start but no initial,
    // is exact.
    EXPECT_EQ(variables(root),
              (std::vector<Var>{{"h1", "0", "output", "continuous", "exact", "0.5", "m"},
                                {"h2", "1", "output", "continuous", "approx", "-0.00125", ""},
                                {"flow", "2", "output", "continuous", "calculated", {}, "m3/s"},
                                {"h1_copy", "3", "local", "continuous", "", {}, "m"},
                                {"h2_copy", "4", "local", "continuous", "", {}, ""},
                                {"flow_copy", "5", "local", "continuous", "", {}, "m3/s"},
                                {"valve", "6", "input", "continuous", "", "1", "1"},
                                {"inflow", "7", "input", "continuous", "", "0", "m3/s"}}));
    EXPECT_EQ(unknowns(root, "InitialUnknowns"), (std::vector<std::string>{"2", "3"}));
    // startTime is absent because the experiment line gave none, and tolerance 1e-6 is written as
    // "1e-06".
    EXPECT_EQ(attributes(root.child("DefaultExperiment")),
              (std::map<std::string, std::string>{{"stopTime", "100"}, {"tolerance", "1e-06"}}));
    expectValidVariables(root);
}

TEST_F(Generated, SmallestModelAndResourceFolders) {
    const fs::path data = dir.path() / "tables";
    fs::create_directories(data / "sub");
    writeAll(data / "a.csv", "1,2\n");
    writeAll(data / "sub" / "b.txt", "b\n");
    // Neither start nor initial makes y calculated; the answers 1, 0, 2 are one output and its
    // copy.
    pugi::xml_node root = pack("model Y\noutput y\n", 1, 0, 2,
                               {"--resource", data.string(), "--resource",
                                env("VTFMU_MSD_PROPERTIES")});
    EXPECT_EQ(variables(root),
              (std::vector<Var>{{"y", "0", "output", "continuous", "calculated", {}, ""},
                                {"y_copy", "1", "local", "continuous", "", {}, ""}}));
    // No variable has a unit and the description has no experiment line, so both elements are left
    // out.
    EXPECT_FALSE(root.child("UnitDefinitions"));
    EXPECT_FALSE(root.child("DefaultExperiment"));
    EXPECT_EQ(unknowns(root, "InitialUnknowns"), (std::vector<std::string>{"1"}));
    expectValidVariables(root);
    // Without --self-contained there is no vtfmu-jvm.properties, and the jar is stored under its
    // own file name.
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"binaries/linux64/Y.so", "modelDescription.xml",
                                        "resources/msd.properties", "resources/session.properties",
                                        "resources/tables/a.csv", "resources/tables/sub/b.txt",
                                        "resources/vtfmu-test-session.jar"}));
    EXPECT_EQ(entries["resources/tables/sub/b.txt"].data, "b\n");
}

// The settings the library reads: every option and the library on a line of
// its own, in the order given; nothing else but comments.
TEST_F(Generated, SelfContainedSettings) {
    // Both option forms are used, "--jvm-option=VALUE" and "--jvm-option VALUE"; values with
    // blanks and "=" must come through unchanged.
    pack("model Y\noutput y\n", 1, 0, 2,
         {"--self-contained", "--jvm-option=-Xmx64m", "--jvm-option", "-Dmodel.name=a b=c",
          "--jvm-library", "/opt/jdk 17"});
    ASSERT_EQ(entries.count("resources/vtfmu-jvm.properties"), 1u);
    std::vector<std::string> settings;
    std::istringstream lines(entries["resources/vtfmu-jvm.properties"].data);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') settings.push_back(line);
    }
    // jvm.library comes first although it was given last, then the options in command-line order.
    EXPECT_EQ(settings, (std::vector<std::string>{"jvm.library = /opt/jdk 17",
                                                  "jvm.option = -Xmx64m",
                                                  "jvm.option = -Dmodel.name=a b=c"}));
    // --self-contained alone still writes the settings file; the run after it shows that without
    // the flag none is written.
    pack("model Y\noutput y\n", 1, 0, 2, {"--self-contained"});
    EXPECT_EQ(entries.count("resources/vtfmu-jvm.properties"), 1u);
    pack("model Y\noutput y\n", 1, 0, 2);
    EXPECT_EQ(entries.count("resources/vtfmu-jvm.properties"), 0u);
}

// Hosts key FMUs by their model identifier: each packed FMU is named after
// its model, its binaries too, unless --model-identifier says otherwise.
TEST_F(Generated, ModelIdentifierNamesTheBinaries) {
    struct Case {
        const char* model;
        std::vector<std::string> extra;
        const char* identifier;
    };
    // Each byte a C identifier cannot hold becomes "_", and a leading digit gets "_" in front:
    // "2-mass lag" gives "_2_mass_lag". Ü and ï are two bytes each in UTF-8 and become "__", so
    // "Ünïcode model" gives "__n__code_model". --model-identifier replaces the derived name.
    const Case cases[] = {
        {"lag", {}, "lag"},
        {"\"2-mass lag\"", {}, "_2_mass_lag"},
        {"\"Ünïcode model\"", {}, "__n__code_model"},
        {"lag", {"--model-identifier", "Lag_2"}, "Lag_2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        pugi::xml_node root = pack(std::string("model ") + c.model + "\noutput y\n", 1, 0, 2, c.extra);
        EXPECT_STREQ(root.child("CoSimulation").attribute("modelIdentifier").value(), c.identifier);
        EXPECT_EQ(entries.count(std::string("binaries/linux64/") + c.identifier + ".so"), 1u);
        // The library is not stored under its own file name.
        EXPECT_EQ(entries.count("binaries/linux64/libvtfmu.so"), 0u);
        // numberOfEventIndicators belongs to model exchange, which these FMUs do not offer.
        EXPECT_FALSE(root.attribute("numberOfEventIndicators"));
    }
}

// A jvm.option the VM refuses is refused before the FMU is written, in the
// VM's own words.
TEST_F(Generated, JvmOptionsAreCheckedByTheVm) {
    // The run is written out by hand, not through Generated::pack, which expects success.
    writeAll(dir.path() / "model.model", "model Y\noutput y\n");
    writeSessionAnswers(dir.path(), 1, 0, 2);
    const std::string fmu = (dir.path() / "refused.fmu").string();
    const RunResult run = runPack(dir.path(), {"--description", (dir.path() / "model.model").string(), "--library",
                                               env("VTFMU_LIBRARY"), "--jar", env("VTFMU_SESSION_JAR"), "--resource",
                                               (dir.path() / "session.properties").string(), "--self-contained",
                                               "--jvm-option=-Xbogus-option", "--output", fmu});
    // Status 2 marks a refusal of the command line, and no FMU file may be left behind.
    EXPECT_EQ(run.status, 2) << run.err;
    // The VM's own message must appear in stderr.
    EXPECT_NE(run.err.find("Unrecognized option: -Xbogus-option"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(fmu));
}

TEST_F(Generated, ParametersAfterTheInputs) {
    // Parameters may be declared anywhere but are laid out after the inputs, in the order written;
    // the answers 1, 1, 5 are one output, its copy, one input and two parameters.
    pugi::xml_node root = pack(
        "model P\n"
        "parameter gain start=2 variability=tunable description=\"Gain\"\n"
        "output y unit=V\n"
        "parameter tau unit=s start=0.5\n"
        "input u start=0 unit=V\n",
        1, 1, 5);
    // gain asked to be tunable; tau, given no variability, comes out fixed.
    EXPECT_EQ(variables(root),
              (std::vector<Var>{{"y", "0", "output", "continuous", "calculated", {}, "V"},
                                {"y_copy", "1", "local", "continuous", "", {}, "V"},
                                {"u", "2", "input", "continuous", "", "0", "V"},
                                {"gain", "3", "parameter", "tunable", "", "2", ""},
                                {"tau", "4", "parameter", "fixed", "", "0.5", "s"}}));
    EXPECT_STREQ(root.child("ModelVariables").find_child_by_attribute("name", "gain")
                     .attribute("description").value(), "Gain");
    EXPECT_FALSE(root.child("ModelExchange"));
    expectValidVariables(root);
}

// The headers of a PE image as far as the packer reads them: DOS stub, PE
// signature, COFF header and the optional header's magic.
std::string peImage(unsigned machine, unsigned magic, unsigned characteristics) {
    // 0x40 bytes of DOS header, the 4-byte signature, the 20-byte COFF header and the 240-byte
    // optional header its size field declares, 328 bytes in all; the rest stays zero.
    std::string bytes(0x40 + 4 + 20 + 240, '\0');
    // Writes value little-endian over width bytes: 0x8664 in two bytes becomes 0x64 followed by
    // 0x86.
    const auto put = [&](std::size_t at, unsigned value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> 8 * i);
    };
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The offset at 0x3C points to the signature right after the DOS header.
    put(0x3C, 0x40, 4);
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    // The COFF header starts at 0x44: machine at +0, size of the optional header at +16,
    // characteristics at +18, and the optional header's magic right after its 20 bytes at +20.
    put(0x44, machine, 2);
    put(0x44 + 16, 240, 2);  // size of the optional header
    put(0x44 + 18, characteristics, 2);
    put(0x44 + 20, magic, 2);
    return bytes;
}

// The same fixture under its own name, grouping the cases about the Windows library.
class WindowsLibrary : public Generated {};

TEST_F(WindowsLibrary, StoredNextToTheLinuxLibrary) {
    // The refused cases below each change one of these three values: another machine, another
    // magic, or characteristics without 0x2000, which makes the image a program.
    const std::string dll = peImage(0x8664, 0x20B, 0x2022);
    writeAll(dir.path() / "libvtfmu.dll", dll);
    pack("model M\noutput x\n", 1, 0, 2,
         {"--windows-library", (dir.path() / "libvtfmu.dll").string()});
    // The DLL is stored unchanged as binaries/win64/M.dll, named by the model identifier like the
    // Linux library.
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"binaries/linux64/M.so",
                                        "binaries/win64/M.dll", "modelDescription.xml",
                                        "resources/session.properties",
                                        "resources/vtfmu-test-session.jar"}));
    EXPECT_EQ(entries["binaries/win64/M.dll"].data, dll);
    EXPECT_EQ(entries["binaries/linux64/M.so"].data, readAll(env("VTFMU_LIBRARY")));
}

TEST_F(WindowsLibrary, RefusesWhatWindowsCouldNotLoad) {
    writeAll(dir.path() / "good.model", "model M\noutput x\n");
    std::string truncated = peImage(0x8664, 0x20B, 0x2022);
    // Moves the header offset to 0x70 and then cuts the file to 0x60 bytes, so the offset points
    // past the end.
    truncated[0x3C] = '\x70';  // the PE header would lie beyond the end
    truncated.resize(0x60);
    const struct {
        const char* name;
        std::string bytes;  // empty: the file does not exist
        std::string problem;
    } cases[] = {
        {"missing", "", "does not exist"},
        {"the Linux library", readAll(env("VTFMU_LIBRARY")), "is not a Windows DLL"},
        {"text", std::string(100, 'x'), "is not a Windows DLL"},
        {"truncated", truncated, "is not a Windows DLL"},
        {"32-bit DLL", peImage(0x14C, 0x10B, 0x2102), "is not built for x86-64 (win64)"},
        {"ARM64 DLL", peImage(0xAA64, 0x20B, 0x2022), "is not built for x86-64 (win64)"},
        {"64-bit program", peImage(0x8664, 0x20B, 0x0022), "is a program, not a DLL"},
    };
    const std::string out = (dir.path() / "out.fmu").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dll = dir.path() / "candidate.dll";
        // Removed before each case so that a case with empty bytes finds no file at all.
        fs::remove(dll);
        if (!c.bytes.empty()) writeAll(dll, c.bytes);
        const RunResult run = runPack(
            dir.path(), {"--description", (dir.path() / "good.model").string(), "--library",
                         env("VTFMU_LIBRARY"), "--windows-library", dll.string(), "--jar",
                         env("VTFMU_SESSION_JAR"), "--output", out});
        // These are failures found while packing, status 1, with the exact one-line message.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, "vtfmu-pack: error: windows library '" + dll.string() + "' " +
                               c.problem + "\n");
        EXPECT_FALSE(fs::exists(out));
    }
    // The DLL as output would be overwritten.
    const fs::path dll = dir.path() / "libvtfmu.fmu";
    writeAll(dll, peImage(0x8664, 0x20B, 0x2022));
    const RunResult run = runPack(
        dir.path(), {"--description", (dir.path() / "good.model").string(), "--library",
                     env("VTFMU_LIBRARY"), "--windows-library", dll.string(), "--jar",
                     env("VTFMU_SESSION_JAR"), "--output", dll.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vtfmu-pack: error: --output '" + dll.string() + "' would overwrite an input\n");
}

// message is matched as a prefix right after the path, so a case gives only as much as it checks;
// ":2:" forms carry the line number.
struct BadCase {
    const char* name;
    std::string text;
    std::string message;  // expected after "vtfmu-pack: error: <file>"
};

TEST(Packer, BadDescriptions) {
    // Columns count bytes from 1: "output x description=" is 21 bytes, the quote the 22nd and 0xFF
    // the 23rd; in "output x\x01" the control byte is the 9th.
    const std::vector<BadCase> cases = {
        {"empty file", "", ": no model line (model NAME)"},
        {"no model", "output x\n", ": no model line"},
        {"no output", "model M\ninput u start=0\n", ": declares no output"},
        {"unknown keyword", "model M\noutptu x\n", ":2: unknown keyword 'outptu' (expected"},
        {"model twice", "model A\nmodel B\noutput x\n",
         ":2: model is given twice (first on line 1)"},
        {"model without name", "model\noutput x\n", ":1: model takes one name"},
        {"output twice", "model M\noutput x\n\noutput x\n",
         ":4: the name 'x' of the output is already used by the output on line 2"},
        {"input named like an output", "model M\noutput x\ninput x start=0\n",
         ":3: the name 'x' of the input is already used by the output on line 2"},
        {"input named like a copy", "model M\noutput x\ninput x_copy start=0\n",
         ":3: the name 'x_copy' of the input is already used by the copy of output 'x' on "
         "line 2"},
        {"output named like a later copy", "model M\noutput x_copy\noutput x\n",
         ":3: the name 'x_copy' of the copy of output 'x' is already used by the output on "
         "line 2"},
        {"output without name", "model M\noutput\n", ":2: output needs a name first"},
        {"bad name", "model M\noutput 2x\n", ":2: '2x' is not a valid variable name"},
        {"quoted name", "model M\noutput \"x y\"\n", ":2: output needs a name first"},
        {"input without start", "model M\noutput x\ninput u unit=N\n",
         ":3: input 'u' needs a start value (start=...)"},
        {"start not a number", "model M\noutput x start=abc\n",
         ":2: start='abc' is not a number"},
        {"start with trailing text", "model M\noutput x start=1.5m\n",
         ":2: start='1.5m' is not a number"},
        {"start infinite", "model M\noutput x start=inf\n",
         ":2: start='inf' is not a finite number"},
        {"start NaN", "model M\ninput u start=nan\noutput x\n",
         ":2: start='nan' is not a finite number"},
        {"start too large", "model M\noutput x start=1e999\n",
         ":2: start='1e999' is out of the range of a double"},
        {"unknown attribute", "model M\noutput x unti=m\n",
         ":2: unknown attribute 'unti' for output 'x' (expected unit, start, initial, "
         "description)"},
        {"initial on an input", "model M\noutput x\ninput u start=0 initial=exact\n",
         ":3: unknown attribute 'initial' for input 'u'"},
        {"attribute twice", "model M\noutput x unit=m unit=s\n",
         ":2: attribute 'unit' is given twice"},
        {"empty attribute", "model M\noutput x unit=\n", ":2: attribute 'unit' has no value"},
        {"calculated with start", "model M\noutput x start=1 initial=calculated\n",
         ":2: output 'x' has initial=calculated, which takes no start value"},
        {"exact without start", "model M\noutput x initial=exact\n",
         ":2: output 'x' has initial=exact, which needs a start value"},
        {"bad initial", "model M\noutput x start=1 initial=fixed\n",
         ":2: initial='fixed' of output 'x' must be exact, approx or calculated"},
        {"word instead of attribute", "model M\noutput x m\n",
         ":2: unexpected 'm' in output 'x'; attributes are written key=value"},
        {"unclosed quote", "model M\ndescription \"abc\noutput x\n",
         ":2: quoted text is not closed"},
        {"description of two words", "model M\ndescription two words\noutput x\n",
         ":2: description takes one text; write it in quotes"},
        {"unknown escape", "model M\ndescription \"a\\tb\"\noutput x\n",
         ":2: unknown escape in quoted text"},
        {"text after quote", "model M\noutput x description=\"a\"b\n",
         ":2: unexpected 'b' right after closing quote"},
        {"not UTF-8", "model M\noutput x description=\"\xff\"\n",
         ":2: line is not valid UTF-8 (column 23)"},
        {"control character", "model M\noutput x\x01\n",
         ":2: line contains the control character 1 at column 9"},
        {"experiment stop before start", "model M\noutput x\nexperiment start=5 stop=1\n",
         ":3: experiment stop must be after its start"},
        {"experiment stop equal to its start", "model M\noutput x\nexperiment start=2.5 stop=2.5\n",
         ":3: experiment stop must be after its start"},
        {"experiment without values", "model M\noutput x\nexperiment\n",
         ":3: experiment needs at least one of"},
        {"negative step", "model M\noutput x\nexperiment step=-1\n",
         ":3: experiment step must be positive"},
        {"line starting with an attribute", "model M\nunit=m\noutput x\n",
         ":2: a line starts with a keyword"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path description = dir.path() / "bad.model";
        writeAll(description, c.text);
        const fs::path fmu = dir.path() / "bad.fmu";
        const RunResult run = runPack(dir.path(), {"--description", description.string(), "--library",
                                             env("VTFMU_LIBRARY"), "--jar", env("VTFMU_SESSION_JAR"),
                                             "--output", fmu.string()});
        // A bad description is a failure while packing, status 1, not a refusal of the command
        // line.
        EXPECT_EQ(run.status, 1);
        const std::string prefix = "vtfmu-pack: error: " + description.string();
        // rfind at 0 matches the start of stderr, so the message must follow the file name
        // directly.
        EXPECT_EQ(run.err.rfind(prefix + c.message, 0), 0u)
            << "expected: " << prefix << c.message << "\n     got: " << run.err;
        // The only newline must be the last byte: one line in all.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_EQ(run.out, "");
        // No FMU is written for a refused description.
        EXPECT_FALSE(fs::exists(fmu));
    }
}

// Texts at the edges of what XML 1.0 can carry, each in the model's, a
// variable's and a unit's text: either the FMU holds it unchanged in a
// well-formed modelDescription.xml, or the line is refused by number.
TEST(Packer, EveryAcceptedTextGivesWellFormedXml) {
    struct Text {
        const char* label;
        std::string bytes;
        const char* refusal;  // nullptr: accepted
    };
    // The accepted values sit at the edges, the last code point before the surrogates, the first
    // after, U+FFFD, U+10000 and U+10FFFF; each refused one is a step past an edge.
    const std::vector<Text> texts = {
        {"tab", "a\tb", nullptr},
        {"markup characters", "<&>'\\\"", nullptr},
        {"C1 control U+0085", "\xC2\x85", nullptr},
        {"last before the surrogates", "\xED\x9F\xBF", nullptr},
        {"first after the surrogates", "\xEE\x80\x80", nullptr},
        {"U+FFFD", "\xEF\xBF\xBD", nullptr},
        {"U+10000", "\xF0\x90\x80\x80", nullptr},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", nullptr},
        {"U+FFFE", "\xEF\xBF\xBE", "line contains U+FFFE, which XML cannot hold at column"},
        {"U+FFFF", "\xEF\xBF\xBF", "line contains U+FFFF, which XML cannot hold at column"},
        {"unpaired high surrogate", "\xED\xA0\x80", "line contains the surrogate U+D800"},
        {"unpaired low surrogate", "\xED\xBF\xBF", "line contains the surrogate U+DFFF"},
        {"NUL", std::string("a\0b", 3), "line contains the control character 0 at column"},
        {"unit separator", "\x1F", "line contains the control character 31 at column"},
        {"carriage return inside the line", "a\rb", "line contains the control character 13"},
        {"DEL", "\x7F", "line contains the control character 127"},
        {"overlong two-byte form", "\xC0\xBC", "line is not valid UTF-8"},
        {"overlong three-byte form", "\xE0\x80\xBC", "line is not valid UTF-8"},
        {"overlong four-byte form", "\xF0\x80\x80\xBC", "line is not valid UTF-8"},
        // The largest values each form could carry that a shorter form holds.
        {"U+07FF in three bytes", "\xE0\x9F\xBF", "line is not valid UTF-8"},
        {"U+FFFD in four bytes", "\xF0\x8F\xBF\xBD", "line is not valid UTF-8"},
        {"U+0800, the first three-byte character", "\xE0\xA0\x80", nullptr},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "line is not valid UTF-8"},
        {"cut sequence", "\xE2\x82", "line is not valid UTF-8"},
        {"lone continuation byte", "\x80", "line is not valid UTF-8"},
    };
    // The text as a quoted value: quotes and backslashes escaped.
    auto quoted = [](const std::string& text) {
        // Only the quote and the backslash are escaped, the two escapes LayoutOfALargerModel shows
        // the language accepting; every other byte goes in as it is.
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::size_t row = 0;
    for (const Text& t : texts) {
        SCOPED_TRACE(t.label);
        const std::string value = quoted(t.bytes);
        // A unit is one word: no blank, quote or backslash.
        const bool asUnit = t.bytes.find_first_of(" \t\"\\") == std::string::npos;
        const std::vector<std::string> lines = {
            "description " + value, "author " + value, "output x description=" + value +
            (asUnit ? " unit=u" + t.bytes : "")};
        TempDir dir;
        const fs::path fmu = dir.path() / "m.fmu";
        // The test session class answers one output with its copy.
        writeSessionAnswers(dir.path(), 1, 0, 2);
        auto pack = [&](const std::string& description) {
            writeAll(dir.path() / "m.model", description);
            return runPack(dir.path(), {"--description", (dir.path() / "m.model").string(),
                                        "--library", env("VTFMU_LIBRARY"), "--jar",
                                        env("VTFMU_SESSION_JAR"), "--resource",
                                        (dir.path() / "session.properties").string(),
                                        "--output", fmu.string()});
        };
        if (t.refusal != nullptr) {
            // Each refused text in one of the places in turn, on line 2.
            const std::string& line = lines[row++ % lines.size()];
            // An output line already declares x; the other lines need "output x" after them, since
            // a description must declare an output.
            const std::string text = "model M\n" + line + (line[0] == 'o' ? "\n" : "\noutput x\n");
            const RunResult run = pack(text);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("m.model:2: " + std::string(t.refusal)), std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(fmu));
            continue;
        }
        // An accepted text in every place at once.
        const RunResult run = pack("model M\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string xml = readZip(fmu.string())["modelDescription.xml"].data;
        // Checked with nonXmlCharacter apart from the parser below.
        EXPECT_EQ(nonXmlCharacter(xml), "");
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
        const pugi::xml_node root = doc.child("fmiModelDescription");
        const pugi::xml_node x = root.child("ModelVariables").child("ScalarVariable");
        // Each place must give back the same bytes after parsing, so any escaping in the XML is
        // undone exactly.
        EXPECT_EQ(root.attribute("description").value(), t.bytes);
        EXPECT_EQ(root.attribute("author").value(), t.bytes);
        EXPECT_EQ(x.attribute("description").value(), t.bytes);
        if (asUnit) {
            EXPECT_EQ(x.child("Real").attribute("unit").value(), "u" + t.bytes);
            EXPECT_EQ(root.child("UnitDefinitions").child("Unit").attribute("name").value(),
                      "u" + t.bytes);
        }
    }
}

TEST(Packer, BadArguments) {
    // One folder holds every input; out.fmu is never written by any case.
    TempDir dir;
    const fs::path good = dir.path() / "good.model";
    writeAll(good, "model M\noutput x\n");
    const fs::path text = dir.path() / "notes.txt";
    // Neither a zip nor an ELF file, for the jar and library checks.
    writeAll(text, "not a zip, not an ELF file, long enough to hold an ELF header: "
                   "0123456789012345678901234567890123456789\n");
    // A zip without the session class.
    const fs::path emptyJar = dir.path() / "other.jar";
    {
        int code = 0;
        // A valid zip holding only hello.txt, so it passes as a jar and only the search for the
        // session class fails.
        zip_t* z = zip_open(emptyJar.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        ASSERT_NE(z, nullptr);
        // static, because libzip reads the buffer when zip_close writes the archive, and freep 0
        // leaves it unowned.
        static const char kText[] = "hello";
        zip_file_add(z, "hello.txt", zip_source_buffer(z, kText, 5, 0), 0);
        ASSERT_EQ(zip_close(z), 0);
    }
    // Two files of one base name, which would collide under resources/.
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    writeAll(dir.path() / "a" / "same.txt", "a");
    writeAll(dir.path() / "b" / "same.txt", "b");

    const std::string lib = env("VTFMU_LIBRARY");
    const std::string jar = env("VTFMU_SESSION_JAR");
    const std::string out = (dir.path() / "out.fmu").string();
    const std::string missing = (dir.path() / "missing").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;  // after "vtfmu-pack: error: "
    };
    // Status 2 for refusals of the command line (missing, conflicting or malformed options, a
    // refused VM option), status 1 for failures found in the files while packing.
    const std::vector<Case> cases = {
        {"description missing",
         {"--description", missing, "--library", lib, "--jar", jar, "--output", out}, 1,
         "description file '" + missing + "' does not exist"},
        {"description is a folder",
         {"--description", dir.path().string(), "--library", lib, "--jar", jar, "--output", out},
         1, "description file '" + dir.path().string() + "' is not a regular file"},
        {"no output option", {"--description", good.string(), "--library", lib, "--jar", jar}, 2,
         "--output is required"},
        {"no jar", {"--description", good.string(), "--library", lib, "--output", out}, 2,
         "--jar is required"},
        {"unknown option",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--output", out,
          "--platform", "win64"},
         2, "The following arguments were not expected: win64 --platform"},
        {"output not .fmu",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--output",
          (dir.path() / "out.zip").string()},
         2, "--output '" + (dir.path() / "out.zip").string() + "' must end in .fmu"},
        {"library missing",
         {"--description", good.string(), "--library", missing, "--jar", jar, "--output", out}, 1,
         "library '" + missing + "' does not exist"},
        {"library not ELF",
         {"--description", good.string(), "--library", text.string(), "--jar", jar, "--output",
          out},
         1, "library '" + text.string() + "' is not an ELF file"},
        {"jar missing",
         {"--description", good.string(), "--library", lib, "--jar", missing, "--output", out}, 1,
         "jar '" + missing + "' does not exist"},
        {"jar not a zip",
         {"--description", good.string(), "--library", lib, "--jar", text.string(), "--output",
          out},
         1, "'" + text.string() + "' is not a jar (zip) archive"},
        {"no session class",
         {"--description", good.string(), "--library", lib, "--jar", emptyJar.string(),
          "--output", out},
         1, "none of the jars holds the session class com/veltra/vovazadivu/VeltraSim.class"},
        {"resource missing",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--resource", missing,
          "--output", out},
         1, "resource '" + missing + "' does not exist"},
        {"two resources, one name",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--resource",
          (dir.path() / "a" / "same.txt").string(), "--resource",
          (dir.path() / "b" / "same.txt").string(), "--output", out},
         1,
         "both '" + (dir.path() / "a" / "same.txt").string() + "' and '" +
             (dir.path() / "b" / "same.txt").string() + "' would be stored as resources/same.txt"},
        {"jar given twice",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--jar", jar,
          "--output", out},
         1, "both '" + jar + "' and '" + jar + "' would be stored as resources/vtfmu-test-session.jar"},
        {"description and model class",
         {"--description", good.string(), "--model-class", "a.B", "--jar", jar, "--output", out}, 2,
         "give --description or --model-class, not both"},
        {"neither description nor model class", {"--jar", jar, "--output", out}, 2,
         "--description or --model-class is required"},
        {"kit jar missing",
         {"--description", good.string(), "--kit-jar", missing, "--jar", jar, "--output", out}, 1,
         "kit jar '" + missing + "' does not exist"},
        {"JVM option of an FMU that starts no VM",
         {"--description", good.string(), "--library", lib, "--jar", jar,
          "--jvm-option=-Xmx64m", "--output", out},
         2, "--jvm-option is for a self-contained FMU (--self-contained; the default with "
            "--model-class)"},
        {"self-contained and not",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--self-contained",
          "--no-self-contained", "--output", out},
         2, "--self-contained excludes --no-self-contained"},
        {"relative JVM library",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--self-contained",
          "--jvm-library", "jdk/lib/server/libjvm.so", "--output", out},
         2, "--jvm-library 'jdk/lib/server/libjvm.so' must be an absolute path"},
        {"JVM option ending in a blank",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--self-contained",
          "--jvm-option=-Xmx1g ", "--output", out},
         2, "--jvm-option '-Xmx1g ' must not begin or end with a blank"},
        {"JVM option the VM refuses",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--self-contained",
          "--jvm-option=-Xmx64m", "--jvm-option=-Xbogus-option", "--output", out},
         2, "the --jvm-option list \"-Xmx64m -Xbogus-option\" is refused by the Java VM ("},
        {"model identifier that is no C identifier",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--model-identifier",
          "2lag", "--output", out},
         2, "--model-identifier '2lag' cannot be used: it starts with a digit"},
        {"a resource named like the JVM settings",
         {"--description", good.string(), "--library", lib, "--jar", jar, "--self-contained",
          "--resource", (dir.path() / "vtfmu-jvm.properties").string(), "--output", out},
         1,
         "both '--self-contained' and '" + (dir.path() / "vtfmu-jvm.properties").string() +
             "' would be stored as resources/vtfmu-jvm.properties"},
        {"output overwrites the description",
         {"--description", (dir.path() / "x.fmu").string(), "--library", lib, "--jar", jar,
          "--output", (dir.path() / "x.fmu").string()},
         1, "--output '" + (dir.path() / "x.fmu").string() + "' would overwrite an input"},
    };
    // x.fmu is a description with an .fmu name, so it can be given as both description and output;
    // vtfmu-jvm.properties collides with the settings file of --self-contained. The cases hold
    // only paths, so writing them here is early enough.
    writeAll(dir.path() / "x.fmu", "model M\noutput x\n");
    writeAll(dir.path() / "vtfmu-jvm.properties", "jvm.option = -Xmx1g\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runPack(dir.path(), c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Only the start of the message is fixed, so the VM's own words after "(" can vary.
        EXPECT_EQ(run.err.rfind("vtfmu-pack: error: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // Nothing half-written was left behind.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // Failed runs leave no temporary file; stdout.txt and stderr.txt in this folder do not
        // contain ".tmp".
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// --model-class: the description comes from the class's declarations.
class FromClass : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir, which it is initialized from: members initialize in declaration order.
    std::string fmu = (dir.path() / "m.fmu").string();

    // No --description or --library: the description comes from the class and the library from the
    // packer's own build; extra options are appended.
    RunResult packClass(const std::string& modelClass, const std::string& jar,
                        const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--model-class", modelClass, "--jar", jar, "--output", fmu};
        args.insert(args.end(), extra.begin(), extra.end());
        return runPack(dir.path(), args);
    }
};

// A JVM binary-name prefix: the model classes are nested in KitModels, joined by "$".
constexpr const char* kModels = "com.veltra.vovazadivu.tests.KitModels$";

TEST_F(FromClass, DescriptionFollowsTheDeclarations) {
    const RunResult run = packClass(std::string(kModels) + "Recorder", env("VTFMU_KIT_MODELS_JAR"));
    ASSERT_EQ(run.status, 0) << run.err;
    // 7 value references: 2 outputs, their 2 copies, 1 input and 2 parameters.
    EXPECT_EQ(run.out, "vtfmu-pack: wrote " + fmu +
                           " (2 output(s), 1 input(s), 2 parameter(s), 7 value references)\n");
    const auto entries = readZip(fmu);
    // The kit jar and vtfmu-jvm.properties are added without being asked for: with --model-class
    // the FMU is self-contained by default.
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"binaries/linux64/Recorder.so", "modelDescription.xml",
                                        "resources/vtfmu-demo-tests.jar",
                                        "resources/vtfmu-jvm.properties", "resources/vtfmu-kit.jar",
                                        "resources/vtfmu-model.properties"}));
    EXPECT_EQ(entries.at("binaries/linux64/Recorder.so").data, readAll(env("VTFMU_LIBRARY")));
    // model.variables lists the declared fields without copies: outputs y and ku, input u,
    // parameters T and K.
    EXPECT_NE(entries.at("resources/vtfmu-model.properties")
                  .data.find("\nmodel.class=" + std::string(kModels) +
                             "Recorder\nmodel.variables=y,ku,u,T,K\n"),
              std::string::npos);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(entries.at("modelDescription.xml").data.c_str()));
    pugi::xml_node root = doc.child("fmiModelDescription");
    EXPECT_EQ(stampedAttributes(root), (std::map<std::string, std::string>{
                                    {"fmiVersion", "2.0"},
                                    {"modelName", "Recorder"},
                                    {"guid", kGuid},
                                    {"description", "A lag \"that records\""},
                                    {"author", "Kit tests"},
                                    {"version", "1.2"},
                                    {"generationTool", "vtfmu-pack"},
                                    {"variableNamingConvention", "flat"}}));
    EXPECT_FALSE(root.child("ModelExchange"));
    EXPECT_EQ(attributes(root.child("DefaultExperiment")),
              (std::map<std::string, std::string>{
                  {"startTime", "0"}, {"stopTime", "4"}, {"stepSize", "0.5"}}));
    // @Output(settableStart) y = 0.25, @Output ku, @Input u = 1, @Parameter T = 2,
    // @Parameter(TUNABLE) K = 1.
    EXPECT_EQ(variables(root),
              (std::vector<Var>{{"y", "0", "output", "continuous", "exact", "0.25", "1"},
                                {"ku", "1", "output", "continuous", "calculated", {}, ""},
                                {"y_copy", "2", "local", "continuous", "", {}, "1"},
                                {"ku_copy", "3", "local", "continuous", "", {}, ""},
                                {"u", "4", "input", "continuous", "", "1", "1"},
                                {"T", "5", "parameter", "fixed", "", "2", "s"},
                                {"K", "6", "parameter", "tunable", "", "1", ""}}));
    std::map<std::string, std::string> descriptions;
    for (pugi::xml_node sv : root.child("ModelVariables").children("ScalarVariable"))
        descriptions[sv.attribute("name").value()] = sv.attribute("description").value();
    EXPECT_EQ(descriptions.at("y"), "Lagged signal");
    EXPECT_EQ(descriptions.at("T"), "Time constant");
    expectValidVariables(root);
}

// A kit model's FMU runs in any host unless asked to join the host's VM.
TEST_F(FromClass, SelfContainedUnlessAskedNotToBe) {
    const std::string model = std::string(kModels) + "Recorder";
    const std::string jar = env("VTFMU_KIT_MODELS_JAR");
    // --jvm-option is accepted without --self-contained, since --model-class makes that the
    // default.
    ASSERT_EQ(packClass(model, jar, {"--jvm-option=-Xmx64m"}).status, 0);
    std::string settings = readZip(fmu).at("resources/vtfmu-jvm.properties").data;
    EXPECT_NE(settings.find("\njvm.option = -Xmx64m\n"), std::string::npos) << settings;
    ASSERT_EQ(packClass(model, jar, {"--no-self-contained"}).status, 0);
    EXPECT_EQ(readZip(fmu).count("resources/vtfmu-jvm.properties"), 0u);
    // With self-containment turned off, --jvm-library is refused as a usage error.
    const RunResult refused = packClass(model, jar, {"--no-self-contained", "--jvm-library", "/opt/jdk"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "vtfmu-pack: error: --jvm-library is for a self-contained FMU "
                           "(--self-contained; the default with --model-class)\n");
}

TEST_F(FromClass, RefusedClassesAndJars) {
    const std::string models = env("VTFMU_KIT_MODELS_JAR");
    const std::string m = kModels;
    struct Case {
        std::string modelClass;
        std::string jar;
        std::string message;  // after "vtfmu-pack: error: "
    };
    // The session class must come from the kit jar: a jar holding it is refused with
    // --model-class, and the last case checks only the start of the message.
    const std::vector<Case> cases = {
        {"com.example.Missing", models,
         "model class com.example.Missing: model class 'com.example.Missing' is not on the class "
         "path"},
        {m + "NoOutput", models,
         "model class " + m + "NoOutput: model class '" + m +
             "NoOutput' declares no @Output field"},
        {m + "IntField", models, "model class " + m + "IntField: field 'n' of " + m +
                                     "IntField is of type int; model variables are double fields"},
        {m + "Recorder", env("VTFMU_SESSION_JAR"),
         "jar '" + env("VTFMU_SESSION_JAR") +
             "' holds com/veltra/vovazadivu/VeltraSim.class; with --model-class the session class "
             "and the kit come from the kit jar"},
        {m + "Recorder", env("VTFMU_KIT_JAR"),
         "jar '" + env("VTFMU_KIT_JAR") + "' holds com/veltra/vovazadivu/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelClass + " in " + c.jar);
        // Each refused class or jar fails while packing, status 1, with a one-line message and no
        // FMU.
        const RunResult run = packClass(c.modelClass, c.jar);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("vtfmu-pack: error: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_FALSE(fs::exists(fmu));
    }
}

// A hand-written session class is instantiated once from the FMU's resources;
// a description that disagrees with its answers is refused, naming both.
TEST(Packer, SessionMismatch) {
    TempDir dir;
    const fs::path description = dir.path() / "m.model";
    // 2 outputs, their 2 copies, 1 input and 1 parameter lay out 6 reals.
    writeAll(description, "model M\noutput a\noutput b\ninput u start=0\nparameter p start=1\n");
    const std::string d = "description " + description.string();
    struct Case {
        const char* name;
        int outputs, inputs, reals;
        std::string message;  // after "vtfmu-pack: error: "
    };
    // Each case changes one count against 2, 1, 6; outputs -1 means no answers file at all, so
    // instantiation fails reading it.
    const std::vector<Case> cases = {
        {"one output fewer", 1, 1, 6,
         d + " declares 2 output(s) but the session class answers number_of_outputs = 1"},
        {"parameter counted as input", 2, 2, 6,
         d + " declares 1 input(s) but the session class answers number_of_inputs = 2"},
        {"parameter left out", 2, 1, 5,
         d + " lays out 6 real(s) (2 output(s), their copies, 1 input(s), 1 parameter(s)) but the "
             "session class answers number_of_reals = 5"},
        {"instantiation refused", -1, 0, 0,
         "the session class cannot be checked: doInstantiate refused the instance: cannot read "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder per case, named after it, so each answers file is separate.
        const fs::path answers = dir.path() / c.name;
        fs::create_directories(answers);
        if (c.outputs >= 0) writeSessionAnswers(answers, c.outputs, c.inputs, c.reals);
        // No --library: the packer's own library is used.
        std::vector<std::string> args{"--description", description.string(), "--jar",
                                      env("VTFMU_SESSION_JAR"), "--output",
                                      (dir.path() / "m.fmu").string()};
        if (c.outputs >= 0) {
            args.push_back("--resource");
            args.push_back((answers / "session.properties").string());
        }
        const RunResult run = runPack(dir.path(), args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("vtfmu-pack: error: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
        EXPECT_FALSE(fs::exists(dir.path() / "m.fmu"));
    }
    // A class the library could not step is refused before it is packaged.
    writeSessionAnswers(dir.path(), 2, 1, 6);
    const RunResult wrongStep = runPack(
        dir.path(), {"--description", description.string(), "--jar", env("VTFMU_WRONG_STEP_SESSION_JAR"),
                     "--resource", (dir.path() / "session.properties").string(), "--output",
                     (dir.path() / "m.fmu").string()});
    EXPECT_EQ(wrongStep.status, 1);
    EXPECT_EQ(wrongStep.err,
              "vtfmu-pack: error: the session class cannot be checked: the session class has no "
              "public method boolean doStepModel(String, double, double, double[])\n");
    EXPECT_FALSE(fs::exists(dir.path() / "m.fmu"));
    // So is a class the library would refuse for offering half of the batched contract.
    const RunResult batchedPart = runPack(
        dir.path(), {"--description", description.string(), "--jar", env("VTFMU_BATCHED_PART_SESSION_JAR"),
                     "--resource", (dir.path() / "session.properties").string(), "--output",
                     (dir.path() / "m.fmu").string()});
    EXPECT_EQ(batchedPart.status, 1);
    EXPECT_EQ(batchedPart.err,
              "vtfmu-pack: error: the session class cannot be checked: the session class has no "
              "public method int doStepBatched(String, double, double, int[], double[], double[], "
              "double[])\n");
    EXPECT_FALSE(fs::exists(dir.path() / "m.fmu"));

    // Agreeing answers make the FMU.
    writeSessionAnswers(dir.path(), 2, 1, 6);
    const RunResult ok = runPack(dir.path(), {"--description", description.string(), "--jar",
                                              env("VTFMU_SESSION_JAR"), "--resource",
                                              (dir.path() / "session.properties").string(),
                                              "--output", (dir.path() / "m.fmu").string()});
    // Passing after the refusals shows that those came from the answers and the methods, not from
    // the description.
    EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace
