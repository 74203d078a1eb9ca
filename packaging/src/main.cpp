// vtfmu-pack: builds an FMU around libvtfmu from a short model description,
// the session jar(s) and any resource files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "fmu_archive.h"
#include "jvm_settings_file.h"
#include "model_description.h"
#include "model_xml.h"

namespace fs = std::filesystem;
using namespace vt::pack;

namespace {

constexpr const char* kSessionClassFile = "com/veltra/vovazadivu/VeltraSim.class";
constexpr const char* kLibraryEntry = "binaries/linux64/libvtfmu.so";
constexpr const char* kWindowsLibraryEntry = "binaries/win64/libvtfmu.dll";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// linux64 means an x86-64 ELF shared object; anything else would fail only
// when a host tries to load it.
void checkLibrary(const std::string& bytes, const std::string& path) {
    constexpr std::size_t kHeader = 64;
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "\x7f" "ELF", 4) != 0) {
        throw std::runtime_error("library '" + path + "' is not an ELF file");
    }
    if (bytes[4] != 2 || bytes[5] != 1) {
        throw std::runtime_error("library '" + path + "' is not a 64-bit little-endian ELF file");
    }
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
    const std::size_t header = at(0x3C, 4);
    // Signature, the COFF header and the optional header's magic.
    if (header > bytes.size() || bytes.size() - header < 4 + 20 + 2 ||
        bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        throw std::runtime_error(what + " is not a Windows DLL");
    }
    const std::size_t coff = header + 4;
    if (at(coff, 2) != 0x8664 || at(coff + 20, 2) != 0x20B) {
        throw std::runtime_error(what + " is not built for x86-64 (win64)");
    }
    if ((at(coff + 18, 2) & 0x2000) == 0) {
        throw std::runtime_error(what + " is a program, not a DLL");
    }
}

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
    fs::recursive_directory_iterator it(path, fs::directory_options::follow_directory_symlink,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status s = it->status(ec);
        if (ec) break;
        if (fs::is_directory(s)) continue;
        if (!fs::is_regular_file(s)) {
            throw std::runtime_error("resource '" + it->path().string() +
                                     "' is neither a file nor a folder");
        }
        found.emplace_back(entryPath(base / fs::relative(it->path(), path)), it->path().string());
    }
    if (ec) {
        throw std::runtime_error("cannot list resource folder '" + argument + "': " +
                                 ec.message());
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

// --self-contained and what goes with it.
struct OwnJava {
    bool selfContained = false;
    std::vector<std::string> jvmOptions;
    std::string jvmLibrary;
};

int pack(const std::string& descriptionPath, const std::string& libraryPath,
         const std::string& windowsLibraryPath, const std::vector<std::string>& jars, const std::vector<std::string>& resources,
         const std::string& outputPath, const OwnJava& ownJava) {
    if (fs::path(outputPath).extension() != ".fmu") {
        throw UsageError("--output '" + outputPath + "' must end in .fmu");
    }
    const std::string text = readFile(descriptionPath, "description file");
    ModelDescription model;
    try {
        model = parseDescription(text);
    } catch (const DescriptionError& e) {
        const std::string where =
            descriptionPath + (e.line() > 0 ? ":" + std::to_string(e.line()) : "");
        throw std::runtime_error(where + ": " + e.what());
    }

    std::vector<ArchiveEntry> entries;
    entries.push_back({"modelDescription.xml", modelDescriptionXml(model), false});
    std::string library = readFile(libraryPath, "library");
    checkLibrary(library, libraryPath);
    entries.push_back({kLibraryEntry, std::move(library), true});
    if (!windowsLibraryPath.empty()) {
        std::string dll = readFile(windowsLibraryPath, "windows library");
        checkWindowsLibrary(dll, windowsLibraryPath);
        entries.push_back({kWindowsLibraryEntry, std::move(dll), true});
    }

    // resources/<name> -> where it came from, to name both sides of a clash.
    std::map<std::string, std::string> stored;
    auto addResource = [&](const std::string& name, const std::string& source, std::string data) {
        const std::string entry = "resources/" + name;
        auto [it, fresh] = stored.emplace(entry, source);
        if (!fresh) {
            throw std::runtime_error("both '" + it->second + "' and '" + source +
                                     "' would be stored as " + entry);
        }
        entries.push_back({entry, std::move(data), false});
    };

    bool sessionFound = false;
    for (const std::string& jar : jars) {
        std::string bytes = readFile(jar, "jar");
        for (const std::string& name : zipEntryNames(bytes, jar)) {
            sessionFound = sessionFound || name == kSessionClassFile;
        }
        addResource(fs::path(jar).filename().string(), jar, std::move(bytes));
    }
    if (!sessionFound) {
        throw std::runtime_error(std::string("none of the jars holds the session class ") +
                                 kSessionClassFile);
    }
    if (ownJava.selfContained) {
        std::string settings;
        try {
            settings = jvmSettingsText(ownJava.jvmOptions, ownJava.jvmLibrary);
        } catch (const std::invalid_argument& e) {
            throw UsageError(e.what());
        }
        addResource(std::string(kJvmSettingsEntry).substr(10), "--self-contained",
                    std::move(settings));
    }
    for (const std::string& resource : resources) {
        std::vector<std::pair<std::string, std::string>> files;
        collectResource(resource, files);
        for (const auto& [name, source] : files) {
            addResource(name, source, readFile(source, "resource"));
        }
    }

    for (const std::string& input :
         std::vector<std::string>{descriptionPath, libraryPath, windowsLibraryPath}) {
        if (input.empty()) continue;
        std::error_code ec;
        if (fs::equivalent(input, outputPath, ec)) {
            throw std::runtime_error("--output '" + outputPath + "' would overwrite an input");
        }
    }
    for (const auto& [entry, source] : stored) {
        std::error_code ec;
        if (fs::equivalent(source, outputPath, ec)) {
            throw std::runtime_error("--output '" + outputPath + "' would overwrite an input");
        }
    }

    writeArchive(outputPath, entries);
    std::cout << "vtfmu-pack: wrote " << outputPath << " (" << model.outputs.size()
              << " output(s), " << model.inputs.size() << " input(s), "
              << 2 * model.outputs.size() + model.inputs.size() << " value references)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Builds an FMU around libvtfmu from a model description file.", "vtfmu-pack"};
    std::string description;
    std::string library;
    std::string windowsLibrary;
    std::vector<std::string> jars;
    std::vector<std::string> resources;
    std::string output;
    app.add_option("--description", description, "Model description file (.model)")
        ->required();
    app.add_option("--library", library, "The built libvtfmu.so")->required();
    app.add_option("--windows-library", windowsLibrary,
                   "The built libvtfmu.dll, stored as binaries/win64/libvtfmu.dll");
    app.add_option("--jar", jars, "Jar with the Java session class; repeatable")
        ->required();
    app.add_option("--resource", resources,
                   "File or folder to store under resources/; repeatable");
    app.add_option("--output", output, "The FMU to write (.fmu)")->required();
    OwnJava ownJava;
    CLI::Option* selfContained = app.add_flag(
        "--self-contained", ownJava.selfContained,
        "The FMU may start its own Java VM when its host runs none, and loads its session "
        "class from its own jars (writes resources/vtfmu-jvm.properties)");
    app.add_option("--jvm-option", ownJava.jvmOptions,
                   "An option for the Java VM a self-contained FMU starts; repeatable")
        ->needs(selfContained)
        ->allow_extra_args(false);
    app.add_option("--jvm-library", ownJava.jvmLibrary,
                   "Java VM library or Java home a self-contained FMU tries first")
        ->needs(selfContained);
    app.footer(
        "Description file, one statement a line, # starts a comment:\n"
        "  model NAME\n"
        "  description \"TEXT\"    author \"TEXT\"    version TEXT\n"
        "  experiment [start=S] [stop=T] [step=H] [tolerance=E]\n"
        "  output NAME [unit=U] [start=X] [initial=exact|approx|calculated] "
        "[description=\"TEXT\"]\n"
        "  input NAME start=X [unit=U] [description=\"TEXT\"]\n"
        "Value references: outputs 0..n-1, their copies NAME_copy n..2n-1, inputs from 2n.");
    app.set_version_flag("--version", "vtfmu-pack (libvtfmu " VTFMU_VERSION ")");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "vtfmu-pack: error: " << e.what() << " (see --help)\n";
        return 2;
    }
    try {
        return pack(description, library, windowsLibrary, jars, resources, output, ownJava);
    } catch (const UsageError& e) {
        std::cerr << "vtfmu-pack: error: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vtfmu-pack: error: " << e.what() << "\n";
        return 1;
    }
}
