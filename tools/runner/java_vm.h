// The Java VM the runner starts in its own process for the FMU's session
// class. It lives until the process ends: DestroyJavaVM would wait for every
// non-daemon thread the model may have started, and a VM cannot be created
// a second time in one process anyway.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace vt::runner {

struct JavaVmSettings {
    std::vector<std::string> classPath;  // entries, in order
    std::vector<std::string> options;    // as given with --jvm-option
    std::string vtRoot;                  // -Dvt.root unless an option sets it
};

class JavaVm {
public:
    // Creates the VM on the calling thread, which stays attached. Throws
    // RunError(Exit::jvmFailed) with a one-line reason.
    explicit JavaVm(const JavaVmSettings& settings);
    JavaVm(const JavaVm&) = delete;
    JavaVm& operator=(const JavaVm&) = delete;

    // Throws RunError(Exit::jvmFailed) naming the class and the class path
    // when the class cannot be loaded by the system class loader.
    void requireClass(const char* slashedName, const std::string& classPathText) const;

    static std::string joinClassPath(const std::vector<std::string>& entries);

private:
    JavaVM* vm_ = nullptr;
    JNIEnv* env_ = nullptr;
};

}  // namespace vt::runner
