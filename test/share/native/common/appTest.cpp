/*
 * Tests app::launch from outside and from inside. The outside tests start a probe program with a
 * chosen routine and a chosen QUORVEL_DEBUG value, then compare its exit code and both standard
 * streams. The inside tests pass plain functions to app::launch and watch the logger's sink and
 * the last error message before, during and after the run. Both need care with shared state: the
 * environment, the default logger and the file-level sinkDuringRoutine are reset for each case.
 */
#include "app.h"
#include "ErrorHandling.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::crtText;
using testsupport::ScopedEnv;

// The probe is looked for in the tests folder of the build directory, with the platform's
// separator and program suffix.
const tstring probe = tstring(QV_TEST_BINARY_DIR) + testsupport::dirSeparator + QV_T("tests") +
                      testsupport::dirSeparator + QV_T("qv-launch-frame-probe") +
                      testsupport::exeSuffix;

// One way to run the probe, with the outcome expected from it: the text printed for the user and a
// regular expression for the logged report.
struct ProbeRoutine {
    const tchar* args;
    std::uint32_t exitCode;
    std::string plainLine; // empty: the routine succeeds
    std::string reportPattern;
};

// A launcher error prints its raw message, and a std::runtime_error prints the system's text for
// the errno value set before the throw. The remaining two count as unknown: an int has no text,
// and std::bad_alloc is treated the same way although it derives from std::exception.
std::vector<ProbeRoutine> probeRoutines() {
    return {
        {QV_T("returns"), 0, "", ""},
        {QV_T("qverror"), 1, "Failed to launch JVM",
         R"(Exception with message 'LaunchFrameProbe\.cpp\(\d+\) at `anonymous-namespace'::throwsQvError\(\): Failed to launch JVM' caught)"},
        {QV_T("runtime-error 13"), 1, crtText(13),
         "Exception with message 'plain runtime error' caught"},
        {QV_T("runtime-error 2"), 1, crtText(2),
         "Exception with message 'plain runtime error' caught"},
        {QV_T("int"), 1, "Unknown error", "Unknown exception caught"},
        {QV_T("bad-alloc"), 1, "Unknown error", "Unknown exception caught"},
    };
}

testsupport::ProcessResult runProbe(const ProbeRoutine& routine,
                                    const std::optional<tstring>& debug) {
    // "runtime-error 13" becomes two arguments, the routine and its errno value.
    const tstring_array args = tstrings::split(routine.args, QV_T(" "));
    return testsupport::runProgram(probe, args, {{QV_T("QUORVEL_DEBUG"), debug}});
}

// The lines of a standard stream, each ended by the platform's line break.
std::vector<std::string> streamLines(const std::string& text) {
    const std::string lineBreak = testsupport::lineBreak;
    std::vector<std::string> lines;
    // Start of the line being read. For "a\nb\n" with a one-character break it moves from 0 to 2
    // to 4, giving "a" and "b". Empty text gives no lines.
    std::size_t from = 0;
    for (std::size_t end = text.find(lineBreak); end != std::string::npos;
         end = text.find(lineBreak, from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + lineBreak.size();
    }
    // Whatever follows the last break must be empty. A leftover is reported as a failure, but the
    // complete lines are still returned.
    EXPECT_EQ("", text.substr(from)) << "text after the last line break";
    return lines;
}

struct LastErrorCall {
    tstring level;
    tstring message;
    std::string lastErrorMessage;
};

class LastErrorProbe : public LogAppender {
public:
    void append(const LogRecord& record) override {
        // The last error message is read at the moment of the call, because app::launch has
        // cleared it by the time it returns.
        calls.push_back({record.levelName, record.message, app::lastErrorMessage()});
    }
    std::vector<LastErrorCall> calls;
};

// Set by the routines below, which app::launch calls without arguments and which have no other way
// to hand a value back. Null after a launch means that the routine did not run.
LogAppender* sinkDuringRoutine = nullptr;

void inProcessReturns() {
    sinkDuringRoutine = Logger::defaultLogger().appender();
    // Logged with debugging off, so this text must not reach the sink that was installed before
    // the launch.
    QV_TRACE("inside the routine");
}

void inProcessThrowsQvError() {
    sinkDuringRoutine = Logger::defaultLogger().appender();
    throw makeError("Failed to launch JVM", QV_SOURCE_POS);
}

void inProcessThrowsInt() {
    sinkDuringRoutine = Logger::defaultLogger().appender();
    // Not a std::exception, so only a catch-all handler can stop it.
    throw 7;
}

} // namespace

// The comparison is exact: other letter case, surrounding blanks, "1", an empty value and an unset
// variable all leave the switch off.
TEST(appTest, DebugSwitchIsExactlyTrue) {
    const struct {
        const tchar* value;
        bool on;
    } cases[] = {{QV_T("true"), true},   {QV_T("TRUE"), false},  {QV_T("True"), false},
                 {QV_T("true "), false}, {QV_T(" true"), false}, {QV_T("1"), false},
                 {QV_T(""), false},      {nullptr, false}};
    for (const auto& c : cases) {
        // A null pointer in the table stands for an unset variable and is turned into nullopt,
        // since a string cannot be built from null. The setting lasts for one round of the loop.
        ScopedEnv debug(QV_T("QUORVEL_DEBUG"),
                        c.value != nullptr ? std::optional<tstring>(c.value) : std::nullopt);
        EXPECT_EQ(c.on, app::debugLoggingRequested()) << (c.value ? c.value : QV_T("(unset)"));
    }
}

