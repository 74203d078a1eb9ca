#include "javabridge/own_vm.h"

#include <chrono>
#include <clocale>
#include <thread>
#include <vector>

#include "diag/trace.h"
#include "platform/jvm_library.h"
#include "platform/vm_creation.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

namespace {

JavaVM* firstVm(platform::GetCreatedJavaVMsFn getCreated) {
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (getCreated(&vm, 1, &count) != JNI_OK || count < 1) return nullptr;
    return vm;
}

const char* jniResultName(jint code) {
    switch (code) {
        case JNI_ERR: return "JNI_ERR (often an option the VM does not accept)";
        case JNI_EVERSION: return "JNI_EVERSION (the VM is older than Java 8)";
        case JNI_ENOMEM: return "JNI_ENOMEM (not enough memory)";
        case JNI_EEXIST: return "JNI_EEXIST (a VM exists already)";
        case JNI_EINVAL: return "JNI_EINVAL (an option was not accepted)";
        default: return "an unknown result";
    }
}

// The VM that a part of the process other than these FMUs is creating at
// this moment: listed once its creation is complete.
JavaVM* awaitVm(platform::GetCreatedJavaVMsFn getCreated) {
    constexpr auto kPoll = std::chrono::milliseconds(10);
    constexpr int kPolls = 6000;  // a minute: a VM starts in well under a second
    for (int i = 0; i < kPolls; ++i) {
        if (JavaVM* vm = firstVm(getCreated)) return vm;
        std::this_thread::sleep_for(kPoll);
    }
    return nullptr;
}

// The VM library to create the VM with, loaded now unless the process has one.
platform::JvmLibrary vmLibrary(const JvmSettings& settings, std::string& error) {
    platform::JvmLibrary library = platform::loadedJvmLibrary();
    if (library.usable()) {
        traceWide(u"Java VM library: the one loaded in this process");
        return library;
    }
    std::vector<std::string> notes;
    for (const platform::JvmCandidate& candidate : platform::jvmCandidates(settings.library)) {
        if (candidate.path.empty()) {
            notes.push_back(candidate.origin + ": " + candidate.problem);
            continue;
        }
        std::string why;
        library = platform::loadJvmLibrary(candidate.path, why);
        if (library.usable()) {
            traceLine("Java VM library: ", candidate.path, " (", candidate.origin, ")");
            return library;
        }
        // The loader's own text names the file.
        notes.push_back(candidate.origin + ": " + why);
        traceLine("Java VM library not loaded: ", notes.back());
    }
    error = "This FMU runs its model in Java and no Java VM was found (";
    for (std::size_t i = 0; i < notes.size(); ++i) error += (i > 0 ? "; " : "") + notes[i];
    error += "). ";
    error += platform::jvmInstallHint();
    error += '.';
    return {};
}

// Whether the settings already leave the host's signals alone.
bool reducesSignals(const std::vector<std::string>& options) {
    for (const std::string& option : options) {
        if (option == "-Xrs" || option == "-XX:+ReduceSignalUsage") return true;
    }
    return false;
}

// The process's one JNI_CreateJavaVM. The VM leaves SIGINT, SIGTERM, SIGHUP
// and SIGQUIT to the host (-Xrs): without it the VM ends the process on
// Ctrl+C before the host's own handler could save anything.
JavaVM* createVm(const platform::JvmLibrary& library, const JvmSettings& settings,
                 const std::string& vtRoot, std::string& error) {
    std::vector<std::string> texts;
    bool vtRootGiven = false;
    for (const std::string& option : settings.options) {
        if (option.rfind("-Dvt.root=", 0) == 0) vtRootGiven = true;
    }
    if (!vtRootGiven && !vtRoot.empty()) texts.push_back("-Dvt.root=" + vtRoot);
    if (!reducesSignals(settings.options)) texts.push_back("-Xrs");
    texts.insert(texts.end(), settings.options.begin(), settings.options.end());
    std::vector<JavaVMOption> options;
    for (std::string& text : texts) {
        traceLine("Java VM option: ", text);
        options.push_back(JavaVMOption{&text[0], nullptr});
    }
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_FALSE;

    // The VM sets the C library's locale from the environment; the host's
    // own number formatting must not change under it.
    const char* hostLocale = std::setlocale(LC_ALL, nullptr);
    const std::string savedLocale = hostLocale != nullptr ? hostLocale : "C";
    JavaVM* vm = nullptr;
    void* env = nullptr;
    const jint result = library.create(&vm, &env, &args);
    std::setlocale(LC_ALL, savedLocale.c_str());
    if (result == JNI_EEXIST) {
        // Someone outside these FMUs (the host itself) is creating a VM.
        if (JavaVM* other = awaitVm(library.getCreated)) {
            traceWide(u"Java VM: the one running in this process");
            return other;
        }
    }
    if (result != JNI_OK || vm == nullptr) {
        traceLine("JNI_CreateJavaVM failed: ", result);
        error = "The Java VM could not be created: JNI_CreateJavaVM returned " +
                std::to_string(result) + ", " + jniResultName(result) +
                (result == JNI_EEXIST
                     ? "; another part of this process was creating one, and none appeared within a minute"
                     : std::string("; check the jvm.option lines of resources/") + kJvmSettingsFile);
        return nullptr;
    }
    traceWide(u"Java VM created");
    // The creation attached this thread as the VM's main thread, which
    // DestroyJavaVM waits for and nothing would detach when the thread ends.
    // Let go of it: the instantiation's first Java call attaches it again as
    // any thread the library attaches, a daemon detached when it ends.
    vm->DetachCurrentThread();
    return vm;
}

}  // namespace

JavaVM* findOrCreateVm(const JvmSettings& settings, const std::string& vtRoot, std::string& error) {
    if (platform::GetCreatedJavaVMsFn getCreated = platform::findGetCreatedJavaVMs()) {
        if (JavaVM* vm = firstVm(getCreated)) {
            traceWide(u"Java VM: the one running in this process");
            return vm;
        }
    }
    // Finding a library tries nothing yet: an FMU whose settings name no
    // usable library leaves the process's one attempt to another.
    const platform::JvmLibrary library = vmLibrary(settings, error);
    if (!library.usable()) return nullptr;
    // Loaded just now, it may still be the library of a VM made elsewhere.
    if (JavaVM* vm = firstVm(library.getCreated)) {
        traceWide(u"Java VM: the one running in this process");
        return vm;
    }

    platform::VmCreation creation = platform::VmCreation::claim();
    if (creation.role() == platform::VmCreation::Role::failed) {
        error = "the Java VM could not be created earlier in this process: " + creation.earlierReason();
        traceLine("FATAL ERROR: ", error);
        return nullptr;
    }
    if (creation.role() == platform::VmCreation::Role::created) {
        if (JavaVM* vm = firstVm(library.getCreated)) {
            traceWide(u"Java VM: the one running in this process");
            return vm;
        }
        error = "the Java VM created earlier in this process is no longer there";
        return nullptr;
    }
    JavaVM* vm = createVm(library, settings, vtRoot, error);
    creation.finish(vm != nullptr ? std::string() : error);
    return vm;
}

}  // namespace vt::bridge
