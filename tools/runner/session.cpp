#include "runner/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "javabridge/jvm_settings.h"
#include "platform/path_alias.h"
#include "runner/call_record.h"
#include "runner/console.h"
#include "runner/errors.h"
#include "runner/file_uri.h"
#include "runner/fmu_binary.h"
#include "runner/fmu_files.h"
#include "runner/fmu_text.h"
#include "runner/java_choice.h"
#include "runner/java_vm.h"
#include "runner/model_description.h"
#include "runner/plot.h"
#include "runner/progress.h"
#include "runner/recording.h"
#include "runner/results.h"
#include "runner/start_values.h"
#include "runner/time_grid.h"
#include "runner/trace_exports.h"

namespace fs = std::filesystem;

namespace vt::runner {

namespace {

constexpr const char* kSessionClass = "com/veltra/vovazadivu/VeltraSim";

// After an fmi2Fatal no FMI function may be called on any instance.
bool fatalSeen = false;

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

// A value ready for an fmi2Set* call.
struct Value {
    double number = 0;
    std::string text;
};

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
            const auto item = std::find_if(v.items.begin(), v.items.end(), [&](const auto& it) { return it.first == text; });
            if (item != v.items.end()) {
                value.number = item->second;
                break;
            }
            const auto i = parseInteger(text);
            if (!i) {
                const auto r = parseReal(text);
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

// Where an input's value comes from, for one instance.
struct InputBinding {
    const Variable* variable = nullptr;
    const InputTable* table = nullptr;  // null: constant
    TypedColumn column;                 // the table's column, read as the variable's type
    Value constant;

    // The value applied from `time` on. Only a continuous Real follows the
    // interpolation; a discrete Real and every other type take the row in
    // force at `time`, as their values change only at events.
    Value at(double time, Interpolation mode) const {
        if (table == nullptr) return constant;
        Value v;
        if (variable->type == VarType::String) {
            v.text = column.texts[table->rowAt(time)];
            return v;
        }
        v.number = table->valueAt(column, time, variable->discrete() ? Interpolation::Hold : mode);
        return v;
    }
};

void expandReferences(std::string& text, const ModelDescription& md);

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
    if (text.size() > word.size() + 1 && sameWord(std::string_view(text).substr(0, word.size()), word) &&
        text[word.size()] == ':') {
        text.erase(0, word.size() + 1);
        if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    }
    if (category == nullptr || *category == '\0' || sameWord(category, word)) return text;
    return std::string(category) + ": " + text;
}

class Instance {
public:
    // recorded: the CSV's columns; plotted: further variables sampled for
    // the plot only.
    Instance(const FmiFunctions& fmi, const ModelDescription& md, std::string name, std::vector<InputBinding> bindings,
             bool keepRows, const std::vector<const Variable*>& recorded, const std::vector<const Variable*>& plotted)
        : fmi_(fmi), md_(md), name_(std::move(name)), bindings_(std::move(bindings)), keepRows_(keepRows) {
        callbacks_.logger = &Instance::logger;
        callbacks_.allocateMemory = &std::calloc;
        callbacks_.freeMemory = &std::free;
        callbacks_.stepFinished = nullptr;
        callbacks_.componentEnvironment = this;
        auto sample = [&](const Variable* v, bool inCsv) {
            Column c;
            c.name = v->name;
            c.type = v->type;
            c.causality = v->causality;
            c.unit = v->unit;
            c.inCsv = inCsv;
            c.held = v->discrete() || std::any_of(bindings_.begin(), bindings_.end(),
                                                  [&](const InputBinding& b) { return b.variable == v; });
            results_.columns.push_back(std::move(c));
            outputs_.push_back(v);
        };
        for (const Variable* v : recorded) sample(v, true);
        for (const Variable* v : plotted)
            if (std::find(recorded.begin(), recorded.end(), v) == recorded.end()) sample(v, false);
    }

