// fmi2Instantiate as a host meets it: refused arguments, failures of the Java
// side, allocation failures with the counting allocator, the call log, and a
// callback record that does not outlive the call.
#include <cstring>
#include <limits>
#include <optional>

#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;

// Adds nothing to SessionTest; it only groups these tests under one name.
class Instantiate : public SessionTest {};

// The value of the last "counter: N" trace line, or -1.
long lastCounter() {
    // Stays -1 if no counter line was traced.
    long value = -1;
    for (const std::string& text : traceCapture().texts()) {
        // rfind with position 0 is a prefix test; substr(9) skips the nine characters of "counter:
        // ". Later lines overwrite earlier ones, so the last counter wins.
        if (text.rfind("counter: ", 0) == 0) value = std::stol(text.substr(9));
    }
    return value;
}

// Which callback record is passed: the complete one, a null pointer, or a copy with the logger,
// allocateMemory or freeMemory cleared.
enum class Record { Valid, Null, NoLogger, NoAllocate, NoFree };

// One refused-argument row; messageName is the instance name the message carries, "?" when the
// name is null or empty.
struct ArgumentRefusal {
    const char* label;
    Record record;
    const char* name;
    const char* guid;
    // Null: no message can be sent.
    const char* format;
    const char* text;
    const char* messageName;
};

TEST_F(Instantiate, RefusedArgumentsReachNeitherJavaNorTheAllocator) {
    const std::string wrongCase = "{ba0a9140-44d0-41c3-aaa7-c152c647039f}";
    const std::string wrongCaseText =
        "fmi2Instantiate: Wrong GUID " + wrongCase + ". Expected " + kGuid + ".";
    // kGuid with one blank appended; refusing it shows the GUID is compared without trimming.
    const std::string trailing = std::string(kGuid) + " ";
    const std::string trailingText =
        "fmi2Instantiate: Wrong GUID " + trailing + ". Expected " + kGuid + ".";
    const char* const kMissingCallback = "fmi2Instantiate: Missing callback function.";
    const char* const kMissingName = "fmi2Instantiate: Missing instance name.";
    const char* const kMissingGuid = "fmi2Instantiate: Missing GUID.";
    const char* const kWrongGuid = "fmi2Instantiate: Wrong GUID %s. Expected %s.";
    // Rows without a record or without a logger expect no message, since nothing can carry one.
    // The row with no freeMemory and no name reports the missing callback, so callbacks are
    // checked before the name.
    const std::vector<ArgumentRefusal> rows = {
        {"no callback record", Record::Null, "inst", kGuid, nullptr, nullptr, nullptr},
        {"no logger", Record::NoLogger, "inst", kGuid, nullptr, nullptr, nullptr},
        {"no allocateMemory", Record::NoAllocate, "inst", kGuid, kMissingCallback, kMissingCallback,
         "inst"},
        {"no freeMemory", Record::NoFree, "inst", kGuid, kMissingCallback, kMissingCallback,
         "inst"},
        {"no freeMemory and no name", Record::NoFree, nullptr, kGuid, kMissingCallback,
         kMissingCallback, "?"},
        {"null name", Record::Valid, nullptr, kGuid, kMissingName, kMissingName, "?"},
        {"empty name", Record::Valid, "", kGuid, kMissingName, kMissingName, "?"},
        {"null GUID", Record::Valid, "inst", nullptr, kMissingGuid, kMissingGuid, "inst"},
        {"empty GUID", Record::Valid, "inst", "", kMissingGuid, kMissingGuid, "inst"},
        {"other GUID", Record::Valid, "inst", "{00000000-0000-0000-0000-000000000000}", kWrongGuid,
         "fmi2Instantiate: Wrong GUID {00000000-0000-0000-0000-000000000000}. Expected "
         "{BA0A9140-44D0-41C3-AAA7-C152C647039F}.",
         "inst"},
        {"GUID differing in letter case only", Record::Valid, "inst", wrongCase.c_str(), kWrongGuid,
         wrongCaseText.c_str(), "inst"},
        {"GUID with a trailing blank", Record::Valid, "inst", trailing.c_str(), kWrongGuid,
         trailingText.c_str(), "inst"},
    };
    for (const ArgumentRefusal& row : rows) {
        SCOPED_TRACE(row.label);
        logRecorder().clear();
        traceCapture().clear();
        // Each row starts with an empty log, an empty trace and no counted requests, so the checks
        // below see only this row's call.
        countingAllocator().reset();
        // Taken before the call; since() is expected to be empty afterwards.
        const CallMark mark;
        fmi2CallbackFunctions record = hostCallbacks();
        if (row.record == Record::NoLogger) record.logger = nullptr;
        if (row.record == Record::NoAllocate) record.allocateMemory = nullptr;
        if (row.record == Record::NoFree) record.freeMemory = nullptr;
        // The Null row passes no record at all instead of a cleared copy.
        const fmi2CallbackFunctions* functions = row.record == Record::Null ? nullptr : &record;

        // Logging is on, yet at most the error itself is expected, so every refusal comes before
        // the call log.
        EXPECT_EQ(fmu().Instantiate(row.name, fmi2CoSimulation, row.guid, "file:///r", functions,
                                    fmi2False, fmi2True),
                  nullptr);
        const std::vector<LogEntry> entries = logRecorder().entries();
        if (row.format == nullptr) {
            EXPECT_TRUE(entries.empty()) << ::testing::PrintToString(loggedLines());
        } else {
            EXPECT_EQ(loggedLines(),
                      (std::vector<std::string>{
                          line(fmi2Error, "error", row.messageName, row.format, row.text)}));
            ASSERT_EQ(entries.size(), 1u);
            // The message carries the component environment from the host's record.
            EXPECT_EQ(entries[0].componentEnvironment, testEnvironment());
        }
        EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
        EXPECT_EQ(countingAllocator().requestCount(), 0u);
        // No counter line is written: refused calls are not counted as attempts.
        EXPECT_FALSE(traceHasLineStartingWith("counter: ")) << "counted as an attempt";
        // The export still traces its name even when it refuses.
        EXPECT_TRUE(traceContainsInOrder({"fmi2Instantiate"}));
    }
}

