/*
 * Turns Java exceptions into readable text and explains why the session class cannot be used as it
 * is. checkSessionMethods looks up a method ID for each entry of kMethods, and missingCreateReason
 * explains a failed lookup of create. Where a name exists with another signature, both ask
 * Reflection, which walks the class and its superclasses through java.lang.reflect and
 * java.lang.invoke.MethodType to spell each declared signature. Every helper clears the exceptions
 * its own calls raise, so the caller can go on making JNI calls.
 */
#include "javabridge/session_class.h"

#include <vector>

#include "javabridge/jni_util.h"

namespace vt::bridge {

namespace {

constexpr jint kStaticModifier = 0x0008;  // java.lang.reflect.Modifier.STATIC

// Throwable.toString(); empty when it cannot be had. Leaves nothing pending.
std::string throwableText(JNIEnv* env, jthrowable thrown) {
    // Throwable is looked up on each call; a failed lookup or a missing toString is cleared and
    // gives empty text.
    LocalRef<jclass> cls(env, env->FindClass("java/lang/Throwable"));
    jmethodID toString = cls ? env->GetMethodID(cls.get(), "toString", "()Ljava/lang/String;") : nullptr;
    if (toString == nullptr) {
        env->ExceptionClear();
        return {};
    }
    // toString itself may throw, for instance in an overridden method of the thrown class; that
    // exception is cleared and the text stays empty.
    LocalRef<jstring> text(env, static_cast<jstring>(env->CallObjectMethod(thrown, toString)));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return {};
    }
    return copyJavaString(env, text.get());
}

// Gives a local reference the caller must delete, or null. A cause that comes back together with a
// pending exception is deleted and not used.
jthrowable causeOf(JNIEnv* env, jthrowable thrown) {
    LocalRef<jclass> cls(env, env->FindClass("java/lang/Throwable"));
    jmethodID getCause = cls ? env->GetMethodID(cls.get(), "getCause", "()Ljava/lang/Throwable;") : nullptr;
    jthrowable cause = getCause ? static_cast<jthrowable>(env->CallObjectMethod(thrown, getCause)) : nullptr;
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        if (cause != nullptr) env->DeleteLocalRef(cause);
        return nullptr;
    }
    return cause;
}

// Throwable.toString(), its cause appended: "java.lang.ExceptionInInitializerError"
// alone says nothing.
std::string describeThrowable(JNIEnv* env, jthrowable thrown) {
    std::string text = throwableText(env, thrown);
    if (text.empty()) text = "a Java exception";
    LocalRef<jthrowable> cause(env, causeOf(env, thrown));
    // A cause that is the throwable itself would only repeat its own text.
    if (cause && !env->IsSameObject(cause.get(), thrown)) {
        const std::string because = throwableText(env, cause.get());
        if (!because.empty()) {
            // "java.lang.ExceptionInInitializerError" has no ": ", so it becomes
            // "java.lang.ExceptionInInitializerError: java.lang.RuntimeException: boom"; a text
            // that already has a message gets " (caused by java.lang.RuntimeException: boom)"
            // instead.
            text += text.find(": ") == std::string::npos ? ": " + because : " (caused by " + because + ")";
        }
    }
    return text;
}

// False also when the class cannot be found, with that exception cleared.
bool isInstance(JNIEnv* env, jthrowable thrown, const char* className) {
    LocalRef<jclass> cls(env, env->FindClass(className));
    if (!cls) {
        env->ExceptionClear();
        return false;
    }
    return env->IsInstanceOf(thrown, cls.get()) == JNI_TRUE;
}

