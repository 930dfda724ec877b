#include "WinStrings.h"

#include <gtest/gtest.h>

#include <windows.h>

TEST(WinStringsTest, ToAcpSubstitutesWhatTheCodePageCannotHold) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "expectations are for code page 1252, this system uses " << GetACP();
    }
    EXPECT_EQ("x?y\x80\xC4", tstrings::toACP(L"x\u0436y\u20AC\u00C4"));
}

TEST(WinStringsTest, RuntimeEncodingIsTheAnsiCodePage) {
    const tstring text = L"x\u0436y\u20AC\u00C4 \"q\"";
    EXPECT_EQ(tstrings::toACP(text), tstrings::toRuntimeEncoding(text));
}
