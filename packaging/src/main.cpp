// vtfmu-pack: builds an FMU around libvtfmu from a model class written with
// the kit, or from a short model description and a hand-written session class;
// with the jar(s) and any resource files.
#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "fmu_archive.h"
#include "child_process.h"
#include "jvm_settings_file.h"
#include "java_helpers.h"
#include "model_description.h"
#include "model_xml.h"

namespace fs = std::filesystem;
using namespace vt::pack;

namespace {

using vtfmu::kSessionClassFile;
// The library is stored under the model identifier: <id>.so and <id>.dll.
constexpr const char* kLibraryFolder = "binaries/linux64/";
// The DLL is stored as binaries/win64/<identifier>.dll, beside the .so under binaries/linux64/.
constexpr const char* kWindowsLibraryFolder = "binaries/win64/";
// Entry-name prefix of the kit's own classes; with --model-class a user jar that holds anything
// under it is refused, because the kit jar supplies them.
constexpr const char* kKitPackage = "com/veltra/vovazadivu/kit/";
// The kit's session reads the model class from this file of resources/.
constexpr const char* kModelFile = vtfmu::kModelPropertiesFile;

// A separate type so that main exits with 2 for command-line mistakes and with 1 for every other
// failure.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// linux64 means an x86-64 ELF shared object; anything else would fail only
// when a host tries to load it.
void checkLibrary(const std::string& bytes, const std::string& path) {
    // At least 64 bytes are needed before the header fields at offsets 4, 5 and 16 to 19 are read.
    constexpr std::size_t kHeader = 64;
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) {
        throw std::runtime_error("library '" + path + "' is not an ELF file");
    }
    // Byte 4 must be 2 and byte 5 must be 1, which the error message calls 64-bit and
    // little-endian.
    if (bytes[4] != 2 || bytes[5] != 1) {
        throw std::runtime_error("library '" + path + "' is not a 64-bit little-endian ELF file");
    }
    // Reads a little-endian 16-bit field: bytes 0x3E 0x00 give 62.
    const auto half = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    if (half(16) != 3) {  // ET_DYN
        throw std::runtime_error("library '" + path + "' is not a shared object");
    }
    if (half(18) != 62) {  // EM_X86_64
        throw std::runtime_error("library '" + path + "' is not built for x86-64 (linux64)");
    }
}

// win64 means a PE32+ DLL for x86-64; Windows refuses anything else with an
// error that does not name the file.
void checkWindowsLibrary(const std::string& bytes, const std::string& path) {
    // Reads a little-endian field of 1 to 4 bytes. The size checks before each use keep every read
    // inside bytes: 64 bytes cover 0x3C to 0x3F, and 26 bytes after header cover the signature,
    // the COFF header and the 2-byte magic.
    const auto at = [&](std::size_t offset, std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
        }
        return value;
    };
    const std::string what = "windows library '" + path + "'";
    if (bytes.size() < 64 || bytes.compare(0, 2, "MZ") != 0) {
        throw std::runtime_error(what + " is not a Windows DLL");
    }
    // The MZ header keeps the offset of the PE signature at 0x3C.
    const std::size_t header = at(0x3C, 4);
    // Signature, the COFF header and the optional header's magic.
    if (header > bytes.size() || bytes.size() - header < 4 + 20 + 2 ||
        bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        throw std::runtime_error(what + " is not a Windows DLL");
    }
    const std::size_t coff = header + 4;
    // The machine field opens the COFF header, and the optional header's magic follows the 20-byte
    // COFF header.
    if (at(coff, 2) != 0x8664 || at(coff + 20, 2) != 0x20B) {
        throw std::runtime_error(what + " is not built for x86-64 (win64)");
    }
    // The characteristics field sits at offset 18 of the COFF header; without that flag the image
    // is a program.
    if ((at(coff + 18, 2) & 0x2000) == 0) {
        throw std::runtime_error(what + " is a program, not a DLL");
    }
}

// generic_string uses '/' between the parts, as zip entry names require.
std::string entryPath(const fs::path& relative) {
    return relative.generic_string();
}

