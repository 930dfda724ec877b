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

const std::wstring probe = std::wstring(QV_TEST_BINARY_DIR) + testsupport::dirSeparator + L"tests" +
                           testsupport::dirSeparator + L"qv-launch-frame-probe" +
                           testsupport::exeSuffix;

struct ProbeRoutine {
    const wchar_t* args;
    std::uint32_t exitCode;
    std::string plainLine; // empty: the routine succeeds
    std::string reportPattern;
};

std::vector<ProbeRoutine> probeRoutines() {
    return {
        {L"returns", 0, "", ""},
        {L"qverror", 1, "Failed to launch JVM",
         R"(Exception with message 'LaunchFrameProbe\.cpp\(\d+\) at `anonymous-namespace'::throwsQvError\(\): Failed to launch JVM' caught)"},
        {L"runtime-error 13", 1, crtText(13),
         "Exception with message 'plain runtime error' caught"},
        {L"runtime-error 2", 1, crtText(2), "Exception with message 'plain runtime error' caught"},
        {L"int", 1, "Unknown error", "Unknown exception caught"},
        {L"bad-alloc", 1, "Unknown error", "Unknown exception caught"},
    };
}

testsupport::ProcessResult runProbe(const ProbeRoutine& routine,
                                    const std::optional<std::wstring>& debug) {
    std::vector<std::wstring> args;
    std::wistringstream words(routine.args);
    for (std::wstring word; words >> word;) {
        args.push_back(word);
    }
    return testsupport::runProgram(probe, args, {{L"QUORVEL_DEBUG", debug}});
}

// The lines of a standard stream, each ended by the platform's line break.
std::vector<std::string> streamLines(const std::string& text) {
    const std::string lineBreak = testsupport::lineBreak;
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end = text.find(lineBreak); end != std::string::npos;
         end = text.find(lineBreak, from)) {
        lines.push_back(text.substr(from, end - from));
        from = end + lineBreak.size();
    }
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
        calls.push_back({record.levelName, record.message, app::lastErrorMessage()});
    }
    std::vector<LastErrorCall> calls;
};

LogAppender* sinkDuringRoutine = nullptr;

void inProcessReturns() {
    sinkDuringRoutine = Logger::defaultLogger().appender();
    QV_TRACE("inside the routine");
}

void inProcessThrowsQvError() {
    sinkDuringRoutine = Logger::defaultLogger().appender();
    throw makeError("Failed to launch JVM", QV_SOURCE_POS);
}

void inProcessThrowsInt() {
    sinkDuringRoutine = Logger::defaultLogger().appender();
    throw 7;
}

} // namespace

TEST(appTest, DebugSwitchIsExactlyTrue) {
    const struct {
        const wchar_t* value;
        bool on;
    } cases[] = {{L"true", true},   {L"TRUE", false}, {L"True", false}, {L"true ", false},
                 {L" true", false}, {L"1", false},    {L"", false},     {nullptr, false}};
    for (const auto& c : cases) {
        ScopedEnv debug(L"QUORVEL_DEBUG",
                        c.value != nullptr ? std::optional<std::wstring>(c.value) : std::nullopt);
        EXPECT_EQ(c.on, app::debugLoggingRequested()) << (c.value ? c.value : L"(unset)");
    }
}

TEST(appTest, WithoutDebugOnlyTheFailureTextReachesStandardError) {
    const std::optional<std::wstring> values[] = {std::nullopt, L"TRUE", L"true ", L""};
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
        const auto result = runProbe(routine, std::wstring(L"true"));
        EXPECT_EQ(routine.exitCode, result.exitCode);
        EXPECT_EQ("", result.out);
        const std::vector<std::string> lines = streamLines(result.err);
        const bool failure = routine.exitCode != 0;
        ASSERT_EQ(failure ? 4u : 2u, lines.size()) << result.err;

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
        EXPECT_EQ(
            "[TRACE] app.cpp:0: Exiting app::launch (entered at app.cpp:" + entering[1].str() + ")",
            lines.back());
    }
}

TEST(appTest, LaunchRestoresTheChosenSinkAndClearsTheLastErrorMessage) {
    const struct {
        void (*routine)();
        int result;
        const wchar_t* reportEnd; // null: nothing reaches the last-error sink
        const char* messageDuringReport;
    } cases[] = {
        {inProcessReturns, 0, nullptr, ""},
        {inProcessThrowsQvError, 1, L"(): Failed to launch JVM' caught", "Failed to launch JVM"},
        {inProcessThrowsInt, 1, L"Unknown exception caught", "Unknown error"},
    };
    ScopedEnv debug(L"QUORVEL_DEBUG", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messageDuringReport);
        testsupport::LogCapture before;
        LastErrorProbe lastError;
        sinkDuringRoutine = nullptr;

        EXPECT_EQ(c.result, app::launch(std::nothrow, c.routine, &lastError));

        ASSERT_NE(nullptr, sinkDuringRoutine);
        EXPECT_NE(Logger::defaultLogger().appender(), static_cast<LogAppender*>(nullptr));
        EXPECT_EQ(sinkDuringRoutine, Logger::defaultLogger().appender());
        EXPECT_EQ("", app::lastErrorMessage());
        QV_TRACE("after the launch");
        EXPECT_TRUE(before.records().empty());
        if (c.reportEnd == nullptr) {
            EXPECT_TRUE(lastError.calls.empty());
            continue;
        }
        ASSERT_EQ(1u, lastError.calls.size());
        EXPECT_EQ(L"ERROR", lastError.calls[0].level);
        EXPECT_TRUE(tstrings::endsWith(lastError.calls[0].message, c.reportEnd))
            << testsupport::narrow(lastError.calls[0].message);
        EXPECT_EQ(c.messageDuringReport, lastError.calls[0].lastErrorMessage);
    }
}

TEST(appTest, WithExtraLogAppenderAddsASinkForItsLifetime) {
    testsupport::LogCapture previous;
    testsupport::RecordingLogAppender extra;
    {
        app::WithExtraLogAppender withExtra(extra);
        QV_TRACE("both");
    }
    QV_TRACE("previous only");
    ASSERT_EQ(2u, previous.records().size());
    EXPECT_EQ(L"both", previous.records()[0].message);
    EXPECT_EQ(L"previous only", previous.records()[1].message);
    ASSERT_EQ(1u, extra.records().size());
    EXPECT_EQ(L"both", extra.records()[0].message);
}
