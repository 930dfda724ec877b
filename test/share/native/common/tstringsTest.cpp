#include "tstrings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

tstring units(std::initializer_list<unsigned> values) {
    tstring text;
    for (unsigned v : values) {
        text += static_cast<wchar_t>(v);
    }
    return text;
}

} // namespace

TEST(tstringsTest, Utf8RoundTripKeepsEmbeddedNulsAndNonAscii) {
    // Seven UTF-16 units on Windows, six UTF-32 ones elsewhere.
    const wchar_t units[] = L"a\0\u00C4\0\u0436\U0001F600";
    const tstring text(units, sizeof units / sizeof units[0] - 1);
    const std::string utf8("a\0\xC3\x84\0\xD0\xB6\xF0\x9F\x98\x80", 11);
    EXPECT_EQ(utf8, tstrings::toUtf8(text));
    EXPECT_EQ(text, tstrings::fromUtf8(utf8));
    // Part of a buffer, bounded by the size given, not by a terminating 0.
    EXPECT_EQ(tstring(L"a\0\u00C4", 3), tstrings::fromUtf8(utf8.data(), 4));
}

TEST(tstringsTest, EmptyOrInvalidUtf8GivesEmptyText) {
    const std::string inputs[] = {
        "", "valid\xFF", "cut \xC3",
        "\xED\xA0\x80", // an encoded surrogate
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(L"", tstrings::fromUtf8(input)) << input;
    }
    EXPECT_EQ("", tstrings::toUtf8(L""));
}

TEST(tstringsTest, FormatGrowsUntilTheOutputFits) {
    const struct {
        std::size_t prefix;
        std::size_t argument;
    } cases[] = {{0, 0}, {249, 2}, {250, 2}, {251, 2}, {300, 0}, {700, 0}, {3, 1000}};
    for (const auto& c : cases) {
        const tstring prefix(c.prefix, L'p');
        const tstring argument(c.argument, L'w');
        const tstring fmt = prefix + L"[%s]%u";
        EXPECT_EQ(prefix + L"[" + argument + L"]42",
                  tstrings::format(fmt.c_str(), argument.c_str(), 42u))
            << c.prefix << " + " << c.argument;
    }
}

TEST(tstringsTest, FormatOfNullRaisesInvalidArgument) {
    try {
        tstrings::format(nullptr);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Destination buffer can't be NULL", e.what());
    }
}

TEST(tstringsTest, ToLowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(L"d:\\program files\\app", tstrings::toLower(L"D:\\Program Files\\App"));
    EXPECT_EQ(L"\u00C4\u00D6\u00DC\u0416", tstrings::toLower(L"\u00C4\u00D6\u00DC\u0416"));
    EXPECT_EQ(L"@[`{", tstrings::toLower(L"@[`{"));
}

TEST(tstringsTest, StartsWithAndEndsWithCompareExactly) {
    EXPECT_TRUE(tstrings::startsWith(L"jli.dll", L"jli"));
    EXPECT_TRUE(tstrings::startsWith(L"jli.dll", L""));
    EXPECT_TRUE(tstrings::startsWith(L"", L""));
    EXPECT_FALSE(tstrings::startsWith(L"jli", L"jli.dll"));
    EXPECT_FALSE(tstrings::startsWith(L"jli.dll", L"JLI"));
    EXPECT_TRUE(tstrings::endsWith(L"jli.dll", L".dll"));
    EXPECT_TRUE(tstrings::endsWith(L"jli.dll", L""));
    EXPECT_FALSE(tstrings::endsWith(L"dll", L"jli.dll"));
    EXPECT_FALSE(tstrings::endsWith(L"jli.dll", L"JLI.DLL"));
    EXPECT_FALSE(tstrings::endsWith(L"jli.dll", L"jli"));
}

TEST(tstringsTest, ReplaceReplacesEveryOccurrenceOnce) {
    const struct {
        const wchar_t* text;
        const wchar_t* search;
        const wchar_t* replacement;
        const wchar_t* expected;
    } cases[] = {
        {L"aaa", L"a", L"aa", L"aaaaaa"},
        {L"abc", L"", L"x", L"abc"},
        {L"aaaa", L"aa", L"b", L"bb"},
        {L"aaa", L"aa", L"b", L"ba"},
        {L"$APPDIR\\a;$APPDIR\\b", L"$APPDIR", L"D:\\Img\\app", L"D:\\Img\\app\\a;D:\\Img\\app\\b"},
        {L"xyx", L"x", L"", L"y"},
        {L"abc", L"abc", L"", L""},
        {L"abc", L"abcd", L"x", L"abc"},
        {L"", L"a", L"b", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, tstrings::replace(c.text, c.search, c.replacement)) << c.text;
    }
}

TEST(tstringsTest, ReplaceHandlesAMegabyteWithManyOccurrences) {
    tstring text;
    for (int i = 0; i < 256 * 1024; ++i) {
        text += L"ab;c";
    }
    const tstring result = tstrings::replace(text, L";", L"<;>");
    ASSERT_EQ(text.size() + 2 * 256 * 1024, result.size());
    EXPECT_EQ(L"ab<;>cab<;>c", result.substr(0, 12));
    EXPECT_EQ(L"ab<;>c", result.substr(result.size() - 6));
}

