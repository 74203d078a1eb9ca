#include "model_xml.h"

#include <charconv>
#include <set>
#include <sstream>

#include <pugixml.hpp>

namespace vt::pack {
namespace {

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

pugi::xml_node scalarVariable(pugi::xml_node parent, const std::string& name, std::size_t vr,
                              const std::string& description, const char* causality,
                              const char* variability = "continuous") {
    pugi::xml_node v = parent.append_child("ScalarVariable");
    v.append_attribute("name") = name.c_str();
    v.append_attribute("valueReference") = std::to_string(vr).c_str();
    if (!description.empty()) v.append_attribute("description") = description.c_str();
    v.append_attribute("causality") = causality;
    v.append_attribute("variability") = variability;
    return v;
}

void real(pugi::xml_node variable, const Variable& source, bool withStart) {
    pugi::xml_node r = variable.append_child("Real");
    if (!source.unit.empty()) r.append_attribute("unit") = source.unit.c_str();
    if (withStart && source.start) r.append_attribute("start") = formatNumber(*source.start).c_str();
}

}  // namespace

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string modelDescriptionXml(const ModelDescription& model) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";

    pugi::xml_node root = doc.append_child("fmiModelDescription");
    root.append_attribute("fmiVersion") = "2.0";
    root.append_attribute("modelName") = model.modelName.c_str();
    root.append_attribute("guid") = kGuid;
    if (!model.description.empty()) root.append_attribute("description") = model.description.c_str();
    if (!model.author.empty()) root.append_attribute("author") = model.author.c_str();
    if (!model.version.empty()) root.append_attribute("version") = model.version.c_str();
    root.append_attribute("generationTool") = kGenerationTool;
    root.append_attribute("variableNamingConvention") = "flat";
    root.append_attribute("numberOfEventIndicators") = "1";

    // Co-simulation only: the library's model-exchange functions never step the
    // model, so a model-exchange host would integrate nothing and report the
    // start outputs for the whole run.
    pugi::xml_node cs = root.append_child("CoSimulation");
    cs.append_attribute("modelIdentifier") = kModelIdentifier;
    cs.append_attribute("canHandleVariableCommunicationStepSize") = "true";
    cs.append_attribute("canInterpolateInputs") = "false";
    cs.append_attribute("maxOutputDerivativeOrder") = "0";
    cs.append_attribute("canGetAndSetFMUstate") = "false";
    cs.append_attribute("canSerializeFMUstate") = "false";
    cs.append_attribute("providesDirectionalDerivative") = "false";

    // A unit a variable names must be defined here.
    std::set<std::string> units;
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
        for (const auto& u : units) defs.append_child("Unit").append_attribute("name") = u.c_str();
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
    std::size_t vr = 0;
    for (const auto& v : model.outputs) {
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
        pugi::xml_node sv =
            scalarVariable(variables, v.name, vr++, v.description, "parameter",
                           v.variability == Variability::Tunable ? "tunable" : "fixed");
        real(sv, v, true);
    }

    pugi::xml_node structure = root.append_child("ModelStructure");
    pugi::xml_node outputs = structure.append_child("Outputs");
    for (std::size_t i = 0; i < nOut; ++i) {
        outputs.append_child("Unknown").append_attribute("index") = std::to_string(i + 1).c_str();
    }
    // Outputs the FMU computes during initialisation are initial unknowns.
    pugi::xml_node initialUnknowns;
    for (std::size_t i = 0; i < nOut; ++i) {
        if (model.outputs[i].initial == Initial::Exact) continue;
        if (!initialUnknowns) initialUnknowns = structure.append_child("InitialUnknowns");
        initialUnknowns.append_child("Unknown").append_attribute("index") =
            std::to_string(i + 1).c_str();
    }

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace vt::pack
