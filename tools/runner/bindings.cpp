/*
 * Turns the command line's per-instance options into what each instance is given: constants from
 * --input and columns of input files become InputBindings, and --start-value texts become typed
 * start values. Every source goes through RankedChoices, which keeps, per instance and variable,
 * the source of lowest rank, so inputs and start values share one rule for precedence and
 * duplicates. Each name is checked against the model description before it is offered, and the
 * results come back per instance in model order.
 */
#include "runner/bindings.h"

#include <algorithm>
#include <functional>
#include <map>

#include "runner/errors.h"
#include "runner/start_values.h"

namespace vt::runner {

namespace {

// The one rule for everything given per instance: a source of a lower tier
// wins (constants before files); within a tier a source for one instance
// wins over one for all; two sources of the same standing for the same
// variable of an instance are an error.
template <typename T>
class RankedChoices {
public:
    // One map per instance; instance k lives at index k-1, so `instances` must be the count the
    // callers' 1-based instance numbers refer to.
    explicit RankedChoices(int instances) : chosen_(static_cast<std::size_t>(instances)) {}

    // instance: 1-based, or 0 for all. twice(k): the message when instance k
    // already has a source of this standing for the variable.
    void offer(int instance, int tier, const Variable* v, const T& value,
               const std::function<std::string(int)>& twice) {
        // Lower rank wins: tier 0 for one instance gives 0, for all gives 1; tier 1 gives 2 and 3.
        // So a constant for all instances (1) beats a file column for inst2 (2).
        const int rank = 2 * tier + (instance != 0 ? 0 : 1);
        for (int k = 1; k <= static_cast<int>(chosen_.size()); ++k) {
            // Instance 0 reaches every slot; any other number reaches only its own.
            if (instance != 0 && instance != k) continue;
            auto& slot = chosen_[static_cast<std::size_t>(k) - 1];
            const auto it = slot.find(v);
            // A lower rank replaces, an equal rank throws for the first instance where they meet,
            // a higher rank is dropped. Example: "x=1" then "inst2:x=2" gives inst2 the 2 (rank 0
            // < 1) and the others the 1, in either order of offering.
            if (it == slot.end() || rank < it->second.first) slot[v] = {rank, value};
            else if (rank == it->second.first) throw RunError(Exit::inputMismatch, twice(k));
        }
    }

    // Per instance, in model order, so that calls and messages follow the description.
    std::vector<std::vector<std::pair<const Variable*, T>>> byInstance() const {
        std::vector<std::vector<std::pair<const Variable*, T>>> out(chosen_.size());
        for (std::size_t k = 0; k < chosen_.size(); ++k) {
            for (const auto& [v, ranked] : chosen_[k]) out[k].emplace_back(v, ranked.second);
            // The map is ordered by pointer address, not by the model, so each list is sorted by
            // the variable's index.
            std::sort(out[k].begin(), out[k].end(),
                      [](const auto& x, const auto& y) { return x.first->index < y.first->index; });
        }
        return out;
    }

private:
    std::vector<std::map<const Variable*, std::pair<int, T>>> chosen_;
};

// Only variables of input causality pass; a parameter's message also points to --start-value.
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

}  // namespace

std::string instanceName(int k) { return "inst" + std::to_string(k); }

std::vector<std::vector<InputBinding>> bindInputs(const GivenValues& given, const ModelDescription& md,
                                                  std::vector<std::unique_ptr<InputTable>>& tables) {
    const int n = given.instances;
    RankedChoices<InputBinding> chosen(n);
    // Tiers for RankedChoices: constants beat input files whatever instances they name.
    constexpr int constants = 0, files = 1;
    for (const std::string& text : given.inputs) {
        const InputAssignment a = parseInputAssignment(text, n);
        const Variable& v = requireInput(md, a.name, "--input " + text);
        InputBinding b;
        b.variable = &v;
        b.constant = parseValue(v, a.value, "--input " + text);
        chosen.offer(a.instance, constants, &v, b, [&](int k) {
            return "input \"" + v.name + "\" of " + instanceName(k) + " is given twice (--input " + text + ")";
        });
    }
    for (const std::string& text : given.inputFiles) {
        const InputFileOption file = parseInputFileOption(text, n);
        // Each table is held by unique_ptr so that `b.table` stays valid when later files make
        // `tables` grow.
        tables.push_back(std::make_unique<InputTable>(InputTable::load(file.path)));
        const InputTable& table = *tables.back();
        for (std::size_t c = 0; c < table.names().size(); ++c) {
            const Variable& v = requireInput(md, table.names()[c], "input file \"" + file.path + "\"");
            InputBinding b;
            b.variable = &v;
            b.table = &table;
            // The column is read as the variable's type, per column.
            b.column = table.typed(c, v);
            chosen.offer(file.instance, files, &v, b, [&](int k) {
                return "input \"" + v.name + "\" of " + instanceName(k) + " is given twice (input file " + file.path +
                       ")";
            });
        }
    }
    std::vector<std::vector<InputBinding>> bindings;
    // The variable key is dropped; each binding already carries its variable.
    for (auto& list : chosen.byInstance()) {
        bindings.emplace_back();
        for (auto& [v, b] : list) bindings.back().push_back(std::move(b));
    }
    return bindings;
}

// All start values share tier 0, so only "one instance beats all" and the duplicate error apply.
std::vector<StartValues> bindStartValues(const GivenValues& given, const ModelDescription& md) {
    const int n = given.instances;
    RankedChoices<Value> chosen(n);
    for (const std::string& text : given.startValues) {
        const InputAssignment a = parseInputAssignment(text, n);
        const std::string where = "--start-value " + text;
        const Variable* v = md.find(a.name);
        if (v == nullptr) throw RunError(Exit::inputMismatch, where + ": the model has no variable \"" + a.name + "\"");
        // whyStartNotSettable gives a reason only when the variable's start may not be set; the
        // reason ends the message.
        if (const auto why = whyStartNotSettable(*v))
            throw RunError(Exit::inputMismatch, where + ": \"" + a.name + "\" is " + *why);
        chosen.offer(a.instance, 0, v, parseValue(*v, a.value, where), [&](int k) {
            return "start value of \"" + v->name + "\" for " + instanceName(k) + " is given twice (" + where + ")";
        });
    }
    return chosen.byInstance();
}

// Same order as the bindings, which is model order for a list from bindInputs.
std::vector<const Variable*> drivenInputs(const std::vector<InputBinding>& bindings) {
    std::vector<const Variable*> out;
    for (const InputBinding& b : bindings) out.push_back(b.variable);
    return out;
}

}  // namespace vt::runner
