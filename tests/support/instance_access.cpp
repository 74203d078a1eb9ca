/*
 * Reads and writes fields of the library's instance record by casting an fmi2Component back to
 * FmuInstance. This lets tests inspect or force state without going through the exports. It also
 * builds records directly. StandaloneInstance owns a value-initialised record whose name, GUID and
 * reals live in its own vectors. hostAllocatedInstance takes every block from the counting
 * allocator, so fmi2FreeInstance can hand them back and the test can check the counts.
 */
#include "support/instance_access.h"

#include <cstring>
#include <iterator>

#include "fmi/instance.h"

namespace vt::test {

namespace {

vt::fmi::FmuInstance& record(fmi2Component c) { return *static_cast<vt::fmi::FmuInstance*>(c); }

// Copies the text and adds a trailing NUL, so the record's char pointers into the vector read as C
// strings.
std::vector<char> terminated(const std::string& text) {
    std::vector<char> result(text.begin(), text.end());
    result.push_back('\0');
    return result;
}

}  // namespace

std::uint32_t stateOf(fmi2Component c) { return record(c).state; }
void setState(fmi2Component c, std::uint32_t state) { record(c).state = state; }
fmi2Real timeOf(fmi2Component c) { return record(c).time; }

std::vector<fmi2Real> realsOf(fmi2Component c) {
    const vt::fmi::FmuInstance& r = record(c);
    // A null array or a count of zero or less gives an empty vector instead of a range built from
    // a null pointer or a negative length.
    if (r.realValues == nullptr || r.realCount <= 0) return {};
    return {r.realValues, r.realValues + r.realCount};
}

std::int32_t realCountOf(fmi2Component c) { return record(c).realCount; }
fmi2Boolean valuesDirtyOf(fmi2Component c) { return record(c).valuesDirty; }
fmi2Boolean newEventIterationOf(fmi2Component c) { return record(c).newEventIteration; }
fmi2Boolean loggingOnOf(fmi2Component c) { return record(c).loggingOn; }

std::vector<fmi2Boolean> logCategoriesOf(fmi2Component c) {
    const vt::fmi::FmuInstance& r = record(c);
    return {std::begin(r.logCategories), std::end(r.logCategories)};
}

void allowOutputsWarningAgain(fmi2Component c) { record(c).outputsWarned = fmi2False; }
std::size_t instanceRecordSize() { return sizeof(vt::fmi::FmuInstance); }

StandaloneInstance::StandaloneInstance(const StandaloneOptions& options)
    : record_(new vt::fmi::FmuInstance{}),
      name_(terminated(options.name)),
      guid_(terminated("{standalone}")),
      reals_(static_cast<std::size_t>(options.realCount > 0 ? options.realCount : 0), 0.0) {
    // Value-initialised first, so that every member not set here is zero.
    vt::fmi::FmuInstance& r = record(record_);
    // With realCount 0 or less the vector is empty and realValues stays null; otherwise realValues
    // points into reals_, which lives as long as this object does.
    r.realValues = reals_.empty() ? nullptr : reals_.data();
    r.instanceName = name_.data();
    r.fmuType = options.fmuType;
    r.guid = guid_.data();
    r.ownCallbacks = options.callbacks;
    // callbacks points at the record's own copy, so it stays valid no matter how long the options
    // object lives.
    r.callbacks = &r.ownCallbacks;
    r.componentEnvironment = options.callbacks.componentEnvironment;
    r.loggingOn = options.loggingOn ? fmi2True : fmi2False;
    for (fmi2Boolean& flag : r.logCategories) flag = r.loggingOn;
    r.state = options.state;
    r.valuesDirty = options.valuesDirty ? fmi2True : fmi2False;
    // realCount is copied as given, so a negative option reaches the record while realValues stays
    // null.
    r.realCount = options.realCount;
}

// record_ is held as an fmi2Component, so it is cast back to FmuInstance to delete the object it
// was created as.
StandaloneInstance::~StandaloneInstance() { delete static_cast<vt::fmi::FmuInstance*>(record_); }

namespace {

char* hostCopy(const char* text) {
    // Requests strlen+1 one-byte objects, so the copy below includes the terminator.
    auto* block = static_cast<char*>(countingAllocate(std::strlen(text) + 1, 1));
    std::memcpy(block, text, std::strlen(text) + 1);
    return block;
}

}  // namespace

fmi2Component hostAllocatedInstance(const char* name, std::uint32_t state, bool loggingOn) {
    // The counting allocator uses calloc, so every record field not set below starts at zero.
    auto* made = static_cast<vt::fmi::FmuInstance*>(countingAllocate(1, sizeof(vt::fmi::FmuInstance)));
    vt::fmi::FmuInstance& r = *made;
    r.realCount = 5;
    r.realValues = static_cast<fmi2Real*>(countingAllocate(5, sizeof(fmi2Real)));
    // Zero-object requests still return a distinct one-byte block unless failZeroObjectRequests is
    // on, so each empty array is a real pointer that the allocator tracks.
    r.integerValues = static_cast<fmi2Integer*>(countingAllocate(0, sizeof(fmi2Integer)));
    r.booleanValues = static_cast<fmi2Boolean*>(countingAllocate(0, sizeof(fmi2Boolean)));
    r.stringValues = static_cast<fmi2String*>(countingAllocate(0, sizeof(fmi2String)));
    r.eventIndicatorFlags = static_cast<fmi2Boolean*>(countingAllocate(1, sizeof(fmi2Boolean)));
    r.instanceName = hostCopy(name);
    r.guid = hostCopy("{host-allocated}");
    r.resourceLocation = hostCopy("file:///host-allocated");
    r.fmuType = fmi2CoSimulation;
    r.ownCallbacks = hostCallbacks();
    r.callbacks = &r.ownCallbacks;
    r.componentEnvironment = r.ownCallbacks.componentEnvironment;
    r.loggingOn = loggingOn ? fmi2True : fmi2False;
    for (fmi2Boolean& flag : r.logCategories) flag = r.loggingOn;
    r.state = state;
    return made;
}

}  // namespace vt::test
