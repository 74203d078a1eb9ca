// A Java VM for an FMU that may start its own: the one the process runs,
// else one created through a Java VM library found on this machine.
#pragma once

#include <jni.h>

#include <string>

#include "javabridge/jvm_settings.h"

namespace vt::bridge {

// The process's Java VM, created when there is none. A created VM lives
// until the process ends (a process gets one, and it must survive this
// library being unloaded and loaded again); the thread that creates it is
// attached again by its first Java call, as any thread the library attaches
// (a daemon, detached when it ends). `vtRoot` becomes
// the VM's "vt.root" unless an option sets it. Creation is attempted once
// per process, whichever FMU asks: every later caller, and one that arrives
// while the attempt runs, gets its outcome. Null on failure, with the
// reason, and what to install or set, in `error`.
JavaVM* findOrCreateVm(const JvmSettings& settings, const std::string& vtRoot, std::string& error);

}  // namespace vt::bridge
