/*
 * Lets an FMU that carries its own Java classes run them. prepareOwnJava reads the settings file
 * in the FMU's resources folder, lists its jars, finds or creates a VM and records the jars in the
 * shared state. loadOwnSessionClass then builds one URLClassLoader over those jars and loads the
 * session class through it. javaResourceLocation gives the Java side a spelling of the folder that
 * it can open. releaseOwnLoader closes the loader and forgets the jars and path aliases, which
 * stand in for paths the VM cannot spell.
 */
#include "javabridge/own_classes.h"

#include <map>
#include <string>
#include <vector>

#include "diag/trace.h"
#include "javabridge/fmu_resources.h"
#include "javabridge/jni_util.h"
#include "javabridge/jvm_settings.h"
#include "javabridge/own_vm.h"
#include "javabridge/java_exception.h"
#include "platform/path_alias.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

namespace {

// The VM's encoding of file names, asked once: it is fixed when the VM starts.
std::string fileNameEncoding(JNIEnv* env) {
    // asked is set before the JNI calls, so a failed lookup is not retried. It leaves the encoding
    // empty, which javaPath then treats as not UTF-8.
    static std::string encoding;
    static bool asked = false;
    if (asked) return encoding;
    asked = true;
    LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    jmethodID getProperty = system ? env->GetStaticMethodID(system.get(), "getProperty",
                                                            "(Ljava/lang/String;)Ljava/lang/String;")
                                   : nullptr;
    // Each step runs only when the one before it gave a result.
    LocalRef<jstring> key(env, getProperty ? newJavaString(env, "sun.jnu.encoding") : nullptr);
    LocalRef<jstring> value(
        env, key ? static_cast<jstring>(env->CallStaticObjectMethod(system.get(), getProperty, key.get()))
                 : nullptr);
    // Clearing here keeps this lookup's exception out of the caller's following JNI calls.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return encoding;
    }
    encoding = copyJavaString(env, value.get());
    return encoding;
}

