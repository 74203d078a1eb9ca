// The test harness itself: the scripted session class as seen through JNI,
// trace capture from the loaded library, the counting allocator's switches
// and the recording logger's expansion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/jvm.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"

namespace {

using namespace vt::test;

// The session class reached through JNI as the library reaches it.
class SessionThroughJni {
public:
    // The class is looked up by Script::kClassName as the library looks it up; if that fails, the
    // pending Java exception is taken off the thread and becomes the runtime_error's message.
    // class_ reads env_ in its initialiser, which works only because env_ is declared first.
    SessionThroughJni() : env_(testEnv()), class_(env_, env_->FindClass(Script::kClassName)) {
        if (!class_) throw std::runtime_error(takeJavaException(env_));
    }

    // Calls the static factory; each JNI step is followed by a check, so a lookup or a throwing
    // create() surfaces as a C++ exception instead of a pending Java exception. The returned local
    // reference belongs to the caller, which wraps it in a LocalRef.
    jobject create() {
        jmethodID create = env_->GetStaticMethodID(class_.get(), "create",
                                                   "()Lcom/veltra/vovazadivu/VeltraSim;");
        throwIfJavaException(env_, "create lookup");
        jobject session = env_->CallStaticObjectMethod(class_.get(), create);
        throwIfJavaException(env_, "create");
        return session;
    }

    // Instance method ids come from the session class itself; a failed lookup throws with the
    // method's name.
    jmethodID method(const char* name, const char* signature) {
        jmethodID id = env_->GetMethodID(class_.get(), name, signature);
        throwIfJavaException(env_, name);
        return id;
    }

    JNIEnv* env() const { return env_; }

private:
    // Must stay declared before class_, whose initialiser uses it.
    JNIEnv* env_;
    LocalRef<jclass> class_;
};

// The three keys cover a key put by the test, "number_of_reals", which the test never puts and
// which answers "5", and an unknown key, which answers the empty string. The recorded receivers
// are 0 for the static create() and 1 for each call on the one session.
TEST(Script, RecordsCallsAndAnswersPropertiesThroughJni) {
    Script::reset();
    // A supplementary character and Cyrillic in the key, a lone surrogate in
    // the value: both must cross unchanged.
    const std::string key = "key-\xF0\x9D\x84\x9E-\xD0\xBA";
    const std::u16string value = u"value-\xD800-end";
    Script::putProp(key, value);

    SessionThroughJni java;
    JNIEnv* env = java.env();
    LocalRef<jobject> session(env, java.create());
    ASSERT_TRUE(session);
    jmethodID getProp =
        java.method("getProp", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    LocalRef<jstring> name(env, newJavaString(env, "inst"));
    const std::vector<std::string> keys = {key, "number_of_reals", "no_such_key"};
    std::vector<std::u16string> answers;
    for (const std::string& k : keys) {
        LocalRef<jstring> javaKey(env, newJavaString(env, k));
        // Each loop pass releases its key and answer references, so the local frame does not grow
        // with the number of keys.
        LocalRef<jstring> answer(
            env, static_cast<jstring>(env->CallObjectMethod(session.get(), getProp, name.get(),
                                                            javaKey.get())));
        // An empty string means no exception was pending; taking it also clears it, so the next
        // JNI call is legal.
        ASSERT_EQ(takeJavaException(env), "");
        answers.push_back(javaToUtf16(env, answer.get()));
    }

    EXPECT_EQ(answers, (std::vector<std::u16string>{value, u"5", u""}));
    EXPECT_EQ(Script::calls(), (std::vector<std::string>{"create()", "getProp(inst, " + key + ")",
                                                         "getProp(inst, number_of_reals)",
                                                         "getProp(inst, no_such_key)"}));
    EXPECT_EQ(Script::receivers(), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(Script::created(), 1);
}

// answer() replaces a method's return value and throwFrom() makes a method throw a
// RuntimeException with the given message; both are checked through real JNI calls.
TEST(Script, ScriptedAnswersAndThrowsReachTheCaller) {
    Script::reset();
    Script::answer("doStepModel", "false");
    Script::throwFrom("doInitConnection", "no server");

    SessionThroughJni java;
    JNIEnv* env = java.env();
    LocalRef<jobject> session(env, java.create());
    ASSERT_TRUE(session);

    LocalRef<jstring> name(env, newJavaString(env, "inst"));
    const jdouble inputs[] = {1.0, -2.5};
    LocalRef<jdoubleArray> array(env, env->NewDoubleArray(2));
    ASSERT_TRUE(array);
    env->SetDoubleArrayRegion(array.get(), 0, 2, inputs);
    const jboolean stepped =
        env->CallBooleanMethod(session.get(), java.method("doStepModel", "(Ljava/lang/String;DD[D)Z"),
                               name.get(), 0.0, 0.125, array.get());
    ASSERT_EQ(takeJavaException(env), "");
    EXPECT_EQ(stepped, JNI_FALSE);

    env->CallBooleanMethod(session.get(), java.method("doInitConnection", "()Z"));
    EXPECT_EQ(takeJavaException(env), "java.lang.RuntimeException: no server");

    // Arguments are recorded in Java's rendering, so 0 shows as 0.0 and the array as [1.0, -2.5].
    EXPECT_EQ(Script::calls(), (std::vector<std::string>{
                                   "create()", "doStepModel(inst, 0.0, 0.125, [1.0, -2.5])",
                                   "doInitConnection()"}));
    // A mistyped script fails the test instead of being ignored.
    EXPECT_THROW(Script::answer("doStepModle", "true"), std::runtime_error);
    // answer() checks the value as well as the method name: "yes" is not a boolean answer, so it
    // throws.
    EXPECT_THROW(Script::answer("doStepModel", "yes"), std::runtime_error);
}

// fmi2GetVersion's trace line must reach the capture through the loaded library's output.
TEST(TraceCapture, ReceivesTheLibrarysTrace) {
    traceCapture().clear();
    fmu().GetVersion();
    EXPECT_TRUE(traceContainsInOrder({"fmi2GetVersion"}));
}

TEST(TraceCapture, KeepsOrderAndTellsWideFromNarrow) {
    traceCapture().clear();
    // These calls go straight to the capture. Each line keeps whether it came in wide; its UTF-8
    // text replaces the lone surrogate, while text16 keeps it unchanged.
    OutputDebugStringW(u"wide \U0001D11E");
    OutputDebugStringA("narrow");
    OutputDebugStringW(u"lone \xDC00");

    const std::vector<TraceLine> lines = traceCapture().lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "wide \xF0\x9D\x84\x9E");
    EXPECT_TRUE(lines[0].wide);
    EXPECT_FALSE(lines[1].wide);
    EXPECT_EQ(lines[2].text, "lone \xEF\xBF\xBD");
    EXPECT_EQ(lines[2].text16, u"lone \xDC00");

    // The default match compares whole lines in order, so the reversed order fails and "lone"
    // alone does not match; Match::Contains accepts substrings.
    EXPECT_TRUE(traceContainsInOrder({"wide \xF0\x9D\x84\x9E", "narrow"}));
    EXPECT_FALSE(traceContainsInOrder({"narrow", "wide \xF0\x9D\x84\x9E"}));
    EXPECT_FALSE(traceContainsInOrder({"lone"}));
    EXPECT_TRUE(traceContainsInOrder({"wide", "lone"}, Match::Contains));
}

// failRequest(2) refuses only the second request. Granted blocks are zero-filled: 3 × 8 gives 24
// zero bytes. outstanding() counts only the two granted blocks, while requests() also lists the
// refused one.
TEST(CountingAllocator, FailsTheNthRequestAndCountsBlocks) {
    CountingAllocator& allocator = countingAllocator();
    allocator.reset();
    const std::size_t before = allocator.outstanding();
    allocator.failRequest(2);

    void* first = countingAllocate(3, 8);
    void* second = countingAllocate(1, 8);
    void* third = countingAllocate(2, 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(static_cast<unsigned char*>(first),
                                         static_cast<unsigned char*>(first) + 24),
              std::vector<unsigned char>(24, 0));
    EXPECT_EQ(allocator.outstanding(), before + 2);
    const std::vector<AllocationRequest> requests = allocator.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].nobj, 3u);
    EXPECT_EQ(requests[0].size, 8u);
    EXPECT_FALSE(requests[1].granted);