// Files of a --resource argument with their names under resources/.
void collectResource(const std::string& argument,
                     std::vector<std::pair<std::string, std::string>>& files) {
    std::error_code ec;
    const fs::path path(argument);
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        throw std::runtime_error("resource '" + argument + "' does not exist");
    }
    // For "assets/" the file name is empty, so the folder's own name is used; a file "x/a.txt" is
    // stored as "a.txt".
    const fs::path base = path.filename().empty() ? path.parent_path().filename()
                                                  : path.filename();
    if (fs::is_regular_file(status)) {
        files.emplace_back(entryPath(base), argument);
        return;
    }
    if (!fs::is_directory(status)) {
        throw std::runtime_error("resource '" + argument + "' is neither a file nor a folder");
    }
    std::vector<std::pair<std::string, std::string>> found;
    // Folder symlinks are followed; the error_code form ends the loop on a failure, which is
    // reported below.
    fs::recursive_directory_iterator it(path, fs::directory_options::follow_directory_symlink,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status s = it->status(ec);
        if (ec) break;
        // Folders add no entries of their own, so an empty folder is not stored.
        if (fs::is_directory(s)) continue;
        // Anything other than a regular file, such as a device or a fifo, stops the packing.
        if (!fs::is_regular_file(s)) {
            throw std::runtime_error("resource '" + it->path().string() +
                                     "' is neither a file nor a folder");
        }
        // For the argument "assets", the file assets/img/a.png is stored as "assets/img/a.png".
        found.emplace_back(entryPath(base / fs::relative(it->path(), path)), it->path().string());
    }
    if (ec) {
        throw std::runtime_error("cannot list resource folder '" + argument + "': " +
                                 ec.message());
    }
    // Sorted so that the order of the archive does not depend on the directory listing order;
    // pairs are compared by stored name first.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

// Filled in by CLI11 in main and only read by pack.
struct Options {
    std::string description;
    std::string modelClass;
    std::string library;
    std::string windowsLibrary;
    std::string kitJar;
    std::string java;
    std::vector<std::string> jars;
    std::vector<std::string> resources;
    std::string output;
    // Whether the FMU may start its own Java VM and loads its session class
    // from its own jars: asked for with --self-contained, the default with
    // --model-class unless --no-self-contained.
    bool selfContained = false;
    // Set by --no-self-contained, which CLI11 keeps from being combined with --self-contained.
    bool notSelfContained = false;
    std::vector<std::string> jvmOptions;
    std::string jvmLibrary;
    std::string modelIdentifier;  // empty: from the model's name
};

// Where this program was installed from, or built: <prefix>/bin/vtfmu-pack
// finds <prefix>/<relative>; in the build tree the path the build made.
std::string companion(const std::string& given, const char* option, const std::string& relative,
                      const std::string& built) {
    // An explicit path wins without being checked here; readFile reports it later if it is
    // missing.
    if (!given.empty()) return given;
    std::error_code ec;
    // Linux-only lookup of this executable: for /usr/local/bin/vtfmu-pack the installed file is
    // /usr/local/<relative>.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = self.parent_path().parent_path() / relative;
        if (fs::is_regular_file(installed, ec)) return installed.string();
    }
    if (!built.empty() && fs::is_regular_file(built, ec)) return built;
    throw UsageError(std::string("no ") + option + " given, and none found at " +
                     (ec ? relative : (self.parent_path().parent_path() / relative).string()) +
                     (built.empty() ? std::string() : " or " + built));
}

// Order of search: --java, then $JAVA_HOME/bin/java if it is a regular file, then the build's
// java, and last the bare "java", which posix_spawnp looks up on PATH.
std::string javaLauncher(const std::string& given) {
    if (!given.empty()) return given;
    std::error_code ec;
    if (const char* home = std::getenv("JAVA_HOME"); home != nullptr && *home != '\0') {
        const fs::path java = fs::path(home) / "bin" / "java";
        if (fs::is_regular_file(java, ec)) return java.string();
    }
    if (fs::is_regular_file(VTFMU_BUILD_JAVA, ec)) return VTFMU_BUILD_JAVA;
    return "java";
}

