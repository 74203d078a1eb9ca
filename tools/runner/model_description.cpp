/*
 * Reads an FMI 2.0 modelDescription.xml into a ModelDescription and rejects anything the runner
 * cannot rely on. Every rejection throws RunError(Exit::badDescription) with the origin and a
 * one-line reason in front. loadModelDescription reads the whole file, failing with
 * Exit::fmuUnreadable if it cannot be opened, then hands the text to parseModelDescription. That
 * function walks the header, CoSimulation, DefaultExperiment, type definitions and variables, and
 * finally checks ModelStructure/Outputs against the causalities. The strict number and boolean
 * readers here also check start values and serve the command line. The lookup methods scan the
 * variables in declaration order.
 */
#include "runner/model_description.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "runner/errors.h"

namespace vt::runner {

// Returns "?" only for a value outside the enumerators. The switch covers each one.
const char* typeName(VarType type) noexcept {
    switch (type) {
        case VarType::Real: return "Real";
        case VarType::Integer: return "Integer";
        case VarType::Boolean: return "Boolean";
        case VarType::String: return "String";
        case VarType::Enumeration: return "Enumeration";
    }
    return "?";
}

const char* causalityName(Causality causality) noexcept {
    switch (causality) {
        case Causality::Parameter: return "parameter";
        case Causality::CalculatedParameter: return "calculatedParameter";
        case Causality::Input: return "input";
        case Causality::Output: return "output";
        case Causality::Local: return "local";
        case Causality::Independent: return "independent";
    }
    return "?";
}

// Accepts only a whole finite number. " 1" fails the blank check and "1 " fails the end check.
// "inf" and "nan" are read by strtod but refused by isfinite, and "1e400" overflows to infinity
// and is refused the same way.
std::optional<double> parseReal(std::string_view text) {
    // strtod wants a terminated string and accepts leading blanks; neither
    // is what a strict reader wants, so copy and check both ends ourselves.
    if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    if (errno == ERANGE && value != 0.0) return std::nullopt;  // overflow; underflow to 0 is fine
    return value;
}

// from_chars takes no leading '+', so one is stripped first. Empty text, "+" alone, trailing
// characters, and values outside fmi2Integer such as "3000000000" all return nullopt.
std::optional<fmi2Integer> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    fmi2Integer value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Only the input is lowered to lower case, so the words are given in lower case. "TRUE" and "True"
// are true, while "1" and "0" must match exactly and "yes" is refused.
std::optional<fmi2Boolean> parseBoolean(std::string_view text) {
    auto is = [&](std::string_view word) {
        return text.size() == word.size() &&
               std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    };
    if (is("true") || text == "1") return fmi2True;
    if (is("false") || text == "0") return fmi2False;
    return std::nullopt;
}

// A linear scan. parseModelDescription refuses duplicate names, so a description read through it
// has at most one match.
const Variable* ModelDescription::find(std::string_view name) const noexcept {
    for (const Variable& v : variables)
        if (v.name == name) return &v;
    return nullptr;
}

std::vector<const Variable*> ModelDescription::withCausality(Causality causality) const {
    std::vector<const Variable*> out;
    for (const Variable& v : variables)
        if (v.causality == causality) out.push_back(&v);
    return out;
}

// Returns the first variable in declaration order whose type family and value reference match. For
// example, an Integer lookup of vr 5 can return an Enumeration with vr 5.
const Variable* ModelDescription::byReference(VarType type, fmi2ValueReference vr) const noexcept {
    // Integer and Enumeration share the integer value space.
    auto family = [](VarType t) { return t == VarType::Enumeration ? VarType::Integer : t; };
    for (const Variable& v : variables)
        if (family(v.type) == family(type) && v.valueReference == vr) return &v;
    return nullptr;
}

namespace {

// [[noreturn]] lets callers use it in branches that would otherwise have to return a value.
[[noreturn]] void fail(const std::string& origin, const std::string& what) {
    throw RunError(Exit::badDescription, origin + ": " + what);
}

std::optional<Causality> causalityFromText(std::string_view text) {
    // An absent causality attribute gives empty text, which is read as local, the FMI 2.0 default.
    if (text.empty() || text == "local") return Causality::Local;
    if (text == "parameter") return Causality::Parameter;
    if (text == "calculatedParameter") return Causality::CalculatedParameter;
    if (text == "input") return Causality::Input;
    if (text == "output") return Causality::Output;
    if (text == "independent") return Causality::Independent;
    return std::nullopt;
}

std::optional<VarType> typeFromElement(std::string_view name) {
    if (name == "Real") return VarType::Real;
    if (name == "Integer") return VarType::Integer;
    if (name == "Boolean") return VarType::Boolean;
    if (name == "String") return VarType::String;
    if (name == "Enumeration") return VarType::Enumeration;
    return std::nullopt;
}

// Checks a start attribute against the variable's type with the same readers the command line
// uses. Any text is a valid String start.
bool startParses(VarType type, std::string_view text) {
    switch (type) {
        case VarType::Real: return parseReal(text).has_value();
        case VarType::Integer:
        case VarType::Enumeration: return parseInteger(text).has_value();
        case VarType::Boolean: return parseBoolean(text).has_value();
        case VarType::String: return true;
    }
    return false;
}

// A missing attribute yields nullopt, but a present one that does not parse is fatal. The message
// names DefaultExperiment, the only caller.
std::optional<double> optionalReal(const pugi::xml_node& node, const char* attribute,
                                   const std::string& origin) {
    const pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return std::nullopt;
    const auto value = parseReal(a.value());
    if (!value)
        fail(origin, std::string("DefaultExperiment ") + attribute + "=\"" + a.value() +
                         "\" is not a number");
    return value;
}

std::size_t lineOf(std::string_view text, std::ptrdiff_t offset) {
    if (offset < 0) return 1;
    const auto end = text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(text.size()));
    return 1 + static_cast<std::size_t>(std::count(text.begin(), end, '\n'));
}

// The identifier becomes part of a file name: keep it to one path component.
bool safeIdentifier(std::string_view id) {
    // Refuses empty text, "." and "..", both slash kinds and NUL. Anything that could leave one
    // path component fails.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

}  // namespace

ModelDescription parseModelDescription(std::string_view xml, const std::string& origin) {
    pugi::xml_document doc;
    // load_buffer takes a pointer and a length, so the view needs no terminating NUL.
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed) {
        fail(origin, "malformed XML at line " + std::to_string(lineOf(xml, parsed.offset)) + ": " +
                         parsed.description());
    }
    const pugi::xml_node root = doc.child("fmiModelDescription");
    if (!root) fail(origin, "no fmiModelDescription element");

