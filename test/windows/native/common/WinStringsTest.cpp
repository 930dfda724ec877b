/*
 * Checks the conversion of wide text to the ANSI code page, where characters it lacks must become
 * question marks and not similar-looking ones. A second test ties the runtime encoding to the same
 * conversion.
 */
#include "WinStrings.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(WinStringsTest, ToAcpSubstitutesWhatTheCodePageCannotHold) {
    // The expected bytes hold for this one code page, so elsewhere the test is skipped.
    if (GetACP() != 1252) {
        GTEST_SKIP() << "expectations are for code page 1252, this system uses " << GetACP();
    }
    EXPECT_EQ("x?y\x80\xC4", tstrings::toACP(L"x\u0436y\u20AC\u00C4"));
    // Best fit has a look-alike for each of these: '"', '/', 'A', 'O'.
    const struct {
        const char* name;
        const wchar_t* text;
    } lookAlikes[] = {
        {"full-width quotation mark", L"\uFF02"},
        {"division slash", L"\u2215"},
        {"full-width capital A", L"\uFF21"},
        {"Greek capital omega", L"\u03A9"},
    };
    for (const auto& c : lookAlikes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("a?b", tstrings::toACP(std::wstring(L"a") + c.text + L"b"));
    }
}

TEST(WinStringsTest, RuntimeEncodingIsTheAnsiCodePage) {
    // Both sides convert the same text, so this comparison works under any code page.
    const tstring text = L"x\u0436y\u20AC\u00C4 \"q\"";
    EXPECT_EQ(tstrings::toACP(text), tstrings::toRuntimeEncoding(text));
}
