#include "LinuxStrings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::wstring units(std::initializer_list<unsigned> values) {
    std::wstring text;
    for (unsigned v : values) {
        text += static_cast<wchar_t>(v);
    }
    return text;
}

} // namespace

TEST(LinuxStringsTest, SystemBytesDecodeWithoutLoss) {
    const struct {
        const char* name;
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"ASCII and UTF-8", "a \xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80", L"a \u00C4\u20AC\U0001F600"},
        {"a lone continuation byte", "a\x80z", units({'a', 0xDC80, 'z'})},
        {"a cut sequence", "\xE2\x82", units({0xDCE2, 0xDC82})},
        {"an overlong slash", "\xC0\xAF", units({0xDCC0, 0xDCAF})},
        {"an encoded surrogate", "\xED\xB2\x80", units({0xDCED, 0xDCB2, 0xDC80})},
        {"past U+10FFFF", "\xF4\x90\x80\x80", units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"an embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, tstrings::fromSystemBytes(c.bytes));
        EXPECT_EQ(c.bytes, tstrings::toSystemBytes(c.text));
        EXPECT_EQ(c.bytes, tstrings::toRuntimeEncoding(c.text));
    }
}

TEST(LinuxStringsTest, RandomBytesComeBackByteForByte) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 24, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random() % 256);
        }
        ASSERT_EQ(bytes, tstrings::toSystemBytes(tstrings::fromSystemBytes(bytes))) << round;
    }
}

TEST(LinuxStringsTest, Utf8IsStrictAndWritesWhatItCannotHoldAsReplacement) {
    const std::string invalid[] = {"\xC0\xAF", "\xED\xB2\x80", "\xF4\x90\x80\x80", "a\x80", "\xE2"};
    for (const std::string& bytes : invalid) {
        EXPECT_EQ(L"", tstrings::fromUtf8(bytes)) << bytes;
    }
    EXPECT_EQ(L"\U0010FFFF", tstrings::fromUtf8("\xF4\x8F\xBF\xBF"));
    // An escaped byte and a lone surrogate are no text UTF-8 can carry.
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD",
              tstrings::toUtf8(units({'a', 0xDCFF, 'b', 0xD800})));
    EXPECT_EQ("\xEF\xBF\xBD", tstrings::toSystemBytes(units({0xD800})));
    EXPECT_EQ("\xEF\xBF\xBD", tstrings::toSystemBytes(units({0x110000})));
}

TEST(LinuxStringsTest, FormatReadsStringConversionsAsWide) {
    EXPECT_EQ(L"[\u00C4x] [c] [  ab] 5% 07",
              tstrings::format(L"[%s] [%c] [%4s] %d%% %02u", L"\u00C4x", L'c', L"ab", 5, 7u));
    EXPECT_EQ(L"[ab]", tstrings::format(L"[%ls]", L"ab"));
}
