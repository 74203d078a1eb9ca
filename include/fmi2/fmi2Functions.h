/* Prototypes of the FMI 2.0 entry points as exported by an FMU binary whose
 * functions carry no name prefix, plus libvtfmu's own `getver`. */
#ifndef VTFMU_FMI2_FUNCTIONS_H
#define VTFMU_FMI2_FUNCTIONS_H

#include "fmi2FunctionTypes.h"
#include "fmi2TypesPlatform.h"

/* The text fmi2GetVersion returns for this FMI version. */
#define fmi2Version "2.0"

#if defined(_WIN32)
#if defined(VTFMU_BUILDING_LIBRARY)
/* Exported while the library itself is built, so that the DLL publishes these names. */
#define FMI2_Export __declspec(dllexport)
#else
/* Imported by any other code that includes this header on Windows, which resolves the names from
   the DLL. */
#define FMI2_Export __declspec(dllimport)
#endif
#else
/* Default visibility keeps these symbols exported even when the rest of the library is compiled
   with hidden visibility. */
#define FMI2_Export __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Common functions */
FMI2_Export fmi2GetTypesPlatformTYPE fmi2GetTypesPlatform;
/* Each entry point is declared through its function type. A definition whose signature differs
   from the *TYPE it must match then fails to compile. */
FMI2_Export fmi2GetVersionTYPE fmi2GetVersion;
FMI2_Export fmi2SetDebugLoggingTYPE fmi2SetDebugLogging;
FMI2_Export fmi2InstantiateTYPE fmi2Instantiate;
FMI2_Export fmi2FreeInstanceTYPE fmi2FreeInstance;
FMI2_Export fmi2SetupExperimentTYPE fmi2SetupExperiment;
FMI2_Export fmi2EnterInitializationModeTYPE fmi2EnterInitializationMode;
FMI2_Export fmi2ExitInitializationModeTYPE fmi2ExitInitializationMode;
FMI2_Export fmi2TerminateTYPE fmi2Terminate;
FMI2_Export fmi2ResetTYPE fmi2Reset;
FMI2_Export fmi2GetRealTYPE fmi2GetReal;
FMI2_Export fmi2GetIntegerTYPE fmi2GetInteger;
FMI2_Export fmi2GetBooleanTYPE fmi2GetBoolean;
FMI2_Export fmi2GetStringTYPE fmi2GetString;
FMI2_Export fmi2SetRealTYPE fmi2SetReal;
FMI2_Export fmi2SetIntegerTYPE fmi2SetInteger;
FMI2_Export fmi2SetBooleanTYPE fmi2SetBoolean;
FMI2_Export fmi2SetStringTYPE fmi2SetString;
FMI2_Export fmi2GetFMUstateTYPE fmi2GetFMUstate;
FMI2_Export fmi2SetFMUstateTYPE fmi2SetFMUstate;
FMI2_Export fmi2FreeFMUstateTYPE fmi2FreeFMUstate;
FMI2_Export fmi2SerializedFMUstateSizeTYPE fmi2SerializedFMUstateSize;
FMI2_Export fmi2SerializeFMUstateTYPE fmi2SerializeFMUstate;
FMI2_Export fmi2DeSerializeFMUstateTYPE fmi2DeSerializeFMUstate;
FMI2_Export fmi2GetDirectionalDerivativeTYPE fmi2GetDirectionalDerivative;

/* Model exchange */
FMI2_Export fmi2EnterEventModeTYPE fmi2EnterEventMode;
/* Model exchange entry points; a co-simulation host resolves and calls none of them. */
FMI2_Export fmi2NewDiscreteStatesTYPE fmi2NewDiscreteStates;
FMI2_Export fmi2EnterContinuousTimeModeTYPE fmi2EnterContinuousTimeMode;
FMI2_Export fmi2CompletedIntegratorStepTYPE fmi2CompletedIntegratorStep;
FMI2_Export fmi2SetTimeTYPE fmi2SetTime;
FMI2_Export fmi2SetContinuousStatesTYPE fmi2SetContinuousStates;
FMI2_Export fmi2GetDerivativesTYPE fmi2GetDerivatives;
FMI2_Export fmi2GetEventIndicatorsTYPE fmi2GetEventIndicators;
FMI2_Export fmi2GetContinuousStatesTYPE fmi2GetContinuousStates;
FMI2_Export fmi2GetNominalsOfContinuousStatesTYPE fmi2GetNominalsOfContinuousStates;

/* Co-simulation */
FMI2_Export fmi2SetRealInputDerivativesTYPE fmi2SetRealInputDerivatives;
/* Co-simulation entry points; fmi2DoStep is the one that advances time. */
FMI2_Export fmi2GetRealOutputDerivativesTYPE fmi2GetRealOutputDerivatives;
FMI2_Export fmi2DoStepTYPE fmi2DoStep;
FMI2_Export fmi2CancelStepTYPE fmi2CancelStep;
FMI2_Export fmi2GetStatusTYPE fmi2GetStatus;
FMI2_Export fmi2GetRealStatusTYPE fmi2GetRealStatus;
FMI2_Export fmi2GetIntegerStatusTYPE fmi2GetIntegerStatus;
FMI2_Export fmi2GetBooleanStatusTYPE fmi2GetBooleanStatus;
FMI2_Export fmi2GetStringStatusTYPE fmi2GetStringStatus;

/* The library's four-part version number (major, minor, patch, build) at a
 * fixed process-wide address. */
typedef const int* getverTYPE(void);
/* The caller reads four ints from the returned pointer and neither frees nor writes them. */
FMI2_Export getverTYPE getver;

#ifdef __cplusplus
}
#endif

#endif
