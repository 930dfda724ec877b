/*
 * Checks how arguments are turned into one command line: first the exact quoting, then by
 * splitting the composed line again and comparing. The program name has rules of its own, tested
 * apart.
 */
#include "CommandLine.h"

#include "CommandLineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Quotes are added for an empty argument, a space, a tab or a quote. Backslashes double only
// before a quote, the closing one included: two of them before a quote become five, four for
// themselves and one for the quote. A trailing backslash in an unquoted argument stays single.
TEST(CommandLineTest, QuotesOnlyWhatTheSplitWouldChange) {
    const struct {
        tstring arg;
        tstring quoted;
    } cases[] = {
        {QV_T("plain"), QV_T("plain")},
        {QV_T("C:\\dir\\"), QV_T("C:\\dir\\")},
        {QV_T(""), QV_T("\"\"")},
        {QV_T("a b"), QV_T("\"a b\"")},
        {QV_T("tab\there"), QV_T("\"tab\there\"")},
        {QV_T("C:\\My Dir\\"), QV_T("\"C:\\My Dir\\\\\"")},
        {QV_T("x\"y"), QV_T("\"x\\\"y\"")},
        {QV_T("a\\\\\"b"), QV_T("\"a\\\\\\\\\\\"b\"")},
        {QV_T("\\\\server\\share\\"), QV_T("\\\\server\\share\\")},
        {QV_T("\""), QV_T("\"\\\"\"")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.quoted, CommandLine::quoteArg(c.arg)) << testing::PrintToString(c.arg);
    }
}

TEST(CommandLineTest, ProgramNameIsQuotedPlainly) {
    EXPECT_EQ(QV_T("C:\\App\\app.exe"), CommandLine::quoteProgramName(QV_T("C:\\App\\app.exe")));
    // A backslash does not escape in the program name, so the last one is not doubled before the
    // closing quote.
    EXPECT_EQ(QV_T("\"C:\\My App\\\""), CommandLine::quoteProgramName(QV_T("C:\\My App\\")));
    EXPECT_EQ(QV_T("\"\""), CommandLine::quoteProgramName(QV_T("")));
    EXPECT_EQ(
        QV_T("\"C:\\My App\\app.exe\" x \"y z\" \"\""),
        CommandLine::compose(QV_T("C:\\My App\\app.exe"), {QV_T("x"), QV_T("y z"), QV_T("")}));
    EXPECT_EQ(QV_T("app.exe"), CommandLine::compose(QV_T("app.exe"), {}));
}

TEST(CommandLineTest, SplitGivesBackEveryHardArgument) {
    const std::vector<tstring> args = {
        QV_T(""),
        QV_T("C:\\My Dir\\"),
        QV_T("x\"y"),
        QV_T("\"a b\""),
        QV_T("\""),
        QV_T("\"\""),
        QV_T("\\\""),
        QV_T("a\\\\\"b"),
        QV_T("a b\\\\\\"),
        QV_T("\\\\server\\share\\"),
        QV_T("tab\there"),
        QV_T("\t"),
        QV_T(" "),
        QV_T("a\"b\"c d"),
        QV_T("\u00e4\u00f6 \U0001F600"),
        QV_T("\\"),
        QV_T("\\\\ \\"),
        QV_T("\"\"\"\"\""),
        QV_T(""),
    };
    const tstring program = QV_T("C:\\Program Files\\App\\App.exe");
    std::vector<tstring> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program comes back as the first element; its spaces must not shift the arguments.
    EXPECT_EQ(argv, testsupport::splitCommandLine(CommandLine::compose(program, args)));
}

} // namespace
