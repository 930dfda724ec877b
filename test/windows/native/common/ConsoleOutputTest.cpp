/*
 * Checks which handles count as a console, and that text written to standard error on a console
 * arrives there character for character. The second test points the process's standard error at a
 * console of its own, writes UTF-8 through the stream and compares the lines read back from that
 * console.
 */
#include "ConsoleOutput.h"
#include "TextOutput.h"

#include "OwnConsole.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

TEST(ConsoleOutputTest, OnlyAConsoleHandleIsAConsole) {
    const testsupport::OwnConsole console;
    const testsupport::NonConsoleHandles others;

    EXPECT_TRUE(consoleoutput::isConsole(console.handle()));
    EXPECT_FALSE(consoleoutput::isConsole(others.file));
    EXPECT_FALSE(consoleoutput::isConsole(others.nul));
    EXPECT_FALSE(consoleoutput::isConsole(others.writeEnd));
    EXPECT_FALSE(consoleoutput::isConsole(nullptr));
    EXPECT_FALSE(consoleoutput::isConsole(INVALID_HANDLE_VALUE));
}

// A console shows bytes in its output code page, which is not UTF-8 (437 under Wine): written as
// bytes, "José" would read "Jos├⌐".
TEST(ConsoleOutputTest, StandardErrorOnAConsoleShowsEveryCharacter) {
    const testsupport::OwnConsole console;
    const std::string path = "C:\\Users\\Jos\xC3\xA9\\\xCE\xA9\xE2\x82\xAC\xE6\x97\xA5";
    // Two- and three-byte characters across the writer's pieces of 1,024 bytes, at every offset.
    std::vector<std::string> longLines;
    // The leads shift where a piece ends inside a character. With three-byte characters, 1,024 is
    // 341 * 3 + 1, so without a lead the first piece ends one byte into a character, with "x"
    // between two, and with "xy" two bytes in.
    for (const std::string& character : {std::string("\xC3\xA9"), std::string("\xE2\x82\xAC")}) {
        for (const char* lead : {"", "x", "xy"}) {
            longLines.push_back(std::string(lead) + repeated(character, 700));
        }
    }
    // The handle belongs to the whole process, so the old one goes back before the checks.
    const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, console.handle());
    stdstreams::error().write("Error opening \"" + path + "\" file\n");
    for (const std::string& line : longLines) {
        stdstreams::error().write(line + "\n");
    }
    // The byte FF occurs nowhere in UTF-8, so U+FFFD is expected in its place, and the text after
    // it must survive.
    stdstreams::error().write("bad \xFF byte, no line end");
    SetStdHandle(STD_ERROR_HANDLE, previous);

    std::vector<std::string> expected = {"Error opening \"" + path + "\" file"};
    expected.insert(expected.end(), longLines.begin(), longLines.end());
    expected.push_back("bad \xEF\xBF\xBD byte, no line end");
    EXPECT_EQ(expected, console.lines());
}

} // namespace