TEST_F(Instantiate, OnlyAttemptsPastTheArgumentChecksAreCounted) {
    fmi2Component first = instantiate();
    ASSERT_NE(first, nullptr);
    // The counter after one successful attempt; it must be positive.
    const long n = lastCounter();
    ASSERT_GT(n, 0);
    release(first);

    // Refused for a GUID that differs only in letter case; this attempt must not move the counter.
    EXPECT_EQ(fmu().Instantiate("inst", fmi2CoSimulation, "{ba0a9140-44d0-41c3-aaa7-c152c647039f}",
                                "", &callbacks_, fmi2False, fmi2False),
              nullptr);
    // Clears the trace, so lastCounter reads only what the next call writes, or -1 if it writes
    // nothing.
    traceCapture().clear();
    fmi2Component second = instantiate();
    ASSERT_NE(second, nullptr);
    // Only one step up from n, so the refused call in between was not counted.
    EXPECT_EQ(lastCounter(), n + 1);
    release(second);

    // The Java side now refuses the connection, so the next instantiation fails after the argument
    // checks.
    Script::answer("doInitConnection", "false");
    EXPECT_EQ(
        fmu().Instantiate("inst", fmi2CoSimulation, kGuid, "", &callbacks_, fmi2False, fmi2False),
        nullptr);
    EXPECT_EQ(lastCounter(), n + 2) << "a failure of the Java side still counts";
    // Restores the answer, so the third attempt succeeds.
    Script::answer("doInitConnection", "true");
    fmi2Component third = instantiate();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(lastCounter(), n + 3);
}

// One row of Java-side failures: the scripted method, how it behaves, what getLasterror answers,
// the second logged text, and the Java calls expected in order.
struct JavaFailure {
    const char* label;
    const char* method;
    // "throw:<message>" makes the method throw; otherwise its answer.
    const char* behaviour;
    const char* lastError;
    const char* secondText;
    std::vector<std::string> calls;
};