    ~Instance() {
        if (component_ != nullptr && !fatalSeen) {
            setTraceInstance(name_);
            recordCall("fmi2FreeInstance", name_, time_);
            fmi_.freeInstance(component_);
            recordCallReturned();
        }
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::string& name() const noexcept { return name_; }
    Results& results() noexcept { return results_; }
    std::size_t rowsTaken() const noexcept { return rowsTaken_; }
    void setWriter(std::unique_ptr<CsvWriter> writer) { writer_ = std::move(writer); }
    void countRows() noexcept { countsRows_ = true; }
    void setReached(double time) noexcept { reached_ = time; }
    double reached() const noexcept { return reached_; }
    void setTime(double time) noexcept { time_ = time; }
    CsvWriter* writer() noexcept { return writer_.get(); }

    void instantiate(const std::string& guid, const std::string& resourceUri, bool loggingOn) {
        begin("fmi2Instantiate");
        component_ = fmi_.instantiate(name_.c_str(), fmi2CoSimulation, guid.c_str(), resourceUri.c_str(), &callbacks_,
                                      fmi2False, loggingOn ? fmi2True : fmi2False);
        recordCallReturned();
        if (component_ == nullptr)
            throw RunError(Exit::instantiateFailed,
                           name_ + ": fmi2Instantiate failed" + (errors_.empty() ? std::string() : ": " + errors_));
    }

    void setDebugLogging(bool on, const std::vector<std::string>& categories) {
        std::vector<fmi2String> names;
        for (const std::string& c : categories) names.push_back(c.c_str());
        begin("fmi2SetDebugLogging");
        check(fmi_.setDebugLogging(component_, on ? fmi2True : fmi2False, names.size(), names.data()),
              "fmi2SetDebugLogging");
    }

    // Parameters and output start values the command line gave, before
    // anything else, so that the model starts from them.
    void setStartValues(const std::vector<std::pair<const Variable*, Value>>& given) {
        std::vector<const Variable*> vars;
        std::vector<Value> values;
        for (const auto& [v, value] : given) {
            vars.push_back(v);
            values.push_back(value);
        }
        setValues(vars, values);
    }

    // Before initialisation every input gets a value: its binding's, or its
    // start value. During the run only the time-varying ones change.
    void setInputs(double time, Interpolation mode, bool initial) {
        mode_ = mode;
        time_ = time;
        std::vector<const Variable*> vars;
        std::vector<Value> values;
        for (const InputBinding& b : bindings_) {
            if (!initial && b.table == nullptr) continue;
            vars.push_back(b.variable);
            values.push_back(b.at(time, mode));
        }
        if (initial) {
            for (const Variable* v : md_.withCausality(Causality::Input)) {
                const bool bound = std::any_of(bindings_.begin(), bindings_.end(),
                                               [&](const InputBinding& b) { return b.variable == v; });
                if (bound || !v->start) continue;
                vars.push_back(v);
                values.push_back(parseValue(*v, *v->start, "start value of " + v->name));
            }
        }
        setValues(vars, values);
    }

    void setupExperiment(std::optional<double> tolerance, double start, double stop) {
        time_ = start;
        begin("fmi2SetupExperiment");
        check(fmi_.setupExperiment(component_, tolerance ? fmi2True : fmi2False, tolerance.value_or(0.0), start,
                                   fmi2True, stop),
              "fmi2SetupExperiment");
    }

    void enterInitializationMode() {
        begin("fmi2EnterInitializationMode");
        check(fmi_.enterInitializationMode(component_), "fmi2EnterInitializationMode");
    }

    void exitInitializationMode() {
        begin("fmi2ExitInitializationMode");
        check(fmi_.exitInitializationMode(component_), "fmi2ExitInitializationMode");
    }

    // Empty: the step was taken. Else the FMU ended the simulation itself
    // (fmi2Discard with fmi2Terminated), and this is the last time it
    // reached: fmi2LastSuccessfulTime, or the step's start when it cannot say.
    std::optional<double> doStep(double time, double step) {
        time_ = time;
        begin("fmi2DoStep");
        const fmi2Status status = fmi_.doStep(component_, time, step, fmi2True);
        recordCallReturned();
        if (status == fmi2Discard) {
            fmi2Boolean terminated = fmi2False;
            begin("fmi2GetBooleanStatus");
            const fmi2Status asked = fmi_.getBooleanStatus(component_, fmi2Terminated, &terminated);
            recordCallReturned();
            if (asked == fmi2OK && terminated) {
                fmi2Real reached = time;
                begin("fmi2GetRealStatus");
                fmi2Real last = time;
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

    // fmi2Warning answers without a message of the FMU's are shown too, the
    // first few of each call, then counted.
    void warn(const char* call) {
        const std::size_t seen = ++warnings_[call];
        if (loggedWarning_) return;  // the FMU's own message showed it
        if (seen <= kWarningsShown)
            console::line("vtfmu-run: " + name_ + ": " + call + " answered fmi2Warning at t = " + formatTime(time_) +
                          (seen == kWarningsShown ? " (further warnings of this call are counted, not shown)" : ""));
    }

    // Warnings that were counted but not shown, for the end of the run.
    void reportHiddenWarnings() const {
        for (const auto& [call, count] : warnings_)
            if (count > kWarningsShown)
                console::line("vtfmu-run: " + name_ + ": " + call + " answered fmi2Warning " + std::to_string(count) +
                              " times in all");
    }

    void terminate() {
        begin("fmi2Terminate");
        check(fmi_.terminate(component_), "fmi2Terminate");
    }

    // One row: every sampled variable at this time. An input the run drives
    // is recorded as applied (its source's value at this time); anything
    // else as the FMU answers.
    void readOutputs(double time) {
        time_ = time;
        auto family = [](VarType t) { return t == VarType::Enumeration ? VarType::Integer : t; };
        std::vector<const InputBinding*> driven(outputs_.size(), nullptr);
        std::map<VarType, std::vector<fmi2ValueReference>> refs;
        std::map<VarType, std::string> names;
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            const Variable* v = outputs_[i];
            for (const InputBinding& b : bindings_)
                if (b.variable == v) driven[i] = &b;
            if (driven[i] != nullptr) continue;
            refs[family(v->type)].push_back(v->valueReference);
            std::string& list = names[family(v->type)];
            list += (list.empty() ? "" : ", ") + v->name;
        }
        std::map<VarType, std::vector<double>> numbers;
        std::vector<std::string> texts;
        for (auto& [type, vrs] : refs) {
            const std::string& list = names[type];
            switch (type) {
                case VarType::Real: {
                    std::vector<fmi2Real> out(vrs.size());
                    begin("fmi2GetReal");
                    check(fmi_.getReal(component_, vrs.data(), vrs.size(), out.data()), "fmi2GetReal", list);
                    numbers[type].assign(out.begin(), out.end());
                    break;
                }
                case VarType::Integer: {
                    std::vector<fmi2Integer> out(vrs.size());
                    begin("fmi2GetInteger");
                    check(fmi_.getInteger(component_, vrs.data(), vrs.size(), out.data()), "fmi2GetInteger", list);
                    numbers[type].assign(out.begin(), out.end());
                    break;
                }
                case VarType::Boolean: {
                    std::vector<fmi2Boolean> out(vrs.size());
                    begin("fmi2GetBoolean");
                    check(fmi_.getBoolean(component_, vrs.data(), vrs.size(), out.data()), "fmi2GetBoolean", list);
                    for (fmi2Boolean b : out) numbers[type].push_back(b ? 1 : 0);
                    break;
                }
                case VarType::String: {
                    std::vector<fmi2String> out(vrs.size(), nullptr);
                    begin("fmi2GetString");
                    check(fmi_.getString(component_, vrs.data(), vrs.size(), out.data()), "fmi2GetString", list);
                    // Copied at once: the FMU owns these only until its next call.
                    for (fmi2String s : out) texts.emplace_back(s != nullptr ? s : "");
                    break;
                }
                default: break;
            }
        }
        if (!keepRows_ && !results_.times.empty()) {
            results_.times.clear();
            for (Column& c : results_.columns) {
                c.numbers.clear();
                c.texts.clear();
            }
        }
        results_.times.push_back(time);
        ++rowsTaken_;
        if (countsRows_) callRecord().rows.store(rowsTaken_);
        std::map<VarType, std::size_t> next;
        std::size_t nextText = 0;
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            const VarType f = family(outputs_[i]->type);
            Column& c = results_.columns[i];
            if (driven[i] != nullptr) {
                const Value applied = driven[i]->at(time, mode_);
                c.numbers.push_back(f == VarType::String ? std::nan("") : applied.number);
                c.texts.push_back(applied.text);
            } else if (f == VarType::String) {
                c.texts.push_back(texts[nextText++]);
                c.numbers.push_back(std::nan(""));
            } else {
                c.numbers.push_back(numbers[f][next[f]++]);
                c.texts.emplace_back();
            }
        }
        if (writer_) writer_->writeLastRow(results_);
    }

    static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                       fmi2String category, fmi2String message, ...) {
        // Never the FMU's text as a format unless every conversion in it is
        // one the logger can follow.
        va_list args;
        va_start(args, message);
        std::string text = loggerMessage(message, args);
        va_end(args);
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        auto* self = static_cast<Instance*>(environment);
        if (self != nullptr) expandReferences(text, self->md_);
        const std::string who = instanceName != nullptr ? instanceName : (self != nullptr ? self->name_ : "?");
        console::line(who + " [" + statusName(status) + "] " + loggerTail(statusName(status), category, text));
        if (self != nullptr && status == fmi2Warning) self->loggedWarning_ = true;
        if (self != nullptr && status >= fmi2Error) {
            if (!self->errors_.empty()) self->errors_ += " / ";
            self->errors_ += text;
        }
    }

private:
    // Starts an FMI call: names it in the record the supervisor reads when
    // the process dies in it, and forgets the error messages of earlier calls.
    void begin(const char* call) {
        setTraceInstance(name_);
        recordCall(call, name_, time_);
        errors_.clear();
        loggedWarning_ = false;
    }

    void check(fmi2Status status, const char* call, const std::string& variables = std::string()) {
        recordCallReturned();
        if (status == fmi2OK || status == fmi2Warning) return;
        if (status == fmi2Fatal) fatalSeen = true;
        std::string what = name_ + ": " + call;
        if (!variables.empty()) what += "(" + variables + ")";
        what += std::string(" answered fmi2") + statusName(status);
        if (!errors_.empty()) what += ": " + errors_;
        throw RunError(Exit::fmuCallFailed, what);
    }

    void setValues(const std::vector<const Variable*>& vars, const std::vector<Value>& values) {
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
                    iv.push_back(static_cast<fmi2Integer>(values[i].number));
                    add(in, v.name);
                    break;
                case VarType::Boolean:
                    br.push_back(v.valueReference);
                    bv.push_back(values[i].number != 0 ? fmi2True : fmi2False);
                    add(bn, v.name);
                    break;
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

    const FmiFunctions& fmi_;
    const ModelDescription& md_;
    std::string name_;
    std::vector<InputBinding> bindings_;
    bool keepRows_;
    fmi2CallbackFunctions callbacks_{};  // the FMU may keep its address
    fmi2Component component_ = nullptr;
    std::vector<const Variable*> outputs_;  // sampled for each row, in column order
    Interpolation mode_ = Interpolation::Linear;
    Results results_;
    std::size_t rowsTaken_ = 0;
    bool countsRows_ = false;  // the first instance's rows are the ones the summary counts
    double time_ = 0;          // the communication point of the current call
    double reached_ = 0;       // the time its last step reached
    std::unique_ptr<CsvWriter> writer_;
    std::string errors_;  // fmi2Error and fmi2Fatal messages of the current call
    bool loggedWarning_ = false;  // the FMU logged an fmi2Warning in the current call
    static constexpr std::size_t kWarningsShown = 5;
    std::map<std::string, std::size_t> warnings_;
};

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
        const std::size_t close = text.find('#', i + 1);
        bool replaced = false;
        if (close != std::string::npos && close > i + 2) {
            const char kind = text[i + 1];
            const auto vr = parseInteger(std::string_view(text).substr(i + 2, close - i - 2));
            const VarType type = kind == 'r' ? VarType::Real : kind == 'i' ? VarType::Integer
                               : kind == 'b' ? VarType::Boolean : VarType::String;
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

const Variable& requireInput(const ModelDescription& md, const std::string& name, const std::string& where) {
    const Variable* v = md.find(name);
    if (v == nullptr) throw RunError(Exit::inputMismatch, where + ": the model has no variable \"" + name + "\"");
    if (v->causality != Causality::Input)
        throw RunError(Exit::inputMismatch, where + ": \"" + name + "\" is " +
                                                (v->causality == Causality::Output ? "an " : "a ") +
                                                causalityName(v->causality) + ", not an input" +
                                                (v->causality == Causality::Parameter ? "; set it with --start-value" : ""));
    return *v;
}

std::string instanceName(int k) { return "inst" + std::to_string(k); }

// Which source wins for an input of instance k: a constant for that
// instance, a constant for all, a file for that instance, a file for all.
std::vector<std::vector<InputBinding>> bindInputs(const RunOptions& options, const ModelDescription& md,
                                                  std::vector<std::unique_ptr<InputTable>>& tables) {
    const int n = options.instances;
    // rank: 0 instance constant, 1 global constant, 2 instance file, 3 global file
    std::vector<std::map<const Variable*, std::pair<int, InputBinding>>> chosen(static_cast<std::size_t>(n) + 1);
    auto offer = [&](int instance, int rank, const InputBinding& b, const std::string& source) {
        for (int k = 1; k <= n; ++k) {
            if (instance != 0 && instance != k) continue;
            auto& slot = chosen[static_cast<std::size_t>(k)];
            const auto it = slot.find(b.variable);
            if (it == slot.end() || rank < it->second.first) {
                slot[b.variable] = {rank, b};
            } else if (rank == it->second.first) {
                throw RunError(Exit::inputMismatch, "input \"" + b.variable->name + "\" of " + instanceName(k) +
                                                        " is given twice (" + source + ")");
            }
        }
    };
    for (const std::string& text : options.inputs) {
        const InputAssignment a = parseInputAssignment(text, n);
        const Variable& v = requireInput(md, a.name, "--input " + text);
        InputBinding b;
        b.variable = &v;
        b.constant = parseValue(v, a.value, "--input " + text);
        offer(a.instance, a.instance != 0 ? 0 : 1, b, "--input " + text);
    }
    for (const std::string& text : options.inputFiles) {
        const InputFileOption given = parseInputFileOption(text, n);
        tables.push_back(std::make_unique<InputTable>(InputTable::load(given.path)));
        const InputTable& table = *tables.back();
        for (std::size_t c = 0; c < table.names().size(); ++c) {
            const Variable& v = requireInput(md, table.names()[c], "input file \"" + given.path + "\"");
            InputBinding b;
            b.variable = &v;
            b.table = &table;
            b.column = table.typed(c, v);
            offer(given.instance, given.instance != 0 ? 2 : 3, b, "input file " + given.path);
        }
    }
    std::vector<std::vector<InputBinding>> bindings(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k)
        for (auto& [variable, ranked] : chosen[static_cast<std::size_t>(k)])
            bindings[static_cast<std::size_t>(k) - 1].push_back(ranked.second);
    // Model order, so that calls and messages follow the description.
    for (auto& list : bindings)
        std::sort(list.begin(), list.end(),
                  [](const InputBinding& a, const InputBinding& b) { return a.variable->index < b.variable->index; });
    return bindings;
}

using StartValues = std::vector<std::pair<const Variable*, Value>>;

// --start-value per instance: a value for that instance wins over one for all.
std::vector<StartValues> bindStartValues(const RunOptions& options, const ModelDescription& md) {
    const int n = options.instances;
    std::vector<std::map<const Variable*, std::pair<int, Value>>> chosen(static_cast<std::size_t>(n) + 1);
    for (const std::string& text : options.startValues) {
        const InputAssignment a = parseInputAssignment(text, n);
        const std::string where = "--start-value " + text;
        const Variable* v = md.find(a.name);
        if (v == nullptr) throw RunError(Exit::inputMismatch, where + ": the model has no variable \"" + a.name + "\"");
        if (const auto why = whyStartNotSettable(*v))
            throw RunError(Exit::inputMismatch, where + ": \"" + a.name + "\" is " + *why);
        const Value value = parseValue(*v, a.value, where);
        const int rank = a.instance != 0 ? 0 : 1;
        for (int k = 1; k <= n; ++k) {
            if (a.instance != 0 && a.instance != k) continue;
            auto& slot = chosen[static_cast<std::size_t>(k)];
            const auto it = slot.find(v);
            if (it == slot.end() || rank < it->second.first) {
                slot[v] = {rank, value};
            } else if (rank == it->second.first) {
                throw RunError(Exit::inputMismatch, "start value of \"" + v->name + "\" for " + instanceName(k) +
                                                        " is given twice (" + where + ")");
            }
        }
    }
    std::vector<StartValues> bound(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) {
        for (auto& [v, ranked] : chosen[static_cast<std::size_t>(k)])
            bound[static_cast<std::size_t>(k) - 1].emplace_back(v, ranked.second);
        std::sort(bound[static_cast<std::size_t>(k) - 1].begin(), bound[static_cast<std::size_t>(k) - 1].end(),
                  [](const auto& x, const auto& y) { return x.first->index < y.first->index; });
    }
    return bound;
}

std::vector<std::string> jarsIn(const fs::path& resources) {
    std::vector<std::string> jars;
    std::error_code ec;
    for (fs::directory_iterator it(resources, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".jar" && it->is_regular_file(ec)) jars.push_back(it->path().string());
    std::sort(jars.begin(), jars.end());  // a stable class path from run to run
    return jars;
}

// Plot files are created empty up front to catch a bad path early; a run
// that fails before drawing them must not leave the empty files behind.
struct ProbedFiles {
    std::vector<std::string> paths;
    ~ProbedFiles() {
        for (const std::string& p : paths) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
};

// The inputs an instance's run drives, for the plot's input panel.
std::vector<const Variable*> drivenInputs(const std::vector<InputBinding>& bindings) {
    std::vector<const Variable*> out;
    for (const InputBinding& b : bindings) out.push_back(b.variable);
    return out;
}

}  // namespace

void requestStop() noexcept {
    int expected = static_cast<int>(StopReason::none);
    callRecord().stop.compare_exchange_strong(expected, static_cast<int>(StopReason::signal));
}

void runSession(const RunOptions& options) {
    const auto begun = std::chrono::steady_clock::now();
    setTraceToStderr(options.trace);
    if (options.instances < 1) throw RunError(Exit::usage, "--instances must be at least 1");

    FmuFiles files(options.fmuPath, options.unpackLimits, options.workFolder);
    const ModelDescription md = loadModelDescription(files.modelDescription().string());

    const double start = options.start.value_or(md.defaultStart.value_or(0.0));
    const double stop = options.stop.value_or(md.defaultStop.value_or(start + 10.0));
    const double step = options.step.value_or(md.defaultStep.value_or(stop > start ? (stop - start) / 500.0 : 1.0));
    // Each time named by where it came from, so that a refusal points at
    // what the user can change.
    auto named = [&](const char* option, const std::optional<double>& given, const std::optional<double>& fromModel,
                     const char* what, double value) {
        if (given) return std::string(option) + " " + formatTime(value);
        if (fromModel) return std::string("the model's default ") + what + " " + formatTime(value);
        return std::string("the ") + what + " " + formatTime(value) + " (no " + option + ", no default experiment)";
    };
    const std::string startText = named("--start", options.start, md.defaultStart, "start time", start);
    const std::string stopText = named("--stop", options.stop, md.defaultStop, "stop time", stop);
    const std::string stepText = named("--step", options.step, md.defaultStep, "step", step);
    if (stop < start) throw RunError(Exit::usage, stopText + " is before " + startText);
    // An output interval never changes the step: rows are communication
    // points, so it must be a whole multiple of the step, given or default.
    if (options.outputInterval && !options.step) {
        try {
            (void)stepsPerRow(*options.outputInterval, step);
        } catch (const RunError&) {
            throw RunError(Exit::usage, "--output-interval " + formatTime(*options.outputInterval) +
                                            " is not a whole multiple of " + stepText + "; give --step too");
        }
    }
    const TimeGrid grid(start, stop, step);
    // An FMU that cannot take a step of another size gets none: the stop
    // time must be on the step grid.
    if (!md.canHandleVariableStep && grid.steps() > 0) {
        const double last = grid.at(grid.steps()) - grid.at(grid.steps() - 1);
        if (std::fabs(last - step) > 1e-9 * step) {
            const double below = grid.at(grid.steps() - 1);
            throw RunError(Exit::usage, "the FMU cannot change its step size (canHandleVariableCommunicationStepSize "
                                        "is false), and " + stopText + " is not " + startText + " plus a whole number "
                                        "of steps of " + formatTime(step) + " (" + stepText + "); stop at " +
                                        formatTime(below) + " or " + formatTime(below + step) + ", or change the step");
        }
    }
    const std::size_t stride = options.outputInterval ? stepsPerRow(*options.outputInterval, step) : 1;
    const std::optional<double> tolerance = options.tolerance ? options.tolerance : md.defaultTolerance;

    std::vector<std::unique_ptr<InputTable>> tables;  // the bindings point into these
    std::vector<std::vector<InputBinding>> bindings = bindInputs(options, md, tables);
    const std::vector<StartValues> startValues = bindStartValues(options, md);
    const std::vector<const Variable*> recorded = selectRecorded(md, options.record);

    if (!md.logCategories.empty()) {
        for (const std::string& c : options.logCategories)
            if (std::find(md.logCategories.begin(), md.logCategories.end(), c) == md.logCategories.end())
                throw RunError(Exit::inputMismatch, "--log-categories: the model has no log category \"" + c + "\"");
    }

    const std::size_t rows = rowCount(grid.steps(), stride);
    const bool csvToStdout = options.outputPath == "-";
    for (const std::string* given : {&options.outputPath, &options.plotPath}) {
        struct stat st {};
        if (options.instances > 1 && !given->empty() && stat(given->c_str(), &st) == 0 && !S_ISCHR(st.st_mode) &&
            isSpecialFile(*given))
            throw RunError(Exit::usage, "\"" + *given + "\" is a pipe or socket, which " +
                                            std::to_string(options.instances) +
                                            " instances cannot share; give a file name (each instance gets its own)");
    }
    if (csvToStdout && options.instances > 1)
        throw RunError(Exit::usage, "--output - (standard output) takes one instance; give a file name");
    if (csvToStdout && options.table) throw RunError(Exit::usage, "--output - and --table both want standard output");
    // --quiet with an output file: nothing on stdout unless --table asks.
    const bool showTable =
        !csvToStdout && (options.table || (rows <= kTableRows && !(options.quiet && !options.outputPath.empty())));
    const bool keepRows = showTable || !options.plotPath.empty();

    RunSummary summary;
    summary.totalSteps = grid.steps();
    summary.start = summary.reached = grid.start();
    summary.rows = rows;
    summary.instances = options.instances;
    summary.csvToStdout = csvToStdout;

    // Output files are opened before anything slow starts, so that a typo
    // in a path costs no simulation.
    std::vector<std::unique_ptr<CsvWriter>> writers;
    ProbedFiles probedPlots;
    std::vector<Column> header;
    for (const Variable* v : recorded) header.push_back(Column{v->name, v->type, v->causality, v->unit, true, {}, {}});
    if (!options.plotPath.empty() && !isSpecialFile(options.plotPath)) {
        if (const std::string why = plotFormatProblem(options.plotPath); !why.empty())
            throw RunError(Exit::usage, "--plot \"" + options.plotPath + "\": " + why);
    }
    for (int k = 1; k <= options.instances; ++k) {
        if (!options.outputPath.empty()) {
            const std::string csv = outputPathForInstance(options.outputPath, instanceName(k), options.instances);
            writers.push_back(std::make_unique<CsvWriter>(csv, header, sharedRowBuffer(k - 1)));
            if (!csvToStdout) summary.csvFiles.push_back(csv);
        }
        if (!options.plotPath.empty()) {
            const std::string plot = outputPathForInstance(options.plotPath, instanceName(k), options.instances);
            std::error_code ec;
            const bool existed = fs::exists(plot, ec);
            std::FILE* probe = std::fopen(plot.c_str(), "a");
            if (probe == nullptr)
                throw RunError(Exit::outputFailed, "cannot write plot file \"" + plot + "\": " + std::strerror(errno));
            std::fclose(probe);
            if (!existed) probedPlots.paths.push_back(plot);
        }
    }

    recordPhase("loading the FMU's binary");
    FmuBinary binary(files.root().string(), md.modelIdentifier);

    // A Java VM only for an FMU that needs one: a plain C FMU runs without.
    const std::vector<std::string> jars = jarsIn(files.resources());
    const bool javaAsked = options.jvm || !options.classPath.empty() || !options.jvmOptions.empty();
    std::error_code noSettings;
    const bool selfContained = fs::is_regular_file(files.resources() / bridge::kJvmSettingsFile, noSettings);
    const JavaChoice java = chooseJava(!jars.empty(), javaAsked, binary.exports("getver"), selfContained);
    // No Java VM spells a file name that is not UTF-8: the FMU's folder under
    // such a TMPDIR reaches its session under a second, ASCII name, kept for
    // the whole run. (The runner's own VM reads UTF-8 names: see JavaVm.)
    std::vector<platform::PathAlias> aliases;
    const auto javaPath = [&aliases](const std::string& path) {
        if (platform::isUtf8(path)) return path;
        platform::PathAlias alias(path);
        if (alias.name().empty()) return path;
        aliases.push_back(std::move(alias));
        return aliases.back().name();
    };
    std::unique_ptr<JavaVm> vm;
    if (java.startVm) {
        JavaVmSettings settings;
        settings.classPath = jars;
        for (const std::string& entry : options.classPath) settings.classPath.push_back(entry);
        settings.options = options.jvmOptions;
        settings.vtRoot = files.root().string();
        vm = std::make_unique<JavaVm>(settings);
        if (java.requireSessionClass) vm->requireClass(kSessionClass, JavaVm::joinClassPath(settings.classPath));
    }

    const bool javaFmu = java.startVm || selfContained;
    const std::string resourceUri =
        fileUri(javaFmu ? javaPath(files.resources().string()) : files.resources().string());
    const bool loggingOn = options.logging.value_or(!options.logCategories.empty());

    std::vector<std::unique_ptr<Instance>> instances;
    for (int k = 1; k <= options.instances; ++k) {
        auto& own = bindings[static_cast<std::size_t>(k) - 1];
        const std::vector<const Variable*> plotted =
            options.plotPath.empty() ? std::vector<const Variable*>() : drivenInputs(own);
        instances.push_back(
            std::make_unique<Instance>(binary.fmi(), md, instanceName(k), std::move(own), keepRows, recorded, plotted));
        if (!writers.empty()) instances.back()->setWriter(std::move(writers[static_cast<std::size_t>(k) - 1]));
        instances.back()->setTime(grid.start());
        instances.back()->setReached(grid.start());
    }
    instances.front()->countRows();
    for (auto& inst : instances) {
        inst->instantiate(md.guid, resourceUri, loggingOn);
        if (!options.logCategories.empty()) inst->setDebugLogging(loggingOn, options.logCategories);
    }
    for (std::size_t k = 0; k < instances.size(); ++k) {
        auto& inst = instances[k];
        inst->setStartValues(startValues[k]);
        inst->setInputs(grid.start(), options.interpolation, true);
        inst->setupExperiment(tolerance, grid.start(), grid.stop());
        inst->enterInitializationMode();
        inst->exitInitializationMode();
        inst->readOutputs(grid.start());
    }

    auto wallSeconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    Progress progress(grid.steps(), !options.quiet);
    bool ended = false;
    for (std::size_t k = 0; k < grid.steps() && !ended; ++k) {
        if (const int reason = callRecord().stop.load(); reason != static_cast<int>(StopReason::none)) {
            progress.clear();
            summary.interrupted = true;
            summary.rows = instances.front()->rowsTaken();
            summary.wallSeconds = wallSeconds();
            if (!options.quiet) console::line(summaryLine(summary));
            if (reason == static_cast<int>(StopReason::timeout))
                throw RunError(Exit::timedOut, "--timeout " + formatTime(options.timeout.value_or(0)) +
                                                   " s expired at t = " + formatTime(grid.at(k)));
            throw RunError(Exit::interrupted, "interrupted at t = " + formatTime(grid.at(k)));
        }
        const double t = grid.at(k);
        const double h = grid.at(k + 1) - t;
        const bool row = isRowPoint(k + 1, stride, grid.steps());
        std::vector<Instance*> unsampled;
        for (auto& inst : instances) {
            inst->setInputs(t, options.interpolation, false);
            if (const auto reached = inst->doStep(t, h)) {
                // Its last row is where it ended, with what it then gives,
                // unless that row is already written: an FMU that refused the
                // whole step ended where the step began.
                ended = true;
                const bool rowAtStart = k == 0 || isRowPoint(k, stride, grid.steps());
                if (*reached > t || !rowAtStart) inst->readOutputs(*reached);
                inst->setReached(*reached);
                continue;
            }
            inst->setReached(grid.at(k + 1));
            if (row) inst->readOutputs(grid.at(k + 1));
            else unsampled.push_back(inst.get());
        }
        // A run that ends here keeps its last state, on the grid or not.
        if (ended)
            for (Instance* inst : unsampled) inst->readOutputs(grid.at(k + 1));
        summary.steps = k + (ended ? 0 : 1);
        summary.reached = instances.front()->reached();
        if (ended) {
            summary.endedByFmu = true;
            for (auto& inst : instances) summary.reachedPerInstance.push_back(inst->reached());
        }
        progress.update(k + 1, grid.at(k + 1));
    }
    progress.clear();

    for (auto& inst : instances) {
        inst->terminate();
        inst->reportHiddenWarnings();
    }
    for (auto& inst : instances)
        if (inst->writer() != nullptr) inst->writer()->close();
    // Freed before anything is shown, so the FMU's last messages come first.
    summary.rows = instances.front()->rowsTaken();
    std::vector<std::pair<std::string, Results>> finished;
    for (auto& inst : instances) finished.emplace_back(inst->name(), std::move(inst->results()));
    instances.clear();

    for (auto& [name, r] : finished) {
        const std::string title = md.modelName + (options.instances > 1 ? " (" + name + ")" : "");
        if (showTable) printTable(stdout, options.instances > 1 ? name + ":" : "", r);
        if (!options.plotPath.empty()) {
            const std::string plot = outputPathForInstance(options.plotPath, name, options.instances);
            writePlot(plot, title, r);
            summary.plotFiles.push_back(plot);
        }
    }
    probedPlots.paths.clear();
    if (!showTable && !csvToStdout && options.outputPath.empty() && options.plotPath.empty()) {
        for (auto& [name, r] : finished)
            printTable(stdout, options.instances > 1 ? name + " (last row):" : "last row:", r);
        std::fprintf(stdout, "(%zu rows; --table prints them all, --output FILE writes them as CSV)\n", rows);
    }
    if (!options.quiet) {
        std::fflush(stdout);
        summary.wallSeconds = wallSeconds();
        console::line(summaryLine(summary));
    }
}

}  // namespace vt::runner
