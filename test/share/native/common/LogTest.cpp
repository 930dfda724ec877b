/*
 * Drives the logger from the call to the sink: how a record is filled, how the sinks write,
 * forward or discard it, and how ScopeTrace and the macros create records. The default logger and
 * its current sink are shared by the whole process. Tests that log through it therefore hold a
 * LogCapture, which receives the records and puts the former sink back when the test ends. The
 * sinks themselves are tested by handing them a record built by hand.
 */
#include "Log.h"
#include "FileUtils.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// Folds the calendar fields into one number so that two moments can be compared with a plain
// less-or-equal.
std::uint64_t asNumber(const LogTime& t) {
    return testsupport::timeStamp(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                  t.milliseconds);
}

// Keeps the order in which several sinks were called.
class NamedLogAppender : public LogAppender {
public:
    NamedLogAppender(tstring* journal, tchar name) : journal(journal), name(name) {}
    // Writes the sink's letter before the message, so sink a with message 1 adds "a1" and the
    // journal shows who was called when.
    void append(const LogRecord& record) override { *journal += name + record.message; }

private:
    // Not owned. Several sinks share one journal, which has to outlive them.
    tstring* journal;
    tchar name;
};

} // namespace

TEST(LogTest, RecordCarriesTheEventAndTheProcessStamp) {
    testsupport::LogCapture log;
    // The clock is read before and after the log calls. The record's own stamp must lie between
    // the two readings, and may equal either one when the calls take less than a millisecond.
    const std::uint64_t before = testsupport::localTimeStamp();
    Logger::defaultLogger().log(LOG_WARNING, QV_T("C:\\src\\share/native\\Here.cpp"), 42,
                                QV_T("Here::fn"), QV_T("a message"));
    // This overload takes a text builder instead of finished text; the number is written in
    // decimal, giving "built 2".
    Logger::defaultLogger().log(LOG_INFO, QV_T("x"), 1, QV_T("f"),
                                tstrings::TextBuilder() << QV_T("built ") << 2);
    const std::uint64_t after = testsupport::localTimeStamp();

    ASSERT_EQ(2u, log.records().size());
    const LogRecord record = log.records()[0];
    EXPECT_EQ(QV_T("WARNING"), record.levelName);
    EXPECT_EQ(QV_T("Here.cpp"), record.fileName);
    EXPECT_EQ(42, record.line);
    EXPECT_EQ(QV_T("Here::fn"), record.functionName);
    EXPECT_EQ(QV_T("a message"), record.message);
    EXPECT_EQ(testsupport::currentProcessId(), record.processId);
    EXPECT_EQ(testsupport::currentThreadId(), record.threadId);
    const std::uint64_t stamp = asNumber(record.timestamp);
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
    ASSERT_NE(nullptr, record.moduleName);
    EXPECT_EQ(FileUtils::basename(testsupport::selfPath()), record.moduleName);
    // Every record points at the one process-wide buffer.
    EXPECT_EQ(record.moduleName, log.records()[1].moduleName);
    EXPECT_EQ(QV_T("INFO"), log.records()[1].levelName);
    EXPECT_EQ(QV_T("built 2"), log.records()[1].message);
}

// Numbers outside 0 to 3, negative ones included, are named UNKNOWN but are still logged, since
// log() itself does not drop them. File names are cut after the last separator of either kind, so
// "dir\" leaves an empty name.
TEST(LogTest, LevelNamesAndFileNameReduction) {
    const struct {
        int level;
        const tchar* name;
    } levels[] = {{0, QV_T("TRACE")},   {1, QV_T("INFO")},    {2, QV_T("WARNING")},
                  {3, QV_T("ERROR")},   {4, QV_T("UNKNOWN")}, {7, QV_T("UNKNOWN")},
                  {-1, QV_T("UNKNOWN")}};
    const struct {
        const tchar* file;
        const tchar* name;
    } files[] = {{QV_T("a\\b/c.cpp"), QV_T("c.cpp")},
                 {QV_T("a/b\\c.cpp"), QV_T("c.cpp")},
                 {QV_T("plain.cpp"), QV_T("plain.cpp")},
                 {QV_T("dir\\"), QV_T("")}};
    testsupport::LogCapture log;
    for (const auto& l : levels) {
        Logger::defaultLogger().log(static_cast<LogLevel>(l.level), QV_T("f.cpp"), 1, QV_T("f"),
                                    QV_T("m"));
    }
    for (const auto& f : files) {
        Logger::defaultLogger().log(LOG_TRACE, f.file, 1, QV_T("f"), QV_T("m"));
    }
    // Seven levels and four files make eleven records. The check is fatal because the loops below
    // index the list by position.
    ASSERT_EQ(std::size(levels) + std::size(files), log.records().size());
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        EXPECT_EQ(levels[i].name, log.records()[i].levelName) << levels[i].level;
    }
    for (std::size_t i = 0; i < std::size(files); ++i) {
        // The file records follow the level records, so file i is found at index 7 + i.
        EXPECT_EQ(files[i].name, log.records()[std::size(levels) + i].fileName) << files[i].file;
    }
}

