/*
 * Wraps one FMI 2.0 co-simulation instance: every FMI call is bracketed by begin, which traces the
 * call and clears the errors and warning flag that the logger callback fills, and check, which
 * records the return and turns any status but OK or Warning into a RunError carrying the logged
 * errors. The FMI standard fixes the call order: instantiate, setup and start values,
 * initialization mode, then rounds of setInputs, doStep and readOutputs, and finally terminate.
 * The destructor frees the instance unless any instance has seen fmi2Fatal. readOutputs samples
 * recorded and plotted variables into result columns, batching reads per type through a plan made
 * once, while columns driven by an input binding take the applied input value instead of asking
 * the FMU.
 */
#include "runner/fmu_instance.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <string_view>

#include "runner/call_record.h"
#include "runner/console.h"
#include "runner/errors.h"
#include "runner/fmu_text.h"
#include "runner/numbers.h"
#include "runner/time_grid.h"
#include "runner/trace_exports.h"

namespace vt::runner {

namespace {

// After an fmi2Fatal no FMI function may be called on any instance of the
// FMU: its computations are corrupted for all of them, not just the one that
// answered. Atomic: a sweep's workers see each other's.
std::atomic<bool> fatalSeen{false};

// The default text covers a status value outside the enum that an FMU may still pass.
const char* statusName(fmi2Status status) {
    switch (status) {
        case fmi2OK: return "OK";
        case fmi2Warning: return "Warning";
        case fmi2Discard: return "Discard";
        case fmi2Error: return "Error";
        case fmi2Fatal: return "Fatal";
        case fmi2Pending: return "Pending";
    }
    return "unknown status";
}

// Case-insensitive whole-string match, so category "ERROR" counts as status "Error"; the unsigned
// char cast keeps tolower defined for bytes above 127.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "category: text" after the status, saying the status once: a category
// that is only the status's name ("error") and a text that opens with it
// ("Error: ...") repeat what "[Error]" says.
std::string loggerTail(const char* status, const char* category, std::string text) {
    const std::string_view word(status);
    // Status Error and text "error: bad x" give "bad x"; "Errors: x" stays, since the character
    // after the word is not ':'.
    if (text.size() > word.size() + 1 && sameWord(std::string_view(text).substr(0, word.size()), word) &&
        text[word.size()] == ':') {
        text.erase(0, word.size() + 1);
        if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    }
    // A missing, empty or status-named category is dropped; any other prefixes the text as
    // "category: text".
    if (category == nullptr || *category == '\0' || sameWord(category, word)) return text;
    return std::string(category) + ": " + text;
}

// "#r12#" in a logger message names the Real variable with value reference
// 12 (likewise i, b, s); "##" is a plain "#".
void expandReferences(std::string& text, const ModelDescription& md) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            out += '#';
            ++i;
            continue;
        }
        // close > i + 2 needs a kind letter and at least one digit between the two '#'.
        const std::size_t close = text.find('#', i + 1);
        bool replaced = false;
        if (close != std::string::npos && close > i + 2) {
            const char kind = text[i + 1];
            const auto vr = parseInteger(std::string_view(text).substr(i + 2, close - i - 2));
            // An unknown letter maps to String here, but the kind test below keeps it from being
            // used.
            const VarType type = kind == 'r' ? VarType::Real : kind == 'i' ? VarType::Integer
                               : kind == 'b' ? VarType::Boolean : VarType::String;
            // With a Real named x at reference 12, "#r12#" becomes "x"; a bad number, an unknown
            // reference or a letter such as 'q' copies only the '#' and the scan goes on from the
            // next character, so the rest comes out literally.
            if (vr && *vr >= 0 && (kind == 'r' || kind == 'i' || kind == 'b' || kind == 's')) {
                if (const Variable* v = md.byReference(type, static_cast<fmi2ValueReference>(*vr))) {
                    out += v->name;
                    i = close;
                    replaced = true;
                }
            }
        }
        if (!replaced) out += '#';
    }
    text = std::move(out);
}

}  // namespace