TEST(tstringsTest, SplitKeepsEmptyTokens) {
    const struct {
        const wchar_t* text;
        const wchar_t* delimiter;
        tstring_array expected;
    } cases[] = {
        {L";a;;b;", L";", {L"", L"a", L"", L"b", L""}},
        {L"abc", L";", {L"abc"}},
        {L"", L";", {}},
        {L"a;b", L"", {}},
        {L"a::b:c", L"::", {L"a", L"b:c"}},
        {L";", L";", {L"", L""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, tstrings::split(c.text, c.delimiter)) << c.text;
    }
}

TEST(tstringsTest, JoinPutsTheDelimiterOnlyBetweenNeighbours) {
    EXPECT_EQ(L"", tstrings::join(tstring_array(), L";"));
    EXPECT_EQ(L"a", tstrings::join(tstring_array{L"a"}, L";"));
    EXPECT_EQ(L";a;;", tstrings::join(tstring_array{L"", L"a", L"", L""}, L";"));
    EXPECT_EQ(L"a, b, c", tstrings::join(tstring_array{L"a", L"b", L"c"}, L", "));
}

TEST(tstringsTest, TextBuilderDecodesStdStringsButWidensCStringsByteByByte) {
    const char* const utf8 = "\xC3\x84";
    EXPECT_EQ(L"\u00C4", tstrings::TextBuilder(utf8).str());
    EXPECT_EQ(L"\u00C4", tstrings::TextBuilder(std::string(utf8)).str());
    EXPECT_EQ(L"\u00C4", (tstrings::TextBuilder() << std::string(utf8)).str());
    EXPECT_EQ(units({0xC3, 0x84}), (tstrings::TextBuilder() << utf8).str());
    EXPECT_EQ(units({'x', 0xC3, 0x84}), (tstrings::TextBuilder() << "x\xC3\x84").str());
}

TEST(tstringsTest, TextBuilderWritesNumbersInDecimalAndPointersAsSixteenHexDigits) {
    int value = 0;
    const void* address = reinterpret_cast<const void*>(std::uintptr_t(0xABCDEF12));
    tstrings::TextBuilder text;
    text << 42 << L' ' << -7 << L' ' << 4000000000u << L' ' << address << L' '
         << static_cast<void*>(nullptr) << L' ' << 255 << L' ' << L"wide" << L'!';
    EXPECT_EQ(L"42 -7 4000000000 00000000ABCDEF12 0000000000000000 255 wide!", text.str());
    wchar_t hex[32];
    std::swprintf(hex, 32, L"%016llX", static_cast<unsigned long long>(std::uintptr_t(&value)));
    EXPECT_EQ(hex, (tstrings::TextBuilder() << &value).str());
    EXPECT_EQ("\xC3\x84 1", (tstrings::TextBuilder() << L"\u00C4 " << 1).utf8());
}

// The builder once was a std::wostringstream with its default formatting in the classic locale;
// that stream is the reference for every integer type at its edges.
template <class T> std::wstring streamed(T value) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

template <class T> void expectIntegersAsTheStreamWroteThem() {
    SCOPED_TRACE(typeid(T).name());
    const T values[] = {T(0),
                        T(1),
                        T(9),
                        T(10),
                        T(99),
                        T(100),
                        T(-1),
                        std::numeric_limits<T>::min(),
                        T(std::numeric_limits<T>::min() + 1),
                        std::numeric_limits<T>::max(),
                        T(std::numeric_limits<T>::max() - 1),
                        T(std::numeric_limits<T>::max() / 10 + 1)};
    for (const T value : values) {
        EXPECT_EQ(streamed(value), (tstrings::TextBuilder() << value).str()) << streamed(value);
    }
}

TEST(tstringsTest, TextBuilderWritesEveryIntegerTypeAsTheStreamDid) {
    expectIntegersAsTheStreamWroteThem<short>();
    expectIntegersAsTheStreamWroteThem<unsigned short>();
    expectIntegersAsTheStreamWroteThem<int>();
    expectIntegersAsTheStreamWroteThem<unsigned>();
    expectIntegersAsTheStreamWroteThem<long>();
    expectIntegersAsTheStreamWroteThem<unsigned long>();
    expectIntegersAsTheStreamWroteThem<long long>();
    expectIntegersAsTheStreamWroteThem<unsigned long long>();
    expectIntegersAsTheStreamWroteThem<std::int32_t>();
    expectIntegersAsTheStreamWroteThem<std::uint32_t>();
    expectIntegersAsTheStreamWroteThem<std::size_t>();
    // Promoted to int by the stream as by the builder: numbers, not characters.
    EXPECT_EQ(L"200 -5 1 0", (tstrings::TextBuilder()
                              << static_cast<unsigned char>(200) << L' '
                              << static_cast<signed char>(-5) << L' ' << true << L' ' << false)
                                 .str());
}

TEST(tstringsTest, TextBuilderAppendsInOrderAndWritesAddressesWithAllSixteenDigits) {
    const struct {
        std::uintptr_t address;
        const wchar_t* text;
    } addresses[] = {
        {0, L"0000000000000000"},
        {0xF, L"000000000000000F"},
        {0x10, L"0000000000000010"},
        {0x7FFE1234ABCD, L"00007FFE1234ABCD"},
        {std::numeric_limits<std::uintptr_t>::max(), L"FFFFFFFFFFFFFFFF"},
    };
    for (const auto& a : addresses) {
        const void* p = reinterpret_cast<const void*>(a.address);
        EXPECT_EQ(a.text, tstrings::formatAddress(p));
        EXPECT_EQ(std::wstring(L"at ") + a.text, (tstrings::TextBuilder() << L"at " << p).str());
    }
    const tstring wide = L"w\u00C4";
    const std::string utf8 = "u\xC3\x84";
    EXPECT_EQ(L"\u00C4w\u00C4|u\u00C4|n|" + units({0xC3, 0x84}) + L"||-12|x",
              (tstrings::TextBuilder("\xC3\x84")
               << L"" << wide << L'|' << utf8 << L"|" << tstring(L"n") << L"|" << "\xC3\x84" << L"|"
               << "" << tstring() << L"|" << -12 << L"|" << L'x')
                  .str());
}