TEST(LogTest, StreamSinkWritesTwoLinesPerRecord) {
    LogRecord record;
    // The third value, 2, does not appear in the output: the date is printed from 2024, 3 and 5.
    // Month, day, hour, minute and second are padded to two digits and milliseconds to three, so
    // 45 becomes 045.
    record.timestamp = LogTime{2024, 3, 2, 5, 9, 7, 2, 45};
    record.processId = 4120;
    record.threadId = 7788;
    const tchar* moduleName = QV_T("App.exe");
    // The record holds only a pointer to the module name, so the characters must live until the
    // sink has written them.
    record.moduleName = moduleName;
    record.levelName = QV_T("TRACE");
    record.fileName = QV_T("app.cpp");
    record.line = -123;
    record.functionName = QV_T("app::launch");
    // A line break inside the message is written as it is, without a tab on the continued line.
    record.message = QV_T("Entering \u00C4\nnext line");
    testsupport::StringOutput out;
    StreamLogAppender(out).append(record);
    EXPECT_EQ("[2024/03/05 09:07:02.045, App.exe (PID: 4120, TID: 7788), app.cpp:-123 "
              "(app::launch)]\n\tTRACE: Entering \xC3\x84\nnext line\n",
              out.text());
}

TEST(LogTest, StreamSinkWritesALongModuleNameWhole) {
    // At 300 characters the name would show any cut made by a fixed-size buffer. It is a named
    // variable because the record points into it.
    const tstring moduleName(300, QV_T('m'));
    LogRecord record;
    record.timestamp = LogTime{2024, 12, 0, 31, 23, 59, 59, 999};
    record.moduleName = moduleName.c_str();
    record.levelName = QV_T("ERROR");
    testsupport::StringOutput out;
    StreamLogAppender(out).append(record);
    EXPECT_EQ("[2024/12/31 23:59:59.999, " + std::string(300, 'm') +
                  " (PID: 0, TID: 0), :0 ()]\n\tERROR: \n",
              out.text());
}

// The sink is looked up when a record is written, not when the trace starts. The order of
// destruction carries the test: nested ends while inner is the sink, then inner puts outer back,
// then trace ends and writes its exit to outer.
TEST(LogTest, ScopeTraceLogsEntryAndExitToTheSinkCurrentAtEachTime) {
    testsupport::LogCapture outer;
    std::vector<LogRecord> entry;
    {
        ScopeTrace trace(Logger::defaultLogger(), LOG_TRACE, QV_T("C:\\src/x\\Traced.cpp"), 77,
                         QV_T("Traced::run"), QV_T("Traced::run"));
        // A copy taken while the trace is still open, to show that the entry is written at once
        // and not together with the exit.
        entry = outer.records();
        testsupport::LogCapture inner;
        {
            ScopeTrace nested(Logger::defaultLogger(), LOG_INFO, QV_T("N.cpp"), 5, QV_T("n"),
                              QV_T("nested"));
        }
        ASSERT_EQ(2u, inner.records().size());
        EXPECT_EQ(QV_T("INFO"), inner.records()[1].levelName);
        EXPECT_EQ(QV_T("Exiting nested (entered at N.cpp:5)"), inner.records()[1].message);
    }
    ASSERT_EQ(1u, entry.size());
    EXPECT_EQ(QV_T("TRACE"), entry[0].levelName);
    EXPECT_EQ(QV_T("Traced.cpp"), entry[0].fileName);
    EXPECT_EQ(77, entry[0].line);
    EXPECT_EQ(QV_T("Traced::run"), entry[0].functionName);
    EXPECT_EQ(QV_T("Entering Traced::run"), entry[0].message);

    // Two records, not four: the nested scope's pair went to inner only.
    ASSERT_EQ(2u, outer.records().size());
    const LogRecord exit = outer.records()[1];
    EXPECT_EQ(QV_T("TRACE"), exit.levelName);
    EXPECT_EQ(QV_T("Traced.cpp"), exit.fileName);
    EXPECT_EQ(0, exit.line);
    EXPECT_EQ(QV_T("Traced::run"), exit.functionName);
    EXPECT_EQ(QV_T("Exiting Traced::run (entered at Traced.cpp:77)"), exit.message);
}

