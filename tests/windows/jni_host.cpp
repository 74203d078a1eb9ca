// A Windows FMU host that takes libvtfmu.dll through its whole Java path
// against the stand-in jvm.dll (jvm_standin/), in one process:
//
//  1. a self-contained FMU (its own copy of the DLL, a settings file whose
//     jvm.library names the stand-in): the library loads the VM library,
//     creates the VM and loads the session class from the FMU's jar;
//  2. the stand-in's own checks, shown to catch each kind of misuse;
//  3. the demo protocol on the host's main thread, attached to the VM;
//  4. two instances on two threads at once, one attached by the host, one
//     the VM does not know;
//  5. every failure reason of the failure table, each case with a fresh
//     copy of the DLL, as the Linux tests use a fresh process.
//
// Every value read is compared with the record the Linux library makes with
// the Java session class (windows/protocol.h), every FMI call is followed by
// a count of the thread's live local references, and any JNI misuse the
// stand-in reports fails the run.
//
//   vtfmu-win-jni-host <libvtfmu.dll> <stand-in jvm.dll> <record> <work folder>
//
// Prints one line per failed check and "win-host: all checks passed" at the
// end; exits 0 only then.
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jni.h>

#include "fmi2/fmi2Functions.h"
#include "jvm_standin/standin_control.h"
#include "protocol.h"

namespace {

// The thread-exit detach: once the library keeps a thread it attached
// itself attached between calls and detaches it when the thread ends
// (DLL_THREAD_DETACH), the unattached thread of the two-thread run stays
// attached from its first call on, and must be detached, by the library,
// when it ends. Set this when the library does so; the checks below that
// read it are the hook. (The stand-in counts a thread that ends attached in
// its own DLL_THREAD_DETACH, which Windows may run before or after the
// library's; the library's detach must then happen before the stand-in's
// count, or the count must move to the end of the run.)
constexpr bool kLibraryDetachesAtThreadExit = false;

// Guards the failure count and the FAIL lines, since check also runs on the host's worker threads
// and the library's threads.
std::mutex failuresMutex;
int failures = 0;

// Records a failed check without stopping, so one run reports every failure. The exit code of main
// depends on the failures count alone.
void check(bool ok, const std::string& what) {
    if (ok) return;
    std::lock_guard<std::mutex> lock(failuresMutex);
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
    ++failures;
}

std::wstring widen(const std::string& text) {
    // The first call sizes the buffer, and the terminator is counted because the length is -1.
    // pop_back then removes that terminator. A failed conversion gives an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], n);
    if (!out.empty()) out.pop_back();
    return out;
}

// ---- the host's callbacks -------------------------------------------------

struct Message {
    fmi2Status status;
    std::string category;
    std::string text;
    bool operator==(const Message& o) const {
        return status == o.status && category == o.category && text == o.text;
    }
};

std::mutex messagesMutex;
std::vector<Message> messages;

// Text beyond 2047 bytes is cut short by vsnprintf. The message is printed and kept for
// takeMessages. A null category is stored as "(null)", so Message comparisons still work for it.
void logger(fmi2ComponentEnvironment, fmi2String instance, fmi2Status status, fmi2String category,
            fmi2String format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(messagesMutex);
    std::printf("logger: [%s] status %d, %s: %s\n", instance ? instance : "(null)",
                static_cast<int>(status), category ? category : "(null)", text);
    messages.push_back({status, category ? category : "(null)", text});
}

// The swap hands over every message so far and leaves the list empty. This is how each phase and
// each failure case separates its own messages from earlier ones.
std::vector<Message> takeMessages() {
    std::lock_guard<std::mutex> lock(messagesMutex);
    std::vector<Message> taken;
    taken.swap(messages);
    return taken;
}

std::string show(const std::vector<Message>& list) {
    std::string out;
    for (const Message& m : list) {
        out += "\n    " + std::to_string(m.status) + " | " + m.category + " | " + m.text;
    }
    // An empty list still gives text to put into a failure message.
    return out.empty() ? " (none)" : out;
}

// Counts the blocks the library takes through the host's allocator and has not returned. main
// expects this to be back at zero once every library copy has run its instances to the end.
std::atomic<long> liveBlocks{0};
void* allocate(size_t count, size_t size) {
    // A zero count or size is raised to 1, so a zero-sized request still gets a block of its own
    // to count and free.
    void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block != nullptr) ++liveBlocks;
    return block;
}
void release(void* block) {
    if (block != nullptr) --liveBlocks;
    std::free(block);
}

// The last two members, the step-finished callback and the component environment, are both left
// null.
const fmi2CallbackFunctions callbacks = {logger, allocate, release, nullptr, nullptr};

// ---- the stand-in and the library ------------------------------------------

template <typename Fn>
Fn* entry(HMODULE module, const char* name) {
    // Going through void* avoids a direct cast from the FARPROC to another function type. A
    // missing export ends the whole run, because none of the checks after it could work.
    Fn* fn = reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (fn == nullptr) {
        std::printf("FAIL: no export %s\n", name);
        std::exit(1);
    }
    return fn;
}

struct StandIn {
    vtstandin_reset_fn* reset;
    vtstandin_answer_fn* answer;
    vtstandin_throw_fn* throwFrom;
    vtstandin_remove_method_fn* removeMethod;
    vtstandin_change_signature_fn* changeSignature;
    vtstandin_put_prop_fn* putProp;
    vtstandin_inject_fn* inject;
    vtstandin_take_misuses_fn* takeMisuses;
    vtstandin_local_refs_fn* localRefs;
    vtstandin_global_refs_fn* globalRefs;
    vtstandin_counter_fn* counter;
    vtstandin_property_fn* property;
    vtstandin_attached_fn* attached;
    jint(JNICALL* getCreated)(JavaVM**, jsize, jsize*);

    explicit StandIn(HMODULE m)
        : reset(entry<vtstandin_reset_fn>(m, "vtstandin_reset")),
          answer(entry<vtstandin_answer_fn>(m, "vtstandin_answer")),
          throwFrom(entry<vtstandin_throw_fn>(m, "vtstandin_throw")),
          removeMethod(entry<vtstandin_remove_method_fn>(m, "vtstandin_remove_method")),
          changeSignature(entry<vtstandin_change_signature_fn>(m, "vtstandin_change_signature")),
          putProp(entry<vtstandin_put_prop_fn>(m, "vtstandin_put_prop")),
          inject(entry<vtstandin_inject_fn>(m, "vtstandin_inject")),
          takeMisuses(entry<vtstandin_take_misuses_fn>(m, "vtstandin_take_misuses")),
          localRefs(entry<vtstandin_local_refs_fn>(m, "vtstandin_local_refs")),
          globalRefs(entry<vtstandin_global_refs_fn>(m, "vtstandin_global_refs")),
          counter(entry<vtstandin_counter_fn>(m, "vtstandin_counter")),
          property(entry<vtstandin_property_fn>(m, "vtstandin_property")),
          attached(entry<vtstandin_attached_fn>(m, "vtstandin_attached")),
          getCreated(entry<jint JNICALL(JavaVM**, jsize, jsize*)>(m, "JNI_GetCreatedJavaVMs")) {}

