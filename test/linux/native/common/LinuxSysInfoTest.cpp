/*
 * Checks how SysInfo reads and changes the environment, finds the program's path and arguments,
 * and picks the user's configuration folder. Results are compared with the C library's own calls
 * or with exact error texts, so a change of wording fails here too.
 */
#include "ErrorHandling.h"
#include "ErrorText.h"

#include "SysInfo.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Values are the environment's bytes, also those that are not UTF-8, both ways.
TEST(LinuxSysInfoTest, EnvironmentKeepsItsBytes) {
    const std::string bytes = "a\xFF\xC3\xA4 \xED\xA0\x80z";
    // Each direction is checked against the C library: set by setenv and read through SysInfo,
    // then set through SysInfo and read by getenv. Two matching mistakes in SysInfo could
    // otherwise cancel out.
    setenv("QV_SYSINFO_BYTES", bytes.c_str(), 1);
    const tstring value = SysInfo::getEnvVariable("QV_SYSINFO_BYTES");
    EXPECT_EQ(bytes, value);
    SysInfo::setEnvVariable("QV_SYSINFO_COPY", value);
    EXPECT_EQ(bytes, std::string(std::getenv("QV_SYSINFO_COPY")));

    SysInfo::unsetEnvVariable("QV_SYSINFO_COPY");
    // The second call finds the variable already gone and must not raise an error.
    SysInfo::unsetEnvVariable("QV_SYSINFO_COPY");
    EXPECT_EQ(nullptr, std::getenv("QV_SYSINFO_COPY"));
    // With std::nothrow a missing variable gives the default; without it, as below, an error.
    EXPECT_EQ("dflt", SysInfo::getEnvVariable(std::nothrow, "QV_SYSINFO_COPY", "dflt"));
    try {
        SysInfo::getEnvVariable("QV_SYSINFO_COPY");
        FAIL() << "no error";
    } catch (const QvErrorBase& e) {
        EXPECT_STREQ("getenv(QV_SYSINFO_COPY) failed. Variable not set", e.rawMessage());
    }
    unsetenv("QV_SYSINFO_BYTES");
}

TEST(LinuxSysInfoTest, RefusedVariableNamesTheCallAndTheErrno) {
    try {
        // setenv refuses a name that contains "=" with EINVAL, which is 22 on Linux.
        SysInfo::setEnvVariable("A=B", "v");
        FAIL() << "no error";
    } catch (const QvErrorBase& e) {
        EXPECT_EQ("setenv(A=B, v) failed. System error [22](system error 22 (" +
                      testsupport::crtText(EINVAL) + "))",
                  std::string(e.rawMessage()));
    }
}

TEST(LinuxSysInfoTest, ProgramPathAndArguments) {
    EXPECT_EQ(testsupport::selfPath(), SysInfo::getProcessModulePath());
    EXPECT_EQ(testsupport::selfPath(), SysInfo::getCurrentModulePath());
    const tstring_array all = SysInfo::getCommandArgs(SysInfo::IncludeProgramName);
    const tstring_array rest = SysInfo::getCommandArgs(SysInfo::ExcludeProgramName);
    // An empty list would make begin() + 1 below invalid, so the test stops here first.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(tstring_array(all.begin() + 1, all.end()), rest);
}

// HOME counts only when XDG_CONFIG_HOME is unset, empty or relative. Its trailing slash is not
// doubled: "/home/u/" gives "/home/u/.config" and "/" gives "/.config". The error tells an unset
// HOME from an empty one.
TEST(LinuxSysInfoTest, UserConfigDirIsAnAbsoluteXdgConfigHomeOrTheHomesConfigFolder) {
    const std::string unknown = "The user's configuration folder is unknown: ";
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected; // the folder, or the error
    } cases[] = {
        {"/etc/xdg \u00e4", "/home/u", "/etc/xdg \u00e4"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {"", "/home/u/", "/home/u/.config"},
        {"relative/xdg", "/", "/.config"},
        {"relative/xdg", std::nullopt, unknown + "HOME is not set"},
        {std::nullopt, "home/u", unknown + "HOME is \"home/u\", not an absolute path"},
        {std::nullopt, "", unknown + "HOME is \"\", not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        const testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const testsupport::ScopedEnv home("HOME", c.home);
        // Folder and error text come back through the same string, so one column of the table
        // covers both outcomes.
        EXPECT_EQ(c.expected, testsupport::textOrError([] { return SysInfo::getUserConfigDir(); }));
    }
}
