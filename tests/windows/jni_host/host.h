// What the Windows JNI host's parts share: its checks, the host's FMI
// callbacks and the messages they record, the stand-in VM's control
// functions, the library as a host loads it, and small file helpers.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jni.h>

#include "fmi2/fmi2Functions.h"
#include "jvm_standin/standin_control.h"
#include "protocol.h"

namespace vt::winhost {

// Records a failed check (printed at once); the run fails if any failed.
void check(bool ok, const std::string& what);
int failedChecks();

std::wstring widen(const std::string& text);

struct Message {
    fmi2Status status;
    std::string category;
    std::string text;
    bool operator==(const Message& o) const {
        return status == o.status && category == o.category && text == o.text;
    }
};

// The logger's messages since the last take, in order, from every thread.
std::vector<Message> takeMessages();
std::string show(const std::vector<Message>& list);
// Blocks the library allocated through the callbacks and has not freed.
long liveBlocks();
extern const fmi2CallbackFunctions callbacks;

template <typename Fn>
Fn* entry(HMODULE module, const char* name) {
    Fn* fn = reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (fn == nullptr) {
        std::printf("FAIL: no export %s\n", name);
        std::exit(1);
    }
    return fn;
}

struct StandIn {
    vtstandin_reset_fn* reset;
    vtstandin_answer_fn* answer;
    vtstandin_throw_fn* throwFrom;
    vtstandin_remove_method_fn* removeMethod;
    vtstandin_change_signature_fn* changeSignature;
    vtstandin_put_prop_fn* putProp;
    vtstandin_inject_fn* inject;
    vtstandin_take_misuses_fn* takeMisuses;
    vtstandin_local_refs_fn* localRefs;
    vtstandin_global_refs_fn* globalRefs;
    vtstandin_counter_fn* counter;
    vtstandin_counters_fn* counters;
    vtstandin_property_fn* property;
    vtstandin_attached_fn* attached;
    jint(JNICALL* getCreated)(JavaVM**, jsize, jsize*);

    explicit StandIn(HMODULE m)
        : reset(entry<vtstandin_reset_fn>(m, "vtstandin_reset")),
          answer(entry<vtstandin_answer_fn>(m, "vtstandin_answer")),
          throwFrom(entry<vtstandin_throw_fn>(m, "vtstandin_throw")),
          removeMethod(entry<vtstandin_remove_method_fn>(m, "vtstandin_remove_method")),
          changeSignature(entry<vtstandin_change_signature_fn>(m, "vtstandin_change_signature")),
          putProp(entry<vtstandin_put_prop_fn>(m, "vtstandin_put_prop")),
          inject(entry<vtstandin_inject_fn>(m, "vtstandin_inject")),
          takeMisuses(entry<vtstandin_take_misuses_fn>(m, "vtstandin_take_misuses")),
          localRefs(entry<vtstandin_local_refs_fn>(m, "vtstandin_local_refs")),
          globalRefs(entry<vtstandin_global_refs_fn>(m, "vtstandin_global_refs")),
          counter(entry<vtstandin_counter_fn>(m, "vtstandin_counter")),
          counters(entry<vtstandin_counters_fn>(m, "vtstandin_counters")),
          property(entry<vtstandin_property_fn>(m, "vtstandin_property")),
          attached(entry<vtstandin_attached_fn>(m, "vtstandin_attached")),
          getCreated(entry<jint JNICALL(JavaVM**, jsize, jsize*)>(m, "JNI_GetCreatedJavaVMs")) {}

    std::string propertyText(const char* key) const {
        char text[1024];
        return property(key, text, sizeof text) ? text : "(unset)";
    }

    // Fails the run for every misuse reported since the last look.
    void noMisuse(const std::string& when) const {
        static char text[65536];
        const int n = takeMisuses(text, sizeof text);
        check(n == 0, "JNI misuse " + when + " (" + std::to_string(n) + "):\n" + text);
    }
};

struct Library {
    HMODULE module = nullptr;
    vt::protocol::Functions f{};

    explicit Library(const std::string& path) {
        module = LoadLibraryW(widen(path).c_str());
        if (module == nullptr) {
            std::printf("FAIL: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
            std::exit(1);
        }
        f.Instantiate = entry<fmi2InstantiateTYPE>(module, "fmi2Instantiate");
        f.FreeInstance = entry<fmi2FreeInstanceTYPE>(module, "fmi2FreeInstance");
        f.SetupExperiment = entry<fmi2SetupExperimentTYPE>(module, "fmi2SetupExperiment");
        f.EnterInitializationMode =
            entry<fmi2EnterInitializationModeTYPE>(module, "fmi2EnterInitializationMode");
        f.ExitInitializationMode =
            entry<fmi2ExitInitializationModeTYPE>(module, "fmi2ExitInitializationMode");
        f.Terminate = entry<fmi2TerminateTYPE>(module, "fmi2Terminate");
        f.Reset = entry<fmi2ResetTYPE>(module, "fmi2Reset");
        f.GetReal = entry<fmi2GetRealTYPE>(module, "fmi2GetReal");
        f.SetReal = entry<fmi2SetRealTYPE>(module, "fmi2SetReal");
        f.DoStep = entry<fmi2DoStepTYPE>(module, "fmi2DoStep");
    }
    ~Library() {
        if (module != nullptr && !FreeLibrary(module)) check(false, "FreeLibrary failed");
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// A fresh copy of the DLL under another name: a library of its own, with
// nothing cached from the runs before, as a new process would have.
std::string copyOf(const std::string& dll, const std::string& folder, const std::string& name);
std::string fileUri(const std::string& windowsPath);
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// The record's section for one instance.
std::string expectedSection(const std::string& record, const std::string& name);
void compareRecord(const std::string& got, const std::string& want, const std::string& what);
// After every FMI call: no local reference left behind on this thread, and
// the thread attached exactly when it should be (-1: either).
std::function<void(const char*)> afterEachCall(const StandIn& vm, int expectedLocals,
                                               int expectAttached, const std::string& who);

// The stand-in's own checks: each deliberate misuse reported exactly once.
// `jar` is a jar file the stand-in's class loader accepts.
void standInChecks(const StandIn& vm, JavaVM* javaVm, const std::string& jar);

// Every case of the failure table, each with a fresh copy of `dll`.
// Returns how many session objects the unloaded copies still hold.
int failureCases(const std::string& dll, const StandIn& vm, const std::string& work);

}  // namespace vt::winhost