TEST_F(Instantiate, JavaSideFailuresSendProcessErrorAndTheReason) {
    // The create row stops right after create(), with no getLasterror call. A reason such as
    // "licence 100% used: %s %n" is passed through a "%s" format, so its percent signs stay as
    // they are. An empty reason is replaced by a text naming the method that failed.
    const std::vector<JavaFailure> rows = {
        {"no session object", "create", "<null>", "",
         "Cannot find Java classes: VeltraSim.create answered null", {"create()"}},
        {"connection refused",
         "doInitConnection",
         "false",
         "",
         "Not connected: VeltraSim.doInitConnection answered false without giving a reason",
         {"create()", "doInitConnection()", "getLasterror()"}},
        {"connection throws",
         "doInitConnection",
         "throw:no server",
         "",
         "Not connected: java.lang.RuntimeException: no server",
         {"create()", "doInitConnection()", "getLasterror()"}},
        {"model not instantiated",
         "doInstantiate",
         "false",
         "licence 100% used: %s %n",
         "licence 100% used: %s %n",
         {"create()", "doInitConnection()", "doInstantiate(inst, file:///r)", "getLasterror()"}},
        {"model not instantiated, no reason",
         "doInstantiate",
         "false",
         "",
         "VeltraSim.doInstantiate answered false without giving a reason",
         {"create()", "doInitConnection()", "doInstantiate(inst, file:///r)", "getLasterror()"}},
    };
    for (const JavaFailure& row : rows) {
        SCOPED_TRACE(row.label);
        // Freeing the last live instance drops the session object, so every
        // row starts without one, whatever ran before.
        Script::reset();
        release(instantiate("before"));
        // Clears the calls and scripted answers left by the "before" instance.
        Script::reset();
        logRecorder().clear();
        traceCapture().clear();
        countingAllocator().reset();
        const std::string behaviour = row.behaviour;
        // For "throw:no server", substr(6) gives "no server", which reaches the log as
        // "java.lang.RuntimeException: no server".
        if (behaviour.rfind("throw:", 0) == 0) {
            Script::throwFrom(row.method, behaviour.substr(6));
        } else {
            Script::answer(row.method, behaviour);
        }
        // Scripted for every row, even those whose calls stop before getLasterror.
        Script::answer("getLasterror", row.lastError);

        EXPECT_EQ(fmu().Instantiate("inst", fmi2CoSimulation, kGuid, "file:///r", &callbacks_,
                                    fmi2False, fmi2True),
                  nullptr);
        // Always two errors: a fixed "Process error", then the reason sent through "%s".
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{
                      line(fmi2Error, "error", "inst", "fmi2Instantiate: Process error",
                           "fmi2Instantiate: Process error"),
                      line(fmi2Error, "error", "inst", "%s", row.secondText),
                  }));
        // Shows where each failure stops the sequence of Java calls.
        EXPECT_EQ(Script::calls(), row.calls);
        EXPECT_EQ(countingAllocator().requestCount(), 0u)
            << "memory requested before Java was ready";
        // Unlike a refused argument, a Java-side failure writes a counter line.
        EXPECT_TRUE(traceHasLineStartingWith("counter: "));
    }
}

// Record, realValues, the three empty arrays, the event-indicator flag and
// the three text copies (name, GUID, resource location "file:///r" that a
// reset instantiates with again), in this order.
std::vector<std::pair<std::size_t, std::size_t>> expectedRequests(std::size_t reals,
                                                                  std::size_t nameLength) {
    // Pairs of (object count, object size) in request order; expectedRequests(5, 3) for "oom" asks
    // for 5 fmi2Real values, and the name needs 4 bytes with its terminator.
    return {{1, instanceRecordSize()},
            {reals, sizeof(fmi2Real)},
            {0, sizeof(fmi2Integer)},
            {0, sizeof(fmi2Boolean)},
            {0, sizeof(fmi2String)},
            {1, sizeof(fmi2Boolean)},
            {nameLength + 1, 1},
            {std::strlen(kGuid) + 1, 1},
            {std::strlen("file:///r") + 1, 1}};
}

