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
#include "jni_host/host.h"

using namespace vt::winhost;

namespace {

// The thread-exit detach: the library keeps a thread it attached itself
// attached between calls and detaches it when the thread ends (a fiber-local
// callback, which Windows runs before the DLL_THREAD_DETACH notifications),
// so the unattached thread of the two-thread run stays attached from its
// first call on, and is detached, by the library, when it ends, before the
// stand-in's own DLL_THREAD_DETACH would count it as ending attached.
constexpr bool kLibraryDetachesAtThreadExit = true;

void selfContainedFmu(const std::string& dll, const std::string& jvm, const std::string& work,
                      const std::string& record) {
    check(GetModuleHandleW(L"jvm.dll") == nullptr, "a jvm.dll is loaded before the FMU ran");
    const std::string fmu = work + "\\fmu";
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
        Library library(binary);
        // The first call creates the VM on this thread, which the creation
        // attaches as the VM's main thread; the library lets go of it and
        // attaches it again as a daemon, as any thread it attaches, and it
        // stays attached (the copy is unloaded before the thread ends, so it
        // ends attached, which the stand-in does not see: the process ends
        // first). The second run
        // of the same library comes after the first's class loader was
        // closed: the session class is loaded anew, nothing of the old one used.
        for (const char* run : {"first run", "second run"}) {
            const std::string got = vt::protocol::run(
                library.f, "demo", fileUri(fmu + "\\resources").c_str(), &callbacks);
            compareRecord(got, expectedSection(record, "demo"),
                          std::string("self-contained FMU, ") + run);
            check(takeMessages().empty(), "the self-contained FMU's run logged messages");
        }
    }

    HMODULE loaded = GetModuleHandleW(L"jvm.dll");
    check(loaded != nullptr, "the library did not load the VM library named by jvm.library");
    if (loaded == nullptr) return;
    const StandIn vm(loaded);
    vm.noMisuse("in the self-contained FMU's run");
    check(vm.counter("vm-created") == 1, "the VM was not created once");
    check(vm.counter("attach-daemon") == 1 && vm.attached() == 1,
          "the thread that created the VM was not attached again as a daemon");
    check(vm.counter("own-class-loads") == 2,
          "the session class was not loaded once a run from the FMU's jar");
    check(vm.counter("loaders-closed") == 2, "the FMU's class loader was not closed after a run");
    check(vm.propertyText("standin.fmu") == "jnicheck", "the FMU's jvm.option did not arrive");
    std::string root = fmu;
    for (char& c : root) {
        if (c == '\\') c = '/';
    }
    check(vm.propertyText("vt.root") == root,
          "vt.root is " + vm.propertyText("vt.root") + ", not the FMU folder " + root);
    check(vm.globalRefs("session") == 0 && vm.globalRefs("loader") == 0,
          "the FMU's session object or class loader is still referenced");
}

// ---- 3 and 4. the demo protocol, on one thread and on two -------------------------

// A library keeps a few texts for good (the property keys it asks for, three);
// an instance's name must go with the instance.
constexpr int kCachedTexts = 3;

void demoOnMainThread(const std::string& dll, const StandIn& vm, const std::string& record) {
    const int textsBefore = vm.globalRefs("string");
    Library library(dll);
    const std::string got = vt::protocol::run(library.f, "demo", "file:///r", &callbacks,
                                              afterEachCall(vm, 0, 1, "main thread"));
    compareRecord(got, expectedSection(record, "demo"), "demo run on the main thread");
    check(takeMessages().empty(), "the demo run logged messages");
    vm.noMisuse("in the demo run");
    check(vm.globalRefs("string") - textsBefore <= kCachedTexts,
          "the demo run left texts referenced: " +
              std::to_string(vm.globalRefs("string") - textsBefore));
    check(vm.globalRefs("session") == 0, "the demo run left its session object referenced");
}

