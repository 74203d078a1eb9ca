// One FMU instance of a run: its FMI calls in the order a co-simulation
// host makes them, the values it is given and the rows it yields.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/fmu_binary.h"
#include "runner/inputs.h"
#include "runner/model_description.h"
#include "runner/results.h"

namespace vt::runner {

// A value ready for an fmi2Set* call.
struct Value {
    double number = 0;
    std::string text;
};

// The text as a value of the variable's type; throws RunError naming `what`.
Value parseValue(const Variable& v, const std::string& text, const std::string& what);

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

class Instance {
public:
    // recorded: the CSV's columns; plotted: further variables sampled for
    // the plot only.
    Instance(const FmiFunctions& fmi, const ModelDescription& md, std::string name, std::vector<InputBinding> bindings,
             bool keepRows, const std::vector<const Variable*>& recorded, const std::vector<const Variable*>& plotted);

    ~Instance();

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

    void instantiate(const std::string& guid, const std::string& resourceUri, bool loggingOn);

    void setDebugLogging(bool on, const std::vector<std::string>& categories);

    // Parameters and output start values the command line gave, before
    // anything else, so that the model starts from them.
    void setStartValues(const std::vector<std::pair<const Variable*, Value>>& given);

    // Before initialisation every input gets a value: its binding's, or its
    // start value. During the run only the time-varying ones change.
    void setInputs(double time, Interpolation mode, bool initial);

    void setupExperiment(std::optional<double> tolerance, double start, double stop);

    void enterInitializationMode();

    void exitInitializationMode();

    // Empty: the step was taken. Else the FMU ended the simulation itself
    // (fmi2Discard with fmi2Terminated), and this is the last time it
    // reached: fmi2LastSuccessfulTime, or the step's start when it cannot say.
    std::optional<double> doStep(double time, double step);

    // fmi2Warning answers without a message of the FMU's are shown too, the
    // first few of each call, then counted.
    void warn(const char* call);

    // Warnings that were counted but not shown, for the end of the run.
    void reportHiddenWarnings() const;

    void terminate();

    // One row: every sampled variable at this time. An input the run drives
    // is recorded as applied (its source's value at this time); anything
    // else as the FMU answers.
    void readOutputs(double time);

    static void logger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                       fmi2String category, fmi2String message, ...);

private:
    // Starts an FMI call: names it in the record the supervisor reads when
    // the process dies in it, and forgets the error messages of earlier calls.
    void begin(const char* call);

    void check(fmi2Status status, const char* call, const std::string& variables = std::string());

    void setValues(const std::vector<const Variable*>& vars, const std::vector<Value>& values);

    void planReads();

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
    // How a row is read: per type family (Real, Integer, Boolean, String),
    // the value references asked for and where the answers land.
    struct ReadPlan {
        struct Family {
            std::vector<fmi2ValueReference> refs;
            std::string names;           // for the message of a refused call
            std::vector<double> values;  // the last answers, as numbers
        };
        std::array<Family, 4> families;
        std::vector<const InputBinding*> driven;  // per sampled variable: the binding that drives it
        std::vector<std::size_t> slot;            // per sampled variable: its place in its family
        std::vector<std::string> texts;           // the last String answers
        bool made = false;
    };
    ReadPlan reads_;
    std::vector<fmi2Integer> intScratch_;
    std::vector<fmi2Boolean> boolScratch_;
};

}  // namespace vt::runner
