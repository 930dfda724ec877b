/*
 * Checks the conversions and the formatting of tstrings on Linux, where text is plain bytes.
 * Outgoing conversions must return any bytes unchanged, while fromUtf8 checks its input and gives
 * an empty string for text that is not valid UTF-8.
 */
#include "tstrings.h"

#include <gtest/gtest.h>

#include <string>

// Arguments, paths and the environment are the text: no byte is decoded or changed on the way.
TEST(LinuxStringsTest, TextIsTheSystemsBytes) {
    // Most of these are not valid UTF-8 and must still pass unchanged. The last is built with its
    // length, 3, or the zero byte would cut it to "a".
    const std::string inputs[] = {"a \xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80",
                                  "a\x80z",
                                  "\xE2\x82",
                                  "\xC0\xAF",
                                  "\xED\xB2\x80",
                                  std::string("a\0b", 3)};
    for (const std::string& bytes : inputs) {
        EXPECT_EQ(bytes, tstrings::toRuntimeEncoding(bytes)) << bytes;
        EXPECT_EQ(bytes, tstrings::toUtf8(bytes)) << bytes;
    }
}

// Each sequence at the edges of strict UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF, no cut sequence), alone and between ASCII.
TEST(LinuxStringsTest, FromUtf8KeepsValidBytesAndRefusesTheRest) {
    const struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"\x7F", true},
        {"\xC2\x80", true},
        {"\xDF\xBF", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xEE\x80\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x80", false},
        {"\xBF", false},
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xC2", false},
        {"\xC2\x7F", false},
        {"\xC2\xC0", false},
        {"\xE0\x9F\xBF", false},
        {"\xE0\xA0", false},
        {"\xE1\x80\x7F", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF0\x90\x80", false},
        {"\xF1\x80\x80\xC0", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        // Between "a" and "z" a cut sequence is followed by a byte that cannot continue it, not by
        // the end of the text. One bad sequence refuses the whole text, the valid letters
        // included.
        for (const std::string& text : {std::string(c.bytes), "a" + std::string(c.bytes) + "z"}) {
            SCOPED_TRACE(testing::PrintToString(text));
            const tstring expected = c.valid ? text : tstring();
            EXPECT_EQ(expected, tstrings::fromUtf8(text));
            EXPECT_EQ(expected, tstrings::fromUtf8(text.data(), text.size()));
        }
    }
    // A zero byte is valid text, so the length decides where the text ends.
    EXPECT_EQ(std::string("a\0b", 3), tstrings::fromUtf8(std::string("a\0b", 3)));
}

TEST(LinuxStringsTest, FormatReadsStringConversionsAsTheTextType) {
    // "%4s" pads "ab" to four characters with two spaces, "%%" gives one percent sign and "%02u"
    // turns 7 into "07".
    EXPECT_EQ("[\u00C4x] [c] [  ab] 5% 07",
              tstrings::format("[%s] [%c] [%4s] %d%% %02u", "\u00C4x", 'c', "ab", 5, 7u));
}