    // A free of nullptr is counted in nullFreeCount, not in freeCount, and is not an error.
    countingFree(first);
    countingFree(third);
    countingFree(nullptr);
    EXPECT_EQ(allocator.outstanding(), before);
    EXPECT_EQ(allocator.freeCount(), 2u);
    EXPECT_EQ(allocator.nullFreeCount(), 1u);
    EXPECT_TRUE(allocator.errors().empty());
}

// A zero-object request is granted until failZeroObjectRequests(true) turns it into a refusal. A
// pointer the allocator never handed out and a second free of the same block are each recorded as
// an error, in order; the first free of each block is not.
TEST(CountingAllocator, FailsZeroObjectRequestsAndRecordsBadFrees) {
    CountingAllocator& allocator = countingAllocator();
    allocator.reset();
    void* zero = countingAllocate(0, 8);
    EXPECT_NE(zero, nullptr);
    allocator.failZeroObjectRequests(true);
    EXPECT_EQ(countingAllocate(0, 8), nullptr);
    void* one = countingAllocate(1, 8);
    EXPECT_NE(one, nullptr);

    int notOurs = 0;
    countingFree(&notOurs);
    countingFree(zero);
    countingFree(zero);
    countingFree(one);
    const std::vector<std::string> errors = allocator.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("never allocated: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("freed twice: ", 0), 0u) << errors[1];
}

TEST(RecordingLogger, RecordsArgumentsAndExpandsLikePrintf) {
    logRecorder().clear();
    const fmi2CallbackFunctions callbacks = hostCallbacks();
    // The logger records the raw format and the printf-expanded text separately. Null instance
    // name and category become empty optionals, and countText searches only expanded text, so
    // "plain" does not count.
    callbacks.logger(callbacks.componentEnvironment, "inst", fmi2Warning, "logError",
                     "%s=%d (%.1f%%)", "x", 5, 12.5);
    callbacks.logger(nullptr, nullptr, fmi2OK, nullptr, "plain");

    const std::vector<LogEntry> entries = logRecorder().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].componentEnvironment, testEnvironment());
    EXPECT_EQ(entries[0].instanceName, "inst");
    EXPECT_EQ(entries[0].status, fmi2Warning);
    EXPECT_EQ(entries[0].category, "logError");
    EXPECT_EQ(entries[0].format, "%s=%d (%.1f%%)");
    EXPECT_EQ(entries[0].text, "x=5 (12.5%)");
    EXPECT_FALSE(entries[1].instanceName.has_value());
    EXPECT_FALSE(entries[1].category.has_value());
    EXPECT_EQ(logRecorder().countText("="), 1u);
}

}  // namespace