// `path` as the VM can open it: itself when the VM can spell it, else a
// second name made of ASCII (kept in ownAliases). A host in the C locale,
// as under cron, systemd and many containers, gives the VM ASCII file names.
std::string javaPath(BridgeState& state, JNIEnv* env, const std::string& path) {
    // ASCII passes as it is. UTF-8 passes only when the VM reads file names as UTF-8, and anything
    // else goes through an alias.
    if (platform::isAscii(path)) return path;
    if (platform::isUtf8(path)) {
        const std::string encoding = fileNameEncoding(env);
        if (encoding == "UTF-8" || encoding == "UTF8") return path;
    }
    // Each path gets one alias, reused until releaseOwnLoader clears the map.
    auto found = state.ownAliases.find(path);
    if (found == state.ownAliases.end()) {
        platform::PathAlias alias(path);
        if (alias.name().empty()) return path;  // no second name: the VM says what it cannot open
        traceLine("FMU path as the Java VM reads it: ", alias.name());
        found = state.ownAliases.emplace(path, std::move(alias)).first;
    }
    return found->second.name();
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty text.
std::string parentFolder(const std::string& folder) {
    const std::size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// java.io.File(path).toURI().toURL(): Java's own escaping of the path.
// Null with the exception pending on failure; every call that may throw is
// checked before the next.
jobject jarUrl(JNIEnv* env, jclass fileClass, jmethodID newFile, jmethodID toUri,
               jmethodID toUrl, const std::string& path) {
    // Every intermediate local reference is freed on return. Only the URL goes to the caller, who
    // owns it.
    LocalRef<jstring> text(env, newJavaString(env, path.c_str()));
    if (!text || env->ExceptionCheck()) return nullptr;
    LocalRef<jobject> file(env, env->NewObject(fileClass, newFile, text.get()));
    if (!file || env->ExceptionCheck()) return nullptr;
    LocalRef<jobject> uri(env, env->CallObjectMethod(file.get(), toUri));
    if (!uri || env->ExceptionCheck()) return nullptr;
    // The URL is not wrapped because it is returned, so on an exception it is deleted by hand.
    jobject url = env->CallObjectMethod(uri.get(), toUrl);
    if (env->ExceptionCheck()) {
        if (url != nullptr) env->DeleteLocalRef(url);
        return nullptr;
    }
    return url;
}

// A new URLClassLoader over the FMU's jars; null on failure, an exception
// possibly pending.
jobject newOwnLoader(BridgeState& state, JNIEnv* env) {
    // The lookups stop at the first class that cannot be found, leaving that exception pending for
    // the caller.
    LocalRef<jclass> fileClass(env, env->FindClass("java/io/File"));
    LocalRef<jclass> uriClass(env, fileClass ? env->FindClass("java/net/URI") : nullptr);
    LocalRef<jclass> urlClass(env, uriClass ? env->FindClass("java/net/URL") : nullptr);
    LocalRef<jclass> loaderClass(env, urlClass ? env->FindClass("java/net/URLClassLoader") : nullptr);
    LocalRef<jclass> baseClass(env, loaderClass ? env->FindClass("java/lang/ClassLoader") : nullptr);
    if (!baseClass) return nullptr;
    jmethodID newFile = env->GetMethodID(fileClass.get(), "<init>", "(Ljava/lang/String;)V");
    jmethodID toUri = newFile ? env->GetMethodID(fileClass.get(), "toURI", "()Ljava/net/URI;") : nullptr;
    jmethodID toUrl = toUri ? env->GetMethodID(uriClass.get(), "toURL", "()Ljava/net/URL;") : nullptr;
    jmethodID newLoader =
        toUrl ? env->GetMethodID(loaderClass.get(), "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V")
              : nullptr;
    if (newLoader == nullptr) return nullptr;

    // The array has one slot per jar, filled in the order of ownJars.
    LocalRef<jobjectArray> urls(
        env, env->NewObjectArray(static_cast<jsize>(state.ownJars.size()), urlClass.get(), nullptr));
    if (!urls || env->ExceptionCheck()) return nullptr;
    for (std::size_t i = 0; i < state.ownJars.size(); ++i) {
        // Each jar goes through javaPath, so a path the VM cannot spell enters the loader under
        // its alias.
        LocalRef<jobject> url(env, jarUrl(env, fileClass.get(), newFile, toUri, toUrl, javaPath(state, env, state.ownJars[i])));
        if (!url) return nullptr;
        env->SetObjectArrayElement(urls.get(), static_cast<jsize>(i), url.get());
        if (env->ExceptionCheck()) return nullptr;
    }

    // The platform loader (Java 9 on) gives the Java modules beyond the
    // boot ones; Java 8 has none and takes the boot loader (null).
    jobject parent = nullptr;
    jmethodID platformLoader = env->GetStaticMethodID(baseClass.get(), "getPlatformClassLoader",
                                                      "()Ljava/lang/ClassLoader;");
    // Without the method, which is the Java 8 case, the NoSuchMethodError is cleared and the
    // parent stays null.
    if (platformLoader == nullptr) {
        env->ExceptionClear();
    } else {
        parent = env->CallStaticObjectMethod(baseClass.get(), platformLoader);
        if (env->ExceptionCheck()) return nullptr;
    }
    // The wrapper frees the local reference to the parent loader once the constructor has taken
    // it.
    LocalRef<jobject> parentRef(env, parent);
    jobject loader = env->NewObject(loaderClass.get(), newLoader, urls.get(), parentRef.get());
    if (env->ExceptionCheck()) {
        if (loader != nullptr) env->DeleteLocalRef(loader);
        return nullptr;
    }
    return loader;
}

}  // namespace

bool prepareOwnJava(BridgeState& state, const char* resourceLocation) {
    // A query or fragment is refused before the folder is looked at.
    if (const std::string problem = resourceUriProblem(resourceLocation); !problem.empty()) {
        traceLine("FATAL ERROR: ", problem);
        state.lastError = problem;
        return false;
    }
    const std::optional<std::string> folder = localFolderOfUri(resourceLocation);
    // A location that names no local folder prepares nothing of the FMU's own and counts as
    // success.
    if (!folder) return true;
    const JvmSettingsRead read = readJvmSettings(*folder);
    if (read.outcome == JvmSettingsRead::Outcome::absent) {
        // The session class keeps coming from where it was first found.
        if (!state.sessionClass) state.ownClasses = false;
        return true;
    }
    traceLine("FMU Java settings: ", read.path);
    if (read.outcome == JvmSettingsRead::Outcome::bad) {
        traceLine("FATAL ERROR: ", read.error);
        state.lastError = read.error;
        return false;
    }
    std::vector<std::string> jars = jarsIn(*folder);
    if (jars.empty()) {
        const std::string error = "The FMU's resources folder " + *folder +
                                  " holds no .jar file with its Java classes";
        traceLine("FATAL ERROR: ", error);
        state.lastError = error;
        return false;
    }
    std::string error;
    // The VM is given the parent of the resources folder.
    if (findOrCreateVm(read.settings, parentFolder(*folder), error) == nullptr) {
        traceLine("FATAL ERROR: ", error);
        state.lastError = error;
        return false;
    }
    // With a session class already in place, the VM is still found or created, but these jars are
    // not recorded.
    if (!state.sessionClass) {
        state.ownClasses = true;
        state.ownJars = std::move(jars);
    }
    return true;
}

jclass loadOwnSessionClass(BridgeState& state, JNIEnv* env) {
    // The loader is made once and kept as a global reference in the state until releaseOwnLoader.
    if (!state.ownLoader) {
        for (const std::string& jar : state.ownJars) traceLine("FMU class path: ", jar);
        LocalRef<jobject> loader(env, newOwnLoader(state, env));
        // A pending exception from building the loader is described and cleared. A null loader and
        // a thrown exception both return null.
        const std::string thrown = checkJavaException(u"Exception creating the FMU's class loader");
        if (!loader || !thrown.empty()) {
            if (!thrown.empty()) traceNarrow(thrown.c_str());
            return nullptr;
        }
        // The global reference outlives this call, while the wrapper frees the local one.
        state.ownLoader = GlobalRef<jobject>::to(env, loader.get());
        if (!state.ownLoader) {
            clearJavaException();
            return nullptr;
        }
    }
    const jobject ownLoader = state.ownLoader.get();
    LocalRef<jclass> loaderClass(env, env->GetObjectClass(ownLoader));
    jmethodID loadClass = env->GetMethodID(loaderClass.get(), "loadClass",
                                           "(Ljava/lang/String;)Ljava/lang/Class;");
    if (loadClass == nullptr) {
        clearJavaException();
        return nullptr;
    }
    LocalRef<jstring> name(env, newJavaString(env, kSessionClassDotted));
    // loadClass runs only when the class name string was made without an exception.
    jobject cls = name && !env->ExceptionCheck()
                      ? env->CallObjectMethod(ownLoader, loadClass, name.get())
                      : nullptr;
    const std::string thrown = checkJavaException(u"Exception loading the session class from the FMU's jars");
    if (!thrown.empty()) {
        traceNarrow(thrown.c_str());
        if (cls != nullptr) env->DeleteLocalRef(cls);
        return nullptr;
    }
    // The caller receives the class as a local reference.
    return static_cast<jclass>(cls);
}

std::string javaResourceLocation(BridgeState& state, JNIEnv* env, const char* resourceLocation) {
    const std::string given = resourceLocation != nullptr ? resourceLocation : "";
    if (!state.ownClasses || env == nullptr) return given;
    const std::optional<std::string> folder = localFolderOfUri(resourceLocation);
    if (!folder) return given;
    const std::string readable = javaPath(state, env, *folder);
    return readable == *folder ? given : "file://" + readable;
}

// The jars and aliases are forgotten even without an env. Closing the loader needs one, so without
// an env the global reference is left to GlobalRef.
void releaseOwnLoader(BridgeState& state, JNIEnv* env) {
    state.ownJars.clear();
    state.ownAliases.clear();
    if (!state.ownLoader || env == nullptr) return;
    traceWide(u"FMU class loader closed");
    const jobject ownLoader = state.ownLoader.get();
    LocalRef<jclass> loaderClass(env, env->GetObjectClass(ownLoader));
    jmethodID close = env->GetMethodID(loaderClass.get(), "close", "()V");
    if (close == nullptr) {
        clearJavaException();
    } else {
        env->CallVoidMethod(ownLoader, close);
        checkJavaException(u"Exception closing the FMU's class loader");
    }
    // Dropping the global reference lets the closed loader and its jars be collected.
    state.ownLoader.reset();
}

}  // namespace vt::bridge
