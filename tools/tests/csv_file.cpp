/*
 * Reads a CSV written by the runner back into memory: the first line becomes the header and each
 * later line a row of numbers, from which column() picks one by header name.
 */
#include "csv_file.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "process.h"

namespace vt::tools_test {

std::vector<double> Csv::column(const std::string& name) const {
    const auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) throw std::runtime_error("no column " + name);
    const auto index = static_cast<std::size_t>(it - header.begin());
    std::vector<double> values;
    // at() throws std::out_of_range when a row is shorter than the header.
    for (const auto& row : rows) values.push_back(row.at(index));
    return values;
}

Csv readCsv(const std::string& path) {
    Csv csv;
    const auto lines = splitLines(readFile(path));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::stringstream in(lines[i]);
        std::string cell;
        while (std::getline(in, cell, ',')) cells.push_back(cell);
        if (i == 0) {
            csv.header = cells;
            continue;
        }
        std::vector<double> row;
        // std::stod throws on a cell that is not a number, which fails the whole read.
        for (const std::string& c : cells) row.push_back(std::stod(c));
        csv.rows.push_back(row);
    }
    return csv;
}

}  // namespace vt::tools_test
