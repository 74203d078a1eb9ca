/*
 * Turns numbers and times into text and writes recorded results, either as CSV or as an aligned
 * table, with helpers that choose output paths. CsvWriter opens the file, or standard output for
 * "-", and writes the header at construction. After that, writeLastRow is called once per row and
 * writes the newest row of Results. A row goes one of three ways: into a shared RowBuffer when one
 * is given and the file is regular, into the in-process pending_ string, or straight to the
 * descriptor with one write per row. close writes out what is held and reports any failure. The
 * destructor only flushes the shared buffer, ignoring errors.
 */
#include "runner/results.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "runner/call_record.h"
#include "runner/errors.h"
#include "runner/fmu_text.h"

namespace vt::runner {

// Non-Real values are written as whole numbers, truncated toward zero: 3.9 becomes "3" and a
// boolean stored as 1 becomes "1".
void appendNumber(std::string& out, double value, VarType type) {
    char buffer[32];
    if (type != VarType::Real) {
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, result.ptr);
        return;
    }
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    // Shortest text that reads back as the same double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

std::string formatNumber(double value, VarType type) {
    std::string text;
    appendNumber(text, value, type);
    return text;
}

std::string formatTime(double value) {
    if (!std::isfinite(value)) return formatNumber(value, VarType::Real);
    // Twelve significant digits: the grid's sums (8.399999999999999) read
    // as the time the user asked for (8.4).
    char buffer[40];
    // For example, 8.399999999999999 becomes "8.4" and 1e-13 stays "1e-13".
    std::snprintf(buffer, sizeof buffer, "%.12g", value);
    return buffer;
}

std::string csvField(const std::string& text) {
    // Only fields containing a comma, a quote, CR or LF are quoted, with inner quotes doubled:
    // a"b,c becomes "a""b,c".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

CsvWriter::CsvWriter(const std::string& path, const std::vector<Column>& columns, RowBuffer* shared) : path_(path) {
    // Standard output is used for "-" and is never closed by this class.
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "w");
    if (file_ == nullptr)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path + "\": " + std::strerror(errno));
    std::string header = "time";
    for (const Column& c : columns)
        if (c.inCsv) header += "," + csvField(c.name);
    header += '\n';
    // The header is flushed at once, so the file has it even if the run fails before its first
    // row.
    if (std::fputs(header.c_str(), file_) < 0 || std::fflush(file_) != 0)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
    struct stat st {};
    // The shared buffer is used only for a regular file. committed starts at the file's size after
    // the header, so it always counts the bytes already in the file. Setting active to 1 marks the
    // buffer as in use.
    if (shared != nullptr && file_ != stdout && ::fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode)) {
        buffer_ = shared;
        buffer_->used.store(0);
        buffer_->committed.store(static_cast<std::uint64_t>(st.st_size));
        buffer_->active.store(1);
    }
}