// Bad text is reported as Exit::usage, with `what` saying where the text came from.
Value parseValue(const Variable& v, const std::string& text, const std::string& what) {
    Value value;
    switch (v.type) {
        case VarType::Real: {
            const auto r = parseReal(text);
            if (!r) throw RunError(Exit::usage, what + ": \"" + text + "\" is not a finite number");
            value.number = *r;
            break;
        }
        case VarType::Integer:
        case VarType::Enumeration: {
            // An item name is tried first by exact, case-sensitive match, before the text is read
            // as a number.
            const auto item = std::find_if(v.items.begin(), v.items.end(), [&](const auto& it) { return it.first == text; });
            if (item != v.items.end()) {
                value.number = item->second;
                break;
            }
            const auto i = parseInteger(text);
            if (!i) {
                const auto r = parseReal(text);
                // A text that parseReal reads as a whole number but parseInteger refuses is
                // reported as out of range rather than as not an integer.
                throw RunError(Exit::usage, what + ": \"" + text + "\" " +
                                                (r && *r == std::floor(*r) ? "is out of range for an Integer"
                                                 : v.type == VarType::Enumeration
                                                     ? "is neither an item name nor an integer of the Enumeration"
                                                     : "is not an integer"));
            }
            value.number = *i;
            break;
        }
        case VarType::Boolean: {
            const auto b = parseBoolean(text);
            if (!b) throw RunError(Exit::usage, what + ": \"" + text + "\" is not true, false, 1 or 0");
            value.number = *b;
            break;
        }
        case VarType::String: value.text = text; break;
    }
    return value;
}

Instance::Instance(const FmiFunctions& fmi, const ModelDescription& md, std::string name, std::vector<InputBinding> bindings,
         bool keepRows, const std::vector<const Variable*>& recorded, const std::vector<const Variable*>& plotted)
    : fmi_(fmi), md_(md), name_(std::move(name)), bindings_(std::move(bindings)), keepRows_(keepRows) {
    // The instance's own address is the component environment, which is how the static logger
    // finds this object; calloc gives the zeroed memory FMI 2.0 asks of allocateMemory.
    callbacks_.logger = &Instance::logger;
    callbacks_.allocateMemory = &std::calloc;
    callbacks_.freeMemory = &std::free;
    callbacks_.stepFinished = nullptr;
    callbacks_.componentEnvironment = this;
    // Each sampled variable gets a column and an outputs_ entry at the same index, which planReads
    // and readOutputs rely on.
    auto sample = [&](const Variable* v, bool inCsv) {
        Column c;
        c.name = v->name;
        c.type = v->type;
        c.causality = v->causality;
        c.unit = v->unit;
        c.inCsv = inCsv;
        // held is set for discrete variables and for any variable an input binding drives.
        c.held = v->discrete() || std::any_of(bindings_.begin(), bindings_.end(),
                                              [&](const InputBinding& b) { return b.variable == v; });
        results_.columns.push_back(std::move(c));
        outputs_.push_back(v);
    };
    for (const Variable* v : recorded) sample(v, true);
    // Plotted variables already recorded are not sampled twice; the others are kept out of the
    // CSV.
    for (const Variable* v : plotted)
        if (std::find(recorded.begin(), recorded.end(), v) == recorded.end()) sample(v, false);
}

Instance::~Instance() {
    // After any fmi2Fatal no FMI call may be made, so the instance is left unfreed; a failed
    // instantiate leaves component_ null and nothing to free.
    if (component_ != nullptr && !fatalSeen) {
        setTraceInstance(name_);
        recordCall("fmi2FreeInstance", name_, time_);
        fmi_.freeInstance(component_);
        recordCallReturned();
    }
}

void Instance::instantiate(const std::string& guid, const std::string& resourceUri, bool loggingOn) {
    begin("fmi2Instantiate");
    // The fmi2False argument is the visible flag: the instance runs without user interaction.
    component_ = fmi_.instantiate(name_.c_str(), fmi2CoSimulation, guid.c_str(), resourceUri.c_str(), &callbacks_,
                                  fmi2False, loggingOn ? fmi2True : fmi2False);
    recordCallReturned();
    // Errors the logger gathered during the call are appended to the message.
    if (component_ == nullptr)
        throw RunError(Exit::instantiateFailed,
                       name_ + ": fmi2Instantiate failed" + (errors_.empty() ? std::string() : ": " + errors_));
}

void Instance::setDebugLogging(bool on, const std::vector<std::string>& categories) {
    std::vector<fmi2String> names;
    // names points into categories, which outlives the call.
    for (const std::string& c : categories) names.push_back(c.c_str());
    begin("fmi2SetDebugLogging");
    check(fmi_.setDebugLogging(component_, on ? fmi2True : fmi2False, names.size(), names.data()),
          "fmi2SetDebugLogging");
}

void Instance::setStartValues(const std::vector<std::pair<const Variable*, Value>>& given) {
    std::vector<const Variable*> vars;
    std::vector<Value> values;
    for (const auto& [v, value] : given) {
        vars.push_back(v);
        values.push_back(value);
    }
    setValues(vars, values);
}

