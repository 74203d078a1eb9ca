/* The FMI 2.0 functions the plain C test FMUs do not support: FMU state,
 * derivatives, asynchronous steps. Included once by each FMU's source. */
#ifndef VTFMU_TEST_FMU_UNSUPPORTED_H
#define VTFMU_TEST_FMU_UNSUPPORTED_H

#include <stddef.h>

#include "fmi2/fmi2Functions.h"

/* An FMU that includes this header must not define any of these functions itself, since each one
   here is a full definition and would then be defined twice. Reset answers fmi2Error for any
   component, null or not. */
fmi2Status fmi2Reset(fmi2Component c) {
    (void)c;
    return fmi2Error;
}
fmi2Status fmi2CancelStep(fmi2Component c) {
    (void)c;
    return fmi2Error;
}
/* Status queries answer fmi2Discard, meaning no value of that kind is available, and leave *value
   unwritten. */
fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
/* The FMU state functions answer fmi2Error without touching the caller's pointers or buffers, so
   *s keeps whatever the caller put there. */
fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* s) {
    (void)c;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate s) {
    (void)c;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* s) {
    (void)c;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate s, size_t* n) {
    (void)c;
    (void)s;
    (void)n;
    return fmi2Error;
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate s, fmi2Byte b[], size_t n) {
    (void)c;
    (void)s;
    (void)b;
    (void)n;
    return fmi2Error;
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte b[], size_t n, fmi2FMUstate* s) {
    (void)c;
    (void)b;
    (void)n;
    (void)s;
    return fmi2Error;
}
/* Directional derivatives and input or output derivatives are refused the same way, whatever the
   counts, even zero. */
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference u[], size_t nu,
                                        const fmi2ValueReference z[], size_t nz, const fmi2Real dv[], fmi2Real dz[]) {
    (void)c;
    (void)u;
    (void)nu;
    (void)z;
    (void)nz;
    (void)dv;
    (void)dz;
    return fmi2Error;
}
fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
    (void)c;
    (void)vr;
    (void)nvr;
    (void)order;
    (void)value;
    return fmi2Error;
}
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
    (void)c;
    (void)vr;
    (void)nvr;
    (void)order;
    (void)value;
    return fmi2Error;
}
/* Logging settings are ignored and nothing is stored; the only check is that the component is not
   null. */
fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean on, size_t n, const fmi2String categories[]) {
    (void)on;
    (void)n;
    (void)categories;
    return c != NULL ? fmi2OK : fmi2Error;
}
/* These strings come from the macros of the FMI 2.0 headers, so they match the headers the FMU was
   built with. */
const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }
/* There is nothing to prepare or finish in these models: the status only tells whether c is null. */
fmi2Status fmi2EnterInitializationMode(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }
fmi2Status fmi2Terminate(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

#endif
