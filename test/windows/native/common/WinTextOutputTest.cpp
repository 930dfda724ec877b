/*
 * Checks the bytes that the standard output and error streams produce, with each line feed written
 * as a carriage return and line feed. A standard handle is pointed at a temporary file for the
 * length of one action, and the file is then read back. Streams without a usable handle must
 * accept text quietly and work again once the handle is restored.
 */
#include "TextOutput.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The standard handle pointed at a fresh file while the action runs; the file's bytes after it.
template <class F> std::string bytesWrittenTo(DWORD handleId, F action) {
    const testsupport::TempDir dir(L"out");
    const std::wstring path = dir / L"out.txt";
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    const HANDLE previous = GetStdHandle(handleId);
    SetStdHandle(handleId, file);
    action();
    // Restored before the file is closed, so the process is not left with a closed standard
    // handle. Closing before the read lets the file be opened without a sharing conflict.
    SetStdHandle(handleId, previous);
    CloseHandle(file);
    return testsupport::readFile(path).value_or("(unreadable)");
}

// What the C runtime's text mode wrote for the same text.
std::string withCrLf(const std::string& text) {
    std::string result;
    for (const char c : text) {
        // A carriage return already present is not taken into account, so CR LF becomes CR CR LF.
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

} // namespace

TEST(WinTextOutputTest, WritesTheBytesTextModeWroteEveryLfAsCrLf) {
    std::string across;
    for (int i = 0; i < 3000; ++i) {
        // Every seventh character is a line feed, 428 in all, so the 3000 characters become 3428
        // bytes and span several chunks.
        across += (i % 7 == 6) ? '\n' : static_cast<char>('a' + i % 26);
    }
    // A chunk of 1,024 bytes ends with the CR before an LF or just after it.
    const std::string atTheChunkEnd =
        std::string(1022, 'x') + "\n\n" + std::string(1021, 'y') + "\n";
    // Texts with a zero byte are built with an explicit length; from the bare literal the string
    // would stop at that byte.
    const struct {
        const char* name;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"empty", "", ""},
        {"one line", "a line\n", "a line\r\n"},
        {"no line end", "tail", "tail"},
        {"CR LF already", "a\r\nb", "a\r\r\nb"},
        {"lone CR", "a\rb", "a\rb"},
        {"UTF-8 and zero bytes", std::string("\xC3\x84\0z\n", 5),
         std::string("\xC3\x84\0z\r\n", 6)},
        {"many chunks", across, withCrLf(across)},
        {"at the chunk end", atTheChunkEnd, withCrLf(atTheChunkEnd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes,
                  bytesWrittenTo(STD_ERROR_HANDLE, [&] { stdstreams::error().write(c.text); }));
        EXPECT_EQ(c.bytes,
                  bytesWrittenTo(STD_OUTPUT_HANDLE, [&] { stdstreams::output().write(c.text); }));
    }
}

TEST(WinTextOutputTest, AMissingStreamTakesTheTextAndDropsIt) {
    // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when it
    // fails, so both forms are tried.
    for (const HANDLE missing : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        const HANDLE previous = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, missing);
        stdstreams::error().write("dropped\n");
        SetStdHandle(STD_ERROR_HANDLE, previous);
    }
    // Still writing to the restored stream.
    EXPECT_EQ("kept\r\n",
              bytesWrittenTo(STD_ERROR_HANDLE, [] { stdstreams::error().write("kept\n"); }));
}
