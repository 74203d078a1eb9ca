// The start-up arguments of a Java VM that a program of ours creates
// (JNI_CreateJavaVM): the class path, options and hooks, kept alive together
// for the call that reads them. The runner, the test programs and the
// benchmarks all start their VM through this one type.
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace vtfmu {

class VmArguments {
public:
    // The VM's hooks, as JNI_CreateJavaVM takes them in an option's extraInfo.
    // exit: called instead of ending the process (System.exit, Runtime.halt,
    // some failures during creation); abort: called just before the VM
    // aborts; vfprintf: receives everything the VM prints itself.
    using ExitHook = void(JNICALL*)(jint code);
    using AbortHook = void(JNICALL*)();
    using PrintHook = jint(JNICALL*)(FILE* stream, const char* format, va_list args);

    explicit VmArguments(const std::string& classPath) { option("-Djava.class.path=" + classPath); }

    VmArguments& option(std::string text) {
        texts_.push_back(std::move(text));
        options_.push_back(JavaVMOption{texts_.back().data(), nullptr});
        return *this;
    }
    VmArguments& options(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) option(text);
        return *this;
    }
    VmArguments& exitHook(ExitHook function) { return hook("exit", reinterpret_cast<void*>(function)); }
    VmArguments& abortHook(AbortHook function) { return hook("abort", reinterpret_cast<void*>(function)); }
    VmArguments& printHook(PrintHook function) { return hook("vfprintf", reinterpret_cast<void*>(function)); }

    // Valid while this object lives and gains no further option.
    JavaVMInitArgs initArgs() {
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = static_cast<jint>(options_.size());
        args.options = options_.data();
        args.ignoreUnrecognized = JNI_FALSE;
        return args;
    }

    // JNI_CreateJavaVM with these arguments; the calling thread stays
    // attached, *env is its environment. Only programs that link libjvm may
    // call it: the library itself finds its VM at run time.
    jint createVm(JavaVM** vm, JNIEnv** env) {
        JavaVMInitArgs args = initArgs();
        void* created = nullptr;
        const jint result = JNI_CreateJavaVM(vm, &created, &args);
        *env = static_cast<JNIEnv*>(created);
        return result;
    }

private:
    VmArguments& hook(const char* name, void* function) {
        texts_.emplace_back(name);
        options_.push_back(JavaVMOption{texts_.back().data(), function});
        return *this;
    }

    std::deque<std::string> texts_;  // a deque: adding keeps earlier texts in place
    std::vector<JavaVMOption> options_;
};

}  // namespace vtfmu
