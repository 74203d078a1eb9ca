/*
 * Turns the parsed Options into an FMU archive and runs every check before anything is written.
 * pack validates option combinations, locates the library, the kit jar and the java launcher, and
 * reads the user jars. It then takes the model description from a file or by having Java describe
 * a model class, and builds modelDescription.xml, the native libraries and the resources/ entries.
 * Resource entries all pass through one lambda that refuses two sources landing on the same name.
 * Last, it refuses an output path that is also an input, runs the session check on the staged
 * resources, and only then writes the archive.
 */
#include "packing.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "binary_checks.h"
#include "fmu_archive.h"
#include "java_helpers.h"
#include "jvm_settings_file.h"
#include "model_description.h"
#include "model_xml.h"
#include "resource_files.h"
#include "session_check.h"
#include "usage_error.h"
#include "vtfmu/facts.h"

namespace fs = std::filesystem;

namespace vt::pack {

namespace {

using vtfmu::kSessionClassFile;
// The library is stored under the model identifier: <id>.so and <id>.dll.
constexpr const char* kLibraryFolder = "binaries/linux64/";
constexpr const char* kWindowsLibraryFolder = "binaries/win64/";
constexpr const char* kKitPackage = "com/veltra/vovazadivu/kit/";
// The kit's session reads the model class from this file of resources/.
constexpr const char* kModelFile = vtfmu::kModelPropertiesFile;

// An explicit --java wins; otherwise JAVA_HOME/bin/java if it is a regular file, then the path
// compiled in as VTFMU_BUILD_JAVA, and last the bare name "java".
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

// Names are comma-separated in the group order modelDescriptionXml uses, with no copies: outputs
// y, inputs u and parameters k give "y,u,k".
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

}  // namespace

std::string companion(const std::string& given, const char* option, const std::string& relative,
                      const std::string& built) {
    if (!given.empty()) return given;
    std::error_code ec;
    // The link gives this executable's path, and two parent_path steps turn
    // <prefix>/bin/vtfmu-pack into <prefix>; if the link cannot be read, the installed lookup is
    // skipped.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = self.parent_path().parent_path() / relative;
        if (fs::is_regular_file(installed, ec)) return installed.string();
    }
    if (!built.empty() && fs::is_regular_file(built, ec)) return built;
    // The message lists every place searched: the installed path, or only the relative one when no
    // executable path is known, and the build path when there is one.
    throw UsageError(std::string("no ") + option + " given, and none found at " +
                     (ec ? relative : (self.parent_path().parent_path() / relative).string()) +
                     (built.empty() ? std::string() : " or " + built));
}