void Instance::setInputs(double time, Interpolation mode, bool initial) {
    // mode_ is kept so readOutputs reports the same interpolated value the FMU was given.
    mode_ = mode;
    time_ = time;
    std::vector<const Variable*> vars;
    std::vector<Value> values;
    for (const InputBinding& b : bindings_) {
        // A binding without a table is set only on the initial call; later calls set just the
        // table-driven inputs at the new time.
        if (!initial && b.table == nullptr) continue;
        vars.push_back(b.variable);
        values.push_back(b.at(time, mode));
    }
    if (initial) {
        for (const Variable* v : md_.withCausality(Causality::Input)) {
            const bool bound = std::any_of(bindings_.begin(), bindings_.end(),
                                           [&](const InputBinding& b) { return b.variable == v; });
            // Unbound inputs with a start attribute get it parsed from the model description;
            // those without one are left to the FMU.
            if (bound || !v->start) continue;
            vars.push_back(v);
            values.push_back(parseValue(*v, *v->start, "start value of " + v->name));
        }
    }
    setValues(vars, values);
}

void Instance::setupExperiment(std::optional<double> tolerance, double start, double stop) {
    time_ = start;
    begin("fmi2SetupExperiment");
    // A tolerance is passed only when given; stopTimeDefined is fmi2True so the FMU knows the stop
    // time.
    check(fmi_.setupExperiment(component_, tolerance ? fmi2True : fmi2False, tolerance.value_or(0.0), start,
                               fmi2True, stop),
          "fmi2SetupExperiment");
}

void Instance::enterInitializationMode() {
    begin("fmi2EnterInitializationMode");
    check(fmi_.enterInitializationMode(component_), "fmi2EnterInitializationMode");
}

void Instance::exitInitializationMode() {
    begin("fmi2ExitInitializationMode");
    check(fmi_.exitInitializationMode(component_), "fmi2ExitInitializationMode");
}

// Returns a time only when the FMU ends the simulation itself; nullopt means the step was
// completed.
std::optional<double> Instance::doStep(double time, double step) {
    time_ = time;
    begin("fmi2DoStep");
    // noSetFMUStatePriorToCurrentPoint is fmi2True: this run never rolls the FMU back.
    const fmi2Status status = fmi_.doStep(component_, time, step, fmi2True);
    recordCallReturned();
    // A discard counts as an ending only when fmi2GetBooleanStatus reports fmi2Terminated;
    // otherwise it reaches check and throws as a failed call.
    if (status == fmi2Discard) {
        fmi2Boolean terminated = fmi2False;
        begin("fmi2GetBooleanStatus");
        const fmi2Status asked = fmi_.getBooleanStatus(component_, fmi2Terminated, &terminated);
        recordCallReturned();
        if (asked == fmi2OK && terminated) {
            fmi2Real reached = time;
            begin("fmi2GetRealStatus");
            fmi2Real last = time;
            // fmi2LastSuccessfulTime is used only if the function exists and gives a finite time
            // inside the step: with time 1 and step 0.5, 1.2 is taken but 1.7 is not, and the
            // step's start is reported instead.
            if (fmi_.getRealStatus != nullptr &&
                fmi_.getRealStatus(component_, fmi2LastSuccessfulTime, &last) == fmi2OK && std::isfinite(last) &&
                last >= time && last <= time + step)
                reached = last;
            recordCallReturned();
            console::line("vtfmu-run: " + name_ + " ended the simulation itself at t = " + formatTime(reached));
            return reached;
        }
    }
    if (status == fmi2Warning) warn("fmi2DoStep");
    check(status, "fmi2DoStep");
    return std::nullopt;
}

void Instance::warn(const char* call) {
    // Counted per call name even when the FMU's own log already showed the warning.
    const std::size_t seen = ++warnings_[call];
    if (loggedWarning_) return;  // the FMU's own message showed it
    // The first kWarningsShown warnings per call are printed, the last of them noting that later
    // ones are only counted; reportHiddenWarnings gives the totals.
    if (seen <= kWarningsShown)
        console::line("vtfmu-run: " + name_ + ": " + call + " answered fmi2Warning at t = " + formatTime(time_) +
                      (seen == kWarningsShown ? " (further warnings of this call are counted, not shown)" : ""));
}

void Instance::reportHiddenWarnings() const {
    for (const auto& [call, count] : warnings_)
        if (count > kWarningsShown)
            console::line("vtfmu-run: " + name_ + ": " + call + " answered fmi2Warning " + std::to_string(count) +
                          " times in all");
}

void Instance::terminate() {
    begin("fmi2Terminate");
    check(fmi_.terminate(component_), "fmi2Terminate");
}

