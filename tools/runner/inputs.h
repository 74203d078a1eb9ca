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

// A CSV file: a header row (first cell the time column's name, then one
// input name per column) and rows of numbers with non-decreasing times.
// A time given twice marks a jump: from that time on the later row counts.
class InputTable {
public:
    // Throws RunError(Exit::inputMismatch) with file name and line.
    static InputTable load(const std::string& path);
    static InputTable parse(const std::string& text, const std::string& origin);

    const std::string& origin() const noexcept { return origin_; }
    const std::vector<std::string>& names() const noexcept { return names_; }
    // Outside the table's time range the first or last row holds.
    double valueAt(std::size_t column, double time, Interpolation mode) const;

private:
    std::string origin_;
    std::vector<std::string> names_;
    std::vector<double> times_;
    std::vector<std::vector<double>> columns_;
};

}  // namespace vt::runner
