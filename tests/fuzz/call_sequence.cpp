/*
 * Drives the library through a sequence of FMI 2 calls chosen by the input bytes, and aborts the
 * process as soon as an invariant breaks. setUp prepares the process once: it uses an existing JVM
 * or creates one whose console output goes through jvmPrint, finds the library's image, and
 * collects the library's string constants. runCallSequence resets the Java script and the counting
 * allocator, then a Run reads the input through Input; each step picks one of three instance slots
 * and either makes a library call or scripts the Java side. Every library call goes through
 * Run::call, which may run it on a fresh native thread and then runs checkAfterCall. Callbacks
 * such as fuzzLogger and jvmPrint only record problems in a shared mutex-guarded string, and
 * checkAfterCall turns any recorded problem, pending Java exception, bad instance state or
 * allocator error into fail.
 */
#include "fuzz/call_sequence.h"

#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "support/instance_access.h"
#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/jvm.h"
#include "support/text.h"
#include "vtfmu/facts.h"

// Every string constant of the library's sources (generated at build time).
extern const char* const vtfmuLibraryLiterals[];
// Number of entries in vtfmuLibraryLiterals; setUp inserts each entry into g_formats.
extern const std::size_t vtfmuLibraryLiterals_count;

namespace vt::fuzz {

namespace {

using vt::test::countingAllocator;
using vt::test::fmu;
using vt::test::Script;

// Number of instance slots; pickSlot takes a byte modulo this, so byte 7 chooses slot 1.
constexpr int kSlots = 3;
// Largest length a real array may have; any count above it comes from kLyingCounts and travels
// with null arrays only.
constexpr std::size_t kMaxArray = 4096;
// Larger host blocks are refused, as a host short of memory would.
constexpr std::size_t kMaxBlock = std::size_t{64} << 20;
using vtfmu::kGuid;

// Numbers every call made through Run::call across all inputs; runCallSequence does not reset it,
// and callCount returns it.
std::uint64_t g_calls = 0;
// Load base of the library's image, set once by setUp; a non-null value also tells setUp that
// setup is already done, and fuzzLogger compares each format's image with it.
const void* g_libraryBase = nullptr;
// Views into vtfmuLibraryLiterals, hashed and compared by content, so fuzzLogger's lookup matches
// on the text; the dladdr check before the lookup is what ties the pointer to the image.
std::unordered_set<std::string_view> g_formats;
// What the current call did wrong, filled by the callbacks (any thread).
std::mutex g_problemMutex;
// Never cleared: once a problem is recorded, the next checkAfterCall aborts the process.
std::string g_problems;
// Name and number of the call in progress, used in fail's message; only Run::call writes it, on
// the fuzzing thread.
std::string g_currentCall;
// VTFMU_FUZZ_VERBOSE=1 lists every call, to follow an input that fails.
const bool g_verbose = std::getenv("VTFMU_FUZZ_VERBOSE") != nullptr;

// Prints the broken invariant and aborts, so the fuzzing engine records the input as a crash;
// stderr is flushed first because abort does not flush stdio buffers.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** invariant broken after %s: %s\n", g_currentCall.c_str(),
                 what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Takes the mutex because callbacks may run on the worker thread that Run::call starts; recording
// does not stop the call, and the check happens after it returns.
void problem(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_problemMutex);
    if (!g_problems.empty()) g_problems += "; ";
    g_problems += what;
}

// The calling thread's java.lang.Thread as a global reference, or null when
// the thread is not attached.
jobject currentJavaThread() {
    void* obtained = nullptr;
    // GetEnv fails on a thread that is not attached, and then there is no Java thread to report.
    if (vt::test::testJvm()->GetEnv(&obtained, JNI_VERSION_1_8) != JNI_OK) return nullptr;
    JNIEnv* env = static_cast<JNIEnv*>(obtained);
    jclass threadClass = env->FindClass("java/lang/Thread");
    if (threadClass == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jmethodID current = env->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
    jobject local = current != nullptr ? env->CallStaticObjectMethod(threadClass, current) : nullptr;
    jobject global = nullptr;
    // Clears any exception raised here, so the harness leaves no pending exception of its own on
    // the thread.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    } else {
        // A global reference stays usable from the fuzzing thread after the worker ends and its
        // local references are gone; the caller deletes it.
        global = env->NewGlobalRef(local);
    }
    env->DeleteLocalRef(local);
    env->DeleteLocalRef(threadClass);
    return global;
}

// Calls Thread.isAlive through the fuzzing thread's environment; a failed method lookup or a
// thrown exception counts as not alive, and the exception is cleared.
bool javaThreadAlive(jobject thread) {
    JNIEnv* env = vt::test::testEnv();
    jclass threadClass = env->GetObjectClass(thread);
    jmethodID isAlive = env->GetMethodID(threadClass, "isAlive", "()Z");
    const bool alive = isAlive != nullptr && env->CallBooleanMethod(thread, isAlive) == JNI_TRUE;
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(threadClass);
    return alive;
}

// Logger callback handed to Instantiate. It checks, in order, that the format is non-null, lies in
// the library's image and matches one of the library's literals; each of these failures records a
// problem and returns before vsnprintf, so a format from elsewhere is never expanded. A bad
// category or status is recorded, but the message is still expanded.
void fuzzLogger(fmi2ComponentEnvironment, fmi2String instanceName, fmi2Status status,
                fmi2String category, fmi2String format, ...) {
    if (format == nullptr) {
        problem("logger format is null");
        return;
    }
    Dl_info info{};
    // dladdr finds the image that holds the pointer; a copy of a format on the heap or stack has
    // no image or a different base.
    if (dladdr(format, &info) == 0 || info.dli_fbase != g_libraryBase) {
        problem(std::string("logger format is not a constant of the library: ") +
                std::string(format, strnlen(format, 200)));
        return;
    }
    if (g_formats.count(format) == 0) {
        problem(std::string("logger format is not among the library's formats: ") + format);
        return;
    }
    static const std::unordered_set<std::string_view> categories = {
        "logAll", "logError", "logFmiCall", "logEvent", "error"};
    if (category == nullptr || categories.count(category) == 0) {
        problem(std::string("unknown logger category ") + (category ? category : "(null)"));
    }
    // Accepts only values from fmi2OK to fmi2Pending, the first and last members of the status
    // enumeration.
    if (status < fmi2OK || status > fmi2Pending) problem("logger status out of range");
    if (instanceName != nullptr) {
        // The volatile result keeps the strlen from being optimised away, so the whole name is
        // actually read.
        volatile std::size_t n = std::strlen(instanceName);
        (void)n;
    }
    if (g_verbose) std::fprintf(stderr, "  logger: %s\n", format);
    // Expanding the message reads every argument as the format says.
    char text[512];
    va_list args;
    va_start(args, format);
    // The expanded text is discarded; the 512 bytes limit what is written, not which arguments are
    // read.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

// Whether text holds word. Written out rather than strstr: the fuzzing
// engine learns the strings handed to strstr and prints them, and a JNI
// warning text in its output would read as a warning of the VM.
bool contains(const char* text, const char* word) {
    // Tries every start position with a plain character comparison; for "abc" and "bc" the match
    // fails at 'a' and succeeds at 'b'. An empty text gives false even when the word is empty.
    for (const char* start = text; *start != '\0'; ++start) {
        const char* a = start;
        const char* b = word;
        while (*b != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*b == '\0') return true;
    }
    return false;
}

// The VM's console output: printed as usual, and a JNI or signal warning of
// -Xcheck:jni breaks the invariants like any other fault.
jint jvmPrint(FILE* stream, const char* format, va_list args) {
    char text[2048];
    // Text beyond 2047 characters is cut off, so a warning past that point is not seen; n is the
    // untruncated length.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    std::fputs(text, stream);
    static const char* const warnings[] = {"WARNING in native method",
                                           "FATAL ERROR in native method",
                                           "WARNING: JNI local refs",
                                           "Warning: Calling other JNI functions",
                                           "handler modified"};
    // Each warning phrase found adds its own problem entry.
    for (const char* warning : warnings) {
        if (contains(text, warning)) problem(std::string("the VM reports: ") + text);
    }
    return n;
}

// Compares by division so that nobj * size cannot overflow: with size 8, any nobj above 8388608
// (64 MiB / 8) is refused with null. A size of zero skips the check.
void* fuzzAllocate(std::size_t nobj, std::size_t size) {
    if (size != 0 && nobj > kMaxBlock / size) return nullptr;
    return vt::test::countingAllocate(nobj, size);
}

// Frees through the counting allocator, which reports frees of blocks it did not hand out through
// errors().
void fuzzFree(void* block) { vt::test::countingFree(block); }

// The input, read front to back; past its end every read answers zero.
class Input {
public:
    // Borrows the data pointer; the bytes must outlive the Input.
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool flag() { return (byte() & 1) != 0; }
    // Big-endian: bytes 01 02 03 04 give 0x01020304. Past the end, zeros fill the remaining low
    // bytes.
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    template <typename T, std::size_t N>
    const T& pick(const T (&table)[N]) {
        return table[byte() % N];
    }
    // Stops at the end of the input, so the result may be shorter than n.
    std::string bytes(std::size_t n) {
        std::string out;
        while (n-- > 0 && more()) out.push_back(static_cast<char>(byte()));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Copies the int's bits, so out-of-range values such as 99 and -1 reach the library unchanged as
// enum arguments.
template <typename E>
E enumFrom(int value) {
    static_assert(sizeof(E) == sizeof(int), "C enums are ints");
    E e;
    std::memcpy(&e, &value, sizeof e);
    return e;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kDoubles[] = {0.0,  1.0,      -1.0,  0.5,   1e-300, -0.0,
                           kNaN, kInf,     -kInf, 1e308, -1e308, std::numeric_limits<double>::max(),
                           1e-3, 4.9e-324, 1e9,   2.0,   100.0,  -0.5};

// Bytes below 200 pick a table entry by modulo 18, so 25 gives kInf at index 7. Bytes from 200 to
// 255 read eight more bytes as raw IEEE bits, high word first, which reaches any NaN payload or
// subnormal.
double readDouble(Input& in) {
    const std::uint8_t choice = in.byte();
    if (choice < 200) return kDoubles[choice % std::size(kDoubles)];
    double value = 0.0;
    const std::uint64_t bits = (std::uint64_t{in.u32()} << 32) | in.u32();
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const fmi2ValueReference kRefs[] = {0u,          1u,          2u,          3u,          4u,
                                    5u,          6u,          7u,          0x7fffffffu, 0x80000000u,
                                    0xfffffffeu, 0xffffffffu, 0xffffff00u, 0x10000u};

// Bytes below 240 pick from kRefs by modulo 14, so 20 gives reference 6; the rest read four more
// bytes as an arbitrary reference.
fmi2ValueReference readRef(Input& in) {
    const std::uint8_t choice = in.byte();
    return choice < 240 ? kRefs[choice % std::size(kRefs)] : in.u32();
}

const std::size_t kCounts[] = {0, 1, 2, 3, 4, 5, 8, 16};
const std::size_t kLyingCounts[] = {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x100000001u,
                                    std::numeric_limits<std::size_t>::max()};

// A count and whether the arrays may be real: counts past kMaxArray travel
// with null arrays only, so that the lie cannot be the harness's overflow.
struct Count {
    std::size_t n;
    bool arraysAllowed;
};

// Bytes below 224 give an honest count, so 10 gives kCounts[2] = 2. Bytes from 224 to 255 give a
// lying count, so 226 gives kLyingCounts[1] = 0x80000000, with arrays disallowed.
Count readCount(Input& in) {
    const std::uint8_t choice = in.byte();
    if (choice < 224) return {kCounts[choice % std::size(kCounts)], true};
    return {kLyingCounts[choice % std::size(kLyingCounts)], false};
}

const char* const kTexts[] = {
    "",
    "inst",
    "other",
    "%s%s%s%s%n",
    "%d %x %p %99999999s %ls",
    "\xff\xfe\xfd",
    "\xc0\x80",          // overlong NUL
    "\xe0\x80\xaf",      // 3-byte overlong '/'
    "\xf0\x80\x80\xaf",  // 4-byte overlong '/'
    "\xed\xa0\x80",      // a surrogate
    "\xf4\x90\x80\x80",  // past U+10FFFF
    "\xf0\x9f\x98\x80",  // U+1F600
    "\xe2\x82",          // cut short
    "logAll",
    "logError",
    "logFmiCall",
    "logEvent",
    "file:///res",
    "file:///r%20s/%00",
    "{BA0A9140-44D0-41C3-AAA7-C152C647039F}",
};

// Texts live until the end of the input; the library copies what it keeps.
class TextPool {
public:
    // Bytes 0 to 15 give null and 16 to 199 give a table text. Bytes 200 to 215 give a text of
    // 70000 plus the next byte characters, all the same character chosen by choice % 3, so 205
    // repeats 'a'. Bytes 216 to 255 give raw input bytes, as many as the next byte says.
    const char* read(Input& in) {
        const std::uint8_t choice = in.byte();
        if (choice < 16) return nullptr;
        if (choice < 200) return kTexts[choice % std::size(kTexts)];
        if (choice < 216) {
            texts_.emplace_back(std::size_t{70000} + in.byte(),
                                static_cast<char>("%a\xff"[choice % 3]));
            return texts_.back().c_str();
        }
        texts_.push_back(in.bytes(in.byte()));
        return texts_.back().c_str();  // stops at an embedded NUL, as C does
    }
    void clear() { texts_.clear(); }

private:
    // A deque does not move its existing strings when it grows, so c_str pointers handed out
    // earlier stay valid.
    std::deque<std::string> texts_;
};

const char16_t* const kJavaTexts[] = {
    u"",
    u"model failed",
    u"%s%n%d%%",
    u"\xD800",
    u"a\xDC00z",
    u"\xDBFF\xDFFF",
    u"\xFFFF\xFFFE",
    u"a\x00E9",
    u"\x00E9t\x00E9",
    u"<null>",
};

// Bytes below 200 pick a table text; 200 to 209 give 20000 plus the next byte '%' characters.
// Higher bytes build up to next-byte code units from two input bytes each, which may leave
// surrogates unpaired, and stop early when the input runs out.
std::u16string readJavaText(Input& in) {
    const std::uint8_t choice = in.byte();
    if (choice < 200) return kJavaTexts[choice % std::size(kJavaTexts)];
    if (choice < 210) return std::u16string(std::size_t{20000} + in.byte(), u'%');
    std::u16string text;
    for (std::uint8_t n = in.byte(); n > 0 && in.more(); --n) {
        text.push_back(static_cast<char16_t>((in.byte() << 8) | in.byte()));
    }
    return text;
}

// Values scriptJava stores with Script::putProp under one of the kDimensionKeys.
const char* const kDimensions[] = {
    "5",   "2",  "0",      "1", "-1",  "-7",     "2147483647", "-2147483648", "99999999999", "3",
    "abc", " 4", "<null>", "",  "1e3", "100000", "7"};
const char* const kDimensionKeys[] = {"number_of_reals", "number_of_outputs", "number_of_inputs"};
const char* const kData[] = {"1.5,2.5",
                             "<null>",
                             "",
                             "NaN",
                             "Infinity,-Infinity,NaN,1e308,-0.0",
                             "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20",
                             "4.9e-324",
                             "0"};
// Methods scriptJava scripts to answer "true" or "false".
const char* const kBooleanMethods[] = {"doInitConnection", "doInstantiate", "doSetupExperiment",
                                       "doInitializeModel", "doStepModel"};
// Methods scriptJava can script to throw, carrying a text from readJavaText.
const char* const kMethods[] = {
    "create",       "doInitConnection",  "doInstantiate",     "getProp", "setProp",
    "getLasterror", "doSetupExperiment", "doInitializeModel", "setReal", "doStepModel",
    "getData",      "doTerminate",       "doFreeInstance"};

// A null handle means the slot is empty; handles are written only through references to this
// field, so the slot always holds what Instantiate last returned.
struct Slot {
    fmi2Component c = nullptr;
};

class Run {
public:
    explicit Run(Input& in) : in_(in) {}

    // When the input runs out, frees every live slot, each through call and its checks. The final
    // checkAfterCall then runs with all slots empty, so any host block still outstanding fails the
    // run.
    void go() {
        while (in_.more()) step();
        for (Slot& slot : slots_) {
            if (slot.c != nullptr) freeSlot(slot.c, "final fmi2FreeInstance");
        }
        checkAfterCall();
    }

private:
    // Returns a reference so instantiate and freeSlot can write the slot; other callers copy the
    // handle, possibly null, and pass it to the library as it is.
    fmi2Component& pickSlot() { return slots_[in_.byte() % kSlots].c; }

    // The slot is empty before the checks run.
    void freeSlot(fmi2Component& slot, const char* name) {
        // Clearing the slot before FreeInstance makes checkAfterCall skip the freed handle instead
        // of reading its state. If it was the last live instance, the outstanding-block check
        // applies right after this call.
        call(name, [&] {
            fmi2Component c = slot;
            slot = nullptr;
            fmu().FreeInstance(c);
        });
    }

    // Runs one library call here or on a fresh native thread, then checks.
    void call(const char* name, const std::function<void()>& body) {
        g_currentCall = std::string(name) + " (call " + std::to_string(g_calls) + ")";
        ++g_calls;
        if (g_verbose) std::fprintf(stderr, "%s\n", g_currentCall.c_str());
        // A threaded request covers one call only: step case 21 sets the flag, and it is cleared
        // here.
        if (onThread_) {
            onThread_ = false;
            // The library may keep the thread attached until it ends, but
            // no Java thread may outlive it.
            jobject javaThread = nullptr;
            // Asks for the Java thread after body, so only a worker the library left attached
            // yields a reference. join keeps the captured body and javaThread alive for the whole
            // run of the thread.
            std::thread worker([&] {
                body();
                javaThread = currentJavaThread();
            });
            worker.join();
            // After join the native thread has ended, so a Java thread that is still alive is
            // recorded as a problem, which the checkAfterCall below turns into a failure of this
            // call.
            if (javaThread != nullptr) {
                if (javaThreadAlive(javaThread)) {
                    problem("a Java thread outlived the native thread the library attached");
                }
                vt::test::testEnv()->DeleteGlobalRef(javaThread);
            }
        } else {
            body();
        }
        checkAfterCall();
    }

    // Checks in a fixed order: recorded problems, pending Java exception, the state of each live
    // instance, allocator errors, then blocks left over with no instance live.
    void checkAfterCall() {
        {
            std::lock_guard<std::mutex> lock(g_problemMutex);
            if (!g_problems.empty()) fail(g_problems);
        }
        JNIEnv* env = vt::test::currentEnv();
        if (env->ExceptionCheck()) {
            fail("a Java exception is pending: " + vt::test::takeJavaException(env));
        }
        bool anyLive = false;
        for (const Slot& slot : slots_) {
            if (slot.c == nullptr) continue;
            anyLive = true;
            const std::uint32_t state = vt::test::stateOf(slot.c);
            // The state must be exactly one set bit no higher than modelFatal. 0x6 fails because
            // 0x6 & 0x5 is 0x4, and 0 fails outright.
            if (state == 0 || (state & (state - 1)) != 0 || state > vt::fmi::modelFatal) {
                char text[64];
                std::snprintf(text, sizeof text, "instance state is 0x%x", state);
                fail(text);
            }
        }
        const std::vector<std::string> errors = countingAllocator().errors();
        // Only the first allocator error appears in the message.
        if (!errors.empty()) fail("bad free: " + errors.front());
        // Outstanding blocks are allowed while any instance lives; once all slots are empty, every
        // block must have been freed.
        if (!anyLive && countingAllocator().outstanding() != 0) {
            fail(std::to_string(countingAllocator().outstanding()) +
                 " host blocks outstanding with no instance live");
        }
    }

    // Reads how, the name, an optional guid text, the resources text and the callback mode in this
    // order, which fixes how input bytes map to arguments.
    void instantiate() {
        fmi2Component& slot = pickSlot();
        const std::uint8_t how = in_.byte();
        const char* name = texts_.read(in_);
        // how % 8 of 0 gives 99 and of 1 gives -1; otherwise bit 0x10 chooses 0 or 1. For example,
        // how = 0x12 gives 18 % 8 = 2 with bit 0x10 set, so type 0.
        const int type = how % 8 == 0 ? 99 : (how % 8 == 1 ? -1 : (how & 0x10 ? 0 : 1));
        const char* guid = how % 5 == 0 ? texts_.read(in_) : kGuid;
        const char* resources = texts_.read(in_);
        const fmi2Boolean loggingOn = (how & 0x20) ? fmi2True : fmi2False;
        // The callbacks are in FMI 2 field order: logger, allocateMemory, freeMemory, a null
        // stepFinished, and this Run as the component environment.
        fmi2CallbackFunctions cb{fuzzLogger, fuzzAllocate, fuzzFree, nullptr, this};
        // Modes 0 to 3 remove one callback or the whole structure; modes 4 to 15 pass all three
        // callbacks.
        const std::uint8_t callbackMode = in_.byte() % 16;
        if (callbackMode == 0) cb.logger = nullptr;
        if (callbackMode == 1) cb.allocateMemory = nullptr;
        if (callbackMode == 2) cb.freeMemory = nullptr;
        const fmi2CallbackFunctions* callbacks = callbackMode == 3 ? nullptr : &cb;
        // The old instance is freed, with its own checks, before the new handle overwrites the
        // slot, so no handle is lost.
        if (slot != nullptr) freeSlot(slot, "fmi2FreeInstance (before reuse)");
        call("fmi2Instantiate", [&] {
            slot = fmu().Instantiate(name, enumFrom<fmi2Type>(type), guid, resources, callbacks,
                                     fmi2False, loggingOn);
        });
    }

    // Reads the logging flag, the count and the null choice, then one text per category only when
    // the array is real.
    void setDebugLogging(fmi2Component c) {
        const fmi2Boolean on = in_.flag() ? fmi2True : fmi2False;
        const Count count = readCount(in_);
        std::vector<fmi2String> categories;
        // A lying count forces a null array; otherwise a byte divisible by 4 gives null.
        const bool nullArray = !count.arraysAllowed || in_.byte() % 4 == 0;
        if (!nullArray) {
            for (std::size_t i = 0; i < count.n; ++i) categories.push_back(texts_.read(in_));
        }
        call("fmi2SetDebugLogging", [&] {
            fmu().SetDebugLogging(c, on, count.n, nullArray ? nullptr : categories.data());
        });
    }

    // The value-reference array and the value array of one get/set call.
    template <typename T>
    struct Arrays {
        Count count;
        std::vector<fmi2ValueReference> vr;
        std::vector<T> values;
        bool nullVr;
        bool nullValues;
        const fmi2ValueReference* vrPtr() const { return nullVr ? nullptr : vr.data(); }
        T* valuesPtr() { return nullValues ? nullptr : values.data(); }
    };

    // Reads the count and the null selector byte, then for each element a reference and then its
    // value, one after the other.
    template <typename T, typename Fill>
    Arrays<T> arrays(Fill fill) {
        Arrays<T> a;
        a.count = readCount(in_);
        const std::uint8_t nulls = in_.byte();
        if (!a.count.arraysAllowed) {
            // A count that lies travels with a null reference array; a real
            // value array beside it has room for an honest count only.
            a.nullVr = true;
            a.nullValues = (nulls & 1) != 0;
            a.vr.assign(1, 0);
            a.values.assign(kMaxArray, T{});
            return a;
        }
        // Selector % 8 of 0 nulls the reference array, 1 nulls the value array, and 2 to 7 keep
        // both, so 9 nulls the values.
        a.nullVr = nulls % 8 == 0;
        a.nullValues = nulls % 8 == 1;
        for (std::size_t i = 0; i < a.count.n; ++i) {
            a.vr.push_back(readRef(in_));
            a.values.push_back(fill());
        }
        // Never hand out data() of an empty vector as a real array.
        a.vr.resize(std::max<std::size_t>(a.vr.size(), 1));
        // A count of zero therefore passes one-element arrays together with count 0.
        a.values.resize(std::max<std::size_t>(a.values.size(), 1));
        return a;
    }

    // Getters fill their values with zeros and read no value bytes; setters read one value per
    // element through fill.
    void valueCall(fmi2Component c) {
        switch (in_.byte() % 8) {
            case 0: {
                auto a = arrays<fmi2Real>([] { return 0.0; });
                call("fmi2GetReal", [&] { fmu().GetReal(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            case 1: {
                auto a = arrays<fmi2Real>([&] { return readDouble(in_); });
                call("fmi2SetReal", [&] { fmu().SetReal(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            case 2: {
                auto a = arrays<fmi2Integer>([] { return 0; });
                call("fmi2GetInteger",
                     [&] { fmu().GetInteger(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            case 3: {
                // Any 32-bit pattern becomes an fmi2Integer, including negative values.
                auto a = arrays<fmi2Integer>([&] { return static_cast<fmi2Integer>(in_.u32()); });
                call("fmi2SetInteger",
                     [&] { fmu().SetInteger(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            case 4: {
                auto a = arrays<fmi2Boolean>([] { return 0; });
                call("fmi2GetBoolean",
                     [&] { fmu().GetBoolean(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            case 5: {
                // Any 32-bit value reaches the library as a Boolean, not only fmi2True and
                // fmi2False.
                auto a = arrays<fmi2Boolean>([&] { return static_cast<fmi2Boolean>(in_.u32()); });
                call("fmi2SetBoolean",
                     [&] { fmu().SetBoolean(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            case 6: {
                // String getters start with null entries, which the library may overwrite with its
                // own pointers.
                auto a = arrays<fmi2String>([] { return nullptr; });
                call("fmi2GetString",
                     [&] { fmu().GetString(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
            default: {
                auto a = arrays<fmi2String>([&] { return texts_.read(in_); });
                call("fmi2SetString",
                     [&] { fmu().SetString(c, a.vrPtr(), a.count.n, a.valuesPtr()); });
                break;
            }
        }
    }

    void statusCall(fmi2Component c) {
        // byte % 7 - 1 maps 0 to -1 and 6 to 5; -1, 4 and 5 lie outside the four status kinds of
        // FMI 2.
        const int kind = static_cast<int>(in_.byte() % 7) - 1;  // -1 .. 5
        const bool nullValue = in_.byte() % 4 == 0;
        switch (in_.byte() % 6) {
            case 0: {
                fmi2Status v{};
                call("fmi2GetStatus", [&] {
                    fmu().GetStatus(c, enumFrom<fmi2StatusKind>(kind), nullValue ? nullptr : &v);
                });
                break;
            }
            case 1: {
                fmi2Real v{};
                call("fmi2GetRealStatus", [&] {
                    fmu().GetRealStatus(c, enumFrom<fmi2StatusKind>(kind),
                                        nullValue ? nullptr : &v);
                });
                break;
            }
            case 2: {
                fmi2Integer v{};
                call("fmi2GetIntegerStatus", [&] {
                    fmu().GetIntegerStatus(c, enumFrom<fmi2StatusKind>(kind),
                                           nullValue ? nullptr : &v);
                });
                break;
            }
            case 3: {
                fmi2Boolean v{};
                call("fmi2GetBooleanStatus", [&] {
                    fmu().GetBooleanStatus(c, enumFrom<fmi2StatusKind>(kind),
                                           nullValue ? nullptr : &v);
                });
                break;
            }
            case 4: {
                fmi2String v{};
                call("fmi2GetStringStatus", [&] {
                    fmu().GetStringStatus(c, enumFrom<fmi2StatusKind>(kind),
                                          nullValue ? nullptr : &v);
                });
                // Reads the whole returned string, so a pointer that is not properly terminated is
                // actually walked.
                if (v != nullptr) {
                    volatile std::size_t n = std::strlen(v);
                    (void)n;
                }
                break;
            }
            default:
                call("fmi2CancelStep", [&] { fmu().CancelStep(c); });
                break;
        }
    }

    // Model exchange, FMU state, derivatives: arrays sized to their count
    // unless null, which a lying count always travels with.
    void otherCall(fmi2Component c) {
        const Count count = readCount(in_);
        const bool nullArray = !count.arraysAllowed || in_.byte() % 4 == 0;
        // With a lying count the arrays hold one element but stay unused, because nullArray is
        // then true.
        std::vector<fmi2Real> reals(count.arraysAllowed ? std::max<std::size_t>(count.n, 1) : 1,
                                    readDouble(in_));
        fmi2Real* array = nullArray ? nullptr : reals.data();
        std::vector<fmi2ValueReference> refs(reals.size(), readRef(in_));
        std::vector<fmi2Integer> orders(reals.size(), 1);
        const fmi2ValueReference* refArray = nullArray ? nullptr : refs.data();
        const fmi2Integer* orderArray = nullArray ? nullptr : orders.data();
        const std::size_t n = count.n;
        switch (in_.byte() % 18) {
            case 0:
                call("fmi2EnterEventMode", [&] { fmu().EnterEventMode(c); });
                break;
            case 1: {
                fmi2EventInfo info{};
                const bool nullInfo = in_.flag();
                call("fmi2NewDiscreteStates",
                     [&] { fmu().NewDiscreteStates(c, nullInfo ? nullptr : &info); });
                break;
            }
            case 2:
                call("fmi2EnterContinuousTimeMode", [&] { fmu().EnterContinuousTimeMode(c); });
                break;
            case 3: {
                // Both outputs start at 7, which is neither fmi2True nor fmi2False.
                fmi2Boolean a = 7, b = 7;
                const std::uint8_t nulls = in_.byte();
                const fmi2Boolean noSet = static_cast<fmi2Boolean>(in_.u32());
                call("fmi2CompletedIntegratorStep", [&] {
                    // Bit 0 of nulls removes the first output and bit 1 the second.
                    fmu().CompletedIntegratorStep(c, noSet, nulls & 1 ? nullptr : &a,
                                                  nulls & 2 ? nullptr : &b);
                });
                break;
            }
            case 4: {
                const double t = readDouble(in_);
                call("fmi2SetTime", [&] { fmu().SetTime(c, t); });
                break;
            }
            case 5:
                call("fmi2SetContinuousStates", [&] { fmu().SetContinuousStates(c, array, n); });
                break;
            case 6:
                call("fmi2GetDerivatives", [&] { fmu().GetDerivatives(c, array, n); });
                break;
            case 7:
                call("fmi2GetEventIndicators", [&] { fmu().GetEventIndicators(c, array, n); });
                break;
            case 8:
                call("fmi2GetContinuousStates", [&] { fmu().GetContinuousStates(c, array, n); });
                break;
            case 9:
                call("fmi2GetNominalsOfContinuousStates",
                     [&] { fmu().GetNominalsOfContinuousStates(c, array, n); });
                break;
            case 10: {
                // Get, Set and Free share this state in sequence; with nullState, Get has nowhere
                // to write, so state stays null for Set.
                fmi2FMUstate state = nullptr;
                const bool nullState = in_.flag();
                call("fmi2GetFMUstate",
                     [&] { fmu().GetFMUstate(c, nullState ? nullptr : &state); });
                call("fmi2SetFMUstate", [&] { fmu().SetFMUstate(c, state); });
                call("fmi2FreeFMUstate",
                     [&] { fmu().FreeFMUstate(c, nullState ? nullptr : &state); });
                break;
            }
            case 11: {
                std::size_t size = 0;
                // bytes holds max(n, 1) bytes when the count is honest; with a lying count, only
                // null is passed beside n.
                std::vector<fmi2Byte> bytes(reals.size());
                call("fmi2SerializedFMUstateSize", [&] {
                    fmu().SerializedFMUstateSize(c, nullptr, nullArray ? nullptr : &size);
                });
                call("fmi2SerializeFMUstate", [&] {
                    fmu().SerializeFMUstate(c, nullptr, nullArray ? nullptr : bytes.data(), n);
                });
                fmi2FMUstate state = nullptr;
                call("fmi2DeSerializeFMUstate", [&] {
                    // The output pointer for the new state is always real; only the byte buffer
                    // may be null.
                    fmu().DeSerializeFMUstate(c, nullArray ? nullptr : bytes.data(), n, &state);
                });
                break;
            }
            case 12:
                call("fmi2GetDirectionalDerivative", [&] {
                    // The same array serves as known and unknown references and as seed and
                    // result.
                    fmu().GetDirectionalDerivative(c, refArray, n, refArray, n, array, array);
                });
                break;
            case 13:
                call("fmi2SetRealInputDerivatives",
                     [&] { fmu().SetRealInputDerivatives(c, refArray, n, orderArray, array); });
                break;
            case 14:
                call("fmi2GetRealOutputDerivatives",
                     [&] { fmu().GetRealOutputDerivatives(c, refArray, n, orderArray, array); });
                break;
            case 15:
                call("fmi2GetTypesPlatform", [&] {
                    // Summing into a volatile forces both returned strings to be read in full.
                    volatile std::size_t len = std::strlen(fmu().GetTypesPlatform());
                    len = len + std::strlen(fmu().GetVersion());
                });
                break;
            default: {
                // Free, then go on with the slot empty (null component).
                for (Slot& slot : slots_) {
                    if (slot.c == c) {
                        freeSlot(slot.c, "fmi2FreeInstance");
                        return;
                    }
                }
                call("fmi2FreeInstance", [&] { fmu().FreeInstance(c); });
                break;
            }
        }
    }

    // Makes no library call and so runs no checks; its effects show in later calls that reach the
    // Java side.
    void scriptJava() {
        switch (in_.byte() % 8) {
            case 0:
                Script::putProp(in_.pick(kDimensionKeys), in_.pick(kDimensions));
                break;
            case 1:
                Script::answer("getData", in_.pick(kData));
                break;
            case 2:
                Script::answer(in_.pick(kBooleanMethods), in_.flag() ? "true" : "false");
                break;
            case 3: {
                const char* method = in_.pick(kMethods);
                const std::u16string text = readJavaText(in_);
                Script::throwFrom(method, vt::test::utf16ToUtf8(text));
                break;
            }
            case 4:
                Script::answer("getLasterror", readJavaText(in_));
                break;
            case 5:
                Script::answer("create", in_.flag() ? "new" : "<null>");
                break;
            case 6:
                Script::reset();
                break;
            default:
                // A host that runs out of memory a few requests from now.
                countingAllocator().failRequest(countingAllocator().requestCount() + 1 +
                                                in_.byte() % 8);
                break;
        }
    }

    // Weights out of 24 operations: instantiate 2, value calls 3, DoStep 3, other calls 2, Java
    // scripting 3, threading 1, and the fast path to stepping 2.
    void step() {
        const std::uint8_t op = in_.byte();
        switch (op % 24) {
            case 0:
            case 1:
                instantiate();
                break;
            case 2: {
                freeSlot(pickSlot(), "fmi2FreeInstance");
                break;
            }
            case 3: {
                fmi2Component c = pickSlot();
                setDebugLogging(c);
                break;
            }
            case 4: {
                fmi2Component c = pickSlot();
                // byte % 3 yields 0, 1 or 2, and 2 is neither fmi2True nor fmi2False.
                const fmi2Boolean tolDefined = static_cast<fmi2Boolean>(in_.byte() % 3);
                // The declarators are sequenced, so the input gives tol, start and stop in that
                // order.
                const double tol = readDouble(in_), start = readDouble(in_), stop = readDouble(in_);
                const fmi2Boolean stopDefined = static_cast<fmi2Boolean>(in_.byte() % 3);
                call("fmi2SetupExperiment",
                     [&] { fmu().SetupExperiment(c, tolDefined, tol, start, stopDefined, stop); });
                break;
            }
            case 5: {
                fmi2Component c = pickSlot();
                call("fmi2EnterInitializationMode", [&] { fmu().EnterInitializationMode(c); });
                break;
            }
            case 6: {
                fmi2Component c = pickSlot();
                call("fmi2ExitInitializationMode", [&] { fmu().ExitInitializationMode(c); });
                break;
            }
            case 7: {
                fmi2Component c = pickSlot();
                call("fmi2Terminate", [&] { fmu().Terminate(c); });
                break;
            }
            case 8: {
                fmi2Component c = pickSlot();
                call("fmi2Reset", [&] { fmu().Reset(c); });
                break;
            }
            case 9:
            case 10:
            case 11: {
                fmi2Component c = pickSlot();
                valueCall(c);
                break;
            }
            case 12:
            case 13:
            case 14: {
                fmi2Component c = pickSlot();
                // Reads t, then h, then the Boolean, each from the next input bytes.
                const double t = readDouble(in_), h = readDouble(in_);
                const fmi2Boolean noSet = static_cast<fmi2Boolean>(in_.byte() % 3);
                call("fmi2DoStep", [&] { fmu().DoStep(c, t, h, noSet); });
                break;
            }
            case 15: {
                fmi2Component c = pickSlot();
                statusCall(c);
                break;
            }
            case 16:
            case 17: {
                fmi2Component c = pickSlot();
                otherCall(c);
                break;
            }
            case 18:
            case 19:
            case 20:
                scriptJava();
                break;
            case 21:
                // Marks only the next call made through Run::call to run on a fresh thread.
                onThread_ = true;
                break;
            // Covers operations 22 and 23.
            default: {
                // The short way to a stepping instance, so that the fuzzer
                // spends its time past the initialisation.
                fmi2Component c = pickSlot();
                call("fmi2SetupExperiment",
                     [&] { fmu().SetupExperiment(c, fmi2False, 0, 0, fmi2False, 0); });
                call("fmi2EnterInitializationMode", [&] { fmu().EnterInitializationMode(c); });
                call("fmi2ExitInitializationMode", [&] { fmu().ExitInitializationMode(c); });
                break;
            }
        }
    }

    // Borrowed from runCallSequence; a Run must not outlive its Input.
    Input& in_;
    // Owns every text handed to the library during one input, until the Run is destroyed after
    // go's final frees.
    TextPool texts_;
    // One value-initialised array of slots, so every slot starts empty.
    std::array<Slot, kSlots> slots_{};
    bool onThread_ = false;
};

}  // namespace

// Runs its body only once per process. A JVM is created with jvmPrint only when none exists yet.
// dladdr of GetVersion gives the image base that fuzzLogger checks formats against.
void setUp() {
    if (g_libraryBase != nullptr) return;
    JavaVM* existing = nullptr;
    jsize count = 0;
    if (JNI_GetCreatedJavaVMs(&existing, 1, &count) != JNI_OK || count == 0) {
        vt::test::createTestJvm(jvmPrint);
    }
    const vt::test::HostLibrary& library = fmu();
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(library.GetVersion), &info) == 0) {
        std::fprintf(stderr, "cannot locate the library's image\n");
        std::exit(1);
    }
    g_libraryBase = info.dli_fbase;
    for (std::size_t i = 0; i < vtfmuLibraryLiterals_count; ++i) {
        g_formats.insert(vtfmuLibraryLiterals[i]);
    }
}

// Resets the Java script and the allocator so each input starts from the same state, and resets
// the script again afterwards. A standard exception escaping the harness is reported through fail.
void runCallSequence(const std::uint8_t* data, std::size_t size) {
    try {
        Script::reset();
        countingAllocator().reset();
        Input in(data, size);
        Run run(in);
        run.go();
        Script::reset();
    } catch (const std::exception& e) {
        fail(std::string("the harness failed: ") + e.what());
    }
}

// Total number of calls across all inputs since the process started.
std::uint64_t callCount() { return g_calls; }

}  // namespace vt::fuzz