int pack(const Options& o) {
    // Checked first, so a wrong output name fails before any file is read or java is run.
    if (fs::path(o.output).extension() != ".fmu") {
        throw UsageError("--output '" + o.output + "' must end in .fmu");
    }
    const bool fromClass = !o.modelClass.empty();
    // Exactly one of --description and --model-class is allowed; the comparison is true both when
    // both are given and when neither is.
    if (fromClass == !o.description.empty()) {
        throw UsageError(fromClass ? "give --description or --model-class, not both"
                                   : "--description or --model-class is required");
    }
    if (!o.modelIdentifier.empty()) {
        if (const std::string why = identifierProblem(o.modelIdentifier); !why.empty())
            throw UsageError("--model-identifier '" + o.modelIdentifier + "' cannot be used: " + why);
    }
    // --self-contained forces it on; with --model-class it is on unless --no-self-contained is
    // given; without --model-class it stays off unless asked for.
    const bool selfContained = o.selfContained || (fromClass && !o.notSelfContained);
    std::string jvmSettings;
    if (selfContained) {
        try {
            // jvmSettingsText reports bad JVM settings as std::invalid_argument, which is rethrown
            // as UsageError like the other option mistakes.
            jvmSettings = jvmSettingsText(o.jvmOptions, o.jvmLibrary);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
    } else if (!o.jvmOptions.empty() || !o.jvmLibrary.empty()) {
        // JVM settings without a self-contained FMU are refused; when both kinds are given, the
        // message names --jvm-option.
        throw UsageError(std::string(o.jvmOptions.empty() ? "--jvm-library" : "--jvm-option") +
                         " is for a self-contained FMU (--self-contained; the default with "
                         "--model-class)");
    }
    const std::string libraryPath =
        companion(o.library, "--library", "lib/libvtfmu.so", VTFMU_BUILD_LIBRARY);
    JavaSetup java;
    java.kitJar = companion(o.kitJar, "--kit-jar", "share/vtfmu/vtfmu-kit.jar", VTFMU_BUILD_KIT_JAR);
    java.java = javaLauncher(o.java);
    // The options are tried on the chosen java before any jar is read, so a refused option fails
    // early.
    if (selfContained) checkJvmOptions(java.java, o.jvmOptions);
    std::string kitBytes = readFile(java.kitJar, "kit jar");

    std::vector<ArchiveEntry> entries;
    std::string library = readFile(libraryPath, "library");
    checkLibrary(library, libraryPath);

    // resources/<name> -> where it came from, to name both sides of a clash.
    std::map<std::string, std::string> stored;
    std::vector<ArchiveEntry> resourceEntries;
    // Each name under resources/ may be claimed only once, and stored keeps its source so a clash
    // names both sides. Entries gather in resourceEntries, apart from entries, until the session
    // check has run on them.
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
            // With --model-class the session class and everything under the kit package must come
            // from the kit jar, so a user jar holding either is refused; rfind(prefix, 0) == 0 is
            // a starts-with test.
            if (fromClass && (name == kSessionClassFile || name.rfind(kKitPackage, 0) == 0)) {
                throw std::runtime_error("jar '" + jar + "' holds " + name +
                                         "; with --model-class the session class and the kit "
                                         "come from the kit jar, so leave them out of your jar");
            }
            // Without --model-class, one of the user's own jars has to supply the session class.
            sessionFound = sessionFound || name == kSessionClassFile;
        }
        // Jars are stored under their file name alone, so two jars with the same name from
        // different folders clash in addResource.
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
        // A described model class has no file line to point at, so only a description file gets
        // the "path:line" prefix, and the line is left out when it is 0.
        if (fromClass) throw std::runtime_error(describedBy + ": " + e.what());
        const std::string where =
            o.description + (e.line() > 0 ? ":" + std::to_string(e.line()) : "");
        throw std::runtime_error(where + ": " + e.what());
    }

    Identity identity;
    // An explicit identifier was checked above; one derived from the model name always passes
    // identifierProblem.
    identity.modelIdentifier = o.modelIdentifier.empty() ? identifierFromName(model.modelName) : o.modelIdentifier;
    identity.generationDateAndTime = generationTimeNow();
    entries.push_back({"modelDescription.xml", modelDescriptionXml(model, identity), false});
    // The library bytes move into the entry; the third field is true for the two native libraries
    // only, never for the XML or any resource.
    entries.push_back({kLibraryFolder + identity.modelIdentifier + ".so", std::move(library), true});
    if (!o.windowsLibrary.empty()) {
        std::string dll = readFile(o.windowsLibrary, "windows library");
        checkWindowsLibrary(dll, o.windowsLibrary);
        entries.push_back({kWindowsLibraryFolder + identity.modelIdentifier + ".dll", std::move(dll), true});
    }
    if (selfContained) {
        // kJvmSettingsEntry is a full archive path; dropping the leading "resources/" lets
        // addResource add it back and check it for clashes like any other resource.
        addResource(std::string(kJvmSettingsEntry).substr(std::strlen("resources/")),
                    o.selfContained ? "--self-contained" : "the Java VM settings vtfmu-pack writes",
                    std::move(jvmSettings));
    }
    if (fromClass) {
        // The kit jar and the generated model file are resources too, so a user jar or --resource
        // with the same name is reported as a clash whichever comes first.
        addResource(fs::path(java.kitJar).filename().string(), java.kitJar, std::move(kitBytes));
        addResource(kModelFile, "the model file vtfmu-pack writes", modelFile(o.modelClass, model));
    }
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
    // fs::equivalent sets ec and returns false when the output does not exist yet, which counts as
    // no clash; the kit jar is covered through stored only when it is stored.
    for (const std::string& input : inputs) {
        std::error_code ec;
        if (fs::equivalent(input, o.output, ec)) {
            throw std::runtime_error("--output '" + o.output + "' would overwrite an input");
        }
    }
    for (const auto& [entry, source] : stored) {
        std::error_code ec;
        if (fs::equivalent(source, o.output, ec)) {
            throw std::runtime_error("--output '" + o.output + "' would overwrite an input");
        }
    }

    // Runs after every other check, since it stages the resources and starts java; nothing is
    // written unless it passes.
    checkSession(java, resourceEntries, model, describedBy);

    // Resource entries join only now, so they follow modelDescription.xml and the libraries in the
    // archive.
    for (ArchiveEntry& e : resourceEntries) entries.push_back(std::move(e));
    writeArchive(o.output, entries);
    // The count includes the output copies: 2 outputs, 1 input and 1 parameter report 6 value
    // references.
    std::cout << "vtfmu-pack: wrote " << o.output << " (" << model.outputs.size()
              << " output(s), " << model.inputs.size() << " input(s), "
              << model.parameters.size() << " parameter(s), " << model.numberOfReals()
              << " value references)\n";
    return 0;
}

}  // namespace vt::pack