// A folder of our own under the system's temporary folder, removed with us.
class StagingFolder {
public:
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the string must be writable.
    StagingFolder() {
        std::string pattern = (fs::temp_directory_path() / "vtfmu-pack-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder: " +
                                     std::string(std::strerror(errno)));
        }
        path_ = pattern;
    }
    // The error_code form keeps the destructor from throwing, even during stack unwinding.
    ~StagingFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Not copyable, so only one object ever removes the folder.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The FMU's resources/ as a host would see it, the session class
// instantiated from it once: its answers must be what the description says.
void checkSession(const JavaSetup& java, const std::vector<ArchiveEntry>& entries,
                  const ModelDescription& model, const std::string& describedBy) {
    // The staging folder is removed when this function returns or throws, after the probe has
    // finished.
    StagingFolder staging;
    const fs::path resources = staging.path() / "resources";
    std::vector<std::string> jars;
    for (const ArchiveEntry& e : entries) {
        // Only resources/ entries are written; the probe does not need the binaries or the
        // description.
        if (e.name.rfind("resources/", 0) != 0) continue;
        const fs::path target = staging.path() / e.name;
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary);
        out.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
        if (!out) throw std::runtime_error("cannot write " + target.string());
        // Only jars directly in resources/ go on the class path: resources/lib/x.jar from a
        // --resource folder is written but not passed to the probe.
        if (target.parent_path() == resources && target.extension() == ".jar") {
            jars.push_back(target.string());
        }
    }
    // The class path is ordered by path, not by the order of the --jar options.
    std::sort(jars.begin(), jars.end());
    const SessionDimensions d = probeSession(java, jars, resources.string());
    const auto outputs = static_cast<long>(model.outputs.size());
    const auto inputs = static_cast<long>(model.inputs.size());
    // Outputs, their copies, inputs and parameters: 2 outputs, 1 input and 3 parameters give 8, as
    // the message below spells out.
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
    if (d.reals != reals) {
        throw std::runtime_error(
            describedBy + " lays out " + std::to_string(reals) + " real(s) (" +
            std::to_string(outputs) + " output(s), their copies, " + std::to_string(inputs) +
            " input(s), " + std::to_string(model.parameters.size()) +
            " parameter(s)) but the session class answers number_of_reals = " +
            std::to_string(d.reals));
    }
}

