#include "CommandLine.h"

#include "CommandLineSplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, QuotesOnlyWhatTheSplitWouldChange) {
    const struct {
        std::wstring arg;
        std::wstring quoted;
    } cases[] = {
        {L"plain", L"plain"},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},
        {L"x\"y", L"\"x\\\"y\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"\"", L"\"\\\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.quoted, CommandLine::quoteArg(c.arg)) << testing::PrintToString(c.arg);
    }
}

TEST(CommandLineTest, ProgramNameIsQuotedPlainly) {
    EXPECT_EQ(L"C:\\App\\app.exe", CommandLine::quoteProgramName(L"C:\\App\\app.exe"));
    EXPECT_EQ(L"\"C:\\My App\\\"", CommandLine::quoteProgramName(L"C:\\My App\\"));
    EXPECT_EQ(L"\"\"", CommandLine::quoteProgramName(L""));
    EXPECT_EQ(L"\"C:\\My App\\app.exe\" x \"y z\" \"\"",
              CommandLine::compose(L"C:\\My App\\app.exe", {L"x", L"y z", L""}));
    EXPECT_EQ(L"app.exe", CommandLine::compose(L"app.exe", {}));
}

TEST(CommandLineTest, SplitGivesBackEveryHardArgument) {
    const std::vector<std::wstring> args = {
        L"",          L"C:\\My Dir\\", L"x\"y",       L"\"a b\"",   L"\"",
        L"\"\"",      L"\\\"",         L"a\\\\\"b",   L"a b\\\\\\", L"\\\\server\\share\\",
        L"tab\there", L"\t",           L" ",          L"a\"b\"c d", L"\u00e4\u00f6 \U0001F600",
        L"\\",        L"\\\\ \\",      L"\"\"\"\"\"", L"",
    };
    const std::wstring program = L"C:\\Program Files\\App\\App.exe";
    std::vector<std::wstring> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(argv, testsupport::splitCommandLine(CommandLine::compose(program, args)));
}

} // namespace