void Instance::planReads() {
    // Enumerations share the Integer family because both are read with fmi2GetInteger.
    auto family = [](VarType t) { return t == VarType::Enumeration ? VarType::Integer : t; };
    reads_ = ReadPlan{};
    reads_.driven.assign(outputs_.size(), nullptr);
    reads_.slot.assign(outputs_.size(), 0);
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const Variable* v = outputs_[i];
        for (const InputBinding& b : bindings_)
            if (b.variable == v) reads_.driven[i] = &b;
        if (reads_.driven[i] != nullptr) continue;
        ReadPlan::Family& f = reads_.families[static_cast<std::size_t>(family(v->type))];
        // slot is the variable's index in its family's reference list, and so in the values that
        // one get call fills.
        reads_.slot[i] = f.refs.size();
        f.refs.push_back(v->valueReference);
        f.names += (f.names.empty() ? "" : ", ") + v->name;
    }
    for (ReadPlan::Family& f : reads_.families) f.values.resize(f.refs.size());
    // String results need their own text buffer, sized like the String family's reference list.
    reads_.texts.resize(reads_.families[static_cast<std::size_t>(VarType::String)].refs.size());
    reads_.made = true;
}

void Instance::readOutputs(double time) {
    time_ = time;
    // What to ask for is the same for every row: worked out once.
    if (!reads_.made) planReads();
    // One get call per family that has references, with the family's names for error messages.
    for (std::size_t type = 0; type < reads_.families.size(); ++type) {
        ReadPlan::Family& f = reads_.families[type];
        if (f.refs.empty()) continue;
        switch (static_cast<VarType>(type)) {
            case VarType::Real: {
                begin("fmi2GetReal");
                check(fmi_.getReal(component_, f.refs.data(), f.refs.size(), f.values.data()), "fmi2GetReal", f.names);
                break;
            }
            case VarType::Integer: {
                // Integer and Boolean results arrive in typed member scratch buffers, reused every
                // row, then are copied into the family's values.
                intScratch_.assign(f.refs.size(), 0);
                begin("fmi2GetInteger");
                check(fmi_.getInteger(component_, f.refs.data(), f.refs.size(), intScratch_.data()), "fmi2GetInteger",
                      f.names);
                std::copy(intScratch_.begin(), intScratch_.end(), f.values.begin());
                break;
            }
            case VarType::Boolean: {
                boolScratch_.assign(f.refs.size(), fmi2False);
                begin("fmi2GetBoolean");
                check(fmi_.getBoolean(component_, f.refs.data(), f.refs.size(), boolScratch_.data()), "fmi2GetBoolean",
                      f.names);
                for (std::size_t k = 0; k < boolScratch_.size(); ++k) f.values[k] = boolScratch_[k] ? 1 : 0;
                break;
            }
            case VarType::String: {
                std::vector<fmi2String> out(f.refs.size(), nullptr);
                begin("fmi2GetString");
                check(fmi_.getString(component_, f.refs.data(), f.refs.size(), out.data()), "fmi2GetString", f.names);
                // Copied at once: the FMU owns these only until its next call.
                for (std::size_t k = 0; k < out.size(); ++k) reads_.texts[k] = out[k] != nullptr ? out[k] : "";
                break;
            }
            default: break;
        }
    }
    // Without keepRows_ only the latest row is held: the columns are cleared before each new row
    // is appended.
    if (!keepRows_ && !results_.times.empty()) {
        results_.times.clear();
        for (Column& c : results_.columns) {
            c.numbers.clear();
            c.texts.clear();
        }
    }
    results_.times.push_back(time);
    ++rowsTaken_;
    // When countsRows_ is set, the running row count is published to the call record.
    if (countsRows_) callRecord().rows.store(rowsTaken_);
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const VarType f = outputs_[i]->type == VarType::Enumeration ? VarType::Integer : outputs_[i]->type;
        Column& c = results_.columns[i];
        // A driven variable reports its binding's value at this time in the mode last set by
        // setInputs, not a read.
        if (const InputBinding* driven = reads_.driven[i]; driven != nullptr) {
            const Value applied = driven->at(time, mode_);
            // Each column gets both a number and a text every row, NaN as a String's number and an
            // empty text for the others, keeping both vectors as long as times.
            c.numbers.push_back(f == VarType::String ? std::nan("") : applied.number);
            c.texts.push_back(applied.text);
        } else if (f == VarType::String) {
            c.texts.push_back(reads_.texts[reads_.slot[i]]);
            c.numbers.push_back(std::nan(""));
        } else {
            c.numbers.push_back(reads_.families[static_cast<std::size_t>(f)].values[reads_.slot[i]]);
            c.texts.emplace_back();
        }
    }
    if (writer_) writer_->writeLastRow(results_);
}

