/*
 * Prints a readable report of a parsed model description and its unpacked FMU directory to a stdio
 * stream: model fields, the default experiment, a column-aligned table of variables and, when any
 * exist, enumeration items. printModelInfo builds the sections in that order. The helpers list
 * directory entries, join lists, show absent numbers as a dash and pass every text taken from the
 * description through printableText before it is printed. Fields with an empty value print no
 * line, so placeholders such as "-" are what keep a line visible.
 */
#include "runner/model_info.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runner/fmu_binary.h"
#include "runner/fmu_text.h"
#include "runner/results.h"

namespace fs = std::filesystem;

namespace vt::runner {

namespace {

// Sorted names in dir: its subdirectories when directories is true (extension then unused),
// otherwise entries whose extension equals extension exactly, so ".JAR" does not match ".jar". A
// missing or unreadable directory ends the loop through ec and yields an empty or partial list
// rather than an exception.
std::vector<std::string> entriesOf(const fs::path& dir, bool directories, const std::string& extension) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (directories ? !it->is_directory(ec) : it->path().extension() != extension) continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string list(const std::vector<std::string>& items, const std::string& none) {
    if (items.empty()) return none;
    std::string text;
    for (const std::string& i : items) text += (text.empty() ? "" : ", ") + i;
    return text;
}

std::string number(const std::optional<double>& value) {
    return value ? formatNumber(*value, VarType::Real) : std::string("-");
}

// Control characters of a description would garble the table, or the
// terminal: shown as escapes.
std::string oneLine(const std::string& text) { return printableText(text); }

}  // namespace

void printModelInfo(std::FILE* out, const ModelDescription& md, const fs::path& root) {
    auto field = [&](const char* name, const std::string& value) {
        // %-19s pads the label to 19 columns so the values line up.
        if (!value.empty()) std::fprintf(out, "  %-19s %s\n", name, oneLine(value).c_str());
    };
    std::fprintf(out, "Model\n");
    field("name", md.modelName);
    field("description", md.description);
    // Never empty, since it always holds literal text, so this line appears even when the version
    // or identifier is blank.
    field("FMI version", md.fmiVersion + " (co-simulation, model identifier " + md.modelIdentifier + ")");
    field("GUID", md.guid);
    field("generation tool", md.generationTool.empty() ? "-" : md.generationTool);
    field("generated", md.generationDateAndTime);
    field("author", md.author);
    field("version", md.version);
    const std::vector<std::string> platforms = entriesOf(root / "binaries", true, "");
    // Compares the subdirectory names of binaries/ with this build's platform name; binaries
    // holding only A and B, with the platform named P, prints "A, B (none for P)".
    const bool here = std::find(platforms.begin(), platforms.end(), fmuPlatformName()) != platforms.end();
    field("platforms", list(platforms, "none") + (here ? "" : std::string(" (none for ") + fmuPlatformName() + ")"));
    const std::vector<std::string> jars = entriesOf(root / "resources", false, ".jar");
    field("Java", jars.empty() ? "no jars in resources/ (runs without a Java VM)"
                               : list(jars, "") + " in resources/ (runs in a Java VM)");
    field("log categories", list(md.logCategories, "-"));

    std::fprintf(out, "\nDefault experiment\n");
    field("start time", number(md.defaultStart));
    field("stop time", number(md.defaultStop));
    field("step size", number(md.defaultStep));
    field("tolerance", number(md.defaultTolerance));

    std::fprintf(out, "\nVariables (%zu)\n", md.variables.size());
    const std::vector<std::string> head{"name", "type",  "causality", "variability", "initial",
                                        "start", "min", "max",      "unit",        "description"};
    std::vector<std::vector<std::string>> rows;
    for (const Variable& v : md.variables)
        rows.push_back({oneLine(v.name), typeName(v.type), causalityName(v.causality), oneLine(v.variability),
                        oneLine(v.initial), oneLine(v.start.value_or("")), oneLine(v.min), oneLine(v.max),
                        oneLine(v.unit), oneLine(v.description)});
    // Column widths are counted in bytes: the longer of the heading and the widest cell.
    std::vector<std::size_t> width(head.size());
    for (std::size_t i = 0; i < head.size(); ++i) width[i] = head[i].size();
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
    // Two leading spaces, then each cell padded to its column width, with the padding plus two
    // spaces between columns: widths {4, 4} turn {"x", "Real"} into "  x     Real". Trailing
    // blanks left by empty last cells are trimmed.
    auto printRow = [&](const std::vector<std::string>& r) {
        std::string line = " ";
        for (std::size_t i = 0; i < r.size(); ++i) {
            line += ' ';
            line += r[i];
            if (i + 1 < r.size()) line += std::string(width[i] - r[i].size(), ' ') + ' ';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(out, "%s\n", line.c_str());
    };
    printRow(head);
    for (const auto& r : rows) printRow(r);

    // What an Enumeration's values mean, and the names --input and input
    // files may give instead of them.
    bool titled = false;
    // The heading is printed once, before the first variable with items, and not at all when no
    // variable has any.
    for (const Variable& v : md.variables) {
        if (v.items.empty()) continue;
        if (!titled) std::fprintf(out, "\nEnumeration items\n");
        titled = true;
        std::string items;
        for (const auto& [name, value] : v.items) items += (items.empty() ? "" : ", ") + name + "=" + std::to_string(value);
        std::fprintf(out, "  %s  %s\n", oneLine(v.name).c_str(), oneLine(items).c_str());
    }
    std::fflush(out);
}

}  // namespace vt::runner
