/*
 * Builds the FMI 2.0 modelDescription.xml text for a parsed ModelDescription with pugixml, plus
 * the helpers the packer uses around it: number formatting, model identifiers and the generation
 * timestamp. modelDescriptionXml writes the root attributes, the CoSimulation element, unit
 * definitions, log categories and the optional default experiment. It then lists the variables
 * through scalarVariable and real in value-reference order: outputs, their copies, inputs,
 * parameters. The ModelStructure indices are 1-based positions in that list, so they rely on the
 * outputs coming first. Every user-supplied text passes through xmlText, which throws
 * std::invalid_argument rather than write a character XML cannot hold.
 */
#include "model_xml.h"

#include <cstdlib>
#include <ctime>

#include <charconv>
#include <set>
#include <stdexcept>
#include <sstream>

#include <pugixml.hpp>

#include "xml_text.h"

namespace vt::pack {
namespace {

// Maps the enum to its FMI attribute value; Calculated, and any value outside the enum, both fall
// through to "calculated".
const char* initialName(Initial initial) {
    switch (initial) {
        case Initial::Exact:
            return "exact";
        case Initial::Approx:
            return "approx";
        case Initial::Calculated:
            break;
    }
    return "calculated";
}

// Every text goes through here: a character the XML cannot hold is refused
// rather than written into a document no tool can read.
const char* xmlText(const std::string& text, const std::string& what) {
    // The message adds 1 to the fault's offset, so a fault at offset 0 is reported as byte 1;
    // `what` names the text for the user, such as "unit of 'x'".
    if (const auto fault = findNonXmlText(text)) {
        throw std::invalid_argument(what + " " + fault->what + " (byte " +
                                    std::to_string(fault->offset + 1) + ")");
    }
    // The pointer points into the caller's string, so it is valid only while that string lives;
    // pugixml copies it when the attribute is assigned.
    return text.c_str();
}

// Appends one ScalarVariable with name, valueReference, optional description, causality and
// variability; callers add further attributes such as initial, and the Real child, to the node it
// returns. Outputs, copies and inputs keep the continuous default.
pugi::xml_node scalarVariable(pugi::xml_node parent, const std::string& name, std::size_t vr,
                              const std::string& description, const char* causality,
                              const char* variability = "continuous") {
    pugi::xml_node v = parent.append_child("ScalarVariable");
    v.append_attribute("name") = xmlText(name, "variable name '" + name + "'");
    v.append_attribute("valueReference") = std::to_string(vr).c_str();
    if (!description.empty()) {
        v.append_attribute("description") = xmlText(description, "description of '" + name + "'");
    }
    v.append_attribute("causality") = causality;
    v.append_attribute("variability") = variability;
    return v;
}

// With withStart false no start is written even when the source has one, which the output copies
// rely on. A unit is written only when non-empty, matching the UnitDefinitions built from the same
// non-empty units.
void real(pugi::xml_node variable, const Variable& source, bool withStart) {
    pugi::xml_node r = variable.append_child("Real");
    if (!source.unit.empty()) {
        r.append_attribute("unit") = xmlText(source.unit, "unit of '" + source.name + "'");
    }
    if (withStart && source.start) r.append_attribute("start") = formatNumber(*source.start).c_str();
}

}  // namespace

// std::to_chars with no format gives the shortest text that reads back to the same double, e.g.
// 0.1 gives "0.1" and 1e21 gives "1e+21"; it writes no terminator, so result.ptr marks the end of
// the text.
std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Works byte by byte, so each byte of a multi-byte UTF-8 character becomes its own '_'; "2-mass
// lag" first becomes "2_mass_lag" and then gains a leading '_' for the digit.
std::string identifierFromName(const std::string& modelName) {
    std::string id;
    for (const char c : modelName) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        id += keep ? c : '_';
    }
    // An empty name, or one made only of replaced characters, leaves nothing usable; e.g. "--"
    // becomes "__" and falls back to "model".
    if (id.find_first_not_of('_') == std::string::npos) return "model";
    if (id[0] >= '0' && id[0] <= '9') id.insert(id.begin(), '_');
    // Truncation comes last, so the result, including any added '_', stays within the 64
    // characters identifierProblem allows.
    if (id.size() > 64) id.resize(64);
    return id;
}

