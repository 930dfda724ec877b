/*
 * Pins down the text helpers: conversion between UTF-8 and native text, formatting, searching,
 * replacing, splitting, joining and the TextBuilder. The tests are independent of each other and
 * mostly run tables of input and expected output through one function. Native text is UTF-16 on
 * Windows and bytes on Linux, so the expected values are written to hold for both. For integers
 * the reference is a standard stream instead of fixed text.
 */
#include "tstrings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

// Builds text from single code units, for results that are not properly decoded characters and so
// cannot be written as a normal literal.
tstring units(std::initializer_list<unsigned> values) {
    tstring text;
    for (unsigned v : values) {
        text += static_cast<tchar>(v);
    }
    return text;
}

} // namespace

TEST(tstringsTest, Utf8RoundTripKeepsEmbeddedNulsAndNonAscii) {
    // Seven UTF-16 units on Windows, the eleven bytes themselves on Linux.
    const tchar units[] = QV_T("a\0\u00C4\0\u0436\U0001F600");
    // The length is computed from the array, less one for the terminator. Building from the
    // pointer alone would stop at the first embedded 0, after "a".
    const tstring text(units, sizeof units / sizeof units[0] - 1);
    // Eleven bytes: 1 for the letter, 1 for each of the two zeros, 2 for each of the two accented
    // or Cyrillic letters and 4 for the emoji. The size must be given for the same reason as
    // above.
    const std::string utf8("a\0\xC3\x84\0\xD0\xB6\xF0\x9F\x98\x80", 11);
    EXPECT_EQ(utf8, tstrings::toUtf8(text));
    EXPECT_EQ(text, tstrings::fromUtf8(utf8));
    // Part of a buffer, bounded by the size given, not by a terminating 0.
    const tchar prefix[] = QV_T("a\0\u00C4");
    EXPECT_EQ(tstring(prefix, sizeof prefix / sizeof prefix[0] - 1),
              tstrings::fromUtf8(utf8.data(), 4));
}

// One bad sequence empties the whole result, and the valid part before it is not kept: "cut \xC3"
// ends inside a two-byte character and gives no text at all.
TEST(tstringsTest, EmptyOrInvalidUtf8GivesEmptyText) {
    const std::string inputs[] = {
        "", "valid\xFF", "cut \xC3",
        "\xED\xA0\x80", // an encoded surrogate
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(QV_T(""), tstrings::fromUtf8(input)) << input;
    }
    EXPECT_EQ("", tstrings::toUtf8(QV_T("")));
}

// The output is four characters longer than prefix and argument together, for the brackets and
// "42". The middle cases therefore give 255, 256 and 257 characters, to catch errors by one around
// that size, and the last ones are well beyond it, up to 1007.
TEST(tstringsTest, FormatGrowsUntilTheOutputFits) {
    const struct {
        std::size_t prefix;
        std::size_t argument;
    } cases[] = {{0, 0}, {249, 2}, {250, 2}, {251, 2}, {300, 0}, {700, 0}, {3, 1000}};
    for (const auto& c : cases) {
        const tstring prefix(c.prefix, QV_T('p'));
        const tstring argument(c.argument, QV_T('w'));
        const tstring fmt = prefix + QV_T("[%s]%u");
        // The expected text is joined by hand, so a cut anywhere in the formatted output shows up.
        EXPECT_EQ(prefix + QV_T("[") + argument + QV_T("]42"),
                  tstrings::format(fmt.c_str(), argument.c_str(), 42u))
            << c.prefix << " + " << c.argument;
    }
}

TEST(tstringsTest, FormatOfNullRaisesInvalidArgument) {
    try {
        tstrings::format(nullptr);
        // Reached only if the call returned normally.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Destination buffer can't be NULL", e.what());
    }
}

