#include "runner/java_vm.h"

#include <langinfo.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "runner/call_record.h"
#include "platform/path_alias.h"
#include "runner/console.h"
#include "runner/errors.h"
#include "vtfmu/vm_arguments.h"

namespace vt::runner {

namespace {

std::atomic<bool> vmCreated{false};

// Only async-signal-safe work here: the VM may call these from any state.
void writeStderr(const char* text) noexcept {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The VM calls this instead of returning when it ends the process: during
// creation for some option errors, later when the Java side calls
// System.exit or Runtime.halt. During creation it is the VM's failure,
// reported here; later it is the FMU's, which the supervisor reports from
// the record, naming the call it happened in.
void JNICALL exitHook(jint code) {
    CallRecord& record = callRecord();
    if (!vmCreated.load()) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "\r\033[Kvtfmu-run: error: the Java VM could not start (it exited with code %d)\n",
                      static_cast<int>(code));
        writeStderr(text);
        record.exitCode.store(static_cast<int>(Exit::jvmFailed));
        record.finished.store(1);
        _exit(static_cast<int>(Exit::jvmFailed));
    }
    record.javaExitCode.store(static_cast<int>(code));
    record.javaEnding.store(static_cast<int>(JavaEnding::exited));
    _exit(static_cast<int>(code) & 0xff);
}

void JNICALL abortHook() { callRecord().javaEnding.store(static_cast<int>(JavaEnding::aborted)); }

const char* jniErrorName(jint code) {
    switch (code) {
        case JNI_ERR: return "JNI_ERR, unknown error (often an option it did not accept)";
        case JNI_EDETACHED: return "JNI_EDETACHED";
        case JNI_EVERSION: return "JNI_EVERSION, JNI version not supported";
        case JNI_ENOMEM: return "JNI_ENOMEM, not enough memory";
        case JNI_EEXIST: return "JNI_EEXIST, a VM already exists in this process";
        case JNI_EINVAL: return "JNI_EINVAL, an option was not accepted";
        default: return "unknown error code";
    }
}

// Whether the environment's locale encodes text as UTF-8, as the VM will read it.
bool localeSpellsUtf8() {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    const std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, before.c_str());
    return codeset == "UTF-8";
}

}  // namespace

std::string JavaVm::joinClassPath(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& e : entries) {
        if (e.empty()) continue;
        if (!text.empty()) text += ':';
        text += e;
    }
    return text;
}

JavaVm::JavaVm(const JavaVmSettings& settings) {
    vtfmu::VmArguments arguments(joinClassPath(settings.classPath));
    bool vtRootGiven = false;
    bool reduceSignalsGiven = false;
    for (const std::string& o : settings.options) {
        if (o.rfind("-Dvt.root=", 0) == 0) vtRootGiven = true;
        if (o == "-Xrs") reduceSignalsGiven = true;
        if (o.rfind("-Djava.class.path=", 0) == 0 || o == "-cp" || o == "-classpath")
            throw RunError(Exit::usage, "set the class path with --classpath, not --jvm-option " + o);
    }
    // The Java session reads vt.root only for its trace; point it at the FMU.
    if (!vtRootGiven && !settings.vtRoot.empty()) arguments.option("-Dvt.root=" + settings.vtRoot);
    // Without -Xrs the VM takes SIGINT and SIGTERM and ends the process on
    // its own; the runner needs them to stop between steps and clean up.
    if (!reduceSignalsGiven) arguments.option("-Xrs");
    arguments.options(settings.options).exitHook(&exitHook).abortHook(&abortHook);

    // The VM takes its encoding of file names from the environment's locale.
    // Started in the C locale (cron, systemd, containers), it could open no
    // FMU unpacked under a TMPDIR with letters beyond ASCII: this process is
    // ours, so the VM gets UTF-8 names here.
    if (!localeSpellsUtf8() && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) setenv("LC_ALL", "C.UTF-8", 1);
    recordPhase("starting the Java VM");
    const jint result = arguments.createVm(&vm_, &env_);
    if (result != JNI_OK) {
        throw RunError(Exit::jvmFailed, "the Java VM did not start: JNI_CreateJavaVM returned " +
                                            std::to_string(result) + " (" + jniErrorName(result) + ")");
    }
    vmCreated.store(true);
    // The VM switches the C library to the user's locale; the runner's own
    // number reading and writing stays with the "C" decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

namespace {

// The text a String-returning method of a Java object gives; empty on
// any failure, with no exception left pending.
std::string callStringMethod(JNIEnv* env, jobject object, jclass cls, const char* method) {
    std::string text;
    jmethodID id = env->GetMethodID(cls, method, "()Ljava/lang/String;");
    if (id == nullptr) {
        env->ExceptionClear();
        return text;
    }
    auto result = static_cast<jstring>(env->CallObjectMethod(object, id));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return text;
    }
    if (result != nullptr) {
        if (const char* chars = env->GetStringUTFChars(result, nullptr)) {
            text = chars;
            env->ReleaseStringUTFChars(result, chars);
        }
        env->DeleteLocalRef(result);
    }
    return text;
}

}  // namespace

void JavaVm::requireClass(const char* slashedName, const std::string& classPathText) const {
    jclass found = env_->FindClass(slashedName);
    if (found != nullptr) {
        env_->DeleteLocalRef(found);
        return;
    }
    std::string why = "not found";
    if (jthrowable problem = env_->ExceptionOccurred()) {
        env_->ExceptionClear();
        jclass problemClass = env_->GetObjectClass(problem);
        jclass classClass = env_->FindClass("java/lang/Class");
        const std::string kind = classClass != nullptr ? callStringMethod(env_, problemClass, classClass, "getName") : "";
        jclass throwableClass = env_->FindClass("java/lang/Throwable");
        const std::string message =
            throwableClass != nullptr ? callStringMethod(env_, problem, throwableClass, "getMessage") : "";
        std::string dottedMessage = message;
        for (char& c : dottedMessage)
            if (c == '/') c = '.';
        // A missing class reports its own name; any other failure (a class
        // it needs is missing, a wrong class file version) is worth naming.
        const bool missing = (kind == "java.lang.NoClassDefFoundError" || kind == "java.lang.ClassNotFoundException") &&
                             message == slashedName;
        if (!missing) why = "not loadable (" + kind + (dottedMessage.empty() ? "" : ": " + dottedMessage) + ")";
        if (throwableClass != nullptr) env_->DeleteLocalRef(throwableClass);
        if (classClass != nullptr) env_->DeleteLocalRef(classClass);
        env_->DeleteLocalRef(problemClass);
        env_->DeleteLocalRef(problem);
        env_->ExceptionClear();
    }
    std::string dotted = slashedName;
    for (char& c : dotted)
        if (c == '/') c = '.';
    throw RunError(Exit::jvmFailed, "the session class " + dotted + " is " + why + " on the Java class path \"" +
                                        classPathText + "\" (the FMU's resources/*.jar and --classpath)" +
                                        (platform::isUtf8(classPathText)
                                             ? ""
                                             : "; a Java VM cannot open a file whose name is not UTF-8 (TMPDIR?)"));
}

}  // namespace vt::runner
