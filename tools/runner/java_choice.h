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
// selfContained: ours with resources/vtfmu-jvm.properties, which starts a VM
// of its own with its own options when the process runs none, as it does
// in any other host; the runner then starts none unless asked to.
JavaChoice chooseJava(bool fmuHasJars, bool asked, bool ours, bool selfContained = false) noexcept;

}  // namespace vt::runner
