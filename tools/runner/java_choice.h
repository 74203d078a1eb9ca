// Whether a run needs a Java VM, and whether to look for our session class
// in it. A plain C FMU runs without Java; one built here always needs it.
#pragma once

namespace vt::runner {

struct JavaChoice {
    bool startVm = false;
    bool requireSessionClass = false;
};

// fmuHasJars: the FMU's resources/ holds *.jar files. asked: --jvm,
// --classpath or --jvm-option was given. ours: the binary is libvtfmu (it
// exports getver), which forwards everything to the session class.
JavaChoice chooseJava(bool fmuHasJars, bool asked, bool ours) noexcept;

}  // namespace vt::runner