// Method lookups by reflection for the one case where GetMethodID says
// nothing useful: a name that exists with another signature.
class Reflection {
public:
    // Each lookup that fails clears its exception at once: the caller goes
    // on with JNI calls, which must never meet a pending exception.
    explicit Reflection(JNIEnv* env) : env_(env) {
        // Each class is looked up only when the one before it was found; any gap leaves usable_
        // false, and signaturesNamed then answers empty.
        classClass_ = findClass("java/lang/Class");
        methodClass_ = classClass_ ? findClass("java/lang/reflect/Method") : nullptr;
        typeClass_ = methodClass_ ? findClass("java/lang/invoke/MethodType") : nullptr;
        if (typeClass_ == nullptr) return;
        declared_ = methodId(classClass_, "getDeclaredMethods", "()[Ljava/lang/reflect/Method;", false);
        superclass_ = methodId(classClass_, "getSuperclass", "()Ljava/lang/Class;", false);
        name_ = methodId(methodClass_, "getName", "()Ljava/lang/String;", false);
        returnType_ = methodId(methodClass_, "getReturnType", "()Ljava/lang/Class;", false);
        parameters_ = methodId(methodClass_, "getParameterTypes", "()[Ljava/lang/Class;", false);
        modifiers_ = methodId(methodClass_, "getModifiers", "()I", false);
        // Static: it builds a MethodType from a return class and a parameter array, whose
        // descriptor has the JNI form, such as "(I)D", and so compares directly with the
        // signatures this library expects.
        methodType_ = methodId(typeClass_, "methodType",
                               "(Ljava/lang/Class;[Ljava/lang/Class;)Ljava/lang/invoke/MethodType;", true);
        descriptor_ = methodId(typeClass_, "toMethodDescriptorString", "()Ljava/lang/String;", false);
        usable_ = declared_ && superclass_ && name_ && returnType_ && parameters_ && modifiers_ &&
                  methodType_ && descriptor_;
    }
    ~Reflection() {
        env_->ExceptionClear();
        // Only the three class references need deleting; method IDs are not references.
        for (jclass cls : {classClass_, methodClass_, typeClass_}) {
            if (cls != nullptr) env_->DeleteLocalRef(cls);
        }
    }
    Reflection(const Reflection&) = delete;
    Reflection& operator=(const Reflection&) = delete;

    // The signatures of the methods called `name` that `cls` and its
    // superclasses declare, "static " before a static one. Empty when there
    // are none, or when the class cannot be listed.
    std::vector<std::string> signaturesNamed(jclass cls, const char* name) {
        std::vector<std::string> found;
        // The frame holds the local references the walk makes, so PopLocalFrame frees any the loop
        // leaves behind when it stops early.
        if (!usable_ || env_->PushLocalFrame(32) != JNI_OK) {
            env_->ExceptionClear();
            return found;
        }
        // A new reference to cls lets the loop delete current at each step without deleting the
        // caller's reference. The walk ends after java.lang.Object, whose getSuperclass answers
        // null.
        for (jclass current = static_cast<jclass>(env_->NewLocalRef(cls)); current != nullptr;) {
            auto methods = static_cast<jobjectArray>(env_->CallObjectMethod(current, declared_));
            if (env_->ExceptionCheck() || methods == nullptr) break;
            const jsize count = env_->GetArrayLength(methods);
            for (jsize i = 0; i < count; ++i) {
                jobject method = env_->GetObjectArrayElement(methods, i);
                if (const std::string text = signatureIfNamed(method, name); !text.empty()) found.push_back(text);
                env_->DeleteLocalRef(method);
                if (env_->ExceptionCheck()) break;
            }
            auto next = static_cast<jclass>(env_->CallObjectMethod(current, superclass_));
            env_->DeleteLocalRef(methods);
            env_->DeleteLocalRef(current);
            if (env_->ExceptionCheck()) break;
            current = next;
        }
        // Any exception that ended the walk is cleared here, so the caller never meets one.
        env_->ExceptionClear();
        env_->PopLocalFrame(nullptr);
        return found;
    }

private:
    jclass findClass(const char* name) {
        jclass cls = env_->FindClass(name);
        if (cls == nullptr) env_->ExceptionClear();
        return cls;
    }
    jmethodID methodId(jclass cls, const char* name, const char* signature, bool isStatic) {
        jmethodID id = isStatic ? env_->GetStaticMethodID(cls, name, signature)
                                : env_->GetMethodID(cls, name, signature);
        if (id == nullptr) env_->ExceptionClear();
        return id;
    }

    std::string signatureIfNamed(jobject method, const char* name) {
        LocalRef<jstring> methodName(env_, static_cast<jstring>(env_->CallObjectMethod(method, name_)));
        if (env_->ExceptionCheck() || copyJavaString(env_, methodName.get()) != name) return {};
        // Each call checked before the next: none may run with an exception pending.
        LocalRef<jobject> result(env_, env_->CallObjectMethod(method, returnType_));
        if (env_->ExceptionCheck()) return {};
        LocalRef<jobject> arguments(env_, env_->CallObjectMethod(method, parameters_));
        if (env_->ExceptionCheck()) return {};
        const jint modifiers = env_->CallIntMethod(method, modifiers_);
        if (env_->ExceptionCheck()) return {};
        LocalRef<jobject> type(env_, env_->CallStaticObjectMethod(typeClass_, methodType_, result.get(),
                                                                  arguments.get()));
        if (env_->ExceptionCheck() || !type) return {};
        LocalRef<jstring> text(env_, static_cast<jstring>(env_->CallObjectMethod(type.get(), descriptor_)));
        if (env_->ExceptionCheck()) return {};
        // A static method taking a double and returning an int gives "static (D)I".
        return ((modifiers & kStaticModifier) != 0 ? "static " : "") + copyJavaString(env_, text.get());
    }

