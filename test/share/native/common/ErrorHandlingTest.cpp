/*
 * Checks the text that errors carry and the log records made from them. A message and a
 * SourcePosition go through makeError, which yields an exception whose what() holds position and
 * message and whose rawMessage() holds the message alone. reportError, reportUnknownError and
 * logError turn such errors, or plain text, into records for the default logger. That logger is
 * shared by the process, so a test that reads records installs a LogCapture before it makes the
 * call.
 */
#include "ErrorHandling.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

// Blanks are cut from the end of the first text and from both ends of the second. The two are then
// joined with a single space if the first ends in punctuation, else with a full stop and a space:
// "a;" and "b" give "a; b", while "a" and "b" give "a. b". If one side has nothing left, the other
// stands alone without a separator. Leading blanks of the first text stay, and the byte 0xA0 does
// not count as a blank.
TEST(ErrorHandlingTest, JoinErrorMessages) {
    const struct {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {"GetModuleHandleExW failed", "System error [126]",
         "GetModuleHandleExW failed. System error [126]"},
        {"Variable not set.", "System error [203]", "Variable not set. System error [203]"},
        {"a;", "b", "a; b"},
        {"a,", "b", "a, b"},
        {"a:", "b", "a: b"},
        {"a!", "b", "a! b"},
        {"a?", "b", "a? b"},
        {"Failed to launch JVM  ", "  System error [5]\n",
         "Failed to launch JVM. System error [5]"},
        {"a\t\n\v\f\r ", "\t\n\v\f\r b \t\n\v\f\r", "a. b"},
        {"", "  second  ", "second"},
        {" \t\r\n", "second", "second"},
        {"  first  ", " \n ", "  first"},
        {"", "", ""},
        {"first\xA0", "\xA0second", "first\xA0. \xA0second"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, joinErrorMessages(c.first, c.second))
            << "'" << c.first << "' + '" << c.second << "'";
    }
}

// The file is cut after its last separator, whichever of the two slashes that is, so
// "share/native\x/CfgFile.cpp" becomes "CfgFile.cpp". A name without a separator or an extension
// is kept as it stands, and a negative line is printed with its sign.
TEST(ErrorHandlingTest, QvErrorPrefixesTheFileNameLineAndFunction) {
    const struct {
        const char* file;
        const char* function;
        int line;
        const char* expected;
    } cases[] = {
        {"C:\\src\\share\\native\\applauncher\\JvmLauncher", "Jvm::launch", 42,
         "JvmLauncher(42) at Jvm::launch(): Failed to launch JVM"},
        {"JvmLauncher", "Jvm::launch", 42,
         "JvmLauncher(42) at Jvm::launch(): Failed to launch JVM"},
        {"share/native\\x/CfgFile.cpp", "`anonymous-namespace'::f", -3,
         "CfgFile.cpp(-3) at `anonymous-namespace'::f(): Failed to launch JVM"},
    };
    for (const auto& c : cases) {
        const auto error =
            makeError("Failed to launch JVM", SourcePosition(c.file, c.function, c.line));
        EXPECT_STREQ(c.expected, error.what());
        EXPECT_STREQ("Failed to launch JVM", error.rawMessage());
    }
}

TEST(ErrorHandlingTest, MakeErrorTakesEveryMessageKindAsUtf8) {
    const SourcePosition pos("dir/Here.cpp", "Here::fn", 7);
    // Each makeError result is a temporary that dies at the end of its statement, so the text is
    // copied into a std::string first.
    const std::string fromCString = makeError("\xC3\x84 c", pos).rawMessage();
    const std::string fromString = makeError(std::string("\xC3\x84 s"), pos).rawMessage();
    // The builder holds native text. Its single character U+00C4 has to come out as the two bytes
    // C3 84, the same as from the two narrow messages above.
    const std::string fromBuilder =
        makeError(tstrings::TextBuilder() << QV_T("\u00C4 b") << 1, pos).rawMessage();
    EXPECT_EQ("\xC3\x84 c", fromCString);
    EXPECT_EQ("\xC3\x84 s", fromString);
    EXPECT_EQ("\xC3\x84 b1", fromBuilder);
    EXPECT_STREQ("Here.cpp(7) at Here::fn(): \xC3\x84 b1",
                 makeError(tstrings::TextBuilder() << QV_T("\u00C4 b1"), pos).what());
}

