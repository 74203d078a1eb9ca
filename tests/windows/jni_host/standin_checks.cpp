// The stand-in VM's own checks, shown to work before the library is judged
// by them: each deliberate misuse must be reported exactly once.
#include "jni_host/host.h"

namespace vt::winhost {

namespace {

struct Deliberate {
    const char* label;
    const char* reported;  // a phrase of the one misuse it must cause
    std::function<void(JNIEnv*)> misuse;
};

// Runs `work` on a new thread and joins it, so a case can use an env or a reference from a thread
// other than the one that made it; the join keeps the caller's captured locals alive while `work`
// runs.
void onOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

// The FMU's session class, loaded by a loader of our own over `jar`, and its
// create method; the loader is closed and the class released before return.
jmethodID createOfReleasedClass(JNIEnv* e, const std::string& jar, jclass* released) {
    // Every local made here is deleted before return except `cls`, so the calling case holds the
    // class by one local reference and leaves nothing else for the final local count.
    jclass file = e->FindClass("java/io/File");
    jclass loaderClass = e->FindClass("java/net/URLClassLoader");
    jclass urlClass = e->FindClass("java/net/URL");
    jstring path = e->NewStringUTF(jar.c_str());
    jobject f = e->NewObject(file, e->GetMethodID(file, "<init>", "(Ljava/lang/String;)V"), path);
    // Each ExceptionCheck after a Java call marks that call's exception as checked; without it,
    // the next JNI call would be reported as made without checking exceptions, a second misuse in
    // the case.
    e->ExceptionCheck();
    jobject uri = e->CallObjectMethod(f, e->GetMethodID(file, "toURI", "()Ljava/net/URI;"));
    e->ExceptionCheck();
    jclass uriClass = e->GetObjectClass(uri);
    jobject url = e->CallObjectMethod(uri, e->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;"));
    e->ExceptionCheck();
    jobjectArray urls = e->NewObjectArray(1, urlClass, url);
    // The parent loader is null, so the class can come only from the jar's URL.
    jobject loader = e->NewObject(
        loaderClass, e->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V"),
        urls, nullptr);
    e->ExceptionCheck();
    jstring name = e->NewStringUTF("com.veltra.vovazadivu.VeltraSim");
    auto cls = static_cast<jclass>(e->CallObjectMethod(
        loader, e->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"),
        name));
    e->ExceptionCheck();
    // If loadClass failed, `cls` is null and `create` stays null; the calling case checks `create`
    // before calling it.
    jmethodID create =
        cls != nullptr ? e->GetStaticMethodID(cls, "create", "()Lcom/veltra/vovazadivu/VeltraSim;")
                       : nullptr;
    // Closing the loader before return gives the caller a method ID whose class's loader is
    // closed.
    e->CallVoidMethod(loader, e->GetMethodID(loaderClass, "close", "()V"));
    e->ExceptionCheck();
    for (jobject local : {static_cast<jobject>(file), static_cast<jobject>(loaderClass),
                          static_cast<jobject>(urlClass), static_cast<jobject>(path), f, uri,
                          static_cast<jobject>(uriClass), url, static_cast<jobject>(urls), loader,
                          static_cast<jobject>(name)}) {
        e->DeleteLocalRef(local);
    }
    *released = cls;
    return create;
}

}  // namespace

void standInChecks(const StandIn& vm, JavaVM* javaVm, const std::string& jar) {
    // The VM was created on this thread by the self-contained FMU's run, so GetEnv must find it
    // attached; without an env nothing below can run.
    JNIEnv* env = nullptr;
    check(javaVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK,
          "the main thread is not attached after the VM was created on it");
    if (env == nullptr) return;

    // Modified UTF-8 both ways: NUL as C0 80, a supplementary character as
    // two three-byte surrogates.
    jstring s = env->NewStringUTF("a\xC0\x80" "b\xED\xA0\xB4\xED\xB4\x9E");
    // Five UTF-16 units: 'a', the NUL from C0 80, 'b', and one surrogate from each three-byte
    // group.
    check(s != nullptr && env->GetStringLength(s) == 5, "NewStringUTF length");
    jchar chars[5] = {};
    if (s != nullptr) env->GetStringRegion(s, 0, 5, chars);
    const jchar want[5] = {u'a', 0, u'b', 0xD834, 0xDD1E};
    check(std::memcmp(chars, want, sizeof want) == 0, "NewStringUTF characters");
    const char* utf = s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr;
    check(utf != nullptr && std::strcmp(utf, "a\xC0\x80" "b\xED\xA0\xB4\xED\xB4\x9E") == 0,
          "GetStringUTFChars");
    // Converted back, the bytes count 1 + 2 + 1 + 3 + 3 = 10.
    check(s != nullptr && env->GetStringUTFLength(s) == 10, "GetStringUTFLength");
    if (utf != nullptr) env->ReleaseStringUTFChars(s, utf);
    char region[8] = {};
    // Characters 1 and 2, the NUL and 'b', come back as C0 80 then b; the zero-filled buffer keeps
    // the result terminated for strcmp.
    if (s != nullptr) env->GetStringUTFRegion(s, 1, 2, region);
    check(std::strcmp(region, "\xC0\x80" "b") == 0, "GetStringUTFRegion");
    // Start 4 with length 2 reaches index 6, past the length of 5, so an exception must be
    // pending; it is cleared so the next call is not made with an exception pending.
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
             // FindClass of an unknown class leaves an exception pending, so the second FindClass
             // is the one misuse; the clear and the delete after it are allowed calls.
             e->FindClass("no/such/Class");
             jclass c = e->FindClass("java/lang/String");
             e->ExceptionClear();
             e->DeleteLocalRef(c);
         }},
        {"a call after a Java call without checking its exception", "without checking exceptions",
         [&](JNIEnv* e) {
             jstring key = e->NewStringUTF("vt.root");
             // The Java call's exception is left unchecked; DeleteLocalRef is allowed meanwhile,
             // so FindClass is the call reported.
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
             e->DeleteGlobalRef(global);
         }},
        {"a local reference deleted as a global one", "a local reference passed to DeleteGlobalRef",
         [](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             e->DeleteGlobalRef(local);
             e->DeleteLocalRef(local);
         }},
        {"a reference used after its delete", "used after it was deleted",
         [](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             e->DeleteLocalRef(local);
             e->GetStringLength(local);
         }},
        {"a local reference used after its frame", "after its frame ended",
         [](JNIEnv* e) {
             // PopLocalFrame with a null result frees every local of the frame, `local` included.
             e->PushLocalFrame(4);
             jstring local = e->NewStringUTF("x");
             e->PopLocalFrame(nullptr);
             e->GetStringLength(local);
         }},
        {"a local reference used on another thread", "local reference of thread",
         [&](JNIEnv* e) {
             jstring local = e->NewStringUTF("x");
             onOtherThread([&] {
                 JNIEnv* other = nullptr;
                 // The other thread attaches itself, so the one misuse is using the main thread's
                 // local there, and detaches before it ends so it does not end attached.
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
             // getProperty returns a String, so calling it through the boolean form is the
             // mismatch.
             e->CallStaticBooleanMethod(system, getProperty, key);
             e->DeleteLocalRef(key);
         }},
        {"an argument of the wrong class", "argument 1",
         [&](JNIEnv* e) {
             // A double[] is passed where the method's signature takes a String.
             jdoubleArray array = e->NewDoubleArray(1);
             e->CallStaticObjectMethod(system, getProperty, array);
             e->DeleteLocalRef(array);
         }},
        {"a method ID that is none", "not a method ID",
         [&](JNIEnv* e) {
             // The class reference is passed as a method ID.
             e->CallStaticVoidMethod(system, reinterpret_cast<jmethodID>(system));
         }},
        {"a method ID of a class that may have been unloaded", "may have been unloaded",
         [&](JNIEnv* e) {
             jclass cls = nullptr;
             // Here the class is held only by its local reference and its loader is already
             // closed.
             jmethodID create = createOfReleasedClass(e, jar, &cls);
             check(create != nullptr, "the FMU's session class could not be loaded by hand");
             // Held by a local reference only, and that goes too.
             e->DeleteLocalRef(cls);
             if (create != nullptr) e->CallStaticObjectMethod(cls, create);
         }},
        {"text that is not modified UTF-8", "not valid Modified UTF-8",
         [](JNIEnv* e) { e->NewStringUTF("\xF0\x9D\x84\x9E"); }},
        {"more local references than the capacity", "over the capacity",
         [&](JNIEnv*) {
             onOtherThread([&] {
                 JNIEnv* other = nullptr;
                 javaVm->AttachCurrentThread(reinterpret_cast<void**>(&other), nullptr);
                 std::vector<jstring> many;
                 // Seventeen locals live at once on a freshly attached thread, so the main
                 // thread's own count is untouched; the case passes only if going over the
                 // capacity is reported once.
                 for (int i = 0; i < 17; ++i) many.push_back(other->NewStringUTF("x"));
                 for (jstring one : many) other->DeleteLocalRef(one);
                 javaVm->DetachCurrentThread();
             });
         }},
    };
    for (const Deliberate& c : cases) {
        // One static buffer serves every case, so the 8 KB text is not put on the stack.
        static char text[8192];
        // A null buffer drains any earlier reports, so the count after the case covers this case
        // alone.
        vm.takeMisuses(nullptr, 0);
        c.misuse(env);
        // A case may leave an exception pending; it is cleared so the next case does not start
        // with one pending.
        if (env->ExceptionCheck()) env->ExceptionClear();
        const int n = vm.takeMisuses(text, sizeof text);
        check(n == 1 && std::strstr(text, c.reported) != nullptr,
              std::string("the stand-in reported ") + std::to_string(n) + " misuses for " +
                  c.label + ", not one with \"" + c.reported + "\":\n" + text);
    }
    env->DeleteLocalRef(system);
    // Every local made on this thread above has been deleted, so none may remain.
    check(vm.localRefs() == 0, "the stand-in's checks left local references");
}

}  // namespace vt::winhost