// Reduces each recorded request to (nobj, size), so it can be compared with expectedRequests.
std::vector<std::pair<std::size_t, std::size_t>> madeRequests() {
    std::vector<std::pair<std::size_t, std::size_t>> result;
    for (const AllocationRequest& request : countingAllocator().requests()) {
        result.emplace_back(request.nobj, request.size);
    }
    return result;
}

// Whether each request was granted, in request order.
std::vector<bool> grantedRequests() {
    std::vector<bool> result;
    for (const AllocationRequest& request : countingAllocator().requests()) {
        result.push_back(request.granted);
    }
    return result;
}

TEST_F(Instantiate, EachFailedAllocationGivesEverythingBackAndTellsJava) {
    const std::string outOfMemory =
        line(fmi2Error, "error", "oom", "fmi2Instantiate: Out of memory.",
             "fmi2Instantiate: Out of memory.");
    // One pass for each of the nine requests in expectedRequests.
    for (std::size_t failing = 1; failing <= 9; ++failing) {
        SCOPED_TRACE("failing request " + std::to_string(failing));
        Script::reset();
        logRecorder().clear();
        countingAllocator().reset();
        // Refuses only the request with this number, counted from 1.
        countingAllocator().failRequest(failing);

        EXPECT_EQ(fmu().Instantiate("oom", fmi2CoSimulation, kGuid, "file:///r", &callbacks_,
                                    fmi2False, fmi2True),
                  nullptr);
        // Only the out-of-memory error is logged, with no process error.
        EXPECT_EQ(loggedLines(), (std::vector<std::string>{outOfMemory}));
        // Five reals, and 3 for the length of "oom".
        auto expected = expectedRequests(5, 3);
        // Without the record there is nowhere to keep the other blocks.
        if (failing == 1) expected.resize(1);
        // Apart from the first, a refused request does not stop the later ones: all nine are still
        // made.
        EXPECT_EQ(madeRequests(), expected);
        std::vector<bool> granted(expected.size(), true);
        // The refused request is the only false entry.
        granted[failing - 1] = false;
        EXPECT_EQ(grantedRequests(), granted);
        // Every block that was granted has been freed again.
        EXPECT_EQ(countingAllocator().outstanding(), outstandingBefore_);
        // One free for each granted request; with failing 1 nothing was granted, so there are no
        // frees.
        EXPECT_EQ(countingAllocator().freeCount(), expected.size() - 1);
        // The allocator recorded no errors.
        EXPECT_TRUE(countingAllocator().errors().empty());
        std::vector<std::string> calls = {"create()", "doInitConnection()",
                                          "doInstantiate(oom, file:///r)"};
        // The number of reals is fetched from Java only once the instance record exists;
        // doFreeInstance follows in every case.
        if (failing > 1) calls.push_back("getProp(oom, number_of_reals)");
        calls.push_back("doFreeInstance(oom)");
        EXPECT_EQ(Script::calls(), calls);
    }
}

// One row: the number_of_reals answer, whether zero-object requests are refused, whether
// instantiation succeeds, and which of the nine requests are granted.
struct ZeroObjects {
    const char* label;
    const char* numberOfReals;
    bool failZero;
    bool succeeds;
    std::vector<bool> granted;
};