TEST(tstringsTest, ToLowerChangesOnlyAsciiCapitals) {
    EXPECT_EQ(QV_T("d:\\program files\\app"), tstrings::toLower(QV_T("D:\\Program Files\\App")));
    // Capitals outside ASCII stay as they are, whatever a locale would make of them.
    EXPECT_EQ(QV_T("\u00C4\u00D6\u00DC\u0416"),
              tstrings::toLower(QV_T("\u00C4\u00D6\u00DC\u0416")));
    // These characters sit right next to the letter ranges in ASCII: @ before A, [ after Z, the
    // backquote before a and { after z. A range check that is off by one would change the first
    // two.
    EXPECT_EQ(QV_T("@[`{"), tstrings::toLower(QV_T("@[`{")));
}

// The empty text is a prefix and a suffix of any text, even of another empty one. A pattern longer
// than the text does not match, and letter case counts.
TEST(tstringsTest, StartsWithAndEndsWithCompareExactly) {
    EXPECT_TRUE(tstrings::startsWith(QV_T("jli.dll"), QV_T("jli")));
    EXPECT_TRUE(tstrings::startsWith(QV_T("jli.dll"), QV_T("")));
    EXPECT_TRUE(tstrings::startsWith(QV_T(""), QV_T("")));
    EXPECT_FALSE(tstrings::startsWith(QV_T("jli"), QV_T("jli.dll")));
    EXPECT_FALSE(tstrings::startsWith(QV_T("jli.dll"), QV_T("JLI")));
    EXPECT_TRUE(tstrings::endsWith(QV_T("jli.dll"), QV_T(".dll")));
    EXPECT_TRUE(tstrings::endsWith(QV_T("jli.dll"), QV_T("")));
    EXPECT_FALSE(tstrings::endsWith(QV_T("dll"), QV_T("jli.dll")));
    EXPECT_FALSE(tstrings::endsWith(QV_T("jli.dll"), QV_T("JLI.DLL")));
    EXPECT_FALSE(tstrings::endsWith(QV_T("jli.dll"), QV_T("jli")));
}

