#include "runner/console.h"

#include "runner/fmu_text.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace vt::runner::console {

namespace {
std::mutex mutex;
std::string shownProgress;

void writeAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;  // stderr gone: nothing else to tell anyone
        done += static_cast<std::size_t>(n);
    }
}

// Erases the progress line: carriage return, erase to end of line.
const char* const kErase = "\r\033[K";
}  // namespace

bool progressAvailable() {
    static const bool tty = isatty(STDERR_FILENO) != 0;
    return tty;
}

void line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string out;
    if (!shownProgress.empty()) out += kErase;
    // Much of what is shown comes from the FMU: its messages, names, error
    // texts. None of it may move the cursor or retitle the terminal.
    out += printableText(text);
    out += '\n';
    if (!shownProgress.empty()) out += shownProgress;
    // The Java VM writes to fd 2 directly; a stdio buffer would reorder us.
    std::fflush(stderr);
    writeAll(out);
}

void progress(const std::string& text) {
    if (!progressAvailable()) return;
    std::lock_guard<std::mutex> lock(mutex);
    shownProgress = text;
    writeAll(kErase + text);
}

void clearProgress() {
    std::lock_guard<std::mutex> lock(mutex);
    if (shownProgress.empty()) return;
    shownProgress.clear();
    writeAll(kErase);
}

void clearProgressShownByOthers() {
    if (!progressAvailable()) return;
    std::lock_guard<std::mutex> lock(mutex);
    writeAll(kErase);
}

void error(const std::string& reason) {
    std::string flat = reason;
    for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
    clearProgress();
    line("vtfmu-run: error: " + flat);
}

}  // namespace vt::runner::console