    ModelDescription md;
    md.fmiVersion = root.attribute("fmiVersion").value();
    // An exact string match, so "2.0.1" or " 2.0" is refused as well as "1.0".
    if (md.fmiVersion != "2.0") {
        fail(origin, md.fmiVersion.empty() ? "fmiVersion is missing"
                                           : "fmiVersion is \"" + md.fmiVersion + "\", not \"2.0\"");
    }
    md.modelName = root.attribute("modelName").value();
    md.description = root.attribute("description").value();
    md.author = root.attribute("author").value();
    md.version = root.attribute("version").value();
    md.generationTool = root.attribute("generationTool").value();
    md.generationDateAndTime = root.attribute("generationDateAndTime").value();
    md.guid = root.attribute("guid").value();
    if (md.guid.empty()) fail(origin, "guid is missing");

    const pugi::xml_node cs = root.child("CoSimulation");
    if (!cs) fail(origin, "no CoSimulation element: the FMU does not support co-simulation");
    md.modelIdentifier = cs.attribute("modelIdentifier").value();
    // An absent attribute counts as false, so the run keeps to the step grid unless the model says
    // otherwise.
    md.canHandleVariableStep = cs.attribute("canHandleVariableCommunicationStepSize").as_bool(false);
    if (!safeIdentifier(md.modelIdentifier))
        fail(origin, "CoSimulation modelIdentifier \"" + md.modelIdentifier + "\" is not a valid file name");

    for (pugi::xml_node c : root.child("LogCategories").children("Category"))
        md.logCategories.emplace_back(c.attribute("name").value());

    // Each of the four attributes is optional on its own. An empty element leaves all defaults
    // unset.
    if (const pugi::xml_node de = root.child("DefaultExperiment")) {
        md.defaultStart = optionalReal(de, "startTime", origin);
        md.defaultStop = optionalReal(de, "stopTime", origin);
        md.defaultTolerance = optionalReal(de, "tolerance", origin);
        md.defaultStep = optionalReal(de, "stepSize", origin);
    }

    // Units, bounds and enumeration items a variable may take from its
    // declared type.
    std::map<std::string, std::string, std::less<>> typeUnits;
    // Both maps use std::less<> so they can be searched with string_view without building a
    // string. With duplicate SimpleType names, operator[] keeps the last one.
    std::map<std::string, pugi::xml_node, std::less<>> declaredTypes;
    for (pugi::xml_node t : root.child("TypeDefinitions").children("SimpleType")) {
        declaredTypes[t.attribute("name").value()] = t.first_child();
        // Only a Real type definition contributes a default unit.
        if (const pugi::xml_attribute unit = t.child("Real").attribute("unit"))
            typeUnits[t.attribute("name").value()] = unit.value();
    }

