// What the runner needs from an FMU's modelDescription.xml.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fmi2/fmi2TypesPlatform.h"

namespace vt::runner {

enum class VarType { Real, Integer, Boolean, String, Enumeration };
enum class Causality { Parameter, CalculatedParameter, Input, Output, Local, Independent };

const char* typeName(VarType type) noexcept;
const char* causalityName(Causality causality) noexcept;

struct Variable {
    std::string name;
    fmi2ValueReference valueReference = 0;
    VarType type = VarType::Real;
    Causality causality = Causality::Local;
    std::string variability;           // as written, "continuous" when absent
    std::string initial;               // as written, empty when absent
    std::optional<std::string> start;  // as written; checked to parse as the type
    std::size_t index = 0;             // 1-based position in ModelVariables
    std::string unit;                  // its own, else its declared type's; may be empty
    std::string description;
    std::string min, max;              // as written (its own, else its declared type's); may be empty
    // An Enumeration's items, from its declared type: name and value.
    std::vector<std::pair<std::string, fmi2Integer>> items;
    // Its value changes only at events: a host holds it between them.
    bool discrete() const noexcept { return type != VarType::Real || variability != "continuous"; }
};

struct ModelDescription {
    std::string fmiVersion;
    std::string modelName;
    std::string guid;
    std::string modelIdentifier;  // of the CoSimulation element
    bool canHandleVariableStep = false;  // canHandleVariableCommunicationStepSize (FMI's default: false)
    std::string description;
    std::string author;
    std::string version;
    std::string generationTool;
    std::string generationDateAndTime;
    std::vector<std::string> logCategories;
    std::vector<Variable> variables;
    std::optional<double> defaultStart;
    std::optional<double> defaultStop;
    std::optional<double> defaultTolerance;
    std::optional<double> defaultStep;

    const Variable* find(std::string_view name) const noexcept;
    std::vector<const Variable*> withCausality(Causality causality) const;
    // The variable of this type and value reference first declared, for the
    // logger's #r12# references; null when there is none.
    const Variable* byReference(VarType type, fmi2ValueReference vr) const noexcept;
};

// Both throw RunError(Exit::badDescription) with a one-line reason.
ModelDescription parseModelDescription(std::string_view xml, const std::string& origin);
ModelDescription loadModelDescription(const std::string& path);

// Strict number parsing shared by the command line, the description and CSV
// files: the whole text must be the number, finite, and in range.
std::optional<double> parseReal(std::string_view text);
std::optional<fmi2Integer> parseInteger(std::string_view text);
// true and false in any case (other tools write True), 1 and 0.
std::optional<fmi2Boolean> parseBoolean(std::string_view text);

}  // namespace vt::runner
