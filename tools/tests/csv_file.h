// The runner's CSV output read back: a header and rows of numbers.
#pragma once

#include <string>
#include <vector>

namespace vt::tools_test {

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<double>> rows;

    // The values of one column, by its header name; throws when absent.
    std::vector<double> column(const std::string& name) const;
};

Csv readCsv(const std::string& path);

}  // namespace vt::tools_test