TEST(appTest, WithoutDebugOnlyTheFailureTextReachesStandardError) {
    // Values that must all behave like an unset variable. Six routines with four values make 24
    // runs of the probe.
    const std::optional<tstring> values[] = {std::nullopt, QV_T("TRUE"), QV_T("true "), QV_T("")};
    for (const auto& routine : probeRoutines()) {
        for (const auto& value : values) {
            const auto result = runProbe(routine, value);
            const std::string expectedErr =
                routine.exitCode == 0 ? std::string() : routine.plainLine + testsupport::lineBreak;
            EXPECT_EQ(routine.exitCode, result.exitCode) << testsupport::narrow(routine.args);
            EXPECT_EQ(expectedErr, result.err) << testsupport::narrow(routine.args);
            EXPECT_EQ("", result.out) << testsupport::narrow(routine.args);
        }
    }
}

TEST(appTest, WithDebugTheTraceTheReportAndTheFailureTextAppearInOrder) {
    for (const auto& routine : probeRoutines()) {
        SCOPED_TRACE(testsupport::narrow(routine.args));
        const auto result = runProbe(routine, tstring(QV_T("true")));
        EXPECT_EQ(routine.exitCode, result.exitCode);
        EXPECT_EQ("", result.out);
        const std::vector<std::string> lines = streamLines(result.err);
        const bool failure = routine.exitCode != 0;
        // A success writes two lines, entry and exit. A failure puts the report and the plain text
        // between them, making four. The check is fatal since the lines are then read by index.
        ASSERT_EQ(failure ? 4u : 2u, lines.size()) << result.err;

        // Keeps iterators into lines[0], so the list must stay unchanged until the captured number
        // has been used.
        std::smatch entering;
        ASSERT_TRUE(std::regex_match(
            lines[0], entering, std::regex(R"(\[TRACE\] app\.cpp:(\d+): Entering app::launch)")))
            << lines[0];
        if (failure) {
            EXPECT_TRUE(std::regex_match(
                lines[1], std::regex(R"(\[ERROR\] app\.cpp:\d+: )" + routine.reportPattern)))
                << lines[1];
            EXPECT_EQ(routine.plainLine, lines[2]);
        }
        // The exit must name the line captured from the entry, which keeps the test independent of
        // where that line is in app.cpp. It comes last, so the trace's scope closes after the
        // failure has been reported.
        EXPECT_EQ(
            "[TRACE] app.cpp:0: Exiting app::launch (entered at app.cpp:" + entering[1].str() + ")",
            lines.back());
    }
}

TEST(appTest, LaunchRestoresTheChosenSinkAndClearsTheLastErrorMessage) {
    const struct {
        void (*routine)();
        int result;
        const tchar* reportEnd; // null: nothing reaches the last-error sink
        const char* messageDuringReport;
    } cases[] = {
        {inProcessReturns, 0, nullptr, ""},
        {inProcessThrowsQvError, 1, QV_T("(): Failed to launch JVM' caught"),
         "Failed to launch JVM"},
        {inProcessThrowsInt, 1, QV_T("Unknown exception caught"), "Unknown error"},
    };
    ScopedEnv debug(QV_T("QUORVEL_DEBUG"), std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messageDuringReport);
        // Installed as the sink before the launch to prove that app::launch picks a sink of its
        // own: this one must stay empty. It also puts the former sink back at the end of each
        // round, including after the continue.
        testsupport::LogCapture before;
        LastErrorProbe lastError;
        sinkDuringRoutine = nullptr;

        EXPECT_EQ(c.result, app::launch(std::nothrow, c.routine, &lastError));

        // Shows that the routine ran, so the comparison below is not made against the null set
        // above.
        ASSERT_NE(nullptr, sinkDuringRoutine);
        EXPECT_NE(Logger::defaultLogger().appender(), static_cast<LogAppender*>(nullptr));
        // A sink added for the error report must be gone again, leaving the one that was active
        // while the routine ran.
        EXPECT_EQ(sinkDuringRoutine, Logger::defaultLogger().appender());
        EXPECT_EQ("", app::lastErrorMessage());
        // Goes to the sink left by the launch, so it must show up neither in before nor in
        // lastError.
        QV_TRACE("after the launch");
        EXPECT_TRUE(before.records().empty());
        if (c.reportEnd == nullptr) {
            EXPECT_TRUE(lastError.calls.empty());
            continue;
        }
        ASSERT_EQ(1u, lastError.calls.size());
        EXPECT_EQ(QV_T("ERROR"), lastError.calls[0].level);
        // Only the end is compared, because the report begins with a position whose line number
        // changes with edits.
        EXPECT_TRUE(tstrings::endsWith(lastError.calls[0].message, c.reportEnd))
            << testsupport::narrow(lastError.calls[0].message);
        // The message for the user must already be set when the report reaches the sink.
        EXPECT_EQ(c.messageDuringReport, lastError.calls[0].lastErrorMessage);
    }
}

TEST(appTest, WithExtraLogAppenderAddsASinkForItsLifetime) {
    testsupport::LogCapture previous;
    // Declared outside the block because withExtra forwards to it until the block ends.
    testsupport::RecordingLogAppender extra;
    {
        app::WithExtraLogAppender withExtra(extra);
        QV_TRACE("both");
    }
    // By now withExtra is gone, so previous holds two records and extra still one.
    QV_TRACE("previous only");
    ASSERT_EQ(2u, previous.records().size());
    EXPECT_EQ(QV_T("both"), previous.records()[0].message);
    EXPECT_EQ(QV_T("previous only"), previous.records()[1].message);
    ASSERT_EQ(1u, extra.records().size());
    EXPECT_EQ(QV_T("both"), extra.records()[0].message);
}