    JNIEnv* env_;
    jclass classClass_ = nullptr;
    jclass methodClass_ = nullptr;
    jclass typeClass_ = nullptr;
    jmethodID declared_ = nullptr, superclass_ = nullptr, name_ = nullptr, returnType_ = nullptr,
              parameters_ = nullptr, modifiers_ = nullptr, methodType_ = nullptr, descriptor_ = nullptr;
    bool usable_ = false;
};

// {"(I)V", "static (D)I"} gives "(I)V and static (D)I".
std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& t : texts) text += (text.empty() ? "" : " and ") + t;
    return text;
}

}  // namespace

// Empty when nothing is pending. The exception is cleared before it is described, because
// describeThrowable makes JNI calls of its own.
std::string takeExceptionText(JNIEnv* env) {
    LocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
    if (!thrown) return {};
    env->ExceptionClear();
    return describeThrowable(env, thrown.get());
}

std::string checkSessionMethods(JNIEnv* env, jclass cls, MethodIds& ids) {
    std::string problems;
    Reflection reflection(env);
    // ids is indexed like kMethods, and a method the class lacks keeps a null ID.
    for (std::size_t i = 0; i < kMethods.size(); ++i) {
        const MethodInfo& info = kMethods[i];
        ids[i] = env->GetMethodID(cls, info.name, info.signature);
        if (ids[i] != nullptr) continue;
        env->ExceptionClear();  // NoSuchMethodError: a missing method is allowed
        const std::vector<std::string> found = reflection.signaturesNamed(cls, info.name);
        // A name the class does not use at all is simply an absent method; only a name with a
        // different signature is reported.
        if (found.empty()) continue;
        problems += problems.empty() ? "" : "; ";
        problems += std::string(info.name) + " is " + joined(found) + ", expected " + info.signature;
    }
    if (!problems.empty()) {
        return std::string("the session class ") + kSessionClassDotted +
               " has methods with signatures this library cannot call: " + problems;
    }
    // Half a batched contract is a class that means to offer it and got it
    // wrong: taking the slow path without a word would hide that.
    std::string offered, missing;
    // kFirstBatched to kLastBatched is an inclusive range; each method in it goes on the offered
    // list or the missing list.
    for (auto i = static_cast<std::size_t>(kFirstBatched); i <= static_cast<std::size_t>(kLastBatched); ++i) {
        std::string& list = ids[i] != nullptr ? offered : missing;
        list += std::string(list.empty() ? "" : ", ") + kMethods[i].name + " " + kMethods[i].signature;
    }
    // All of the batched methods present, or none of them, is a complete answer.
    if (offered.empty() || missing.empty()) return {};
    // With only part of the contract present, every batched ID is nulled, so none of them is ever
    // called.
    for (auto i = static_cast<std::size_t>(kFirstBatched); i <= static_cast<std::size_t>(kLastBatched); ++i) {
        ids[i] = nullptr;
    }
    return std::string("the session class ") + kSessionClassDotted + " offers part of the batched contract (" +
           offered + ") but lacks " + missing;
}

std::string missingCreateReason(JNIEnv* env, jclass cls, InitFailure& initFailed) {
    // thrown is null when the lookup left nothing pending; the reflection listing below then
    // explains the absence.
    LocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
    env->ExceptionClear();
    initFailed = InitFailure::no;
    // Anything other than NoSuchMethodError came from running the static initialiser. The caller
    // keeps this reason, since a second lookup would only report that the class could not be
    // initialised.
    if (thrown && !isInstance(env, thrown.get(), "java/lang/NoSuchMethodError")) {
        initFailed = InitFailure::yes;
        return std::string("the session class ") + kSessionClassDotted + " threw " +
               describeThrowable(env, thrown.get()) + " while it was initialised";
    }
    // The temporary Reflection is destroyed at the end of this statement, and its destructor
    // clears whatever exception is left.
    const std::vector<std::string> found = Reflection(env).signaturesNamed(cls, "create");
    if (found.empty()) {
        return std::string("the session class ") + kSessionClassDotted + " has no static method create " +
               kCreateSignature;
    }
    // A create that exists without static, or with other parameters, is listed as found next to
    // the expected static signature.
    return std::string("the session class ") + kSessionClassDotted + " has create " + joined(found) +
           ", expected static " + kCreateSignature;
}

}  // namespace vt::bridge
