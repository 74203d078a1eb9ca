// The Java VM that the host runs, the calling thread's attachment to it, and
// the one process-wide session object every instance talks to.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

namespace vt::bridge {

// Library-global bridge state. Calls into the library come one at a time
// (the host's duty), so none of this is locked. Outside a bridge call env
// and veltrasim_cls are null: they are valid only for the call in progress.
extern JavaVM* jvm;
extern JNIEnv* env;
extern jclass veltrasim_cls;
extern jobject veltrasim;  // global reference, or null
extern std::int32_t counter;
extern std::string lastError;

inline constexpr const char* kSessionClass = "com/veltra/vovazadivu/VeltraSim";

// What java_attach (or java_setup) did, so that java_detach undoes exactly
// that: the local frame it pushed and the attachment it made.
struct Attachment {
    int attached = 0;  // 1 when this call attached the thread
    bool frame = false;
};

Attachment java_attach();
void java_detach(const Attachment& attachment);
// java_setup finds the VM and this thread's JNIEnv for an instantiation,
// attaching the thread when the VM does not know it yet.
bool java_setup(Attachment& attachment);
void veltrasim_setup();
std::string getJavaProperty(const char* key);

// Describes and clears a pending Java exception after tracing `text`.
// Returns the exception's own description (empty when none was pending).
std::string checkJavaException(const char16_t* text);
// Clears an exception that only confirms a failure already traced, such as
// the NoSuchMethodError of an optional method.
void clearJavaException() noexcept;

void setLastError(const std::string& text);
void clearLastError();

// Drops the session object (after the last instance is freed).
void releaseSession();

// One bridge call: attach (when needed), push a local frame, resolve the
// session class; the destructor undoes all of it. Nests: an inner scope
// neither attaches nor detaches and restores the outer scope's class.
class AttachScope {
public:
    AttachScope();
    struct ForSetup {};
    explicit AttachScope(ForSetup);  // java_setup instead of java_attach
    ~AttachScope();
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

    bool ok() const noexcept { return env != nullptr; }
    bool setupSucceeded() const noexcept { return setupOk_; }
    int attached() const noexcept { return attachment_.attached; }

private:
    JNIEnv* savedEnv_;
    jclass savedCls_;
    Attachment attachment_;
    bool setupOk_ = false;
};

}  // namespace vt::bridge