// The search runs from left to right, does not overlap and does not look at text it has just
// inserted. So "aaa" with "aa" for "a" ends at six letters instead of growing without end, and
// "aaa" with "b" for "aa" gives "ba". An empty search text changes nothing.
TEST(tstringsTest, ReplaceReplacesEveryOccurrenceOnce) {
    const struct {
        const tchar* text;
        const tchar* search;
        const tchar* replacement;
        const tchar* expected;
    } cases[] = {
        {QV_T("aaa"), QV_T("a"), QV_T("aa"), QV_T("aaaaaa")},
        {QV_T("abc"), QV_T(""), QV_T("x"), QV_T("abc")},
        {QV_T("aaaa"), QV_T("aa"), QV_T("b"), QV_T("bb")},
        {QV_T("aaa"), QV_T("aa"), QV_T("b"), QV_T("ba")},
        {QV_T("$APPDIR\\a;$APPDIR\\b"), QV_T("$APPDIR"), QV_T("D:\\Img\\app"),
         QV_T("D:\\Img\\app\\a;D:\\Img\\app\\b")},
        {QV_T("xyx"), QV_T("x"), QV_T(""), QV_T("y")},
        {QV_T("abc"), QV_T("abc"), QV_T(""), QV_T("")},
        {QV_T("abc"), QV_T("abcd"), QV_T("x"), QV_T("abc")},
        {QV_T(""), QV_T("a"), QV_T("b"), QV_T("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, tstrings::replace(c.text, c.search, c.replacement)) << c.text;
    }
}

// 262144 pieces of four characters make 1048576 characters. Moving the rest of the text at each
// match would make this slow.
TEST(tstringsTest, ReplaceHandlesAMegabyteWithManyOccurrences) {
    tstring text;
    for (int i = 0; i < 256 * 1024; ++i) {
        text += QV_T("ab;c");
    }
    const tstring result = tstrings::replace(text, QV_T(";"), QV_T("<;>"));
    // Each match grows from one character to three, so the result is longer by two for each piece:
    // 1572864 in all.
    ASSERT_EQ(text.size() + 2 * 256 * 1024, result.size());
    // A replaced piece has six characters, so twelve cover the first two pieces. The next check
    // looks at the last one.
    EXPECT_EQ(QV_T("ab<;>cab<;>c"), result.substr(0, 12));
    EXPECT_EQ(QV_T("ab<;>c"), result.substr(result.size() - 6));
}

// Text with n delimiters gives n + 1 tokens: the four in ";a;;b;" give five, three of them empty.
// Two inputs give no tokens at all, the empty text and an empty delimiter. A longer delimiter has
// to match as a whole, so a single colon does not split at "::".
TEST(tstringsTest, SplitKeepsEmptyTokens) {
    const struct {
        const tchar* text;
        const tchar* delimiter;
        tstring_array expected;
    } cases[] = {
        {QV_T(";a;;b;"), QV_T(";"), {QV_T(""), QV_T("a"), QV_T(""), QV_T("b"), QV_T("")}},
        {QV_T("abc"), QV_T(";"), {QV_T("abc")}},
        {QV_T(""), QV_T(";"), {}},
        {QV_T("a;b"), QV_T(""), {}},
        {QV_T("a::b:c"), QV_T("::"), {QV_T("a"), QV_T("b:c")}},
        {QV_T(";"), QV_T(";"), {QV_T(""), QV_T("")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, tstrings::split(c.text, c.delimiter)) << c.text;
    }
}

// Empty elements still get their delimiters: four elements, three of them empty, give three
// semicolons. An empty list and a list with one empty text both join to the empty text, so
// splitting the result cannot tell them apart.
TEST(tstringsTest, JoinPutsTheDelimiterOnlyBetweenNeighbours) {
    EXPECT_EQ(QV_T(""), tstrings::join(tstring_array(), QV_T(";")));
    EXPECT_EQ(QV_T("a"), tstrings::join(tstring_array{QV_T("a")}, QV_T(";")));
    EXPECT_EQ(QV_T(";a;;"),
              tstrings::join(tstring_array{QV_T(""), QV_T("a"), QV_T(""), QV_T("")}, QV_T(";")));
    EXPECT_EQ(QV_T("a, b, c"),
              tstrings::join(tstring_array{QV_T("a"), QV_T("b"), QV_T("c")}, QV_T(", ")));
}

// The same two bytes give one character or two, depending on how they enter. The constructor and
// std::string read them as UTF-8, while a C string passed to the operator is taken over one byte
// per character. Non-ASCII narrow text should therefore be passed as std::string.
TEST(tstringsTest, TextBuilderDecodesStdStringsButWidensCStringsByteByByte) {
    const char* const utf8 = "\xC3\x84";
    EXPECT_EQ(QV_T("\u00C4"), tstrings::TextBuilder(utf8).str());
    EXPECT_EQ(QV_T("\u00C4"), tstrings::TextBuilder(std::string(utf8)).str());
    EXPECT_EQ(QV_T("\u00C4"), (tstrings::TextBuilder() << std::string(utf8)).str());
    EXPECT_EQ(units({0xC3, 0x84}), (tstrings::TextBuilder() << utf8).str());
    EXPECT_EQ(units({'x', 0xC3, 0x84}), (tstrings::TextBuilder() << "x\xC3\x84").str());
}

TEST(tstringsTest, TextBuilderWritesNumbersInDecimalAndPointersAsSixteenHexDigits) {
    int value = 0;
    // A made-up address that is only printed and not read through. Its eight digits must be filled
    // up with eight zeros.
    const void* address = reinterpret_cast<const void*>(std::uintptr_t(0xABCDEF12));
    tstrings::TextBuilder text;
    // 4000000000 does not fit a 32-bit int, so it would come out negative if the builder treated
    // it as signed.
    text << 42 << QV_T(' ') << -7 << QV_T(' ') << 4000000000u << QV_T(' ') << address << QV_T(' ')
         << static_cast<void*>(nullptr) << QV_T(' ') << 255 << QV_T(' ') << QV_T("wide")
         << QV_T('!');
    EXPECT_EQ(QV_T("42 -7 4000000000 00000000ABCDEF12 0000000000000000 255 wide!"), text.str());
    // An int pointer has to be written as an address too, just like a void pointer.
    EXPECT_EQ(testsupport::hex16(&value), (tstrings::TextBuilder() << &value).str());
    EXPECT_EQ("\xC3\x84 1", (tstrings::TextBuilder() << QV_T("\u00C4 ") << 1).utf8());
}

// The builder once was a wide string stream with its default formatting in the classic locale;
// that stream is the reference for every integer type at its edges.
template <class T> tstring streamed(T value) {
    std::basic_ostringstream<tchar> out;
    // The classic locale puts no separators between groups of digits, which another global locale
    // might do.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

template <class T> void expectIntegersAsTheStreamWroteThem() {
    // The type name is added to failure messages, since the same lines run for each type.
    SCOPED_TRACE(typeid(T).name());
    // Chosen where digit loops tend to fail: zero, a change in the number of digits, and both ends
    // of the range. The minimum of a signed type has no positive counterpart, so simply negating
    // it would overflow. For unsigned types T(-1) is the maximum. The casts bring results back to
    // T after short values were promoted to int.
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

// Some of these names mean the same type on a given platform; the repeats make sure that each name
// finds a matching overload.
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
    EXPECT_EQ(QV_T("200 -5 1 0"),
              (tstrings::TextBuilder()
               << static_cast<unsigned char>(200) << QV_T(' ') << static_cast<signed char>(-5)
               << QV_T(' ') << true << QV_T(' ') << false)
                  .str());
}

// Addresses are padded with zeros to sixteen digits and use capital letters: 0x7FFE1234ABCD has
// twelve digits and gets four zeros. The highest value fills all sixteen without padding.
TEST(tstringsTest, TextBuilderAppendsInOrderAndWritesAddressesWithAllSixteenDigits) {
    const struct {
        std::uintptr_t address;
        const tchar* text;
    } addresses[] = {
        {0, QV_T("0000000000000000")},
        {0xF, QV_T("000000000000000F")},
        {0x10, QV_T("0000000000000010")},
        {0x7FFE1234ABCD, QV_T("00007FFE1234ABCD")},
        {std::numeric_limits<std::uintptr_t>::max(), QV_T("FFFFFFFFFFFFFFFF")},
    };
    for (const auto& a : addresses) {
        const void* p = reinterpret_cast<const void*>(a.address);
        // The free function and the builder must agree, so both are checked against the same text.
        EXPECT_EQ(a.text, tstrings::formatAddress(p));
        EXPECT_EQ(tstring(QV_T("at ")) + a.text,
                  (tstrings::TextBuilder() << QV_T("at ") << p).str());
    }
    const tstring wide = QV_T("w\u00C4");
    const std::string utf8 = "u\xC3\x84";
    // Mixes the input kinds in one chain. The constructor and the std::string decode their bytes
    // to U+00C4, while the narrow literal gives the two units C3 and 84. The empty literal and the
    // empty tstring add nothing, which leaves two bars side by side.
    EXPECT_EQ(QV_T("\u00C4w\u00C4|u\u00C4|n|") + units({0xC3, 0x84}) + QV_T("||-12|x"),
              (tstrings::TextBuilder("\xC3\x84")
               << QV_T("") << wide << QV_T('|') << utf8 << QV_T("|") << tstring(QV_T("n"))
               << QV_T("|") << "\xC3\x84" << QV_T("|") << "" << tstring() << QV_T("|") << -12
               << QV_T("|") << QV_T('x'))
                  .str());
}
