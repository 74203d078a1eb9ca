// The short model description users write for vtfmu-pack, parsed into the
// variables the FMU will expose.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vt::pack {

enum class Initial { Exact, Approx, Calculated };
enum class Variability { Fixed, Tunable };

struct Variable {
    std::string name;
    std::string unit;         // empty: none
    std::string description;  // empty: none
    std::optional<double> start;
    Initial initial = Initial::Calculated;  // outputs only
    Variability variability = Variability::Fixed;  // parameters only
    std::size_t line = 0;
};

struct Experiment {
    std::optional<double> start;
    std::optional<double> stop;
    std::optional<double> step;
    std::optional<double> tolerance;
};

struct ModelDescription {
    std::string modelName;
    std::string description;
    std::string author;
    std::string version;
    std::optional<Experiment> experiment;
    std::vector<Variable> outputs;
    std::vector<Variable> inputs;
    std::vector<Variable> parameters;  // laid out after the inputs

    // Outputs, their copies, inputs, parameters.
    std::size_t numberOfReals() const {
        return 2 * outputs.size() + inputs.size() + parameters.size();
    }
};

// A mistake in the description; line is 0 when it concerns the whole file.
class DescriptionError : public std::runtime_error {
public:
    DescriptionError(std::size_t line, const std::string& message)
        : std::runtime_error(message), line_(line) {}
    std::size_t line() const noexcept { return line_; }

private:
    std::size_t line_;
};

// Throws DescriptionError at the first mistake.
ModelDescription parseDescription(const std::string& text);

// Name of the local variable carrying the copy of an output.
std::string copyName(const std::string& outputName);

}  // namespace vt::pack
