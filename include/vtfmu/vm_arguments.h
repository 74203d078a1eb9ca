// The start-up arguments of a Java VM that a program of ours creates
// (JNI_CreateJavaVM): the class path, options and hooks, kept alive together
// for the call that reads them.
#pragma once

#include <jni.h>

#include <deque>
#include <string>
#include <vector>

namespace vtfmu {

class VmArguments {
public:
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
    // A hook option of JNI_CreateJavaVM ("vfprintf", "exit", "abort").
    VmArguments& hook(const char* name, void* function) {
        texts_.emplace_back(name);
        options_.push_back(JavaVMOption{texts_.back().data(), function});
        return *this;
    }

    // Valid while this object lives and gains no further option.
    JavaVMInitArgs initArgs() {
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_8;
        args.nOptions = static_cast<jint>(options_.size());
        args.options = options_.data();
        args.ignoreUnrecognized = JNI_FALSE;
        return args;
    }

private:
    std::deque<std::string> texts_;  // a deque: adding keeps earlier texts in place
    std::vector<JavaVMOption> options_;
};

}  // namespace vtfmu