TEST(LogTest, ScopeTraceBelowTheMinimumLevelWritesNothing) {
    testsupport::LogCapture log;
    {
        // Level -1 lies below LOG_TRACE, which is 0, so both the entry and the exit are left out.
        ScopeTrace trace(Logger::defaultLogger(), static_cast<LogLevel>(-1), QV_T("f.cpp"), 1,
                         QV_T("f"), QV_T("f"));
    }
    EXPECT_TRUE(log.records().empty());
}

// The discarding sink is what a launch without the trace runs with: nothing may be built for it,
// and a sink that keeps records makes the same statements log again.
TEST(LogTest, NothingIsBuiltWhileTheSinkDiscardsEverything) {
    testsupport::LogCapture log;
    // Counts how often the message expression is evaluated. The first QV_TRACE must leave it at 0
    // and the second must raise it to 1.
    int built = 0;
    auto message = [&built] {
        ++built;
        return QV_T("built");
    };
    NopLogAppender discard;
    Logger::defaultLogger().setAppender(&discard);
    EXPECT_FALSE(Logger::defaultLogger().isLoggable(LOG_ERROR));
    QV_TRACE(message());
    { QV_SCOPE_TRACE(); }
    // One branch discards and the other keeps records, so the tee as a whole has to count as
    // loggable.
    TeeLogAppender tee(&discard, &log);
    Logger::defaultLogger().setAppender(&tee);
    QV_TRACE(message());
    // Points the logger away from tee, which is destroyed before log. Otherwise the logger would
    // hold a dangling sink for a moment.
    Logger::defaultLogger().setAppender(&log);
    EXPECT_EQ(1, built);
    EXPECT_EQ(std::vector<tstring>{QV_T("built")}, log.messages(LOG_TRACE));
}

TEST(LogTest, MacrosRecordTheirOwnPosition) {
    testsupport::LogCapture log;
    // The value is this line's number plus one, so the macro has to stay directly below; a line
    // put between them breaks the test. The same holds for scopeLine further down.
    const int line = __LINE__ + 1;
    QV_TRACE("value " << 42 << QV_T(" \u00C4"));
    int scopeLine = 0;
    {
        scopeLine = __LINE__ + 1;
        QV_SCOPE_TRACE();
    }
    // One record from QV_TRACE, then the entry and the exit of the inner block.
    ASSERT_EQ(3u, log.records().size());
    EXPECT_EQ(QV_T("LogTest.cpp"), log.records()[0].fileName);
    EXPECT_EQ(line, log.records()[0].line);
    // GoogleTest turns a TEST into a class named after suite and test, whose method TestBody holds
    // the code. That is the function the macro sees.
    EXPECT_EQ(QV_T("LogTest_MacrosRecordTheirOwnPosition_Test::TestBody"),
              log.records()[0].functionName);
    EXPECT_EQ(QV_T("value 42 \u00C4"), log.records()[0].message);
    EXPECT_EQ(QV_T("Entering LogTest_MacrosRecordTheirOwnPosition_Test::TestBody"),
              log.records()[1].message);
    EXPECT_EQ(scopeLine, log.records()[1].line);
}

// The four tees add "a1b1", "b1", "a1" and nothing, in that order; the discarding sink adds
// nothing either.
TEST(LogTest, TeeForwardsToFirstThenSecondAndSkipsNulls) {
    tstring journal;
    NamedLogAppender a(&journal, QV_T('a'));
    NamedLogAppender b(&journal, QV_T('b'));
    LogRecord record;
    record.message = QV_T("1");
    TeeLogAppender(&a, &b).append(record);
    TeeLogAppender(nullptr, &b).append(record);
    TeeLogAppender(&a, nullptr).append(record);
    TeeLogAppender(nullptr, nullptr).append(record);
    NopLogAppender().append(record);
    EXPECT_EQ(QV_T("a1b1b1a1"), journal);
}

TEST(LogTest, DefaultLoggerReplacesANullSinkWithTheStandardOutputSink) {
    testsupport::LogCapture log; // restores the sink afterwards
    Logger::defaultLogger().setAppender(nullptr);
    LogAppender* restored = Logger::defaultLogger().appender();
    ASSERT_NE(nullptr, restored);
    EXPECT_NE(nullptr, dynamic_cast<StreamLogAppender*>(restored));
    Logger::defaultLogger().setAppender(nullptr);
    // A second null gives back the same object, so the standard sink is reused and not created
    // anew for each call.
    EXPECT_EQ(restored, Logger::defaultLogger().appender());
    EXPECT_TRUE(Logger::defaultLogger().isLoggable(LOG_TRACE));
}