    const pugi::xml_node mv = root.child("ModelVariables");
    if (!mv) fail(origin, "no ModelVariables element");
    std::set<std::string, std::less<>> names;
    std::size_t index = 0;
    for (pugi::xml_node sv : mv.children()) {
        // Comments and text are skipped before counting, so index is the 1-based position among
        // element children that ModelStructure indices refer to.
        if (sv.type() != pugi::node_element) continue;
        ++index;
        const std::string where = "variable #" + std::to_string(index);
        if (std::string_view(sv.name()) != "ScalarVariable")
            fail(origin, where + " is a <" + sv.name() + ">, not a <ScalarVariable>");
        Variable v;
        v.index = index;
        v.name = sv.attribute("name").value();
        if (v.name.empty()) fail(origin, where + " has no name");
        // set::insert reports whether the name was new. The second ScalarVariable with a name
        // already seen stops the parse.
        if (!names.insert(v.name).second) fail(origin, "variable name \"" + v.name + "\" is declared twice");

        const pugi::xml_attribute vr = sv.attribute("valueReference");
        const std::string vrText = vr.value();
        unsigned long long vrValue = 0;
        const auto [end, error] = std::from_chars(vrText.data(), vrText.data() + vrText.size(), vrValue);
        // from_chars into an unsigned type refuses "-1", and the bound refuses values that do not
        // fit in 32 bits, such as "4294967296". A missing attribute gives empty text and is caught
        // as well.
        if (!vr || vrText.empty() || error != std::errc() || end != vrText.data() + vrText.size() ||
            vrValue > 0xFFFFFFFFull) {
            fail(origin, "variable \"" + v.name + "\" has no valid valueReference (\"" + vrText + "\")");
        }
        v.valueReference = static_cast<fmi2ValueReference>(vrValue);

        const auto causality = causalityFromText(sv.attribute("causality").value());
        if (!causality)
            fail(origin, "variable \"" + v.name + "\" has unknown causality \"" +
                             sv.attribute("causality").value() + "\"");
        v.causality = *causality;
        v.variability = sv.attribute("variability").value();
        // FMI 2.0's default variability is filled in, so later code never sees an empty one.
        if (v.variability.empty()) v.variability = "continuous";
        v.initial = sv.attribute("initial").value();
        v.description = sv.attribute("description").value();

        int typeCount = 0;
        // Child elements that are not one of the five type names are ignored. They are not counted
        // toward typeCount.
        for (pugi::xml_node t : sv.children()) {
            if (t.type() != pugi::node_element) continue;
            if (const auto type = typeFromElement(t.name())) {
                ++typeCount;
                v.type = *type;
                v.unit = t.attribute("unit").value();
                if (v.unit.empty()) {
                    const auto declared = typeUnits.find(std::string_view(t.attribute("declaredType").value()));
                    if (declared != typeUnits.end()) v.unit = declared->second;
                }
                // The declared type's node supplies min, max and enumeration items when the
                // variable's own element lacks them. An unknown declaredType gives a null node and
                // nothing is inherited.
                const auto declared = declaredTypes.find(std::string_view(t.attribute("declaredType").value()));
                const pugi::xml_node typeNode = declared != declaredTypes.end() ? declared->second : pugi::xml_node();
                for (const char* bound : {"min", "max"}) {
                    std::string text = t.attribute(bound).value();
                    if (text.empty() && typeNode) text = typeNode.attribute(bound).value();
                    (std::string_view(bound) == "min" ? v.min : v.max) = text;
                }
                if (v.type == VarType::Enumeration && typeNode) {
                    // Items come only from the declared type. An Item whose value does not parse
                    // as an integer is left out.
                    for (pugi::xml_node item : typeNode.children("Item")) {
                        const auto value = parseInteger(item.attribute("value").value());
                        if (value) v.items.emplace_back(item.attribute("name").value(), *value);
                    }
                }
                if (const pugi::xml_attribute s = t.attribute("start")) {
                    v.start = s.value();
                    if (!startParses(v.type, *v.start))
                        fail(origin, "variable \"" + v.name + "\" has start=\"" + *v.start +
                                         "\", which is not a valid " + typeName(v.type));
                }
            }
        }
        // Zero type elements and two or more both fail, with the count given.
        if (typeCount != 1)
            fail(origin, "variable \"" + v.name + "\" must have exactly one type element, has " +
                             std::to_string(typeCount));
        md.variables.push_back(std::move(v));
    }

    // The output list of ModelStructure and the output causalities must tell
    // the same story; a mismatch means a hand-edited or stale description.
    if (const pugi::xml_node outputs = root.child("ModelStructure").child("Outputs")) {
        std::set<std::size_t> listed;
        for (pugi::xml_node u : outputs.children("Unknown")) {
            const auto i = parseInteger(u.attribute("index").value());
            if (!i || *i < 1 || static_cast<std::size_t>(*i) > md.variables.size())
                fail(origin, std::string("ModelStructure/Outputs lists index \"") +
                                 u.attribute("index").value() + "\", which is no variable");
            const Variable& v = md.variables[static_cast<std::size_t>(*i) - 1];
            if (v.causality != Causality::Output)
                fail(origin, "ModelStructure/Outputs lists \"" + v.name + "\", whose causality is " +
                                 causalityName(v.causality));
            listed.insert(v.index);
        }
        for (const Variable& v : md.variables)
            if (v.causality == Causality::Output && listed.count(v.index) == 0)
                fail(origin, "output \"" + v.name + "\" is missing from ModelStructure/Outputs");
    }
    return md;
}

ModelDescription loadModelDescription(const std::string& path) {
    // The file is read in binary mode, so the bytes reach pugixml unchanged. Errors always name
    // "modelDescription.xml" as the origin, not the full path.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunError(Exit::fmuUnreadable, "cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parseModelDescription(text.str(), "modelDescription.xml");
}

}  // namespace vt::runner
