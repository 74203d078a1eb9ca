// vtfmu-pack: builds an FMU around libvtfmu from a model class written with
// the kit, or from a short model description and a hand-written session class;
// with the jar(s) and any resource files.
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "packing.h"
#include "usage_error.h"

using namespace vt::pack;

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
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::cerr << "vtfmu-pack: error: " << e.what() << " (see --help)\n";
        return 2;
    }
    try {
        if (printKitJar) {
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
