// The failure table under Wine: the cases of tests/fmi_reasons_test.cpp
// (its scripted, minimal and noclass variants as scripts of the stand-in's
// session class), and the reasons of the VM itself and of an FMU's own-Java
// settings, each case with a fresh copy of the DLL.
#include "jni_host/host.h"

namespace vt::winhost {

namespace {

// The session class's description, joined into the expected texts of the cases where the library
// names the class.
constexpr const char* kClass = "the session class com.veltra.vovazadivu.VeltraSim";
// The ending of every outputs warning, appended by outputsWarning after the cause.
constexpr const char* kKeep = "; outputs that did not arrive keep their last values.";

// The first message of each failed instantiation; failureCases compares a case's first expected
// message with it to find the cases that may leave one session object held.
Message processError() { return {fmi2Error, "error", "fmi2Instantiate: Process error"}; }
Message instantiateReason(const std::string& text) { return {fmi2Error, "error", text}; }
// The bare prefix "Error: " is what runCase's last check rejects as an empty reason.
Message stepError(const std::string& text) { return {fmi2Error, "logError", "Error: " + text}; }
// For example, outputsWarning("fmi2DoStep", "x") gives a warning in category "logError" with the
// text "fmi2DoStep: x; outputs that did not arrive keep their last values."
Message outputsWarning(const std::string& where, const std::string& cause) {
    return {fmi2Warning, "logError", where + ": " + cause + kKeep};
}

// One case's session with a library copy: its functions, the resources URI given to each
// instantiation, and every instance made, so that runCase can free them all afterwards.
struct Run {
    // A reference: a Run must not outlive the Library whose functions it holds.
    const vt::protocol::Functions& f;
    std::string resources;
    std::vector<fmi2Component> made;
    fmi2Component instantiate() {
        // Each instance has the name "inst" and uses the host's shared callbacks, so every message
        // goes to the one logger; visible and loggingOn are both false.
        fmi2Component c = f.Instantiate("inst", fmi2CoSimulation, vt::protocol::kGuid,
                                        resources.c_str(), &callbacks, fmi2False, fmi2False);
        // Only successes are recorded; a failed instantiation returned nothing to free.
        if (c != nullptr) made.push_back(c);
        return c;
    }
    // An instance ready to step.
    fmi2Component stepping() {
        // A null from instantiation is passed on, so the calling drive can report it as fmi2Fatal.
        fmi2Component c = instantiate();
        if (c == nullptr) return nullptr;
        // check only records a failure, so a component is returned even when initialisation
        // failed.
        check(f.EnterInitializationMode(c) == fmi2OK, "EnterInitializationMode failed");
        check(f.ExitInitializationMode(c) == fmi2OK, "ExitInitializationMode failed");
        return c;
    }
};

using Script = std::function<void(const StandIn&)>;
using Drive = std::function<fmi2Status(Run&, const std::function<void()>&)>;

// Each drive applies the script and clears the messages just before its
// last call, whose status it returns.
fmi2Status instantiation(Run& run, const std::function<void()>& script) {
    // The script runs first, so its answers already hold when fmi2Instantiate, the only call,
    // runs.
    script();
    return run.instantiate() != nullptr ? fmi2OK : fmi2Error;
}
fmi2Status setup(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.instantiate();
    // fmi2Fatal is never a case's expected result, so a failed instantiation in a case that checks
    // its status fails that check; the script has not run either, so every message ends up among
    // those of the last call.
    if (c == nullptr) return fmi2Fatal;
    script();
    // No tolerance, start time 0, no stop time.
    return run.f.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
}
fmi2Status step(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.stepping();
    if (c == nullptr) return fmi2Fatal;
    script();
    // One step of 0.5 from time 0.
    return run.f.DoStep(c, 0.0, 0.5, fmi2True);
}
fmi2Status exitInitialisation(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.instantiate();
    if (c == nullptr) return fmi2Fatal;
    // Entering comes before the script, so only the exit call meets the scripted answers.
    check(run.f.EnterInitializationMode(c) == fmi2OK, "EnterInitializationMode failed");
    script();
    return run.f.ExitInitializationMode(c);
}
fmi2Status getRealInInitialisation(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.instantiate();
    if (c == nullptr) return fmi2Fatal;
    check(run.f.EnterInitializationMode(c) == fmi2OK, "EnterInitializationMode failed");
    script();
    // Value references 0 and 1, the two outputs the table's warnings count.
    const fmi2ValueReference vr[2] = {0, 1};
    // Both slots are first set to -1, so the check on the first slot shows that GetReal wrote the
    // kept value 0.0 into it even though getData failed.
    double values[2] = {-1.0, -1.0};
    const fmi2Status status = run.f.GetReal(c, vr, 2, values);
    check(values[0] == 0.0, "an output that did not arrive changed");
    return status;
}

// One row of the failure table; its fields are filled by position, so the rows in failureTable
// must keep this order of fields.
struct Case {
    const char* label;
    Script script;
    Drive drive;
    fmi2Status result;
    // Compared in order, status, category and text each, with the messages of the last call.
    std::vector<Message> expected;  // exactly these
    // Instead of `expected` and `result`: a message naming this, whichever
    // call finds out first.
    const char* mentions = nullptr;
    // runCase then runs on a new thread, and failureCases checks that the library detaches it when
    // that thread ends.
    bool unattachedThread = false;  // run on a thread the VM does not know
    // The script holds from the start, as for a class that lacks a method
    // or has another signature (the Linux tests' minimal class).
    bool fromTheStart = false;
    // An FMU folder of its own: the settings file's text, and whether
    // resources/ holds a jar. "{resources}" in an expected text stands for
    // the folder as the library names it.
    const char* settings = nullptr;
    // When set, runCase writes a small model.jar into the case's resources folder.
    bool jar = false;
};

// The cases of tests/fmi_reasons_test.cpp (its scripted, minimal and
// noclass variants as scripts of the stand-in's session class), and the
// reasons of the VM itself that only an injected failure reaches.
std::vector<Case> failureTable() {
    // The script of cases whose failure comes from their settings file or their thread alone.
    const auto nothing = [](const StandIn&) {};
    // Positional rows: label, script, drive, result, expected, then mentions, unattachedThread,
    // fromTheStart, settings and jar where a row needs them.
    return {
        {"session class not on the class path",
         [](const StandIn& vm) { vm.inject("no-session-class", 1); }, instantiation, fmi2Error,
         {processError(), instantiateReason(std::string("Cannot find Java classes: ") + kClass +
                                            " is not on the class path of the Java VM")}},
        {"create missing", [](const StandIn& vm) { vm.removeMethod("create"); }, instantiation,
         fmi2Error,
         {processError(),
          instantiateReason(std::string("Cannot find Java classes: ") + kClass +
                            " has no static method create ()Lcom/veltra/vovazadivu/VeltraSim;")},
         nullptr, false, true},
        {"create answers null", [](const StandIn& vm) { vm.answer("create", "<null>"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Cannot find Java classes: VeltraSim.create answered null")}},
        {"create throws", [](const StandIn& vm) { vm.throwFrom("create", "no factory"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Cannot find Java classes: VeltraSim.create threw "
                                            "java.lang.RuntimeException: no factory")}},
        {"doInitConnection answers false",
         [](const StandIn& vm) { vm.answer("doInitConnection", "false"); }, instantiation,
         fmi2Error,
         {processError(), instantiateReason("Not connected: VeltraSim.doInitConnection answered "
                                            "false without giving a reason")}},
        {"doInitConnection answers false with a reason",
         [](const StandIn& vm) {
             vm.answer("doInitConnection", "false");
             // With a reason from getLasterror, the message carries the reason in place of
             // "answered false without giving a reason".
             vm.answer("getLasterror", "server down");
         },
         instantiation, fmi2Error, {processError(), instantiateReason("Not connected: server down")}},
        {"doInitConnection throws", [](const StandIn& vm) { vm.throwFrom("doInitConnection", nullptr); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Not connected: java.lang.RuntimeException")}},
        {"doInstantiate answers false", [](const StandIn& vm) { vm.answer("doInstantiate", "false"); },
         instantiation, fmi2Error,
         {processError(),
          instantiateReason("VeltraSim.doInstantiate answered false without giving a reason")}},
        {"doInstantiate throws", [](const StandIn& vm) { vm.throwFrom("doInstantiate", "no room"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("java.lang.RuntimeException: no room")}},
        {"doSetupExperiment answers false",
         [](const StandIn& vm) { vm.answer("doSetupExperiment", "false"); }, setup, fmi2Error,
         {{fmi2Error, "logFmiCall",
           "VeltraSim.doSetupExperiment answered false without giving a reason"}}},
        {"doInitializeModel answers false",
         [](const StandIn& vm) { vm.answer("doInitializeModel", "false"); }, exitInitialisation,
         fmi2Error,
         {{fmi2Error, "logError",
           "VeltraSim.doInitializeModel answered false without giving a reason"}}},
        {"doStepModel answers false", [](const StandIn& vm) { vm.answer("doStepModel", "false"); },
         step, fmi2Error,
         {stepError("VeltraSim.doStepModel answered false without giving a reason")}},
        {"doStepModel answers false, getLasterror null",
         [](const StandIn& vm) {
             vm.answer("doStepModel", "false");
             // A null reason counts as none, so the message is the same as when getLasterror is
             // not scripted.
             vm.answer("getLasterror", "<null>");
         },
         step, fmi2Error,
         {stepError("VeltraSim.doStepModel answered false without giving a reason")}},
        {"doStepModel throws", [](const StandIn& vm) { vm.throwFrom("doStepModel", "diverged"); },
         step, fmi2Error, {stepError("java.lang.RuntimeException: diverged")}},
        {"doInitializeModel missing",
         [](const StandIn& vm) { vm.removeMethod("doInitializeModel"); }, exitInitialisation,
         fmi2Error,
         {{fmi2Error, "logError",
           std::string("Fatal error initializing model: ") + kClass +
               " has no method doInitializeModel (Ljava/lang/String;)Z"}},
         nullptr, false, true},
        {"doStepModel missing", [](const StandIn& vm) { vm.removeMethod("doStepModel"); }, step,
         fmi2Error,
         {stepError(std::string(kClass) + " has no method doStepModel (Ljava/lang/String;DD[D)Z")},
         nullptr, false, true},
        {"getData missing", [](const StandIn& vm) { vm.removeMethod("getData"); },
         getRealInInitialisation, fmi2OK,
         {outputsWarning("fmi2GetReal", std::string("no outputs arrived: ") + kClass +
                                            " has no method getData (Ljava/lang/String;)[D")},
         nullptr, false, true},
        {"getData answers one value of two", [](const StandIn& vm) { vm.answer("getData", "1.5"); },
         step, fmi2OK,
         {outputsWarning("fmi2DoStep",
                         "VeltraSim.getData answered 1 value for 2 outputs (number_of_outputs)")}},
        {"getData answers no values", [](const StandIn& vm) { vm.answer("getData", ""); },
         exitInitialisation, fmi2OK,
         {outputsWarning("fmi2ExitInitializationMode",
                         "VeltraSim.getData answered 0 values for 2 outputs (number_of_outputs)")}},
        {"getData answers null", [](const StandIn& vm) { vm.answer("getData", "<null>"); },
         exitInitialisation, fmi2OK,
         {outputsWarning("fmi2ExitInitializationMode",
                         "no outputs arrived: VeltraSim.getData answered null")}},
        {"getData throws", [](const StandIn& vm) { vm.throwFrom("getData", "no data"); }, step,
         fmi2OK,
         {outputsWarning("fmi2DoStep", "no outputs arrived: VeltraSim.getData threw "
                                       "java.lang.RuntimeException: no data")}},
        {"getData answers more values than outputs",
         [](const StandIn& vm) { vm.answer("getData", "1,2,3"); }, step, fmi2OK, {}},
        {"no outputs to deliver",
         [](const StandIn& vm) {
             // With no outputs to deliver, getData's null answer gives no warning, so the row
             // expects no messages at all.
             vm.putProp("number_of_outputs", "0");
             vm.answer("getData", "<null>");
         },
         step, fmi2OK, {}},
        // Wrong signatures: the library may find out when it looks the
        // method up or when it first uses the session class; either way a
        // message names the method.
        {"doStepModel with another signature",
         [](const StandIn& vm) { vm.changeSignature("doStepModel", "(Ljava/lang/String;DD[F)Z"); },
         step, fmi2Error, {},
         "doStepModel is (Ljava/lang/String;DD[F)Z, expected (Ljava/lang/String;DD[D)Z", false,
         true},
        {"getData with another signature",
         [](const StandIn& vm) { vm.changeSignature("getData", "(Ljava/lang/String;)[F"); }, step,
         fmi2OK, {}, "getData is (Ljava/lang/String;)[F, expected (Ljava/lang/String;)[D", false,
         true},
        {"create with another signature",
         [](const StandIn& vm) { vm.changeSignature("create", "()Ljava/lang/Object;"); },
         instantiation, fmi2Error, {},
         "has create static ()Ljava/lang/Object;, expected static "
         "()Lcom/veltra/vovazadivu/VeltraSim;",
         false, true},
        // An FMU that brings its own Java, with a settings file the library refuses.
        {"FMU settings with an unknown key", nothing, instantiation, fmi2Error,
         {processError(),
          instantiateReason("resources/vtfmu-jvm.properties line 2: unknown key 'jvm.colour' "
                            "(known: jvm.option, jvm.library)")},
         nullptr, false, false, "# ours\njvm.colour = blue\n", true},
        {"FMU settings with a relative jvm.library", nothing, instantiation, fmi2Error,
         {processError(),
          instantiateReason("resources/vtfmu-jvm.properties line 1: jvm.library must be an "
                            "absolute path, got 'jvm.dll'")},
         nullptr, false, false, "jvm.library = jvm.dll\n", true},
        {"FMU without a jar", nothing, instantiation, fmi2Error,
         {processError(), instantiateReason("The FMU's resources folder {resources} holds no "
                                            ".jar file with its Java classes")},
         nullptr, false, false, "jvm.option = -Xss2m\n", false},
        // The VM itself.
        {"no VM in the process", [](const StandIn& vm) { vm.inject("no-vm", 1); }, instantiation,
         fmi2Error,
         {processError(),
          instantiateReason("no Java VM in this process: the host must start one "
                            "(JNI_CreateJavaVM) with the session class "
                            "com.veltra.vovazadivu.VeltraSim on its class path before "
                            "fmi2Instantiate")}},
        {"the VM list fails", [](const StandIn& vm) { vm.inject("list-fails", 1); }, instantiation,
         fmi2Error,
         {processError(), instantiateReason("the Java VM of this process could not be listed "
                                            "(JNI_GetCreatedJavaVMs failed)")}},
        {"GetEnv fails", [](const StandIn& vm) { vm.inject("getenv-fails", 1); }, instantiation,
         fmi2Error,
         {processError(), instantiateReason("the Java VM offers no JNI 1.8 environment to this "
                                            "thread (GetEnv failed)")}},
        {"attaching is refused", [](const StandIn& vm) { vm.inject("attach-refused", 1); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("the Java VM refused to attach this thread "
                                            "(AttachCurrentThread failed)")},
         nullptr, true},
        {"a run on an unattached thread", nothing, step, fmi2OK, {}, nullptr, true},
    };
}

// Replaces the first occurrence only; a text without the placeholder comes back unchanged.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

// `kept`: when given, receives a second reference to the case's copy of the
// library, which then stays loaded after the case until it is freed.
void runCase(const Case& c, const StandIn& vm, const std::string& dll, const std::string& work,
             int index, HMODULE* kept = nullptr) {
    // The index starts at 1, so the third case uses case3.dll and the folder work\case3.
    const std::string name = "case" + std::to_string(index);
    const std::string copy = copyOf(dll, work, name);
    // The Library's destructor unloads this copy when runCase returns, unless `kept` holds a
    // second reference.
    Library library(copy);
    // A second LoadLibraryW raises the copy's reference count, so it stays loaded until the
    // caller's FreeLibrary.
    if (kept != nullptr) *kept = LoadLibraryW(widen(copy).c_str());
    // Both the VM's state and any leftover messages are cleared, so that nothing from an earlier
    // case can appear in this one.
    vm.reset();
    takeMessages();
    // Cases without a settings file of their own instantiate with this resources URI.
    Run run{library.f, "file:///r", {}};
    // A copy, so that the placeholder substitution below leaves the table itself unchanged.
    std::vector<Message> expected = c.expected;
    if (c.settings != nullptr) {
        const std::string resources = work + "\\" + name + "\\resources";
        // The case's folder is made before resources, since each CreateDirectoryW call makes a
        // single level.
        CreateDirectoryW(widen(work + "\\" + name).c_str(), nullptr);
        CreateDirectoryW(widen(resources).c_str(), nullptr);
        writeFile(resources + "\\vtfmu-jvm.properties", c.settings);
        // 4 + 18 bytes, written so that resources holds a file ending in .jar.
        if (c.jar) writeFile(resources + "\\model.jar", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        run.resources = fileUri(resources);
        // The expected texts name the folder with forward slashes: for example,
        // C:\w\case3\resources becomes C:/w/case3/resources.
        std::string folder = resources;
        for (char& ch : folder) {
            if (ch == '\\') ch = '/';
        }
        for (Message& m : expected) m.text = replaced(m.text, "{resources}", folder);
    }
    // Applied before any call, so even the instantiation meets the scripted change.
    if (c.fromTheStart) c.script(vm);
    std::vector<Message> got;
    // Each drive calls this lambda just before its last call; the lambda applies the script unless
    // it already holds and moves the messages so far into `got`.
    const fmi2Status status = c.drive(run, [&] {
        if (!c.fromTheStart) c.script(vm);
        got = takeMessages();  // what came before the last call
    });
    // The messages of the last call and of anything after the lambda ran.
    const std::vector<Message> last = takeMessages();
    if (c.mentions != nullptr) {
        // Whichever call found out, from the instantiation on.
        got.insert(got.end(), last.begin(), last.end());
        // A case passes if any message of warning status or above contains the `mentions` text,
        // whatever the statuses and the other messages.
        bool named = false;
        for (const Message& m : got) {
            named = named ||
                    (m.status >= fmi2Warning && m.text.find(c.mentions) != std::string::npos);
        }
        check(named, std::string(c.label) + ": no message names " + c.mentions + ":" + show(got));
    } else {
        // Exact cases require every call before the last to have been silent.
        check(got.empty(), std::string(c.label) + ": messages before the last call" + show(got));
        got = last;
        check(status == c.result, std::string(c.label) + ": status " + std::to_string(status) +
                                      ", expected " + std::to_string(c.result));
        check(got == expected,
              std::string(c.label) + ": messages" + show(got) + "\n  expected" + show(expected));
    }
    // Holds for both branches: each message must carry a reason beyond the bare "Error: " prefix.
    for (const Message& m : got) check(!m.text.empty() && m.text != "Error: ", "an empty reason");
    // Instances are freed only after the checks, so that messages logged by FreeInstance are not
    // among those compared.
    for (fmi2Component made : run.made) library.f.FreeInstance(made);
    // The messages of FreeInstance are dropped.
    takeMessages();
    vm.reset();
}

}  // namespace

int failureCases(const std::string& dll, const StandIn& vm, const std::string& work) {
    // Session objects a library copy still holds when it is unloaded: one,
    // when its last instantiation failed after the object was made (it waits
    // for the next instantiation or the last instance's release, neither of
    // which comes). Counted; every other run must release its own.
    int sessionsHeldAtUnload = 0;
    // Raised before each use, so the first case gets index 1.
    int index = 0;
    for (const Case& c : failureTable()) {
        ++index;
        // The count of "session" global references before the case; the difference afterwards is
        // what this case left held.
        const int sessionsBefore = vm.globalRefs("session");
        if (c.unattachedThread) {
            // The library keeps a thread it attached attached until the
            // thread ends, and detaches it then, while it is still loaded.
            const long long detachesBefore = vm.counter("detach");
            // Set on the case's thread after runCase, while that thread is still running.
            bool attached = false;
            HMODULE kept = nullptr;
            // A new thread that the VM has never seen; join waits until it has ended, which is
            // when the library is expected to detach it.
            std::thread([&] {
                runCase(c, vm, dll, work, index, &kept);
                attached = vm.attached() != 0;
            }).join();
            // The extra reference is released only after the thread has ended, so any detach on
            // thread exit ran while the copy was still loaded.
            if (kept != nullptr) FreeLibrary(kept);
            // The detach counter must have grown by exactly one if the library left the thread
            // attached, and not at all otherwise.
            check(attached == (vm.counter("detach") - detachesBefore == 1),
                  std::string(c.label) + ": the thread the library attached was not detached when "
                                         "it ended");
        } else {
            runCase(c, vm, dll, work, index);
            // Local references are counted on the current thread, so this check is made only for
            // cases run on it.
            check(vm.localRefs() == 0, std::string(c.label) + ": local references left");
        }
        vm.noMisuse(std::string("in the failure case \"") + c.label + "\"");
        const int held = vm.globalRefs("session") - sessionsBefore;
        // One held object is allowed only for cases expecting exactly two messages, the first
        // being processError, that is, a failed instantiation.
        check(held == 0 || (held == 1 && c.expected.size() == 2 && c.expected[0] == processError()),
              std::string(c.label) + ": " + std::to_string(held) +
                  " session objects still referenced after every instance was freed");
        sessionsHeldAtUnload += held;
    }
    // Made once after every case: no thread may have ended while still attached.
    check(vm.counter("exited-attached") == 0, "a thread ended attached to the VM");
    // The callers get the total of session objects held by unloaded copies.
    return sessionsHeldAtUnload;
}

}  // namespace vt::winhost
