#include "runner/java_choice.h"

namespace vt::runner {

JavaChoice chooseJava(bool fmuHasJars, bool asked, bool ours, bool selfContained) noexcept {
    JavaChoice choice;
    // Its own VM, its own jvm.option lines: what every other host gets. A VM
    // of the runner's would hide an option that makes those hosts fail.
    if (ours && selfContained && !asked) return choice;
    // Ours cannot run without the VM: starting it anyway turns a vague
    // instantiation failure into the clear "session class not found".
    choice.startVm = fmuHasJars || asked || ours;
    // Another FMU's jars hold other classes; only ours needs this one.
    choice.requireSessionClass = choice.startVm && ours;
    return choice;
}

}  // namespace vt::runner
