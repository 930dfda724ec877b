#include "ErrorHandling.h"
#include "ErrorText.h"
#include "LinuxStrings.h"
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
    setenv("QV_SYSINFO_BYTES", bytes.c_str(), 1);
    const tstring value = SysInfo::getEnvVariable(L"QV_SYSINFO_BYTES");
    EXPECT_EQ(tstrings::fromSystemBytes(bytes), value);
    SysInfo::setEnvVariable(L"QV_SYSINFO_COPY", value);
    EXPECT_EQ(bytes, std::string(std::getenv("QV_SYSINFO_COPY")));

    SysInfo::unsetEnvVariable(L"QV_SYSINFO_COPY");
    SysInfo::unsetEnvVariable(L"QV_SYSINFO_COPY");
    EXPECT_EQ(nullptr, std::getenv("QV_SYSINFO_COPY"));
    EXPECT_EQ(L"dflt", SysInfo::getEnvVariable(std::nothrow, L"QV_SYSINFO_COPY", L"dflt"));
    try {
        SysInfo::getEnvVariable(L"QV_SYSINFO_COPY");
        FAIL() << "no error";
    } catch (const QvErrorBase& e) {
        EXPECT_STREQ("getenv(QV_SYSINFO_COPY) failed. Variable not set", e.rawMessage());
    }
    unsetenv("QV_SYSINFO_BYTES");
}

TEST(LinuxSysInfoTest, RefusedVariableNamesTheCallAndTheErrno) {
    try {
        SysInfo::setEnvVariable(L"A=B", L"v");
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
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(tstring_array(all.begin() + 1, all.end()), rest);
}

TEST(LinuxSysInfoTest, UserConfigDirIsAnAbsoluteXdgConfigHomeOrTheHomesConfigFolder) {
    const std::string unknown = "The user's configuration folder is unknown: ";
    const struct {
        std::optional<std::wstring> xdg;
        std::optional<std::wstring> home;
        std::string expected; // the folder, or the error
    } cases[] = {
        {L"/etc/xdg \u00e4", L"/home/u", "/etc/xdg \u00e4"},
        {std::nullopt, L"/home/u", "/home/u/.config"},
        {L"", L"/home/u/", "/home/u/.config"},
        {L"relative/xdg", L"/", "/.config"},
        {L"relative/xdg", std::nullopt, unknown + "HOME is not set"},
        {std::nullopt, L"home/u", unknown + "HOME is \"home/u\", not an absolute path"},
        {std::nullopt, L"", unknown + "HOME is \"\", not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testsupport::narrow(c.xdg.value_or(L"(unset)") + L" " + c.home.value_or(L"(unset)")));
        const testsupport::ScopedEnv xdg(L"XDG_CONFIG_HOME", c.xdg);
        const testsupport::ScopedEnv home(L"HOME", c.home);
        EXPECT_EQ(c.expected, testsupport::textOrError(
                                  [] { return testsupport::narrow(SysInfo::getUserConfigDir()); }));
    }
}
