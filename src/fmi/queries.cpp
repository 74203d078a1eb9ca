// The exports that need no instance, and fmi2SetDebugLogging.
#include "diag/log.h"
#include "diag/trace.h"
#include "fmi/boundary.h"
#include "fmi/export_opening.h"
#include "fmi/instance.h"
#include "vtfmu/facts.h"

using namespace vt;
using namespace vt::fmi;

namespace {
// The version at one address for the whole process: a host may keep the pointer.
const int kVersion[4] = {vtfmu::kVersion[0], vtfmu::kVersion[1], vtfmu::kVersion[2],
                         vtfmu::kVersion[3]};
}  // namespace

extern "C" {

const char* fmi2GetTypesPlatform(void) {
    diag::traceWide(u"fmi2GetTypesPlatform");
    return fmi2TypesPlatform;
}

const char* fmi2GetVersion(void) {
    diag::traceWide(u"fmi2GetVersion");
    return fmi2Version;
}

const int* getver(void) { return kVersion; }

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                               const fmi2String categories[]) {
    return openExport(ExportId::SetDebugLogging, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        return diag::applyDebugLogging(instance->logTarget(), &instance->loggingOn,
                                       instance->logCategories, loggingOn, nCategories,
                                       categories);
    });
}

}  // extern "C"