    std::string propertyText(const char* key) const {
        char text[1024];
        return property(key, text, sizeof text) ? text : "(unset)";
    }

    // Fails the run for every misuse reported since the last look.
    void noMisuse(const std::string& when) const {
        static char text[65536];
        const int n = takeMisuses(text, sizeof text);
        check(n == 0, "JNI misuse " + when + " (" + std::to_string(n) + "):\n" + text);
    }
};

struct Library {
    HMODULE module = nullptr;
    // Filled from the DLL's exports. vt::protocol::run and the failure drives call the library
    // only through these pointers.
    vt::protocol::Functions f{};

    explicit Library(const std::string& path) {
        // Each copy is loaded under its own path. So LoadLibraryW gives a separate module with its
        // own statics, not a second reference to a module already loaded.
        module = LoadLibraryW(widen(path).c_str());
        if (module == nullptr) {
            std::printf("FAIL: cannot load %s (error %lu)\n", path.c_str(), GetLastError());
            std::exit(1);
        }
        f.Instantiate = entry<fmi2InstantiateTYPE>(module, "fmi2Instantiate");
        f.FreeInstance = entry<fmi2FreeInstanceTYPE>(module, "fmi2FreeInstance");
        f.SetupExperiment = entry<fmi2SetupExperimentTYPE>(module, "fmi2SetupExperiment");
        f.EnterInitializationMode =
            entry<fmi2EnterInitializationModeTYPE>(module, "fmi2EnterInitializationMode");
        f.ExitInitializationMode =
            entry<fmi2ExitInitializationModeTYPE>(module, "fmi2ExitInitializationMode");
        f.Terminate = entry<fmi2TerminateTYPE>(module, "fmi2Terminate");
        f.Reset = entry<fmi2ResetTYPE>(module, "fmi2Reset");
        f.GetReal = entry<fmi2GetRealTYPE>(module, "fmi2GetReal");
        f.SetReal = entry<fmi2SetRealTYPE>(module, "fmi2SetReal");
        f.DoStep = entry<fmi2DoStepTYPE>(module, "fmi2DoStep");
    }
    ~Library() {
        // A failed unload counts as a failure, but the destructor lets the run go on.
        if (module != nullptr && !FreeLibrary(module)) check(false, "FreeLibrary failed");
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// A fresh copy of the DLL under another name: a library of its own, with
// nothing cached from the runs before, as a new process would have.
std::string copyOf(const std::string& dll, const std::string& folder, const std::string& name) {
    // FALSE allows overwriting, so files left in the work folder from an earlier run do not stop
    // the copy.
    const std::string copy = folder + "\\" + name + ".dll";
    if (!CopyFileW(widen(dll).c_str(), widen(copy).c_str(), FALSE)) {
        std::printf("FAIL: cannot copy %s to %s (error %lu)\n", dll.c_str(), copy.c_str(),
                    GetLastError());
        std::exit(1);
    }
    return copy;
}

std::string fileUri(const std::string& windowsPath) {
    std::string uri = "file:///";
    for (char c : windowsPath) {
        if (c == '\\') {
            uri += '/';
        } else if (c == ' ') {
            uri += "%20";
        } else {
            uri += c;
        }
    }
    return uri;
}

// The record's section for one instance.
std::string expectedSection(const std::string& record, const std::string& name) {
    // A section runs from its "== name" line up to and including the newline before the next "== "
    // header, or to the end of the record. A name with no section gives a text that cannot match a
    // real run.
    const std::string head = "== " + name + "\n";
    const std::size_t begin = record.find(head);
    if (begin == std::string::npos) return "(no section " + name + ")";
    const std::size_t end = record.find("\n== ", begin + head.size());
    // end + 1 keeps the section's last newline. For example, with the head at 0 and the next
    // header's newline at 20, the substring is 21 characters long.
    return record.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
}

void compareRecord(const std::string& got, const std::string& want, const std::string& what) {
    // Only the first line that differs is reported, with a 1-based number. One failure per
    // comparison keeps the output short.
    if (got == want) return;
    std::istringstream a(got), b(want);
    std::string x, y;
    int line = 0;
    while (true) {
        const bool more = static_cast<bool>(std::getline(a, x));
        const bool wanted = static_cast<bool>(std::getline(b, y));
        ++line;
        if (!more && !wanted) break;
        if (x != y) {
            check(false, what + ": line " + std::to_string(line) + " of the record is\n    " + x +
                             "\n  the Linux library's is\n    " + y);
            return;
        }
    }
}

// After every FMI call: no local reference left behind on this thread, and
// the thread attached exactly when it should be.
std::function<void(const char*)> afterEachCall(const StandIn& vm, int expectedLocals,
                                               int expectAttached, const std::string& who) {
    // The StandIn is captured by reference, so it must outlive every run that uses the returned
    // function. An expectAttached below 0 would skip the attachment check. Locals are compared
    // exactly, so a call that leaves even one reference fails.
    return [&vm, expectedLocals, expectAttached, who](const char* call) {
        const int locals = vm.localRefs();
        check(locals == expectedLocals, who + ": " + call + " left " +
                                            std::to_string(locals - expectedLocals) +
                                            " local references");
        if (expectAttached >= 0) {
            check(vm.attached() == expectAttached,
                  who + ": after " + call + " the thread is " +
                      (vm.attached() ? "attached" : "not attached"));
        }
    };
}

// ---- 1. the self-contained FMU ------------------------------------------------

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(widen(path).c_str(), std::ios::binary);
    out << content;
    check(static_cast<bool>(out), "cannot write " + path);
}

void selfContainedFmu(const std::string& dll, const std::string& jvm, const std::string& work,
                      const std::string& record) {
    check(GetModuleHandleW(L"jvm.dll") == nullptr, "a jvm.dll is loaded before the FMU ran");
    const std::string fmu = work + "\\fmu";
    // The empty string makes the FMU folder itself first, so each later folder already has its
    // parent. CreateDirectoryW fails on folders that already exist, and that failure is ignored.
    for (const char* folder : {"", "\\binaries", "\\binaries\\win64", "\\resources"}) {
        CreateDirectoryW(widen(fmu + folder).c_str(), nullptr);
    }
    const std::string binary = copyOf(dll, fmu + "\\binaries\\win64", "jnicheck");
    writeFile(fmu + "\\resources\\vtfmu-jvm.properties",
              "# The FMU's own Java VM: the stand-in.\n"
              "jvm.library = " + jvm + "\n"
              "jvm.option = -Dstandin.fmu=jnicheck\n"
              "jvm.option = -Xcheck:jni\n");
    // An empty zip archive: the stand-in's class loader needs the file only.
    writeFile(fmu + "\\resources\\model.jar", std::string("PK\x05\x06", 4) + std::string(18, '\0'));

    {
        // Scoped so that this library copy is unloaded before the checks below count the VM's
        // global references.
        Library library(binary);
        // The first call creates the VM on this thread, which it attaches
        // for good, as a VM's creating thread stays attached. The second run
        // of the same library comes after the first's class loader was
        // closed: the session class is loaded anew, nothing of the old one used.
        for (const char* run : {"first run", "second run"}) {
            // Both runs use the same FMU resources URI. The second tests that the library loads
            // the session class again after the first run's loader was closed.
            const std::string got = vt::protocol::run(
                library.f, "demo", fileUri(fmu + "\\resources").c_str(), &callbacks);
            compareRecord(got, expectedSection(record, "demo"),
                          std::string("self-contained FMU, ") + run);
            // A successful run must not log anything, so an empty list is required after each run.
            check(takeMessages().empty(), "the self-contained FMU's run logged messages");
        }
    }

    HMODULE loaded = GetModuleHandleW(L"jvm.dll");
    check(loaded != nullptr, "the library did not load the VM library named by jvm.library");
    if (loaded == nullptr) return;
    const StandIn vm(loaded);
    vm.noMisuse("in the self-contained FMU's run");
    // Two runs share one VM: the first creates it and the second reuses it. The session class and
    // its loader, however, are made and closed once per run, which gives the counts of 2.
    check(vm.counter("vm-created") == 1, "the VM was not created once");
    check(vm.counter("own-class-loads") == 2,
          "the session class was not loaded once a run from the FMU's jar");
    check(vm.counter("loaders-closed") == 2, "the FMU's class loader was not closed after a run");
    check(vm.propertyText("standin.fmu") == "jnicheck", "the FMU's jvm.option did not arrive");
    // The library reports vt.root with forward slashes, so the expected FMU folder is converted
    // the same way.
    std::string root = fmu;
    for (char& c : root) {
        if (c == '\\') c = '/';
    }
    check(vm.propertyText("vt.root") == root,
          "vt.root is " + vm.propertyText("vt.root") + ", not the FMU folder " + root);
    check(vm.globalRefs("session") == 0 && vm.globalRefs("loader") == 0,
          "the FMU's session object or class loader is still referenced");
}

// ---- 2. the stand-in's own checks ------------------------------------------------

struct Deliberate {
    const char* label;
    const char* reported;  // a phrase of the one misuse it must cause
    std::function<void(JNIEnv*)> misuse;
};

void onOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

// The FMU's session class, loaded by a loader of our own over `jar`, and its
// create method; the loader is closed and the class released before return.
jmethodID createOfReleasedClass(JNIEnv* e, const std::string& jar, jclass* released) {
    jclass file = e->FindClass("java/io/File");
    jclass loaderClass = e->FindClass("java/net/URLClassLoader");
    jclass urlClass = e->FindClass("java/net/URL");
    jstring path = e->NewStringUTF(jar.c_str());
    jobject f = e->NewObject(file, e->GetMethodID(file, "<init>", "(Ljava/lang/String;)V"), path);
    e->ExceptionCheck();
    jobject uri = e->CallObjectMethod(f, e->GetMethodID(file, "toURI", "()Ljava/net/URI;"));
    e->ExceptionCheck();
    jclass uriClass = e->GetObjectClass(uri);
    jobject url = e->CallObjectMethod(uri, e->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;"));
    e->ExceptionCheck();
    jobjectArray urls = e->NewObjectArray(1, urlClass, url);
    jobject loader = e->NewObject(
        loaderClass, e->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V"),
        urls, nullptr);
    e->ExceptionCheck();
    jstring name = e->NewStringUTF("com.veltra.vovazadivu.VeltraSim");
    auto cls = static_cast<jclass>(e->CallObjectMethod(
        loader, e->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"),
        name));
    e->ExceptionCheck();
    jmethodID create =
        cls != nullptr ? e->GetStaticMethodID(cls, "create", "()Lcom/veltra/vovazadivu/VeltraSim;")
                       : nullptr;
    // The loader is closed before the method ID is ever used. After that, the ID belongs to a
    // class whose loader is gone.
    e->CallVoidMethod(loader, e->GetMethodID(loaderClass, "close", "()V"));
    e->ExceptionCheck();
    // Every local except cls is deleted here. cls goes back to the caller, which deletes it
    // itself, so that no reference keeps the class alive.
    for (jobject local : {static_cast<jobject>(file), static_cast<jobject>(loaderClass),
                          static_cast<jobject>(urlClass), static_cast<jobject>(path), f, uri,
                          static_cast<jobject>(uriClass), url, static_cast<jobject>(urls), loader,
                          static_cast<jobject>(name)}) {
        e->DeleteLocalRef(local);
    }
    *released = cls;
    return create;
}

void standInChecks(const StandIn& vm, JavaVM* javaVm, const std::string& jar) {
    JNIEnv* env = nullptr;
    // The main thread created the VM in the self-contained run and stayed attached. So GetEnv must
    // succeed here without an attach call.
    check(javaVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK,
          "the main thread is not attached after the VM was created on it");
    if (env == nullptr) return;

    // Modified UTF-8 both ways: NUL as C0 80, a supplementary character as
    // two three-byte surrogates.
    jstring s = env->NewStringUTF("a\xC0\x80" "b\xED\xA0\xB4\xED\xB4\x9E");
    // Five UTF-16 units: 'a', NUL, 'b' and the two halves of the supplementary character, as want
    // lists them.
    check(s != nullptr && env->GetStringLength(s) == 5, "NewStringUTF length");
    jchar chars[5] = {};
    if (s != nullptr) env->GetStringRegion(s, 0, 5, chars);
    const jchar want[5] = {u'a', 0, u'b', 0xD834, 0xDD1E};
    check(std::memcmp(chars, want, sizeof want) == 0, "NewStringUTF characters");
    const char* utf = s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr;
    check(utf != nullptr && std::strcmp(utf, "a\xC0\x80" "b\xED\xA0\xB4\xED\xB4\x9E") == 0,
          "GetStringUTFChars");
    // Ten bytes in all: one each for the two letters, two for the NUL, and three for each
    // surrogate.
    check(s != nullptr && env->GetStringUTFLength(s) == 10, "GetStringUTFLength");
    if (utf != nullptr) env->ReleaseStringUTFChars(s, utf);
    char region[8] = {};
    // Units 1 and 2 are the NUL and 'b'. The zeroed buffer supplies the terminator that strcmp
    // needs.
    if (s != nullptr) env->GetStringUTFRegion(s, 1, 2, region);
    check(std::strcmp(region, "\xC0\x80" "b") == 0, "GetStringUTFRegion");
    env->GetStringRegion(s, 4, 2, chars);
    check(env->ExceptionCheck() == JNI_TRUE, "a region past the end throws");
    env->ExceptionClear();
    env->DeleteLocalRef(s);
    vm.noMisuse("in the stand-in's conversions");

    jclass system = env->FindClass("java/lang/System");
    jmethodID getProperty = env->GetStaticMethodID(system, "getProperty",
                                                   "(Ljava/lang/String;)Ljava/lang/String;");
    check(system != nullptr && getProperty != nullptr, "System.getProperty not found");
    const std::vector<Deliberate> cases = {
        {"a call with an exception pending", "with exception pending",
         [](JNIEnv* e) {
             // FindClass of an unknown class leaves an exception pending, and the next FindClass
             // is made before it is cleared.
             e->FindClass("no/such/Class");
             jclass c = e->FindClass("java/lang/String");
             e->ExceptionClear();
             e->DeleteLocalRef(c);
         }},
        {"a call after a Java call without checking its exception", "without checking exceptions",
         [&](JNIEnv* e) {
             jstring key = e->NewStringUTF("vt.root");
             // The exception state of this Java call is not asked for before the FindClass below.
             // That missing look is the misuse, while the delete in between is allowed.
             jobject value = e->CallStaticObjectMethod(system, getProperty, key);
             e->DeleteLocalRef(key);  // allowed before the check
             jclass c = e->FindClass("java/lang/String");
             e->DeleteLocalRef(c);
             e->DeleteLocalRef(value);
         }},
        {"a global reference deleted twice", "deleted twice",
         [](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             jobject global = e->NewGlobalRef(local);
             e->DeleteLocalRef(local);
             e->DeleteGlobalRef(global);
             // The second delete of the same global reference is the misuse.
             e->DeleteGlobalRef(global);
         }},
        {"a local reference deleted as a global one", "a local reference passed to DeleteGlobalRef",
         [](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             // A local reference passed to DeleteGlobalRef is the misuse. The DeleteLocalRef after
             // it releases that local in the proper way.
             e->DeleteGlobalRef(local);
             e->DeleteLocalRef(local);
         }},
        {"a reference used after its delete", "used after it was deleted",
         [](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             e->DeleteLocalRef(local);
             // The reference was deleted on the line before, so asking for its length is the
             // misuse.
             e->GetStringLength(local);
         }},
        {"a local reference used after its frame", "after its frame ended",
         [](JNIEnv* e) {
             // The local belongs to the pushed frame. Popping the frame ends the reference before
             // GetStringLength uses it.
             e->PushLocalFrame(4);
             jstring local = e->NewStringUTF("x");
             e->PopLocalFrame(nullptr);
             e->GetStringLength(local);
         }},
        {"a local reference used on another thread", "local reference of thread",
         [&](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             // The other thread attaches itself properly, so the only misuse is reading the first
             // thread's local reference there.
             onOtherThread([&] {
                 JNIEnv* other = nullptr;
                 javaVm->AttachCurrentThread(reinterpret_cast<void**>(&other), nullptr);
                 other->GetStringLength(local);
                 javaVm->DetachCurrentThread();
             });
             e->DeleteLocalRef(local);
         }},
        {"a JNIEnv used on another thread", "used on thread",
         [&](JNIEnv* e) { onOtherThread([&] { e->GetVersion(); }); }},
        {"a call whose type differs from the method's", "does not return",
         [&](JNIEnv* e) {
             jstring key = e->NewStringUTF("vt.root");
             // getProperty returns an object, so calling it as a boolean method mismatches its
             // return type.
             e->CallStaticBooleanMethod(system, getProperty, key);
             e->DeleteLocalRef(key);
         }},
        {"an argument of the wrong class", "argument 1",
         [&](JNIEnv* e) {
             jdoubleArray array = e->NewDoubleArray(1);
             // A double array is passed where getProperty takes a String.
             e->CallStaticObjectMethod(system, getProperty, array);
             e->DeleteLocalRef(array);
         }},
        {"a method ID that is none", "not a method ID",
         [&](JNIEnv* e) {
             e->CallStaticVoidMethod(system, reinterpret_cast<jmethodID>(system));
         }},
        {"a method ID of a class that may have been unloaded", "may have been unloaded",
         [&](JNIEnv* e) {
             jclass cls = nullptr;
             jmethodID create = createOfReleasedClass(e, jar, &cls);
             check(create != nullptr, "the FMU's session class could not be loaded by hand");
             // Held by a local reference only, and that goes too.
             e->DeleteLocalRef(cls);
             // The call goes through the method ID of the class whose loader was closed and whose
             // last reference was just deleted.
             if (create != nullptr) e->CallStaticObjectMethod(cls, create);
         }},
        {"text that is not modified UTF-8", "not valid Modified UTF-8",
         [](JNIEnv* e) { e->NewStringUTF("\xF0\x9D\x84\x9E"); }},
        {"more local references than the capacity", "over the capacity",
         [&](JNIEnv*) {
             // Runs on a freshly attached thread, so the main thread's local count stays
             // untouched. All 17 locals are live at once before any of them is deleted.
             onOtherThread([&] {
                 JNIEnv* other = nullptr;
                 javaVm->AttachCurrentThread(reinterpret_cast<void**>(&other), nullptr);
                 std::vector<jstring> many;
                 for (int i = 0; i < 17; ++i) many.push_back(other->NewStringUTF("x"));
                 for (jstring one : many) other->DeleteLocalRef(one);
                 javaVm->DetachCurrentThread();
             });
         }},
    };
    for (const Deliberate& c : cases) {
        static char text[8192];
        // Empties the list, so only this case's misuses are counted.
        vm.takeMisuses(nullptr, 0);
        c.misuse(env);
        // Some cases leave an exception pending. Without this clear, it would show up as a misuse
        // in the next case.
        if (env->ExceptionCheck()) env->ExceptionClear();
        const int n = vm.takeMisuses(text, sizeof text);
        check(n == 1 && std::strstr(text, c.reported) != nullptr,
              std::string("the stand-in reported ") + std::to_string(n) + " misuses for " +
                  c.label + ", not one with \"" + c.reported + "\":\n" + text);
    }
    env->DeleteLocalRef(system);
    // Zero locals here shows that every case and createOfReleasedClass released what they made.
    // The demo run that follows expects exactly zero after each call.
    check(vm.localRefs() == 0, "the stand-in's checks left local references");
}

// ---- 3 and 4. the demo protocol, on one thread and on two -------------------------

// A library keeps a few texts for good (the property keys it asks for, three);
// an instance's name must go with the instance.
constexpr int kCachedTexts = 3;

void demoOnMainThread(const std::string& dll, const StandIn& vm, const std::string& record) {
    // Global string references are counted as a difference, because earlier parts may have cached
    // texts of their own.
    const int textsBefore = vm.globalRefs("string");
    Library library(dll);
    // Expects no locals and an attached thread after each call, since the main thread has stayed
    // attached ever since it created the VM.
    const std::string got = vt::protocol::run(library.f, "demo", "file:///r", &callbacks,
                                              afterEachCall(vm, 0, 1, "main thread"));
    compareRecord(got, expectedSection(record, "demo"), "demo run on the main thread");
    check(takeMessages().empty(), "the demo run logged messages");
    vm.noMisuse("in the demo run");
    // Up to kCachedTexts new strings may stay. For example, 2 before and 5 after passes, while 6
    // after fails.
    check(vm.globalRefs("string") - textsBefore <= kCachedTexts,
          "the demo run left texts referenced: " +
              std::to_string(vm.globalRefs("string") - textsBefore));
    check(vm.globalRefs("session") == 0, "the demo run left its session object referenced");
}

void twoThreads(const std::string& dll, const StandIn& vm, JavaVM* javaVm,
                const std::string& record) {
    const int textsBefore = vm.globalRefs("string");
    Library library(dll);
    // Two of the protocol's instance names, each with its own section in the record, so each
    // thread's run is compared with its own expected text.
    const std::string left = vt::protocol::names()[1];
    const std::string right = vt::protocol::names()[2];
    // The counters are taken as differences, because earlier parts attached and detached too.
    const long long attachesBefore = vm.counter("attach");
    const long long detachesBefore = vm.counter("detach");
    std::atomic<int> ready{0};
    // Each thread waits here until both have arrived, so the two runs overlap rather than run one
    // after the other.
    const auto together = [&ready] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
    };
    std::string leftGot, rightGot;
    std::thread attached([&] {
        JNIEnv* env = nullptr;
        check(javaVm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK,
              "the host could not attach its thread");
        together();
        // This thread attached itself, so after every call the library must find it attached and
        // leave it that way.
        leftGot = vt::protocol::run(library.f, left, "file:///r", &callbacks,
                                    afterEachCall(vm, 0, 1, "attached thread"));
        check(javaVm->DetachCurrentThread() == JNI_OK, "the host could not detach its thread");
    });
    std::thread unattached([&] {
        together();
        // Attached by each call and detached at its end, until the library
        // keeps it attached and detaches it when the thread ends.
        rightGot = vt::protocol::run(library.f, right, "file:///r", &callbacks,
                                     afterEachCall(vm, 0, kLibraryDetachesAtThreadExit ? 1 : 0,
                                                   "unattached thread"));
    });
    // Both threads are joined before any comparison, because they write leftGot and rightGot.
    attached.join();
    unattached.join();
    compareRecord(leftGot, expectedSection(record, left), "the attached thread's run");
    compareRecord(rightGot, expectedSection(record, right), "the unattached thread's run");
    check(takeMessages().empty(), "the two-thread run logged messages");
    vm.noMisuse("in the two-thread run");

    const long long attaches = vm.counter("attach") - attachesBefore;
    const long long detaches = vm.counter("detach") - detachesBefore;
    // Every attach must be matched by a detach, the host's own pair for the attached thread
    // included.
    check(attaches == detaches, "attaches (" + std::to_string(attaches) + ") and detaches (" +
                                    std::to_string(detaches) + ") differ");
    // Two attaches means the host's one plus a single one by the library. While the library
    // attaches once per call, the count must go above two.
    if (kLibraryDetachesAtThreadExit) {
        check(attaches == 2, "the unattached thread was attached more than once");
    } else {
        check(attaches > 2, "the library did not attach the unattached thread");
    }
    check(vm.counter("exited-attached") == 0, "a thread ended attached to the VM");
    check(vm.counter("detach-unattached") == 0, "a thread not attached was detached");
    check(vm.counter("locals-freed-by-detach") == 0,
          "local references were left for a detach to free");
    check(vm.globalRefs("string") - textsBefore <= kCachedTexts,
          "the two-thread run left texts referenced: " +
              std::to_string(vm.globalRefs("string") - textsBefore));
    check(vm.globalRefs("session") == 0, "the two-thread run left its session object referenced");
}

// ---- 5. the failure table --------------------------------------------------------

constexpr const char* kClass = "the session class com.veltra.vovazadivu.VeltraSim";
constexpr const char* kKeep = "; outputs that did not arrive keep their last values.";

// The first of the two messages each failed instantiation in the table logs; the second gives the
// reason.
Message processError() { return {fmi2Error, "error", "fmi2Instantiate: Process error"}; }
Message instantiateReason(const std::string& text) { return {fmi2Error, "error", text}; }
// Step failures carry the category logError and an "Error: " prefix. runCase also checks that the
// prefix is not all of the text.
Message stepError(const std::string& text) { return {fmi2Error, "logError", "Error: " + text}; }
Message outputsWarning(const std::string& where, const std::string& cause) {
    // Output problems are warnings, so the call still returns fmi2OK and the text ends with kKeep.
    return {fmi2Warning, "logError", where + ": " + cause + kKeep};
}

struct Run {
    const vt::protocol::Functions& f;
    std::string resources;
    std::vector<fmi2Component> made;
    // Every instance that was made is kept in made. runCase frees them all after its checks,
    // whatever the outcome of the case.
    fmi2Component instantiate() {
        fmi2Component c = f.Instantiate("inst", fmi2CoSimulation, vt::protocol::kGuid,
                                        resources.c_str(), &callbacks, fmi2False, fmi2False);
        if (c != nullptr) made.push_back(c);
        return c;
    }
    // An instance ready to step.
    fmi2Component stepping() {
        fmi2Component c = instantiate();
        // A failed instantiation gives null. Each drive then returns fmi2Fatal, which no case
        // expects, so the status check fails.
        if (c == nullptr) return nullptr;
        check(f.EnterInitializationMode(c) == fmi2OK, "EnterInitializationMode failed");
        check(f.ExitInitializationMode(c) == fmi2OK, "ExitInitializationMode failed");
        return c;
    }
};

using Script = std::function<void(const StandIn&)>;
using Drive = std::function<fmi2Status(Run&, const std::function<void()>&)>;

// Each drive applies the script and clears the messages just before its
// last call, whose status it returns.
fmi2Status instantiation(Run& run, const std::function<void()>& script) {
    // For instantiation the script runs before anything else, because the failure has to happen in
    // the first call.
    script();
    return run.instantiate() != nullptr ? fmi2OK : fmi2Error;
}
fmi2Status setup(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.instantiate();
    if (c == nullptr) return fmi2Fatal;
    script();
    return run.f.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
}
fmi2Status step(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.stepping();
    if (c == nullptr) return fmi2Fatal;
    script();
    // One step of 0.5 from time 0. noSetFMUStatePriorCurrentPoint is true.
    return run.f.DoStep(c, 0.0, 0.5, fmi2True);
}
fmi2Status exitInitialisation(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.instantiate();
    if (c == nullptr) return fmi2Fatal;
    check(run.f.EnterInitializationMode(c) == fmi2OK, "EnterInitializationMode failed");
    script();
    return run.f.ExitInitializationMode(c);
}
fmi2Status getRealInInitialisation(Run& run, const std::function<void()>& script) {
    fmi2Component c = run.instantiate();
    if (c == nullptr) return fmi2Fatal;
    check(run.f.EnterInitializationMode(c) == fmi2OK, "EnterInitializationMode failed");
    script();
    const fmi2ValueReference vr[2] = {0, 1};
    // Starts at -1 so the check below can see whether the library wrote output 0. Output 0 must
    // read 0, its value before any output arrived.
    double values[2] = {-1.0, -1.0};
    const fmi2Status status = run.f.GetReal(c, vr, 2, values);
    check(values[0] == 0.0, "an output that did not arrive changed");
    return status;
}

struct Case {
    const char* label;
    Script script;
    Drive drive;
    fmi2Status result;
    std::vector<Message> expected;  // exactly these
    // Instead of `expected` and `result`: a message naming this, whichever
    // call finds out first.
    const char* mentions = nullptr;
    bool unattachedThread = false;  // run on a thread the VM does not know
    // The script holds from the start, as for a class that lacks a method
    // or has another signature (the Linux tests' minimal class).
    bool fromTheStart = false;
    // An FMU folder of its own: the settings file's text, and whether
    // resources/ holds a jar. "{resources}" in an expected text stands for
    // the folder as the library names it.
    const char* settings = nullptr;
    // Whether the case writes the empty zip archive beside its settings file.
    bool jar = false;
};

// The cases of tests/surface_reasons_test.cpp (its scripted, minimal and
// noclass variants as scripts of the stand-in's session class), and the
// reasons of the VM itself that only an injected failure reaches.
std::vector<Case> failureTable() {
    const auto nothing = [](const StandIn&) {};
    return {
        {"session class not on the class path",
         [](const StandIn& vm) { vm.inject("no-session-class", 1); }, instantiation, fmi2Error,
         {processError(), instantiateReason(std::string("Cannot find Java classes: ") + kClass +
                                            " is not on the class path of the Java VM")}},
        {"create missing", [](const StandIn& vm) { vm.removeMethod("create"); }, instantiation,
         fmi2Error,
         {processError(),
          instantiateReason(std::string("Cannot find Java classes: ") + kClass +
                            " has no static method create ()Lcom/veltra/vovazadivu/VeltraSim;")},
         nullptr, false, true},
        {"create answers null", [](const StandIn& vm) { vm.answer("create", "<null>"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Cannot find Java classes: VeltraSim.create answered null")}},
        {"create throws", [](const StandIn& vm) { vm.throwFrom("create", "no factory"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Cannot find Java classes: VeltraSim.create threw "
                                            "java.lang.RuntimeException: no factory")}},
        {"doInitConnection answers false",
         [](const StandIn& vm) { vm.answer("doInitConnection", "false"); }, instantiation,
         fmi2Error,
         {processError(), instantiateReason("Not connected: VeltraSim.doInitConnection answered "
                                            "false without giving a reason")}},
        {"doInitConnection answers false with a reason",
         [](const StandIn& vm) {
             // The reason from getLasterror takes the place of the generic text when
             // doInitConnection answers false.
             vm.answer("doInitConnection", "false");
             vm.answer("getLasterror", "server down");
         },
         instantiation, fmi2Error, {processError(), instantiateReason("Not connected: server down")}},
        {"doInitConnection throws", [](const StandIn& vm) { vm.throwFrom("doInitConnection", nullptr); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Not connected: java.lang.RuntimeException")}},
        {"doInstantiate answers false", [](const StandIn& vm) { vm.answer("doInstantiate", "false"); },
         instantiation, fmi2Error,
         {processError(),
          instantiateReason("VeltraSim.doInstantiate answered false without giving a reason")}},
        {"doInstantiate throws", [](const StandIn& vm) { vm.throwFrom("doInstantiate", "no room"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("java.lang.RuntimeException: no room")}},
        {"doSetupExperiment answers false",
         [](const StandIn& vm) { vm.answer("doSetupExperiment", "false"); }, setup, fmi2Error,
         {{fmi2Error, "logFmiCall",
           "VeltraSim.doSetupExperiment answered false without giving a reason"}}},
        {"doInitializeModel answers false",
         [](const StandIn& vm) { vm.answer("doInitializeModel", "false"); }, exitInitialisation,
         fmi2Error,
         {{fmi2Error, "logError",
           "VeltraSim.doInitializeModel answered false without giving a reason"}}},
        {"doStepModel answers false", [](const StandIn& vm) { vm.answer("doStepModel", "false"); },
         step, fmi2Error,
         {stepError("VeltraSim.doStepModel answered false without giving a reason")}},
        {"doStepModel answers false, getLasterror null",
         [](const StandIn& vm) {
             // A null getLasterror falls back to the generic reason rather than giving an empty
             // one.
             vm.answer("doStepModel", "false");
             vm.answer("getLasterror", "<null>");
         },
         step, fmi2Error,
         {stepError("VeltraSim.doStepModel answered false without giving a reason")}},
        {"doStepModel throws", [](const StandIn& vm) { vm.throwFrom("doStepModel", "diverged"); },
         step, fmi2Error, {stepError("java.lang.RuntimeException: diverged")}},
        {"doInitializeModel missing",
         [](const StandIn& vm) { vm.removeMethod("doInitializeModel"); }, exitInitialisation,
         fmi2Error,
         {{fmi2Error, "logError",
           std::string("Fatal error initializing model: ") + kClass +
               " has no method doInitializeModel (Ljava/lang/String;)Z"}},
         nullptr, false, true},
        {"doStepModel missing", [](const StandIn& vm) { vm.removeMethod("doStepModel"); }, step,
         fmi2Error,
         {stepError(std::string(kClass) + " has no method doStepModel (Ljava/lang/String;DD[D)Z")},
         nullptr, false, true},
        {"getData missing", [](const StandIn& vm) { vm.removeMethod("getData"); },
         getRealInInitialisation, fmi2OK,
         {outputsWarning("fmi2GetReal", std::string("no outputs arrived: ") + kClass +
                                            " has no method getData (Ljava/lang/String;)[D")},
         nullptr, false, true},
        {"getData answers one value of two", [](const StandIn& vm) { vm.answer("getData", "1.5"); },
         step, fmi2OK,
         {outputsWarning("fmi2DoStep",
                         "VeltraSim.getData answered 1 value for 2 outputs (number_of_outputs)")}},
        {"getData answers no values", [](const StandIn& vm) { vm.answer("getData", ""); },
         exitInitialisation, fmi2OK,
         {outputsWarning("fmi2ExitInitializationMode",
                         "VeltraSim.getData answered 0 values for 2 outputs (number_of_outputs)")}},
        {"getData answers null", [](const StandIn& vm) { vm.answer("getData", "<null>"); },
         exitInitialisation, fmi2OK,
         {outputsWarning("fmi2ExitInitializationMode",
                         "no outputs arrived: VeltraSim.getData answered null")}},
        {"getData throws", [](const StandIn& vm) { vm.throwFrom("getData", "no data"); }, step,
         fmi2OK,
         {outputsWarning("fmi2DoStep", "no outputs arrived: VeltraSim.getData threw "
                                       "java.lang.RuntimeException: no data")}},
        {"getData answers more values than outputs",
         [](const StandIn& vm) { vm.answer("getData", "1,2,3"); }, step, fmi2OK, {}},
        {"no outputs to deliver",
         [](const StandIn& vm) {
             // With zero outputs a null getData is no problem, so the case expects no message and
             // fmi2OK.
             vm.putProp("number_of_outputs", "0");
             vm.answer("getData", "<null>");
         },
         step, fmi2OK, {}},
        // Wrong signatures: the library may find out when it looks the
        // method up or when it first uses the session class; either way a
        // message names the method.
        {"doStepModel with another signature",
         [](const StandIn& vm) { vm.changeSignature("doStepModel", "(Ljava/lang/String;DD[F)Z"); },
         step, fmi2Error, {},
         "doStepModel is (Ljava/lang/String;DD[F)Z, expected (Ljava/lang/String;DD[D)Z", false,
         true},
        {"getData with another signature",
         [](const StandIn& vm) { vm.changeSignature("getData", "(Ljava/lang/String;)[F"); }, step,
         fmi2OK, {}, "getData is (Ljava/lang/String;)[F, expected (Ljava/lang/String;)[D", false,
         true},
        {"create with another signature",
         [](const StandIn& vm) { vm.changeSignature("create", "()Ljava/lang/Object;"); },
         instantiation, fmi2Error, {},
         "has create static ()Ljava/lang/Object;, expected static "
         "()Lcom/veltra/vovazadivu/VeltraSim;",
         false, true},
        // An FMU that brings its own Java, with a settings file the library refuses.
        {"FMU settings with an unknown key", nothing, instantiation, fmi2Error,
         {processError(),
          instantiateReason("resources/vtfmu-jvm.properties line 2: unknown key 'jvm.colour' "
                            "(known: jvm.option, jvm.library)")},
         nullptr, false, false, "# ours\njvm.colour = blue\n", true},
        {"FMU settings with a relative jvm.library", nothing, instantiation, fmi2Error,
         {processError(),
          instantiateReason("resources/vtfmu-jvm.properties line 1: jvm.library must be an "
                            "absolute path, got 'jvm.dll'")},
         nullptr, false, false, "jvm.library = jvm.dll\n", true},
        {"FMU without a jar", nothing, instantiation, fmi2Error,
         {processError(), instantiateReason("The FMU's resources folder {resources} holds no "
                                            ".jar file with its Java classes")},
         nullptr, false, false, "jvm.option = -Xss2m\n", false},
        // The VM itself.
        {"no VM in the process", [](const StandIn& vm) { vm.inject("no-vm", 1); }, instantiation,
         fmi2Error,
         {processError(),
          instantiateReason("no Java VM in this process: the host must start one "
                            "(JNI_CreateJavaVM) with the session class "
                            "com.veltra.vovazadivu.VeltraSim on its class path before "
                            "fmi2Instantiate")}},
        {"the VM list fails", [](const StandIn& vm) { vm.inject("list-fails", 1); }, instantiation,
         fmi2Error,
         {processError(), instantiateReason("the Java VM of this process could not be listed "
                                            "(JNI_GetCreatedJavaVMs failed)")}},
        {"GetEnv fails", [](const StandIn& vm) { vm.inject("getenv-fails", 1); }, instantiation,
         fmi2Error,
         {processError(), instantiateReason("the Java VM offers no JNI 1.8 environment to this "
                                            "thread (GetEnv failed)")}},
        {"attaching is refused", [](const StandIn& vm) { vm.inject("attach-refused", 1); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("the Java VM refused to attach this thread "
                                            "(AttachCurrentThread failed)")},
         nullptr, true},
        {"a run on an unattached thread", nothing, step, fmi2OK, {}, nullptr, true},
    };
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    // Replaces only the first occurrence. Each expected text holds the placeholder at most once.
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    return text;
}

void runCase(const Case& c, const StandIn& vm, const std::string& dll, const std::string& work,
             int index) {
    const std::string name = "case" + std::to_string(index);
    // Each case gets a fresh copy named after its index, for example case3.dll, so nothing cached
    // by an earlier case reaches it.
    Library library(copyOf(dll, work, name));
    vm.reset();
    takeMessages();
    // By default the resources URI has no FMU behind it, as in the demo runs. A case with a
    // settings file replaces it below.
    Run run{library.f, "file:///r", {}};
    std::vector<Message> expected = c.expected;
    if (c.settings != nullptr) {
        // The case's FMU folder sits in the work folder beside its DLL copy and carries the same
        // name.
        const std::string resources = work + "\\" + name + "\\resources";
        CreateDirectoryW(widen(work + "\\" + name).c_str(), nullptr);
        CreateDirectoryW(widen(resources).c_str(), nullptr);
        writeFile(resources + "\\vtfmu-jvm.properties", c.settings);
        if (c.jar) writeFile(resources + "\\model.jar", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        run.resources = fileUri(resources);
        std::string folder = resources;
        for (char& ch : folder) {
            if (ch == '\\') ch = '/';
        }
        // The library names the folder with forward slashes, so the placeholder is filled in that
        // form.
        for (Message& m : expected) m.text = replaced(m.text, "{resources}", folder);
    }
    // For these cases the script must already hold when the library first meets the class, which
    // is at instantiation.
    if (c.fromTheStart) c.script(vm);
    std::vector<Message> got;
    const fmi2Status status = c.drive(run, [&] {
        if (!c.fromTheStart) c.script(vm);
        // Everything logged before the last call lands here. The takeMessages after the drive
        // collects the last call's own messages.
        got = takeMessages();  // what came before the last call
    });
    const std::vector<Message> last = takeMessages();
    if (c.mentions != nullptr) {
        // Whichever call found out, from the instantiation on.
        got.insert(got.end(), last.begin(), last.end());
        bool named = false;
        for (const Message& m : got) {
            named = named ||
                    (m.status >= fmi2Warning && m.text.find(c.mentions) != std::string::npos);
        }
        check(named, std::string(c.label) + ": no message names " + c.mentions + ":" + show(got));
    } else {
        check(got.empty(), std::string(c.label) + ": messages before the last call" + show(got));
        got = last;
        check(status == c.result, std::string(c.label) + ": status " + std::to_string(status) +
                                      ", expected " + std::to_string(c.result));
        check(got == expected,
              std::string(c.label) + ": messages" + show(got) + "\n  expected" + show(expected));
    }
    // Neither an empty text nor a bare "Error: " prefix counts as a reason.
    for (const Message& m : got) check(!m.text.empty() && m.text != "Error: ", "an empty reason");
    // Frees the instances while this copy is still loaded; the library unloads at the end of the
    // scope. The messages this logs are dropped next.
    for (fmi2Component made : run.made) library.f.FreeInstance(made);
    takeMessages();
    vm.reset();
}

// Session objects a library copy still holds when it is unloaded: one, when
// its last instantiation failed after the object was made (the object waits
// for the next instantiation or the last instance's release, neither of which
// comes). Known and counted here; every other run must release its own.
int sessionsHeldAtUnload = 0;

void failureCases(const std::string& dll, const StandIn& vm, const std::string& work) {
    int index = 0;
    for (const Case& c : failureTable()) {
        ++index;
        // Session references are counted per case as a difference, so objects held from earlier
        // cases are not counted again.
        const int sessionsBefore = vm.globalRefs("session");
        if (c.unattachedThread) {
            // runCase runs entirely on the new thread, so the library meets a thread the VM does
            // not know. When it returns, that thread must no longer be attached.
            std::thread([&] {
                runCase(c, vm, dll, work, index);
                check(vm.attached() == 0, std::string(c.label) + ": the thread stays attached");
            }).join();
        } else {
            runCase(c, vm, dll, work, index);
            // Local references are only checked on the main thread, the thread that stays
            // attached.
            check(vm.localRefs() == 0, std::string(c.label) + ": local references left");
        }
        vm.noMisuse(std::string("in the failure case \"") + c.label + "\"");
        const int held = vm.globalRefs("session") - sessionsBefore;
        // One held session object is accepted only for a case whose expected messages are exactly
        // a process error plus a reason, as sessionsHeldAtUnload describes.
        check(held == 0 || (held == 1 && c.expected.size() == 2 && c.expected[0] == processError()),
              std::string(c.label) + ": " + std::to_string(held) +
                  " session objects still referenced after every instance was freed");
        // Summed for the final check of global session references in main.
        sessionsHeldAtUnload += held;
    }
    check(vm.counter("exited-attached") == 0, "a thread ended attached to the VM");
}

std::string readFile(const std::string& path) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    std::ostringstream text;
    // A missing file gives an empty string, which main reports as no record.
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::printf("usage: vtfmu-win-jni-host <libvtfmu.dll> <stand-in jvm.dll> <record> "
                    "<work folder>\n");
        return 2;
    }
    const std::string dll = argv[1], jvm = argv[2], work = argv[4];
    // The record is read once and shared by every comparison of the run.
    const std::string record = readFile(argv[3]);
    if (record.empty()) {
        std::printf("FAIL: no record in %s\n", argv[3]);
        return 1;
    }

    std::printf("-- the self-contained FMU\n");
    selfContainedFmu(dll, jvm, work, record);
    HMODULE loaded = GetModuleHandleW(L"jvm.dll");
    if (loaded == nullptr) return 1;
    const StandIn vm(loaded);
    JavaVM* javaVm = nullptr;
    jsize count = 0;
    check(vm.getCreated(&javaVm, 1, &count) == JNI_OK && count == 1 && javaVm != nullptr,
          "the stand-in lists no VM");
    if (javaVm == nullptr) return 1;

    std::printf("-- the stand-in's own checks\n");
    // The jar written for the self-contained FMU is reused to load the session class by hand.
    standInChecks(vm, javaVm, work + "\\fmu\\resources\\model.jar");
    std::printf("-- the demo protocol on the main thread\n");
    demoOnMainThread(dll, vm, record);
    std::printf("-- two instances on two threads\n");
    twoThreads(dll, vm, javaVm, record);
    std::printf("-- the failure table\n");
    failureCases(dll, vm, work);

    vm.noMisuse("at the end");
    // Only the session objects known to be held by unloaded copies may remain.
    check(vm.globalRefs("session") == sessionsHeldAtUnload,
          "a session object is still referenced after a run that released its instances");
    std::printf("session objects held by unloaded copies after a failed instantiation: %d\n",
                sessionsHeldAtUnload);
    check(vm.globalRefs("loader") == 0, "a class loader is still referenced");
    // Every block the library allocated through the host must have been freed by now.
    check(liveBlocks.load() == 0, std::to_string(liveBlocks.load()) + " host blocks not freed");
    std::printf("calls of doStepModel: %lld, global references left: %d (classes %d, texts %d)\n",
                vm.counter("call:doStepModel"), vm.globalRefs("any"), vm.globalRefs("class"),
                vm.globalRefs("string"));
    // The exit code depends only on the failure count; the printed numbers above are for reading
    // only.
    if (failures != 0) {
        std::printf("win-host: %d checks failed\n", failures);
        return 1;
    }
    std::printf("win-host: all checks passed\n");
    return 0;
}
