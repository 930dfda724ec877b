// The configuration's app.single-instance: which ids a packager may choose.
#include "SingleInstance.h"

#include "CfgFile.h"
#include "ErrorText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Gives the id or, on failure, the error text in the same string, so both tests can compare plain
// strings.
std::string idOf(const tstring_array& values) {
    CfgFile cfg;
    // No values leave the property out, which differs from one empty value: the first gives an
    // empty id, the second is refused.
    if (!values.empty()) {
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppSingleInstance, values);
    }
    return testsupport::textOrError([&] { return tstrings::toUtf8(SingleInstance::idFrom(cfg)); });
}

// Stops after the opening quote; the test adds the refused value and the closing quote.
const std::string refusal = "Property \"app.single-instance\" must be 1 to 100 letters, digits, "
                            "'.', '-' or '_', not \"";

TEST(SingleInstanceTest, IdsOfTheAllowedCharactersAndLengthsAreTaken) {
    // Covers both ends of the allowed length, 1 and 100. Of several values the last one counts.
    const struct {
        const char* name;
        tstring_array values;
        std::string expected;
    } cases[] = {
        {"no property: no instance", {}, ""},
        {"a reverse domain name", {QV_T("com.example.Hello")}, "com.example.Hello"},
        {"every kind of character", {QV_T("aZ09.-_")}, "aZ09.-_"},
        {"one character", {QV_T("x")}, "x"},
        {"100 characters", {tstring(100, QV_T('a'))}, std::string(100, 'a')},
        {"the last of several lines", {QV_T("first"), QV_T("second")}, "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, idOf(c.values));
    }
}

// Each of these would reach a file, mutex or pipe name: a separator, a blank or a wildcard
// there changes what the name means.
TEST(SingleInstanceTest, AnyOtherIdIsAnErrorNamingTheProperty) {
    // 101 is the first length too many, and the message shows the value uncut. The last row is a
    // letter, but only ASCII letters are allowed.
    const struct {
        const char* name;
        tstring value;
        std::string shown;
    } cases[] = {
        {"empty", QV_T(""), ""},
        {"101 characters", tstring(101, QV_T('a')), std::string(101, 'a')},
        {"a slash", QV_T("a/b"), "a/b"},
        {"a backslash", QV_T("a\\b"), "a\\b"},
        {"a blank", QV_T("a b"), "a b"},
        {"a colon", QV_T("C:x"), "C:x"},
        {"a star", QV_T("a*"), "a*"},
        {"a non-ASCII letter", tstrings::fromUtf8("\xC3\xA4"), "\xC3\xA4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal + c.shown + "\"", idOf({c.value}));
    }
}

} // namespace