TEST_F(Instantiate, ZeroObjectRequestsAndEmptyModels) {
    // With 5 reals, the refusing allocator denies the three empty arrays (requests 3 to 5); with 0
    // reals it also denies the real array (request 2). "-3" is handled like 0.
    const std::vector<ZeroObjects> rows = {
        {"allocator refuses zero objects",
         "5",
         true,
         false,
         {true, true, false, false, false, true, true, true, true}},
        {"no reals and an allocator refusing zero objects",
         "0",
         true,
         false,
         {true, false, false, false, false, true, true, true, true}},
        {"no reals, zero objects granted",
         "0",
         false,
         true,
         {true, true, true, true, true, true, true, true, true}},
        {"a negative count is taken as none",
         "-3",
         false,
         true,
         {true, true, true, true, true, true, true, true, true}},
    };
    for (const ZeroObjects& row : rows) {
        SCOPED_TRACE(row.label);
        Script::reset();
        // Scripts the answer Java gives for number_of_reals.
        Script::putProp("number_of_reals", row.numberOfReals);
        logRecorder().clear();
        traceCapture().clear();
        countingAllocator().reset();
        countingAllocator().failZeroObjectRequests(row.failZero);

        fmi2Component c = fmu().Instantiate("zero", fmi2CoSimulation, kGuid, "file:///r",
                                            &callbacks_, fmi2False, fmi2False);
        EXPECT_EQ(c != nullptr, row.succeeds);
        // 4 is the length of "zero"; "-3" leads to zero requested reals, like "0".
        EXPECT_EQ(madeRequests(),
                  expectedRequests(std::string(row.numberOfReals) == "5" ? 5 : 0, 4));
        // All nine requests are made even after earlier ones were refused.
        EXPECT_EQ(grantedRequests(), row.granted);
        if (row.succeeds) {
            EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
            // Both "0" and "-3" leave an instance with no reals.
            EXPECT_EQ(realCountOf(c), 0);
            fmu().FreeInstance(c);
        } else {
            EXPECT_EQ(loggedLines(),
                      (std::vector<std::string>{line(fmi2Error, "error", "zero",
                                                     "fmi2Instantiate: Out of memory.",
                                                     "fmi2Instantiate: Out of memory.")}));
            // A failed instantiation still ends by telling Java to free the instance.
            EXPECT_EQ(Script::calls().back(), "doFreeInstance(zero)");
        }
        // The trace line appears only for a negative count.
        EXPECT_EQ(traceHasLine("number_of_reals below zero taken as 0: -3"),
                  std::string(row.numberOfReals) == "-3");
        // Memory is back to what it was before the call, whether the call succeeded or failed.
        EXPECT_EQ(countingAllocator().outstanding(), outstandingBefore_);
        EXPECT_TRUE(countingAllocator().errors().empty());
    }
}

TEST_F(Instantiate, LoggingOnSendsExactlyOneCallLog) {
    for (const fmi2Boolean loggingOn : {fmi2True, fmi2False}) {
        SCOPED_TRACE(loggingOn ? "logging on" : "logging off");
        logRecorder().clear();
        traceCapture().clear();
        fmi2Component c = fmu().Instantiate("inst", fmi2CoSimulation, kGuid, "file:///r",
                                            &callbacks_, fmi2False, loggingOn);
        ASSERT_NE(c, nullptr);
        // Handed to live_ rather than freed here.
        live_.push_back(c);
        const std::vector<LogEntry> entries = logRecorder().entries();
        if (loggingOn) {
            // Exactly one log entry, the call log with the GUID, when logging is on.
            EXPECT_EQ(loggedLines(), (std::vector<std::string>{line(
                                         fmi2OK, "logFmiCall", "inst", "fmi2Instantiate: GUID=%s",
                                         std::string("fmi2Instantiate: GUID=") + kGuid)}));
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].componentEnvironment, testEnvironment());
        } else {
            EXPECT_TRUE(entries.empty()) << ::testing::PrintToString(loggedLines());
        }
        // Every log category starts out equal to the loggingOn argument.
        for (const fmi2Boolean flag : logCategoriesOf(c)) EXPECT_EQ(flag, loggingOn);
        EXPECT_EQ(stateOf(c), modelInstantiated);
        // A new instance starts with its values marked dirty.
        EXPECT_EQ(valuesDirtyOf(c), fmi2True);
        EXPECT_TRUE(traceContainsInOrder({"fmi2Instantiate", "inst", kGuid, "file:///r",
                                          "Allocating memory", "fmi2Instantiate DONE"}));
    }
}

