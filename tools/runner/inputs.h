// Input values for the model: constants from --input and time series from
// --input-file, each optionally aimed at one instance ("inst2:force=3").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vt::runner {

// How a Real column of an input file is read between its rows. Integer and
// Boolean columns are always held.
enum class Interpolation { Linear, Hold };

// "[instK:]NAME=VALUE". instance 0 means every instance.
struct InputAssignment {
    int instance = 0;
    std::string name;
    std::string value;
};

// "[instK:]PATH".
struct InputFileOption {
    int instance = 0;
    std::string path;
};

// Throw RunError(Exit::usage) for a malformed text or an instance number
// outside 1..instanceCount.
InputAssignment parseInputAssignment(const std::string& text, int instanceCount);
InputFileOption parseInputFileOption(const std::string& text, int instanceCount);

struct Variable;

// One column of an input file read as its variable's type: numbers for
// Real, Integer, Boolean (0/1) and Enumeration, texts for String.
struct TypedColumn {
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

// A CSV file: a header row (first cell the time column's name, then one
// input name per column) and rows with non-decreasing times. A time given
// twice marks a jump: from that time on the later row counts. Cells are
// kept as text until the variable they feed says what they must be.
class InputTable {
public:
    // Throws RunError(Exit::inputMismatch) with file name and line.
    static InputTable load(const std::string& path);
    static InputTable parse(const std::string& text, const std::string& origin);

    const std::string& origin() const noexcept { return origin_; }
    const std::vector<std::string>& names() const noexcept { return names_; }
    // The row in force at `time`: the last one at or before it, the first
    // before the table starts.
    std::size_t rowAt(double time) const;
    // A Real column between rows: linear or held; outside the table's time
    // range the first or last row holds.
    double valueAt(const TypedColumn& column, double time, Interpolation mode) const;
    // The same for column `column` read as Real numbers (throws as typed()).
    double valueAt(std::size_t column, double time, Interpolation mode) const;
    // Throws RunError(Exit::inputMismatch) naming the line and the cell that
    // is not a value of v's type (true/false in any case or 1/0 for
    // Booleans; an item name or its value for Enumerations).
    TypedColumn typed(std::size_t column, const Variable& v) const;

private:
    std::string origin_;
    std::vector<std::string> names_;
    std::vector<double> times_;
    std::vector<std::size_t> lines_;                  // each row's line in the file
    std::vector<std::vector<std::string>> cells_;     // per column
};

}  // namespace vt::runner