// Handlers take the base classes by reference, so what() still reaches the full text of the
// derived error. Each handler consumes its exception, which is why the error is thrown twice.
TEST(ErrorHandlingTest, ThrownErrorIsCaughtThroughItsBasesAndCopiesWhole) {
    const SourcePosition pos("Here.cpp", "Here::fn", 3);
    try {
        throw makeError("boom", pos);
    } catch (const QvErrorBase& base) {
        EXPECT_STREQ("boom", base.rawMessage());
    }
    try {
        throw makeError("boom", pos);
    } catch (const std::exception& e) {
        EXPECT_STREQ("Here.cpp(3) at Here::fn(): boom", e.what());
    }
    const auto original = makeError("boom", pos);
    // The copy has to bring along both texts, the prefixed one and the raw one.
    const auto copy = original;
    EXPECT_STREQ(original.what(), copy.what());
    EXPECT_STREQ("boom", copy.rawMessage());
}

TEST(ErrorHandlingTest, ReportErrorLogsOneErrorRecordWithTheDecodedText) {
    testsupport::LogCapture log;
    const auto error = makeError("caf\xC3\xA9", SourcePosition("a/There.cpp", "There::g", 5));
    reportError(SourcePosition("C:\\src\\dir/Here.cpp", "Here::fn", 12), error);

    // Stops the test if no record arrived, because the next line reads the first element.
    ASSERT_EQ(1u, log.records().size());
    const LogRecord record = log.records()[0];
    EXPECT_EQ(QV_T("ERROR"), record.levelName);
    EXPECT_EQ(QV_T("Here.cpp"), record.fileName);
    EXPECT_EQ(12, record.line);
    EXPECT_EQ(QV_T("Here::fn"), record.functionName);
    EXPECT_EQ(QV_T("Exception with message 'There.cpp(5) at There::g(): caf\u00E9' caught"),
              record.message);
}

// A lone E9 byte starts a UTF-8 sequence that is not completed, so the text cannot be decoded. It
// has to survive in the report rather than vanish.
TEST(ErrorHandlingTest, ReportErrorKeepsATextThatIsNotUtf8ByteByByte) {
    testsupport::LogCapture log;
    reportError(SourcePosition("Here.cpp", "f", 1), std::runtime_error("caf\xE9"));
    ASSERT_EQ(1u, log.records().size());
    // One character per byte: Latin-1 in UTF-16, the byte itself where the text is bytes.
    EXPECT_EQ(QV_T("Exception with message 'caf") + tstring(1, static_cast<tchar>(0xE9)) +
                  QV_T("' caught"),
              log.records()[0].message);
}

TEST(ErrorHandlingTest, ReportUnknownErrorAndLogErrorDecodeThePositionFromUtf8) {
    testsupport::LogCapture log;
    // The file name arrives as UTF-8 bytes with a directory in front. The record must hold the
    // decoded name without the directory.
    reportUnknownError(
        SourcePosition("share\\\xC3\x84rger.cpp", "`anonymous-namespace'::launchApp", 9));
    // Here only the position is narrow; the message is already native text and must pass through
    // unchanged.
    logError(SourcePosition("Plain.cpp", "f", 0), QV_T("m\u00E9ssage"));

    ASSERT_EQ(2u, log.records().size());
    EXPECT_EQ(QV_T("ERROR"), log.records()[0].levelName);
    EXPECT_EQ(QV_T("\u00C4rger.cpp"), log.records()[0].fileName);
    EXPECT_EQ(9, log.records()[0].line);
    EXPECT_EQ(QV_T("`anonymous-namespace'::launchApp"), log.records()[0].functionName);
    EXPECT_EQ(QV_T("Unknown exception caught"), log.records()[0].message);
    EXPECT_EQ(QV_T("ERROR"), log.records()[1].levelName);
    EXPECT_EQ(QV_T("Plain.cpp"), log.records()[1].fileName);
    EXPECT_EQ(QV_T("m\u00E9ssage"), log.records()[1].message);
}