// A C host may pass any int as the instance type. Built with the undefined
// behaviour sanitizer, reading it through the C++ enum stops the program.
TEST_F(Instantiate, AnyTypeButModelExchangeMeansCoSimulation) {
    using InstantiateWithInt = fmi2Component (*)(fmi2String, int, fmi2String, fmi2String,
                                                 const fmi2CallbackFunctions*, fmi2Boolean,
                                                 fmi2Boolean);
    // The cast lets values outside the enum be passed as a plain int.
    const auto instantiateWithInt = reinterpret_cast<InstantiateWithInt>(fmu().Instantiate);
    // 0 and 1 are fmi2ModelExchange and fmi2CoSimulation; 2, 99, -1 and INT_MIN are outside the
    // enum.
    for (const int type : {0, 1, 2, 99, -1, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(type);
        fmi2Component c = instantiateWithInt("inst", type, kGuid, "file:///r", &callbacks_,
                                             fmi2False, fmi2False);
        ASSERT_NE(c, nullptr) << ::testing::PrintToString(loggedLines());
        live_.push_back(c);
        ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
        // Only 0 leads to event mode after initialisation; every other value ends in step-complete
        // mode.
        EXPECT_EQ(stateOf(c), type == 0 ? modelEventMode : modelStepComplete);
    }
}

TEST_F(Instantiate, NullResourceLocationReachesJavaAsEmptyText) {
    fmi2Component c = fmu().Instantiate("inst", fmi2CoSimulation, kGuid, nullptr, &callbacks_,
                                        fmi2False, fmi2False);
    ASSERT_NE(c, nullptr);
    live_.push_back(c);
    // A null location appears as an empty argument in doInstantiate, and instantiation goes on to
    // fetch number_of_reals.
    EXPECT_EQ(Script::calls(),
              (std::vector<std::string>{"create()", "doInitConnection()", "doInstantiate(inst, )",
                                        "getProp(inst, number_of_reals)"}));
}

// The host's record lives on this frame only; it is wiped before return.
fmi2Component instantiateWithTemporaryRecord() {
    fmi2CallbackFunctions record = hostCallbacks();
    // Logging is on, so the later calls send call logs through the record's logger.
    fmi2Component c = fmu().Instantiate("temp", fmi2CoSimulation, kGuid, "file:///r", &record,
                                        fmi2False, fmi2True);
    // Writing through volatile keeps the compiler from dropping the wipe of a record that is about
    // to go out of scope.
    volatile unsigned char* bytes = reinterpret_cast<volatile unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = 0;
    return c;
}

// Reuses the stack where the record was.
int overwriteStack(int seed) {
    // A volatile buffer over the stack region the record used; returning one byte keeps the writes
    // used.
    volatile unsigned char junk[512];
    for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<unsigned char>(seed + i);
    return junk[seed % 512];
}

TEST_F(Instantiate, CallbackRecordNeedNotOutliveTheCall) {
    fmi2Component c = instantiateWithTemporaryRecord();
    ASSERT_NE(c, nullptr);
    // Writes over the stack where the record was, after the instance already exists.
    overwriteStack(7);
    logRecorder().clear();

    // Logged through the instance after the record is gone, so the instance relies on no pointer
    // into the host's record.
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    // DoStep in initialisation mode is refused; its error still reaches the recorder.
    EXPECT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2False), fmi2Error);
    EXPECT_EQ(
        loggedLines(),
        (std::vector<std::string>{
            callLine("temp", "fmi2EnterInitializationMode"),
            errorLine("temp", "%s: Illegal call sequence.", "fmi2DoStep: Illegal call sequence."),
        }));
    for (const LogEntry& entry : logRecorder().entries()) {
        // The component environment survived the wipe as well.
        EXPECT_EQ(entry.componentEnvironment, testEnvironment());
    }
    fmu().FreeInstance(c);
    // Freeing the instance gives back every block, bringing memory back to the level before the
    // test.
    EXPECT_EQ(countingAllocator().outstanding(), outstandingBefore_);
}

}  // namespace
