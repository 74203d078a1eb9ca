// A minimal Windows FMU host for libvtfmu.dll: loads it the way simulation
// tools do (LoadLibraryW, then GetProcAddress by plain name) and checks what
// the library answers without a Java VM in the process.
//
//   vtfmu-win-host <libvtfmu.dll> [<jvm.dll to load first>]
//
// Prints one line per failed check and "win-host: all checks passed" at the
// end; exits 0 only then.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fmi2/fmi2Functions.h"

namespace {

// Counts failed checks across main; the export pass and the final exit code both test it against
// zero.
int failures = 0;

// Records a failure without stopping, so one run reports every check that fails.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        ++failures;
    }
}

std::wstring widen(const char* text) {
    // With length -1 the count includes the terminating null, and a failed conversion gives 0,
    // which leaves the result empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, &out[0], n);
    if (!out.empty()) out.pop_back();  // the terminator
    return out;
}

// One logger call, copied into owned strings so they stay valid after the callback returns.
struct Message {
    fmi2Status status;
    std::string instance;
    std::string category;
    std::string text;
};
std::vector<Message> messages;

// Serves as the FMU's logger callback: formats into a fixed buffer, echoes the line, and appends
// it to messages for later checks. A null instance or category is stored as an empty string.
void logger(fmi2ComponentEnvironment, fmi2String instance, fmi2Status status, fmi2String category,
            fmi2String format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates past 1023 characters, so a longer message would compare as its prefix.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("logger: [%s] status %d, %s: %s\n", instance ? instance : "(null)",
                static_cast<int>(status), category ? category : "(null)", text);
    messages.push_back({status, instance ? instance : "", category ? category : "", text});
}

// Adapts calloc to the allocateMemory callback, so the library gets zeroed memory.
void* allocate(size_t count, size_t size) { return std::calloc(count, size); }

// The FMI 2.0 functions plus getver; each must be found by its plain name through GetProcAddress.
const char* const kExports[] = {
    "fmi2GetTypesPlatform", "fmi2GetVersion", "fmi2SetDebugLogging", "fmi2Instantiate",
    "fmi2FreeInstance", "fmi2SetupExperiment", "fmi2EnterInitializationMode",
    "fmi2ExitInitializationMode", "fmi2Terminate", "fmi2Reset", "fmi2GetReal", "fmi2GetInteger",
    "fmi2GetBoolean", "fmi2GetString", "fmi2SetReal", "fmi2SetInteger", "fmi2SetBoolean",
    "fmi2SetString", "fmi2GetFMUstate", "fmi2SetFMUstate", "fmi2FreeFMUstate",
    "fmi2SerializedFMUstateSize", "fmi2SerializeFMUstate", "fmi2DeSerializeFMUstate",
    "fmi2GetDirectionalDerivative", "fmi2EnterEventMode", "fmi2NewDiscreteStates",
    "fmi2EnterContinuousTimeMode", "fmi2CompletedIntegratorStep", "fmi2SetTime",
    "fmi2SetContinuousStates", "fmi2GetDerivatives", "fmi2GetEventIndicators",
    "fmi2GetContinuousStates", "fmi2GetNominalsOfContinuousStates",
    "fmi2SetRealInputDerivatives", "fmi2GetRealOutputDerivatives", "fmi2DoStep",
    "fmi2CancelStep", "fmi2GetStatus", "fmi2GetRealStatus", "fmi2GetIntegerStatus",
    "fmi2GetBooleanStatus", "fmi2GetStringStatus", "getver"};

