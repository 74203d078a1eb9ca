/*
 * Runs the kit's Java helper classes as "java -cp CLASSPATH MAINCLASS ARGS" through runProcess and
 * turns what they print into results. The describer's stdout is returned whole, while the probe's
 * stdout is searched for key=value lines. A nonzero exit becomes a std::runtime_error carrying the
 * helper's last line on stderr.
 */
#include "java_helpers.h"

#include <cstdlib>
#include <stdexcept>

#include "child_process.h"

namespace vt::pack {
namespace {

// Strips trailing line ends, then keeps what follows the last newline: "a\nb\n" gives "b", and
// empty text stays empty.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

// The helper's one-line reason; whatever else it printed (a JVM's own complaint)
// when it gave none.
std::string reason(const ProcessResult& r) {
    std::string line = lastLine(r.err);
    // A helper that printed nothing to stderr is described by its status, for example "exit status
    // 3".
    if (line.empty()) line = "exit status " + std::to_string(r.status);
    return line;
}

ProcessResult runJava(const JavaSetup& setup, const std::string& classPath,
                      const std::string& mainClass, const std::vector<std::string>& args) {
    std::vector<std::string> argv{setup.java, "-cp", classPath, mainClass};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

// Finds the first line that begins with "key=" and parses the rest as a base-10 long:
// "number_of_reals=7" gives 7. The whole value must parse, so an empty value, "7 " or a trailing
// '\r' is refused.
long number(const std::string& out, const std::string& key) {
    const std::string prefix = key + "=";
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) {
            const std::string value = line.substr(prefix.size());
            char* stop = nullptr;
            const long n = std::strtol(value.c_str(), &stop, 10);
            if (value.empty() || *stop != '\0') {
                throw std::runtime_error("the session class answers " + key + " = '" + value +
                                         "', which is not a number");
            }
            return n;
        }
        // Steps past the newline; on the last line end equals size, so the loop stops.
        at = end + 1;
    }
    throw std::runtime_error("the session probe did not report " + key);
}

}  // namespace

std::string describeModelClass(const JavaSetup& setup, const std::vector<std::string>& jars,
                               const std::string& modelClass) {
    std::string classPath = setup.kitJar;
    // Class path entries are joined with ':', the Unix separator.
    for (const std::string& jar : jars) classPath += ":" + jar;
    const ProcessResult r =
        runJava(setup, classPath, "com.veltra.vovazadivu.kit.Describe", {modelClass});
    if (r.status != 0) throw std::runtime_error(reason(r));
    return r.out;
}

SessionDimensions probeSession(const JavaSetup& setup, const std::vector<std::string>& jars,
                               const std::string& resourcesFolder) {
    // The probe takes the resources folder first, then every jar.
    std::vector<std::string> args{resourcesFolder};
    args.insert(args.end(), jars.begin(), jars.end());
    const ProcessResult r =
        runJava(setup, setup.kitJar, "com.veltra.vovazadivu.kit.SessionProbe", args);
    if (r.status != 0) throw std::runtime_error("the session class cannot be checked: " + reason(r));
    SessionDimensions d;
    d.outputs = number(r.out, "number_of_outputs");
    d.inputs = number(r.out, "number_of_inputs");
    d.reals = number(r.out, "number_of_reals");
    return d;
}

}  // namespace vt::pack
