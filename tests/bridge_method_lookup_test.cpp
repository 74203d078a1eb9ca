// What the bridge learns of the session class it keeps: a method the class
// lacks is looked up once, and its absence remembered, not asked of the VM
// again at every call that needs it. The VM's own JNI function table is
// swapped (through JVMTI) for one that counts GetMethodID by method name.
#include <gtest/gtest.h>
#include <jvmti.h>

#include <map>
#include <mutex>
#include <string>

#include "bridge_jvm.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

using GetMethodIdFunction = jmethodID(JNICALL*)(JNIEnv*, jclass, const char*, const char*);
std::mutex lookupsMutex;
std::map<std::string, int> lookups;  // guarded by lookupsMutex
GetMethodIdFunction realGetMethodId = nullptr;

jmethodID JNICALL countingGetMethodId(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    {
        std::lock_guard<std::mutex> lock(lookupsMutex);
        ++lookups[name != nullptr ? name : ""];
    }
    return realGetMethodId(env, cls, name, signature);
}

// While it lives, every GetMethodID of every thread is counted.
class LookupCounter {
public:
    LookupCounter() {
        if (testJvm()->GetEnv(reinterpret_cast<void**>(&jvmti_), JVMTI_VERSION_1_2) != JNI_OK || jvmti_ == nullptr)
            throw std::runtime_error("no JVMTI environment");
        jniNativeInterface* table = nullptr;
        if (jvmti_->GetJNIFunctionTable(&table) != JVMTI_ERROR_NONE)
            throw std::runtime_error("GetJNIFunctionTable failed");
        original_ = *table;
        realGetMethodId = table->GetMethodID;
        table->GetMethodID = countingGetMethodId;
        const jvmtiError set = jvmti_->SetJNIFunctionTable(table);
        jvmti_->Deallocate(reinterpret_cast<unsigned char*>(table));
        if (set != JVMTI_ERROR_NONE) throw std::runtime_error("SetJNIFunctionTable failed");
    }
    ~LookupCounter() {
        jvmti_->SetJNIFunctionTable(&original_);
        jvmti_->DisposeEnvironment();
    }
    LookupCounter(const LookupCounter&) = delete;
    LookupCounter& operator=(const LookupCounter&) = delete;

    int of(const std::string& name) const {
        std::lock_guard<std::mutex> lock(lookupsMutex);
        const auto found = lookups.find(name);
        return found == lookups.end() ? 0 : found->second;
    }

private:
    jvmtiEnv* jvmti_ = nullptr;
    jniNativeInterface original_{};
};

class MissingMethod : public ScriptedTest {};

// The minimal session class has no doInitializeModel: every
// fmi2ExitInitializationMode needs it, fails, and leaves the instance where
// it was, ready for the next try. Bounded, not growing with the calls: at
// most the one lookup that found it missing, whenever the bridge makes it.
TEST_F(MissingMethod, IsLookedUpOnceNotAtEveryCall) {
    fmi2Component c = instantiate("lookups");
    ASSERT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);

    LookupCounter counter;
    // The counter sees lookups at all (of this thread, made here).
    JNIEnv* env = currentEnv();
    ASSERT_NE(env, nullptr);
    jclass object = env->FindClass("java/lang/Object");
    ASSERT_NE(object, nullptr);
    ASSERT_NE(env->GetMethodID(object, "hashCode", "()I"), nullptr);
    env->DeleteLocalRef(object);
    ASSERT_EQ(counter.of("hashCode"), 1) << "the swapped function table is not in use";

    constexpr int kCalls = 50;
    traceCapture().clear();
    for (int i = 0; i < kCalls; ++i) {
        fmi2Status status = fmi2OK;
        onNewThread([&] { status = fmu().ExitInitializationMode(c); });
        ASSERT_EQ(status, fmi2Error);
    }
    // Every call needed the method (and said it is missing) ...
    EXPECT_EQ(traceCount("method doInitializeModel not found"), static_cast<std::size_t>(kCalls));
    // ... and asked the VM for it at most once.
    EXPECT_LE(counter.of("doInitializeModel"), 1)
        << "doInitializeModel looked up " << counter.of("doInitializeModel") << " times in " << kCalls << " calls";
    fmu().FreeInstance(c);
}

}  // namespace