// Returns the first rule broken, checked in this order, or an empty string when all hold. The
// character set is the one identifierFromName keeps, so any identifier it generates passes.
std::string identifierProblem(const std::string& identifier) {
    if (identifier.empty()) return "it is empty";
    if (identifier.size() > 64) return "it is longer than 64 characters";
    if (identifier[0] >= '0' && identifier[0] <= '9') return "it starts with a digit";
    for (const char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return "it holds a character other than letters, digits and '_'";
    }
    return {};
}

// Uses the current time unless SOURCE_DATE_EPOCH is a whole, non-negative decimal count of
// seconds; text such as "12x" or "-5" is ignored rather than rejected.
std::string generationTimeNow() {
    std::time_t when = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
        char* end = nullptr;
        const long long given = std::strtoll(epoch, &end, 10);
        if (end != nullptr && *end == '\0' && given >= 0) when = static_cast<std::time_t>(given);
    }
    std::tm utc{};
    // gmtime_r is the POSIX thread-safe form; formatting in UTC with a trailing Z makes one epoch
    // value give the same text on every machine.
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string modelDescriptionXml(const ModelDescription& model, const Identity& identity) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";

    pugi::xml_node root = doc.append_child("fmiModelDescription");
    root.append_attribute("fmiVersion") = "2.0";
    root.append_attribute("modelName") = xmlText(model.modelName, "model name");
    root.append_attribute("guid") = kGuid;
    if (!model.description.empty()) {
        root.append_attribute("description") = xmlText(model.description, "model description");
    }
    if (!model.author.empty()) root.append_attribute("author") = xmlText(model.author, "author");
    if (!model.version.empty()) root.append_attribute("version") = xmlText(model.version, "version");
    root.append_attribute("generationTool") = kGenerationTool;
    // The timestamp comes from the caller rather than from generationTimeNow, so the same model
    // and Identity always give the same document.
    root.append_attribute("generationDateAndTime") = identity.generationDateAndTime.c_str();
    root.append_attribute("variableNamingConvention") = "flat";

    // Co-simulation only: the library's model-exchange functions never step the
    // model, so a model-exchange host would integrate nothing and report the
    // start outputs for the whole run.
    pugi::xml_node cs = root.append_child("CoSimulation");
    // The packer names the stored .so and .dll after this same identifier, so the two must stay in
    // step.
    cs.append_attribute("modelIdentifier") = identity.modelIdentifier.c_str();
    // A variable communication step size is the only capability claimed; interpolation, output
    // derivatives, state saving and directional derivatives are all declared absent.
    cs.append_attribute("canHandleVariableCommunicationStepSize") = "true";
    cs.append_attribute("canInterpolateInputs") = "false";
    cs.append_attribute("maxOutputDerivativeOrder") = "0";
    cs.append_attribute("canGetAndSetFMUstate") = "false";
    cs.append_attribute("canSerializeFMUstate") = "false";
    cs.append_attribute("providesDirectionalDerivative") = "false";

    // A unit a variable names must be defined here.
    std::set<std::string> units;
    // A std::set drops duplicates and sorts, so each unit is defined once and in byte order
    // whichever variable names it first; no UnitDefinitions element is written when no variable
    // has a unit.
    for (const auto& v : model.outputs) {
        if (!v.unit.empty()) units.insert(v.unit);
    }
    for (const auto& v : model.inputs) {
        if (!v.unit.empty()) units.insert(v.unit);
    }
    for (const auto& v : model.parameters) {
        if (!v.unit.empty()) units.insert(v.unit);
    }
    if (!units.empty()) {
        pugi::xml_node defs = root.append_child("UnitDefinitions");
        for (const auto& u : units) {
            defs.append_child("Unit").append_attribute("name") = xmlText(u, "unit '" + u + "'");
        }
    }

    // The categories the library's logger filters by, in its order.
    pugi::xml_node categories = root.append_child("LogCategories");
    const char* const kCategories[][2] = {
        {"logAll", "Every message, whatever its category"},
        {"logError", "Errors and failed calls"},
        {"logFmiCall", "Each FMI function call with its arguments"},
        {"logEvent", "Events and mode changes"},
    };
    for (const auto& c : kCategories) {
        pugi::xml_node category = categories.append_child("Category");
        category.append_attribute("name") = c[0];
        category.append_attribute("description") = c[1];
    }

    // Each DefaultExperiment attribute is written only when given, so an experiment holding no
    // values produces an empty element.
    if (model.experiment) {
        pugi::xml_node e = root.append_child("DefaultExperiment");
        const Experiment& x = *model.experiment;
        if (x.start) e.append_attribute("startTime") = formatNumber(*x.start).c_str();
        if (x.stop) e.append_attribute("stopTime") = formatNumber(*x.stop).c_str();
        if (x.tolerance) e.append_attribute("tolerance") = formatNumber(*x.tolerance).c_str();
        if (x.step) e.append_attribute("stepSize") = formatNumber(*x.step).c_str();
    }

    pugi::xml_node variables = root.append_child("ModelVariables");
    const std::size_t nOut = model.outputs.size();
    // vr counts up through all four loops and is both the value reference and, plus one, the
    // ModelStructure index; with 2 outputs and 1 input, the copies get references 2 and 3 and the
    // input gets 4.
    std::size_t vr = 0;
    for (const auto& v : model.outputs) {
        // The comment records the 1-based index that ModelStructure uses, not the value reference.
        variables.append_child(pugi::node_comment)
            .set_value((" index " + std::to_string(vr + 1) + " ").c_str());
        pugi::xml_node sv = scalarVariable(variables, v.name, vr++, v.description, "output");
        sv.append_attribute("initial") = initialName(v.initial);
        real(sv, v, true);
    }
    for (const auto& v : model.outputs) {
        variables.append_child(pugi::node_comment)
            .set_value((" index " + std::to_string(vr + 1) + " ").c_str());
        // Computed with the output, so no start value of its own.
        pugi::xml_node sv =
            scalarVariable(variables, copyName(v.name), vr++, "Copy of " + v.name, "local");
        real(sv, v, false);
    }
    for (const auto& v : model.inputs) {
        variables.append_child(pugi::node_comment)
            .set_value((" index " + std::to_string(vr + 1) + " ").c_str());
        pugi::xml_node sv = scalarVariable(variables, v.name, vr++, v.description, "input");
        real(sv, v, true);
    }
    // After the inputs, so that the library's inputs block stays what the model
    // reads at each step; the library forwards them to Java like inputs.
    for (const auto& v : model.parameters) {
        variables.append_child(pugi::node_comment)
            .set_value((" index " + std::to_string(vr + 1) + " ").c_str());
        // Parameters are the only variables whose variability is fixed or tunable.
        pugi::xml_node sv =
            scalarVariable(variables, v.name, vr++, v.description, "parameter",
                           v.variability == Variability::Tunable ? "tunable" : "fixed");
        real(sv, v, true);
    }

    pugi::xml_node structure = root.append_child("ModelStructure");
    pugi::xml_node outputs = structure.append_child("Outputs");
    // Outputs are the first nOut variables, so their indices are simply 1 to nOut.
    for (std::size_t i = 0; i < nOut; ++i) {
        outputs.append_child("Unknown").append_attribute("index") = std::to_string(i + 1).c_str();
    }
    // Outputs the FMU computes during initialisation are initial unknowns.
    pugi::xml_node initialUnknowns;
    // Exact outputs are skipped, and InitialUnknowns is created only on first need, so it is
    // absent when there are no outputs or every output is exact.
    for (std::size_t i = 0; i < nOut; ++i) {
        if (model.outputs[i].initial == Initial::Exact) continue;
        if (!initialUnknowns) initialUnknowns = structure.append_child("InitialUnknowns");
        initialUnknowns.append_child("Unknown").append_attribute("index") =
            std::to_string(i + 1).c_str();
    }

    std::ostringstream out;
    // format_default indents with the two spaces given, and the declaration node appended first
    // becomes the document's first line.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace vt::pack