// This bypasses the FILE buffer and writes straight to the descriptor. It retries after EINTR and
// after partial writes; a result of 0 or an error throws.
void CsvWriter::writeAll(const char* data, std::size_t size) {
    const int fd = fileno(file_);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

// `used` goes to 0 before `committed` grows: a process that dies between
// the two leaves nothing for the supervisor to append twice.
void CsvWriter::flushBuffer() {
    const std::uint32_t used = buffer_->used.load();
    // An empty buffer writes nothing and leaves committed unchanged.
    if (used == 0) return;
    writeAll(buffer_->bytes, used);
    const std::uint64_t committed = buffer_->committed.load();
    buffer_->used.store(0);
    buffer_->committed.store(committed + used);
}

CsvWriter::~CsvWriter() {
    // A run that failed still leaves every row it computed.
    if (buffer_ != nullptr) {
        // A destructor must not throw, so errors are dropped here. If the flush throws, active is
        // left at 1.
        try {
            flushBuffer();
            buffer_->active.store(0);
        } catch (const RunError&) {
        }
    }
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

void CsvWriter::writeLastRow(const Results& results) {
    // Only the newest row is written, so the caller appends to results before each call, and times
    // must not be empty.
    const std::size_t row = results.times.size() - 1;
    // Made in a string kept from row to row: no allocation per row or value.
    std::string& line = line_;
    line.clear();
    appendNumber(line, results.times[row], VarType::Real);
    for (const Column& c : results.columns) {
        if (!c.inCsv) continue;
        line += ',';
        if (c.type == VarType::String) line += csvField(c.texts[row]);
        else appendNumber(line, c.numbers[row], c.type);
    }
    line += '\n';
    if (buffer_ != nullptr) {
        // Into the shared buffer, whose rows outlive this process.
        // Full, or a while since the file last grew (someone may follow it).
        const auto now = std::chrono::steady_clock::now();
        // Before adding, the buffer is written out if this row would overflow it, or if 200 ms
        // have passed since the last flush.
        if (buffer_->used.load() + line.size() > RowBuffer::kBytes || now - lastFlush_ > std::chrono::milliseconds(200)) {
            flushBuffer();
            lastFlush_ = now;
        }
        // A row larger than the whole buffer skips it. The buffer was flushed just above, since
        // used + size exceeded kBytes, so the rows stay in order.
        if (line.size() > RowBuffer::kBytes) {
            writeAll(line.data(), line.size());
            buffer_->committed.store(buffer_->committed.load() + line.size());
            return;
        }
        // Here the row always fits: either the flush left used at 0, or used + size was already
        // within kBytes.
        const std::uint32_t used = buffer_->used.load();
        std::memcpy(buffer_->bytes + used, line.data(), line.size());
        buffer_->used.store(used + static_cast<std::uint32_t>(line.size()));
        return;
    }
    // pending_ collects rows and passes them to stdio in chunks of kPendingBytes.
    if (inProcessBuffer_) {
        pending_ += line;
        if (pending_.size() >= kPendingBytes) writePending();
        return;
    }
    // Any other file: one write per row, straight to it, so that a run whose
    // process dies later (an FMU that crashes, a second Ctrl+C) keeps every
    // row before.
    if (std::fflush(file_) != 0)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
    writeAll(line.data(), line.size());
}

// This goes through fwrite, into the FILE buffer. The fclose or fflush in close pushes it out.
void CsvWriter::writePending() {
    if (pending_.empty()) return;
    if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size())
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
    pending_.clear();
}

void CsvWriter::close() {
    // A second call does nothing, because the first one sets file_ to null.
    if (file_ == nullptr) return;
    if (inProcessBuffer_) writePending();
    if (buffer_ != nullptr) {
        flushBuffer();
        buffer_->active.store(0);
        buffer_ = nullptr;
    }
    // ferror catches earlier stdio failures that were not yet reported. Standard output is flushed
    // but never closed.
    const bool failed = std::ferror(file_) != 0;
    const int closed = file_ == stdout ? std::fflush(file_) : std::fclose(file_);
    file_ = nullptr;
    if (failed || closed != 0)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
}

// Columns are right-aligned with a minimum width of 12. A first pass finds each width from the
// header and every cell, and a second pass prints, so every cell is formatted twice.
void printTable(std::FILE* out, const std::string& title, const Results& results) {
    if (!title.empty()) std::fprintf(out, "%s\n", title.c_str());
    std::vector<const Column*> shown;
    for (const Column& c : results.columns)
        if (c.inCsv) shown.push_back(&c);
    std::vector<std::string> header{"time"};
    for (const Column* c : shown) header.push_back(printableText(c->name));
    std::vector<std::size_t> width(header.size(), 12);
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = std::max(width[i], header[i].size());
    auto cell = [&](const Column& c, std::size_t row) {
        if (c.type == VarType::String) return printableText(c.texts[row]);
        // Reals use %.6g here, shorter than the CSV's full precision. Integer types use
        // formatNumber.
        if (c.type != VarType::Real) return formatNumber(c.numbers[row], c.type);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.6g", c.numbers[row]);
        return std::string(buffer);
    };
    for (std::size_t row = 0; row < results.times.size(); ++row)
        for (std::size_t i = 0; i < shown.size(); ++i)
            width[i + 1] = std::max(width[i + 1], cell(*shown[i], row).size());

    std::string line;
    for (std::size_t i = 0; i < header.size(); ++i)
        line += (i ? "  " : "") + std::string(width[i] - header[i].size(), ' ') + header[i];
    std::fprintf(out, "%s\n", line.c_str());
    for (std::size_t row = 0; row < results.times.size(); ++row) {
        char t[40];
        std::snprintf(t, sizeof t, "%.6g", results.times[row]);
        // The time column's width comes only from its header, so a time text wider than that is
        // not padded; min keeps the subtraction from wrapping around.
        line = std::string(width[0] - std::min(width[0], std::strlen(t)), ' ') + t;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const std::string v = cell(*shown[i], row);
            line += "  " + std::string(width[i + 1] - std::min(width[i + 1], v.size()), ' ') + v;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
}

// Inserts "-name" before the extension: "out/run.csv" with "inst2" gives "out/run-inst2.csv". With
// no dot in the last component, or a leading dot such as "out/.csv", the name is appended at the
// end. A single instance keeps the path unchanged.
std::string pathForInstance(const std::string& path, const std::string& instanceName, int instanceCount) {
    if (instanceCount <= 1 || path.empty()) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + "-" + instanceName;
    return path.substr(0, dot) + "-" + instanceName + path.substr(dot);
}

// Returns true for existing paths that are neither regular files nor directories, such as a pipe
// or a device. A missing path gives false.
bool isSpecialFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string outputPathForInstance(const std::string& path, const std::string& instanceName, int instanceCount) {
    struct stat st {};
    // A character device, such as /dev/null, is shared by every instance instead of getting
    // per-instance names.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) return path;
    return pathForInstance(path, instanceName, instanceCount);
}

}  // namespace vt::runner
