// The rows a run produces for one instance, and two of the ways they leave
// the runner: a CSV file and a table on the terminal (plots: plot.h).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runner/model_description.h"

namespace vt::runner {

struct Column {
    std::string name;
    VarType type = VarType::Real;
    Causality causality = Causality::Output;
    std::string unit;
    bool inCsv = true;  // false: sampled for the plot only (an input the run drives)
    std::vector<double> numbers;     // Real, Integer, Boolean, Enumeration
    std::vector<std::string> texts;  // String
    // Its value holds from one row to the next: a driven input (applied at
    // a communication point for the whole step) or a discrete variable.
    bool held = false;
};

struct Results {
    std::vector<double> times;
    std::vector<Column> columns;
};

// Streams rows as they come, so a failed run leaves the rows before the
// failure. Throws RunError(Exit::outputFailed) naming the file.
struct RowBuffer;

class CsvWriter {
public:
    // shared: where rows for a regular file wait (see RowBuffer); without
    // it, or for another kind of file, each row is written as it comes.
    CsvWriter(const std::string& path, const std::vector<Column>& columns, RowBuffer* shared = nullptr);
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Writes the last row of results.
    void writeLastRow(const Results& results);
    // Rows wait in this process's memory until close(): for a file that is
    // worth nothing unless the run completes (a sweep's runs), one write per
    // buffer instead of one per row.
    void bufferInProcess() noexcept { inProcessBuffer_ = true; }
    void close();

private:
    void writeAll(const char* data, std::size_t size);
    void flushBuffer();
    void writePending();

    std::string path_;
    std::FILE* file_ = nullptr;
    RowBuffer* buffer_ = nullptr;
    bool inProcessBuffer_ = false;
    static constexpr std::size_t kPendingBytes = 1u << 18;
    std::string pending_;  // rows held in process, written in large pieces
    std::string line_;     // the row being made
    std::chrono::steady_clock::time_point lastFlush_{};
};

std::string formatNumber(double value, VarType type);
// formatNumber's text appended to `out`.
void appendNumber(std::string& out, double value, VarType type);
// A time for messages: without the rounding noise of sums ("8.4").
std::string formatTime(double value);
std::string csvField(const std::string& text);

void printTable(std::FILE* out, const std::string& title, const Results& results);

// "out.csv" -> "out-inst2.csv" for one of several instances.
std::string pathForInstance(const std::string& path, const std::string& instanceName, int instanceCount);

// pathForInstance for a file the run writes: a device such as /dev/null
// takes every instance as it is (no /dev/null-inst1 is ever made).
std::string outputPathForInstance(const std::string& path, const std::string& instanceName, int instanceCount);

// Whether the path names an existing file that is not a regular file or a
// folder: a device, a pipe, a socket.
bool isSpecialFile(const std::string& path);

}  // namespace vt::runner
