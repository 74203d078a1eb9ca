// stderr shared by the runner's threads and the Java VM's: whole lines only,
// and a progress line that other lines push out of the way.
#pragma once

#include <string>

namespace vt::runner::console {

// Writes one line (a newline is added) to stderr.
void line(const std::string& text);

// Shows or replaces the progress line; only when stderr is a terminal.
void progress(const std::string& text);
void clearProgress();
bool progressAvailable();
// Erases a progress line another process (the one that ran the FMU) may
// have left on the terminal.
void clearProgressShownByOthers();

// The one-line reason of a failed run: "vtfmu-run: error: <reason>".
void error(const std::string& reason);

}  // namespace vt::runner::console
