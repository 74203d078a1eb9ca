/*
 * Runs the model's Java session on the resources the FMU will carry and checks that its answers
 * agree with the described variables; it also checks JVM options by starting java with them.
 * checkSession writes each resources/ entry into a temporary folder held by StagingFolder,
 * collects the jars lying directly in resources/, and compares probeSession's counts of outputs,
 * inputs and reals with the ModelDescription. StagingFolder deletes the folder whether
 * checkSession returns or throws.
 */
#include "session_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "usage_error.h"

namespace fs = std::filesystem;

namespace vt::pack {

namespace {

// A folder of our own under the system's temporary folder, removed with us.
class StagingFolder {
public:
    StagingFolder() {
        std::string pattern = (fs::temp_directory_path() / "vtfmu-pack-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder under a unique name, which
        // is why the pattern is a writable std::string.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder: " +
                                     std::string(std::strerror(errno)));
        }
        path_ = pattern;
    }
    ~StagingFolder() {
        std::error_code ec;
        // Removal errors are ignored, so the destructor never throws.
        fs::remove_all(path_, ec);
    }
    // Not copyable, so only one object removes the folder.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

void checkSession(const JavaSetup& java, const std::vector<ArchiveEntry>& entries,
                  const ModelDescription& model, const std::string& describedBy) {
    StagingFolder staging;
    const fs::path resources = staging.path() / "resources";
    std::vector<std::string> jars;
    for (const ArchiveEntry& e : entries) {
        // Only entries under resources/ are staged, each at its archive path, so the session sees
        // the same layout as in the FMU.
        if (e.name.rfind("resources/", 0) != 0) continue;
        const fs::path target = staging.path() / e.name;
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
        if (!out) throw std::runtime_error("cannot write " + target.string());
        // Only jars directly in resources/ are handed to probeSession; a jar inside a --resource
        // folder is staged but not listed.
        if (target.parent_path() == resources && target.extension() == ".jar") {
            jars.push_back(target.string());
        }
    }
    // Sorted by path, so the jar order handed to probeSession does not depend on the order of the
    // entries.
    std::sort(jars.begin(), jars.end());
    const SessionDimensions d = probeSession(java, jars, resources.string());
    const auto outputs = static_cast<long>(model.outputs.size());
    const auto inputs = static_cast<long>(model.inputs.size());
    const auto reals = static_cast<long>(model.numberOfReals());
    if (d.outputs != outputs) {
        throw std::runtime_error(describedBy + " declares " + std::to_string(outputs) +
                                 " output(s) but the session class answers number_of_outputs = " +
                                 std::to_string(d.outputs));
    }
    if (d.inputs != inputs) {
        throw std::runtime_error(describedBy + " declares " + std::to_string(inputs) +
                                 " input(s) but the session class answers number_of_inputs = " +
                                 std::to_string(d.inputs));
    }
    // numberOfReals counts each output twice for its copy; e.g. 2 outputs, 1 input and 0
    // parameters give 5, which number_of_reals must match.
    if (d.reals != reals) {
        throw std::runtime_error(
            describedBy + " lays out " + std::to_string(reals) + " real(s) (" +
            std::to_string(outputs) + " output(s), their copies, " + std::to_string(inputs) +
            " input(s), " + std::to_string(model.parameters.size()) +
            " parameter(s)) but the session class answers number_of_reals = " +
            std::to_string(d.reals));
    }
}

void checkJvmOptions(const std::string& java, const std::vector<std::string>& options) {
    if (options.empty()) return;
    std::vector<std::string> argv{java};
    argv.insert(argv.end(), options.begin(), options.end());
    // -version makes java start with the options and then exit, so its exit status shows whether
    // the options were accepted.
    argv.push_back("-version");
    const ProcessResult r = runProcess(argv);
    if (r.status == 0) return;
    std::string words;
    // stderr and stdout lines are joined with " / ", with trailing spaces and carriage returns
    // trimmed and blank lines dropped, so the error fits on one line; when java printed nothing,
    // the exit status is shown instead.
    std::istringstream lines(r.err + r.out);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (!words.empty()) words += " / ";
        words += line;
    }
    std::string given;
    for (const std::string& o : options) given += (given.empty() ? "" : " ") + o;
    throw UsageError("the --jvm-option list \"" + given + "\" is refused by the Java VM (" + java + " " + given +
                     " -version): " + (words.empty() ? "exit status " + std::to_string(r.status) : words));
}

}  // namespace vt::pack