// Each jvm.option as the packaging JDK's VM sees it: "java OPTIONS -version".
// An option it refuses would make every instantiation of the FMU fail in a
// process without a VM; refused here, in the VM's own words.
void checkJvmOptions(const std::string& java, const std::vector<std::string>& options) {
    // With no options nothing is checked and no Java VM is started.
    if (options.empty()) return;
    std::vector<std::string> argv{java};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-version");
    // "-version" makes the VM start with the options and then exit, so a nonzero status means it
    // refused them.
    const ProcessResult r = runProcess(argv);
    if (r.status == 0) return;
    std::string words;
    // The VM's complaint lines, stderr first, are joined with " / " into one line after trailing
    // blanks are trimmed.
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

// Names in the order outputs, inputs, parameters, the same order as their value references:
// outputs y, input u and parameter k give "y,u,k".
std::string modelFile(const std::string& modelClass, const ModelDescription& model) {
    std::string names;
    for (const auto* group : {&model.outputs, &model.inputs, &model.parameters}) {
        for (const Variable& v : *group) names += (names.empty() ? "" : ",") + v.name;
    }
    return std::string("# Written by vtfmu-pack: the model the kit's session class instantiates, and the\n"
                       "# order of its variables that modelDescription.xml was generated with.\n") +
           vtfmu::kModelClassKey + "=" + modelClass + "\n" + vtfmu::kModelVariablesKey +
           "=" + names + "\n";
}

// Validates the options, finds the library, kit jar and java, reads the library and jars, obtains
// and parses the description, builds the entries, makes sure the output overwrites no input, and
// probes the session. The archive is written only after all of these pass.
int pack(const Options& o) {
    if (fs::path(o.output).extension() != ".fmu") {
        throw UsageError("--output '" + o.output + "' must end in .fmu");
    }
    const bool fromClass = !o.modelClass.empty();
    // Exactly one of the two must be given: both given is true == true, and neither given is false
    // == false.
    if (fromClass == !o.description.empty()) {
        throw UsageError(fromClass ? "give --description or --model-class, not both"
                                   : "--description or --model-class is required");
    }
    if (!o.modelIdentifier.empty()) {
        if (const std::string why = identifierProblem(o.modelIdentifier); !why.empty())
            throw UsageError("--model-identifier '" + o.modelIdentifier + "' cannot be used: " + why);
    }
    // --model-class alone gives a self-contained FMU; --description alone does not, unless
    // --self-contained is given.
    const bool selfContained = o.selfContained || (fromClass && !o.notSelfContained);
    std::string jvmSettings;
    if (selfContained) {
        try {
            // A settings value that cannot be written becomes a UsageError, so the exit status is
            // 2.
            jvmSettings = jvmSettingsText(o.jvmOptions, o.jvmLibrary);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    } else if (!o.jvmOptions.empty() || !o.jvmLibrary.empty()) {
        throw UsageError(std::string(o.jvmOptions.empty() ? "--jvm-library" : "--jvm-option") +
                         " is for a self-contained FMU (--self-contained; the default with "
                         "--model-class)");
    }
    const std::string libraryPath =
        companion(o.library, "--library", "lib/libvtfmu.so", VTFMU_BUILD_LIBRARY);
    JavaSetup java;
    java.kitJar = companion(o.kitJar, "--kit-jar", "share/vtfmu/vtfmu-kit.jar", VTFMU_BUILD_KIT_JAR);
    java.java = javaLauncher(o.java);
    // A refused JVM option stops the packing here, before any jar or description is read.
    if (selfContained) checkJvmOptions(java.java, o.jvmOptions);
    // Read in both modes, so an unreadable kit jar is reported even with --description, where its
    // bytes are not stored.
    std::string kitBytes = readFile(java.kitJar, "kit jar");

    std::vector<ArchiveEntry> entries;
    std::string library = readFile(libraryPath, "library");
    checkLibrary(library, libraryPath);

    // resources/<name> -> where it came from, to name both sides of a clash.
    std::map<std::string, std::string> stored;
    std::vector<ArchiveEntry> resourceEntries;
    // Each name under resources/ may be used only once; stored keeps where the first one came
    // from, so --jar a/m.jar and --jar b/m.jar fail with both paths named.
    auto addResource = [&](const std::string& name, const std::string& source, std::string data) {
        const std::string entry = "resources/" + name;
        auto [it, fresh] = stored.emplace(entry, source);
        if (!fresh) {
            throw std::runtime_error("both '" + it->second + "' and '" + source +
                                     "' would be stored as " + entry);
        }
        resourceEntries.push_back({entry, std::move(data), false});
    };

    bool sessionFound = false;
    for (const std::string& jar : o.jars) {
        std::string bytes = readFile(jar, "jar");
        for (const std::string& name : zipEntryNames(bytes, jar)) {
            // With --model-class the session class and the kit come only from the kit jar, so a
            // user jar holding either one is refused.
            if (fromClass && (name == kSessionClassFile || name.rfind(kKitPackage, 0) == 0)) {
                throw std::runtime_error("jar '" + jar + "' holds " + name +
                                         "; with --model-class the session class and the kit "
                                         "come from the kit jar, so leave them out of your jar");
            }
            // With --description at least one of the jars must hold the session class.
            sessionFound = sessionFound || name == kSessionClassFile;
        }
        addResource(fs::path(jar).filename().string(), jar, std::move(bytes));
    }
    if (!fromClass && !sessionFound) {
        throw std::runtime_error(std::string("none of the jars holds the session class ") +
                                 kSessionClassFile);
    }

    std::string text;
    std::string describedBy;
    if (fromClass) {
        describedBy = "model class " + o.modelClass;
        try {
            // The describer sees the kit jar and the user's jars on its class path.
            text = describeModelClass(java, o.jars, o.modelClass);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(describedBy + ": " + e.what());
        }
    } else {
        describedBy = "description " + o.description;
        text = readFile(o.description, "description file");
    }
    ModelDescription model;
    try {
        model = parseDescription(text);
    } catch (const DescriptionError& e) {
        // The describer's generated text has no file to point at, so only the class is named; a
        // description file gets "file:line" when a line is known, for example "m.model:12".
        if (fromClass) throw std::runtime_error(describedBy + ": " + e.what());
        const std::string where =
            o.description + (e.line() > 0 ? ":" + std::to_string(e.line()) : "");
        throw std::runtime_error(where + ": " + e.what());
    }

    Identity identity;
    // Without --model-identifier the identifier is derived from the model's name.
    identity.modelIdentifier = o.modelIdentifier.empty() ? identifierFromName(model.modelName) : o.modelIdentifier;
    identity.generationDateAndTime = generationTimeNow();
    entries.push_back({"modelDescription.xml", modelDescriptionXml(model, identity), false});
    // Marked executable, so it is stored with rwxr-xr-x permissions.
    entries.push_back({kLibraryFolder + identity.modelIdentifier + ".so", std::move(library), true});
    if (!o.windowsLibrary.empty()) {
        std::string dll = readFile(o.windowsLibrary, "windows library");
        checkWindowsLibrary(dll, o.windowsLibrary);
        entries.push_back({kWindowsLibraryFolder + identity.modelIdentifier + ".dll", std::move(dll), true});
    }
    if (selfContained) {
        // The settings entry's path minus "resources/", because addResource adds that prefix
        // again.
        addResource(std::string(kJvmSettingsEntry).substr(std::strlen("resources/")),
                    o.selfContained ? "--self-contained" : "the Java VM settings vtfmu-pack writes",
                    std::move(jvmSettings));
    }
    if (fromClass) {
        // Stored under its own file name, so a user jar with the same file name is reported as a
        // clash.
        addResource(fs::path(java.kitJar).filename().string(), java.kitJar, std::move(kitBytes));
        addResource(kModelFile, "the model file vtfmu-pack writes", modelFile(o.modelClass, model));
    }
    // Added after the jars and the generated files, so a clash with any of them names both
    // sources.
    for (const std::string& resource : o.resources) {
        std::vector<std::pair<std::string, std::string>> files;
        collectResource(resource, files);
        for (const auto& [name, source] : files) {
            addResource(name, source, readFile(source, "resource"));
        }
    }

    std::vector<std::string> inputs{libraryPath};
    if (!o.windowsLibrary.empty()) inputs.push_back(o.windowsLibrary);
    if (!fromClass) inputs.push_back(o.description);
    for (const std::string& input : inputs) {
        std::error_code ec;
        // equivalent compares the files themselves, so another path to the same file is caught;
        // with the error_code form, an output that does not exist yet is simply not equivalent.
        if (fs::equivalent(input, o.output, ec)) {
            throw std::runtime_error("--output '" + o.output + "' would overwrite an input");
        }
    }
    // stored also holds labels of generated files that are not paths; equivalent then fails with
    // ec set and yields false.
    for (const auto& [entry, source] : stored) {
        std::error_code ec;
        if (fs::equivalent(source, o.output, ec)) {
            throw std::runtime_error("--output '" + o.output + "' would overwrite an input");
        }
    }

    // Runs on the resource entries before they are moved into entries, because the move empties
    // them.
    checkSession(java, resourceEntries, model, describedBy);

    for (ArchiveEntry& e : resourceEntries) entries.push_back(std::move(e));
    writeArchive(o.output, entries);
    std::cout << "vtfmu-pack: wrote " << o.output << " (" << model.outputs.size()
              << " output(s), " << model.inputs.size() << " input(s), "
              << model.parameters.size() << " parameter(s), " << model.numberOfReals()
              << " value references)\n";
    return 0;
}

}  // namespace

// Parses the command line, then either prints the kit jar's path or packs; it exits with 2 for
// usage and parse errors, 1 for other failures and 0 on success.
int main(int argc, char** argv) {
    CLI::App app{"Builds an FMU around libvtfmu from a model class written with the kit, or from a "
                 "model description file and a hand-written session class.",
                 "vtfmu-pack"};
    Options o;
    app.add_option("--model-class", o.modelClass,
                   "Model class written with the kit (com.veltra.vovazadivu.kit.Model); the "
                   "description is generated from its declarations");
    app.add_option("--description", o.description,
                   "Model description file (.model), for a hand-written session class");
    app.add_option("--library", o.library,
                   "libvtfmu.so to package (default: the one vtfmu-pack was built or installed with)");
    app.add_option("--windows-library", o.windowsLibrary,
                   "The built libvtfmu.dll, stored as binaries/win64/<model identifier>.dll");
    app.add_option("--model-identifier", o.modelIdentifier,
                   "The FMU's model identifier, which names its binaries (binaries/linux64/ID.so); "
                   "default: the model name with every character other than letters, digits and _ "
                   "as _");
    app.add_option("--kit-jar", o.kitJar,
                   "vtfmu-kit.jar (default: the one vtfmu-pack was built or installed with)");
    app.add_option("--java", o.java,
                   "java launcher for the describer and the session check (default: "
                   "$JAVA_HOME/bin/java, else the build's, else java on PATH)");
    bool printKitJar = false;
    app.add_flag("--print-kit-jar", printKitJar,
                 "Print the kit jar's path (to compile models against: javac -cp) and exit");
    // Made required only by the preparse callback below.
    auto* jarOption =
        app.add_option("--jar", o.jars, "Jar with the model or the session class; repeatable");
    app.add_option("--resource", o.resources,
                   "File or folder to store under resources/; repeatable");
    auto* outputOption = app.add_option("--output", o.output, "The FMU to write (.fmu)");
    auto* selfContained = app.add_flag(
        "--self-contained", o.selfContained,
        "The FMU may start its own Java VM when its host runs none, and loads its session class "
        "from its own jars (writes resources/vtfmu-jvm.properties); the default with "
        "--model-class");
    app.add_flag("--no-self-contained", o.notSelfContained,
                 "With --model-class: the FMU joins the host's Java VM and takes the session "
                 "class from the host's class path")
        ->excludes(selfContained);
    app.add_option("--jvm-option", o.jvmOptions,
                   "An option for the Java VM a self-contained FMU starts (write "
                   "--jvm-option=-X...); repeatable")
        ->allow_extra_args(false);
    app.add_option("--jvm-library", o.jvmLibrary,
                   "Java VM library or Java home a self-contained FMU tries before JAVA_HOME "
                   "and the java on PATH");
    // Required unless all that is asked is the kit jar's path.
    app.preparse_callback([&](std::size_t) {
        // Runs before parsing and scans the raw arguments, so --print-kit-jar needs neither --jar
        // nor --output.
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--print-kit-jar") return;
        }
        jarOption->required();
        outputOption->required();
    });
    app.footer(
        "With --model-class the kit jar goes into the FMU with yours, and resources/"
        "vtfmu-model.properties names the class. Either way the session class is instantiated "
        "once from the FMU's resources, and an FMU whose description disagrees with it is "
        "refused.\n"
        "Description file, one statement a line, # starts a comment:\n"
        "  model NAME\n"
        "  description \"TEXT\"    author \"TEXT\"    version TEXT\n"
        "  experiment [start=S] [stop=T] [step=H] [tolerance=E]\n"
        "  output NAME [unit=U] [start=X] [initial=exact|approx|calculated] "
        "[description=\"TEXT\"]\n"
        "  input NAME start=X [unit=U] [description=\"TEXT\"]\n"
        "  parameter NAME start=X [unit=U] [variability=fixed|tunable] [description=\"TEXT\"]\n"
        "Value references: outputs 0..n-1, their copies NAME_copy n..2n-1, inputs from 2n, "
        "then the parameters.");
    app.set_version_flag("--version", "vtfmu-pack (libvtfmu " VTFMU_VERSION ")");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as a ParseError with exit code 0, and app.exit prints
        // them.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "vtfmu-pack: error: " << e.what() << " (see --help)\n";
        return 2;
    }
    try {
        if (printKitJar) {
            // Uses the same lookup as pack, so the printed path is the jar that packing would use
            // without --kit-jar.
            std::cout << companion(o.kitJar, "--kit-jar", "share/vtfmu/vtfmu-kit.jar",
                                   VTFMU_BUILD_KIT_JAR)
                      << "\n";
            return 0;
        }
        return pack(o);
    } catch (const UsageError& e) {
        std::cerr << "vtfmu-pack: error: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vtfmu-pack: error: " << e.what() << "\n";
        return 1;
    }
}
