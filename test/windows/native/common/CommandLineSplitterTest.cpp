// The tests' own command-line splitter must read every line as the system does: it is the oracle
// against which the launcher's quoting is fuzzed natively.
#include "CommandLineSplitter.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// CommandLineToArgvW puts the pointer array and its strings into one block, so one LocalFree on
// the array releases them all.
struct LocalFreer {
    void operator()(wchar_t** argv) const { LocalFree(argv); }
};

// The strings are copied out before the block is freed on return. A failed call gives a marker
// text, which shows up as a mismatch instead of a null dereference.
std::vector<std::wstring> systemSplit(const std::wstring& line) {
    int argc = 0;
    const std::unique_ptr<wchar_t*, LocalFreer> argv(CommandLineToArgvW(line.c_str(), &argc));
    if (!argv) {
        return {L"(CommandLineToArgvW failed)"};
    }
    return std::vector<std::wstring>(argv.get(), argv.get() + argc);
}

TEST(CommandLineSplitterTest, AgreesWithTheSystemOnHardLines) {
    // In the line p a\\"b the two backslashes before the quote become one and the quote opens a
    // quoted part, so the argument is a\b. The first word has its own rule: there a backslash
    // never escapes a quote.
    const std::wstring lines[] = {
        L"p",
        L"p a b",
        L"\"p q\" r",
        L"\"p q\"r s",
        L"\"p\\\" a",
        L"p\\\"x y",
        L" p",
        L"p a\\\\\"b",
        L"p \"a b\\\\\"",
        L"p \"\"",
        L"p \"a\"\"b c\"",
        L"p \"\"\"",
        L"p \"\"\"\"",
        L"p \\\"\"a b",
        L"p \"\\\"\"\" c",
        L"p a\\b\\\\c\\",
        L"p \"unterminated",
        L"p\ta\t\"\t\"  ",
    };
    for (const std::wstring& line : lines) {
        EXPECT_EQ(systemSplit(line), testsupport::splitCommandLine(line))
            << testing::PrintToString(line);
    }
}

TEST(CommandLineSplitterTest, AgreesWithTheSystemOnRandomLines) {
    // Quotes and backslashes stand twice, so they make up half of the picks and often meet.
    const wchar_t alphabet[] = {L' ', L'\t', L'"', L'"', L'\\', L'\\', L'a', L'\u00e9'};
    std::mt19937 random(20261218);
    for (int i = 0; i < 5000; ++i) {
        std::wstring line;
        // A line has 1 to 16 characters. It is not empty, because for an empty one the system
        // returns the path of the running program.
        for (unsigned length = 1 + random() % 16; length > 0; --length) {
            line += alphabet[random() % (sizeof alphabet / sizeof alphabet[0])];
        }
        ASSERT_EQ(systemSplit(line), testsupport::splitCommandLine(line))
            << testing::PrintToString(line);
    }
}

} // namespace
