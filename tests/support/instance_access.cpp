#include "support/instance_access.h"

namespace vt::test {

namespace {

std::vector<char> terminated(const std::string& text) {
    std::vector<char> result(text.begin(), text.end());
    result.push_back('\0');
    return result;
}

}  // namespace

StandaloneInstance::StandaloneInstance(const StandaloneOptions& options)
    : record_(new vt::fmi::FmuInstance{}),
      name_(terminated(options.name)),
      guid_(terminated("{standalone}")),
      reals_(static_cast<std::size_t>(options.realCount > 0 ? options.realCount : 0), 0.0) {
    // Value-initialised first, so fields added to the record later start as zero.
    vt::fmi::FmuInstance& r = *record_;
    r.realValues = reals_.empty() ? nullptr : reals_.data();
    r.instanceName = name_.data();
    r.fmuType = options.fmuType;
    r.guid = guid_.data();
    r.ownCallbacks = options.callbacks;
    r.callbacks = &r.ownCallbacks;
    r.componentEnvironment = options.callbacks.componentEnvironment;
    r.loggingOn = options.loggingOn ? fmi2True : fmi2False;
    for (fmi2Boolean& flag : r.logCategories) flag = r.loggingOn;
    r.state = options.state;
    r.realCount = options.realCount;
}

StandaloneInstance::~StandaloneInstance() { delete record_; }

}  // namespace vt::test