void Instance::logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                   fmi2String category, fmi2String message, ...) {
    // Never the FMU's text as a format unless every conversion in it is
    // one the logger can follow.
    va_list args;
    va_start(args, message);
    std::string text = loggerMessage(message, args);
    va_end(args);
    // Line breaks are flattened so each message stays one console line.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    auto* self = static_cast<Instance*>(environment);
    if (self != nullptr) expandReferences(text, self->md_);
    // The FMU's given instance name wins; the instance's own name or "?" is used only when it
    // passes none.
    const std::string who = instanceName != nullptr ? instanceName : (self != nullptr ? self->name_ : "?");
    console::line(who + " [" + statusName(status) + "] " + loggerTail(statusName(status), category, text));
    // Tells warn the FMU already reported this warning, so no second line is printed for the call.
    if (self != nullptr && status == fmi2Warning) self->loggedWarning_ = true;
    // Error, Fatal and Pending messages are joined with " / " so check can add them to the thrown
    // message.
    if (self != nullptr && status >= fmi2Error) {
        if (!self->errors_.empty()) self->errors_ += " / ";
        self->errors_ += text;
    }
}

// Precedes each FMI call: it names the instance for tracing, records the call at time_, and resets
// errors_ and loggedWarning_ so only this call's messages count.
void Instance::begin(const char* call) {
    setTraceInstance(name_);
    recordCall(call, name_, time_);
    errors_.clear();
    loggedWarning_ = false;
}

void Instance::check(fmi2Status status, const char* call, const std::string& variables) {
    // The return is recorded whatever the status; Warning passes here, so callers such as doStep
    // call warn first.
    recordCallReturned();
    if (status == fmi2OK || status == fmi2Warning) return;
    // Sets the process-wide flag so no instance's destructor calls fmi2FreeInstance afterwards.
    if (status == fmi2Fatal) fatalSeen = true;
    std::string what = name_ + ": " + call;
    if (!variables.empty()) what += "(" + variables + ")";
    what += std::string(" answered fmi2") + statusName(status);
    if (!errors_.empty()) what += ": " + errors_;
    throw RunError(Exit::fmuCallFailed, what);
}

// Groups the variables by type into one set call each, in the order Real, Integer, Boolean,
// String; values[i] belongs to vars[i].
void Instance::setValues(const std::vector<const Variable*>& vars, const std::vector<Value>& values) {
    std::vector<fmi2ValueReference> rr, ir, br, sr;
    std::vector<fmi2Real> rv;
    std::vector<fmi2Integer> iv;
    std::vector<fmi2Boolean> bv;
    std::vector<fmi2String> sv;
    std::string rn, in, bn, sn;
    auto add = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ", ") + name; };
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const Variable& v = *vars[i];
        switch (v.type) {
            case VarType::Real: rr.push_back(v.valueReference); rv.push_back(values[i].number); add(rn, v.name); break;
            case VarType::Integer:
            case VarType::Enumeration:
                ir.push_back(v.valueReference);
                // The number is converted toward zero into fmi2Integer.
                iv.push_back(static_cast<fmi2Integer>(values[i].number));
                add(in, v.name);
                break;
            case VarType::Boolean:
                br.push_back(v.valueReference);
                bv.push_back(values[i].number != 0 ? fmi2True : fmi2False);
                add(bn, v.name);
                break;
            // The pointers refer into values, which outlives the fmi2SetString call below.
            case VarType::String: sr.push_back(v.valueReference); sv.push_back(values[i].text.c_str()); add(sn, v.name); break;
        }
    }
    if (!rr.empty()) {
        begin("fmi2SetReal");
        check(fmi_.setReal(component_, rr.data(), rr.size(), rv.data()), "fmi2SetReal", rn);
    }
    if (!ir.empty()) {
        begin("fmi2SetInteger");
        check(fmi_.setInteger(component_, ir.data(), ir.size(), iv.data()), "fmi2SetInteger", in);
    }
    if (!br.empty()) {
        begin("fmi2SetBoolean");
        check(fmi_.setBoolean(component_, br.data(), br.size(), bv.data()), "fmi2SetBoolean", bn);
    }
    if (!sr.empty()) {
        begin("fmi2SetString");
        check(fmi_.setString(component_, sr.data(), sr.size(), sv.data()), "fmi2SetString", sn);
    }
}

}  // namespace vt::runner