void twoThreads(const std::string& dll, const StandIn& vm, JavaVM* javaVm,
                const std::string& record) {
    const int textsBefore = vm.globalRefs("string");
    Library library(dll);
    const std::string left = vt::protocol::names()[1];
    const std::string right = vt::protocol::names()[2];
    const long long attachesBefore = vm.counter("attach");
    const long long daemonsBefore = vm.counter("attach-daemon");
    const long long detachesBefore = vm.counter("detach");
    std::atomic<int> ready{0};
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
        leftGot = vt::protocol::run(library.f, left, "file:///r", &callbacks,
                                    afterEachCall(vm, 0, 1, "attached thread"));
        check(javaVm->DetachCurrentThread() == JNI_OK, "the host could not detach its thread");
    });
    std::thread unattached([&] {
        together();
        // Attached by its first call; the library detaches it when it ends.
        rightGot = vt::protocol::run(library.f, right, "file:///r", &callbacks,
                                     afterEachCall(vm, 0, kLibraryDetachesAtThreadExit ? 1 : 0,
                                                   "unattached thread"));
    });
    attached.join();
    unattached.join();
    compareRecord(leftGot, expectedSection(record, left), "the attached thread's run");
    compareRecord(rightGot, expectedSection(record, right), "the unattached thread's run");
    check(takeMessages().empty(), "the two-thread run logged messages");
    vm.noMisuse("in the two-thread run");

    const long long attaches = vm.counter("attach") - attachesBefore;
    const long long detaches = vm.counter("detach") - detachesBefore;
    check(attaches == detaches, "attaches (" + std::to_string(attaches) + ") and detaches (" +
                                    std::to_string(detaches) + ") differ");
    if (kLibraryDetachesAtThreadExit) {
        check(attaches == 2, "the unattached thread was attached more than once");
        check(vm.counter("attach-daemon") - daemonsBefore == 1,
              "the library did not attach the unattached thread as a daemon");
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

// A host that unloads the library while a thread the library attached still
// lives: the library's fiber-local slot goes with it, so that the thread's
// end runs none of its code. Nothing can detach a thread but the thread
// itself, so it stays attached and ends so (which the stand-in counts), as
// the README describes.
void unloadWhileAttached(const std::string& dll, const StandIn& vm, const std::string& work) {
    const long long endedAttachedBefore = vm.counter("exited-attached");
    bool attachedAfterUnload = false;
    std::thread([&] {
        {
            Library library(copyOf(dll, work, "unloaded"));
            vt::protocol::run(library.f, vt::protocol::names()[1], "file:///r", &callbacks);
        }
        attachedAfterUnload = vm.attached() != 0;
    }).join();
    check(takeMessages().empty(), "the run before the unload logged messages");
    vm.noMisuse("in the run before the unload");
    check(attachedAfterUnload, "the thread was not attached by the library, so this proves nothing");
    check(vm.counter("exited-attached") - endedAttachedBefore == 1,
          "the thread the unloaded library attached did not end attached");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::printf("usage: vtfmu-win-jni-host <libvtfmu.dll> <stand-in jvm.dll> <record> "
                    "<work folder>\n");
        return 2;
    }
    const std::string dll = argv[1], jvm = argv[2], work = argv[4];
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
    standInChecks(vm, javaVm, work + "\\fmu\\resources\\model.jar");
    std::printf("-- the demo protocol on the main thread\n");
    demoOnMainThread(dll, vm, record);
    std::printf("-- two instances on two threads\n");
    twoThreads(dll, vm, javaVm, record);
    std::printf("-- the failure table\n");
    const int sessionsHeldAtUnload = failureCases(dll, vm, work);
    std::printf("-- the library unloaded while a thread it attached lives\n");
    unloadWhileAttached(dll, vm, work);

    vm.noMisuse("at the end");
    check(vm.globalRefs("session") == sessionsHeldAtUnload,
          "a session object is still referenced after a run that released its instances");
    std::printf("session objects held by unloaded copies after a failed instantiation: %d\n",
                sessionsHeldAtUnload);
    check(vm.globalRefs("loader") == 0, "a class loader is still referenced");
    check(liveBlocks() == 0, std::to_string(liveBlocks()) + " host blocks not freed");
    std::printf("calls of doStepModel: %lld, global references left: %d (classes %d, texts %d)\n",
                vm.counter("call:doStepModel"), vm.globalRefs("any"), vm.globalRefs("class"),
                vm.globalRefs("string"));
    static char used[8192];
    const int functions = vm.counters("jni:", used, sizeof used);
    std::printf("JNI functions called (by the library and the stand-in's own checks), %d:\n%s",
                functions, used);
    if (failedChecks() != 0) {
        std::printf("win-host: %d checks failed\n", failedChecks());
        return 1;
    }
    std::printf("win-host: all checks passed\n");
    return 0;
}