// Looks up an export and casts it to the function type by way of void*. A missing export gives
// null, which is why main checks every export first.
template <typename Fn>
Fn* entry(HMODULE library, const char* name) {
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::printf("usage: vtfmu-win-host <libvtfmu.dll> [<jvm.dll to load first>]\n");
        return 2;
    }
    // The optional DLL is loaded before the library and never freed, so it stays in the process
    // for the whole run.
    if (argc == 3) {
        if (LoadLibraryW(widen(argv[2]).c_str()) == nullptr) {
            std::printf("FAIL: cannot load %s (error %lu)\n", argv[2], GetLastError());
            return 1;
        }
    }
    HMODULE library = LoadLibraryW(widen(argv[1]).c_str());
    if (library == nullptr) {
        std::printf("FAIL: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }

    for (const char* name : kExports) {
        check(GetProcAddress(library, name) != nullptr, std::string("no export ") + name);
    }
    // Stops here because the calls below go through entry and would call a null pointer for a
    // missing export.
    if (failures != 0) return 1;

    check(std::strcmp(entry<fmi2GetVersionTYPE>(library, "fmi2GetVersion")(), "2.0") == 0,
          "fmi2GetVersion is not \"2.0\"");
    check(std::strcmp(entry<fmi2GetTypesPlatformTYPE>(library, "fmi2GetTypesPlatform")(),
                      "default") == 0,
          "fmi2GetTypesPlatform is not \"default\"");

    // Two calls must return the same non-null pointer; its four ints are then compared with memcmp
    // as one block.
    const int* version = entry<getverTYPE>(library, "getver")();
    check(version != nullptr && version == entry<getverTYPE>(library, "getver")(),
          "getver does not give one fixed record");
    if (version != nullptr) {
        const int expected[4] = {6, 1, 0, 96};
        check(std::memcmp(version, expected, sizeof expected) == 0,
              "getver record is not 6.1.0.96");
    }

    // Both calls pass a null instance and must answer fmi2Error.
    check(entry<fmi2SetDebugLoggingTYPE>(library, "fmi2SetDebugLogging")(nullptr, fmi2True, 0,
                                                                         nullptr) == fmi2Error,
          "fmi2SetDebugLogging accepts a null instance");
    check(entry<fmi2DoStepTYPE>(library, "fmi2DoStep")(nullptr, 0.0, 0.1, fmi2True) == fmi2Error,
          "fmi2DoStep accepts a null instance");

    // Fields are logger, allocateMemory, freeMemory, stepFinished and componentEnvironment; the
    // last two stay null.
    const fmi2CallbackFunctions callbacks = {logger, allocate, std::free, nullptr, nullptr};
    const auto instantiate = entry<fmi2InstantiateTYPE>(library, "fmi2Instantiate");

    // Arguments reach the host's variadic logger intact.
    check(instantiate("win-smoke", fmi2CoSimulation, "{0}", "", &callbacks, fmi2False,
                      fmi2False) == nullptr,
          "fmi2Instantiate accepted a wrong GUID");
    // Exactly one message must arrive, and its text must match after vsnprintf has formatted the
    // library's arguments.
    check(messages.size() == 1 && messages[0].status == fmi2Error &&
              messages[0].category == "error" &&
              messages[0].text ==
                  "fmi2Instantiate: Wrong GUID {0}. Expected "
                  "{BA0A9140-44D0-41C3-AAA7-C152C647039F}.",
          "no wrong-GUID message");
    // Cleared so that only the next instantiate's messages are checked.
    messages.clear();

    // The matching GUID and a resource URI pass the argument checks, so a null result here must
    // come from the absent Java VM.
    fmi2Component instance =
        instantiate("win-smoke", fmi2CoSimulation, "{BA0A9140-44D0-41C3-AAA7-C152C647039F}",
                    "file:///C:/fmu/resources", &callbacks, fmi2False, fmi2False);
    check(instance == nullptr, "fmi2Instantiate gave an instance without a Java VM");
    bool processError = false;
    // Every message must be an error tagged with this instance's name, and at least one must be
    // the process error.
    for (const Message& m : messages) {
        check(m.status == fmi2Error && m.category == "error" && m.instance == "win-smoke",
              "unexpected logger message: " + m.text);
        processError = processError || m.text == "fmi2Instantiate: Process error";
    }
    check(processError, "no \"fmi2Instantiate: Process error\" message");
    entry<fmi2FreeInstanceTYPE>(library, "fmi2FreeInstance")(instance);

    // A failed FreeLibrary is counted like any other check instead of ending the run.
    if (!FreeLibrary(library)) check(false, "FreeLibrary failed");
    if (failures != 0) return 1;
    std::printf("win-host: all checks passed\n");
    return 0;
}
