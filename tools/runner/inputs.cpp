/*
 * Reads the --input and --input-file options and the CSV files they name. load reads a whole file
 * and hands it to parse. parse checks the header, each row's cell count and that the times never
 * decrease, and it keeps every cell as text along with the file line of each row. Later, typed
 * converts one column to a variable's type, and rowAt and valueAt look a value up by time, either
 * held or linearly interpolated. Every failure is a RunError whose message names the file and
 * line.
 */
#include "runner/inputs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "runner/errors.h"
#include "runner/model_description.h"

namespace vt::runner {

namespace {

// "instK:" in front selects instance K; anything else is part of the text.
int takeInstancePrefix(std::string& text, int instanceCount, const std::string& option) {
    // rfind at position 0 is a prefix test. Example: "inst2:force=3" returns 2 and leaves
    // "force=3". "instx:a=1" or "inst:a=1" returns 0 and keeps the whole text. "inst5:a=1" throws
    // while 3 instances run.
    if (text.rfind("inst", 0) != 0) return 0;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 4) return 0;
    const std::string digits = text.substr(4, colon - 4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    const auto k = parseInteger(digits);
    if (!k || *k < 1 || *k > instanceCount) {
        throw RunError(Exit::usage, option + " \"" + text + "\": there is no instance inst" + digits +
                                        " (running " + std::to_string(instanceCount) + ")");
    }
    text.erase(0, colon + 1);
    return *k;
}

std::string trim(const std::string& s) {
    // The carriage return is trimmed too, so lines of a CRLF file read like LF ones.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Splits one CSV line; double quotes protect commas, "" is a quote.
bool splitCsv(const std::string& line, std::vector<std::string>& cells) {
    cells.clear();
    std::string cell;
    bool quoted = false;
    bool wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && trim(cell).empty()) {
            quoted = wasQuoted = true;
            cell.clear();
        } else if (c == ',') {
            // A quoted cell is not trimmed, so spaces inside the quotes survive.
            cells.push_back(wasQuoted ? cell : trim(cell));
            cell.clear();
            wasQuoted = false;
        } else {
            cell += c;
        }
    }
    // The file is split by getline first, so a quoted cell cannot span lines; an open quote at
    // line end fails.
    if (quoted) return false;
    cells.push_back(wasQuoted ? cell : trim(cell));
    return true;
}

// A text from the file as it can be shown in a one-line message: control
// bytes (a NUL would end the message early), backslashes and quotes escaped.
std::string shown(const std::string& text) {
    // Unlike printableText, this escapes every byte below 0x20 and also backslash and quote, so
    // the text stays one line inside the message's quotes.
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

InputAssignment parseInputAssignment(const std::string& text, int instanceCount) {
    InputAssignment a;
    std::string rest = text;
    a.instance = takeInstancePrefix(rest, instanceCount, "--input");
    const std::size_t eq = rest.find('=');
    // The split is at the first '=': the name may not be empty, while the value may be empty or
    // contain '='.
    if (eq == std::string::npos || eq == 0)
        throw RunError(Exit::usage, "--input \"" + text + "\" is not of the form NAME=VALUE");
    a.name = rest.substr(0, eq);
    a.value = rest.substr(eq + 1);
    return a;
}

InputFileOption parseInputFileOption(const std::string& text, int instanceCount) {
    InputFileOption given;
    given.path = text;
    given.instance = takeInstancePrefix(given.path, instanceCount, "--input-file");
    // "inst1:" alone leaves an empty path, which is refused here.
    if (given.path.empty()) throw RunError(Exit::usage, "--input-file \"" + text + "\" names no file");
    return given;
}

InputTable InputTable::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunError(Exit::inputMismatch, "input file \"" + path + "\" cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

InputTable InputTable::parse(const std::string& text, const std::string& origin) {
    InputTable table;
    table.origin_ = origin;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> cells;
    std::size_t lineNumber = 0;
    bool header = true;
    auto fail = [&](const std::string& what) {
        throw RunError(Exit::inputMismatch,
                       "input file \"" + origin + "\" line " + std::to_string(lineNumber) + ": " + what);
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        // Blank lines are skipped before and between rows but still counted, so reported line
        // numbers match the file.
        if (trim(line).empty()) continue;
        if (!splitCsv(line, cells)) fail("unterminated quote");
        if (header) {
            // The first header cell names the time column and is never checked or kept.
            if (cells.size() < 2) fail("the header needs a time column and at least one input name");
            table.names_.assign(cells.begin() + 1, cells.end());
            for (std::size_t i = 0; i < table.names_.size(); ++i) {
                if (table.names_[i].empty()) fail("column " + std::to_string(i + 2) + " has no name");
                if (std::any_of(table.names_[i].begin(), table.names_[i].end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
                    fail("column " + std::to_string(i + 2) + " name \"" + shown(table.names_[i]) +
                         "\" holds a control character");
                // Each name is compared only with the names before it, so the second occurrence of
                // a name is the one reported.
                if (std::find(table.names_.begin(), table.names_.begin() + static_cast<std::ptrdiff_t>(i),
                              table.names_[i]) != table.names_.begin() + static_cast<std::ptrdiff_t>(i))
                    fail("column \"" + shown(table.names_[i]) + "\" appears twice");
            }
            table.cells_.assign(table.names_.size(), {});
            header = false;
            continue;
        }
        if (cells.size() != table.names_.size() + 1)
            fail("has " + std::to_string(cells.size()) + " cells, the header has " +
                 std::to_string(table.names_.size() + 1));
        const auto t = parseReal(cells[0]);
        if (!t) fail("time \"" + shown(cells[0]) + "\" is not a number");
        // Equal times pass: a repeated time is a jump, and rowAt then picks the later row.
        if (!table.times_.empty() && *t < table.times_.back())
            fail("time " + shown(cells[0]) + " is before the previous row's");
        table.times_.push_back(*t);
        // The line is kept so that typed() can name the file line of a bad cell long after
        // parsing.
        table.lines_.push_back(lineNumber);
        for (std::size_t c = 1; c < cells.size(); ++c) table.cells_[c - 1].push_back(cells[c]);
    }
    if (header) throw RunError(Exit::inputMismatch, "input file \"" + origin + "\" is empty");
    if (table.times_.empty()) throw RunError(Exit::inputMismatch, "input file \"" + origin + "\" has no data rows");
    return table;
}

std::size_t InputTable::rowAt(double time) const {
    // The last row whose time is <= time: right-continuous at repeated times.
    const auto after = std::upper_bound(times_.begin(), times_.end(), time);
    // A time before the first row maps to row 0, so the first value holds before the table starts.
    if (after == times_.begin()) return 0;
    return static_cast<std::size_t>(after - times_.begin()) - 1;
}

double InputTable::valueAt(const TypedColumn& column, double time, Interpolation mode) const {
    const std::vector<double>& values = column.numbers;
    const std::size_t i = rowAt(time);
    // Example: times 0, 1, 2 with values 10, 20, 30. Time 0.5 gives i=0 and w=0.5, so 15. Time 3
    // gives the last row, 30. Time -1 gives row 0, and time < front returns 10 without
    // extrapolating.
    if (mode == Interpolation::Hold || i + 1 == times_.size() || time < times_.front()) return values[i];
    const double t0 = times_[i];
    const double t1 = times_[i + 1];
    const double w = (time - t0) / (t1 - t0);  // t1 > t0: equal times are skipped by upper_bound
    return values[i] + w * (values[i + 1] - values[i]);
}

double InputTable::valueAt(std::size_t column, double time, Interpolation mode) const {
    // Only the name is set on this Variable, and the whole column is converted again on every
    // call.
    Variable real;
    real.name = names_.at(column);
    return valueAt(typed(column, real), time, mode);
}

TypedColumn InputTable::typed(std::size_t column, const Variable& v) const {
    const std::vector<std::string>& cells = cells_.at(column);
    TypedColumn out;
    for (std::size_t row = 0; row < cells.size(); ++row) {
        const std::string& cell = cells[row];
        auto fail = [&](const std::string& what) {
            throw RunError(Exit::inputMismatch, "input file \"" + origin_ + "\" line " + std::to_string(lines_[row]) +
                                                    ": value \"" + shown(cell) + "\" of \"" + shown(names_[column]) +
                                                    "\" " + what);
        };
        switch (v.type) {
            case VarType::Real: {
                const auto r = parseReal(cell);
                if (!r) fail("is not a number");
                out.numbers.push_back(*r);
                break;
            }
            case VarType::Integer: {
                const auto r = parseReal(cell);
                if (!r) fail("is not a number");
                const auto i = parseInteger(cell);
                // When parseInteger refuses a cell that is still a number, the message depends on
                // whether it is whole: "2.5" is not a valid Integer, while a whole number that
                // parseInteger refuses is reported as out of range.
                if (!i) fail(*r == std::floor(*r) ? "is out of range for an Integer" : "is not a valid Integer");
                out.numbers.push_back(*i);
                break;
            }
            case VarType::Boolean: {
                const auto b = parseBoolean(cell);
                if (!b) fail("is not a valid Boolean (true, false, 1 or 0)");
                out.numbers.push_back(*b ? 1 : 0);
                break;
            }
            case VarType::Enumeration: {
                // An item name is tried first; only when no item matches is the cell read as an
                // integer.
                const auto item = std::find_if(v.items.begin(), v.items.end(),
                                               [&](const auto& it) { return it.first == cell; });
                if (item != v.items.end()) {
                    out.numbers.push_back(item->second);
                    break;
                }
                const auto i = parseInteger(cell);
                if (!i) fail("is neither an item name nor an integer of the Enumeration");
                out.numbers.push_back(*i);
                break;
            }
            case VarType::String:
                out.texts.push_back(cell);
                // A 0 is pushed for each String cell so that numbers keeps one entry per row for
                // every type.
                out.numbers.push_back(0);
                break;
        }
    }
    return out;
}

}  // namespace vt::runner
