#include "JvmLauncher.h"

#include "CfgFile.h"
#include "FileUtils.h"
#include "LogCapture.h"
#include "Matchers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Property {
    const CfgFile::SectionKey& section;
    const CfgFile::PropertyKey& property;
    tstring_array values;
};

CfgFile makeCfg(const std::vector<Property>& properties) {
    CfgFile cfg;
    for (const Property& p : properties) {
        cfg.setValues(p.section, p.property, p.values);
    }
    return cfg;
}

// From a configuration that stays, and from one that is dropped: its values move.
template <class Cfg> tstring_array argumentsFrom(Cfg&& cfg) {
    Jvm jvm;
    jvm.addArgument(L"D:\\Apps\\Demo\\Demo.exe");
    return jvm.initFromConfigFile(std::forward<Cfg>(cfg)).getArguments();
}

const tstring appPathOption() {
    return L"-Dquorvel.app-path=" + testsupport::selfPath();
}

TEST(JvmTest, ArgumentsFollowTheFixedOrder) {
    const CfgFile::SectionKey& app = CfgFile::secApplication;
    testsupport::TempDir splashDir;
    const struct {
        const char* name;
        std::vector<Property> cfg;
        tstring_array expected;
    } cases[] = {
        {"documented example",
         {{app,
           CfgFile::propAppClasspath,
           {L"D:\\Apps\\Demo\\app\\a.jar", L"D:\\Apps\\Demo\\app\\b.jar"}},
          {app, CfgFile::propAppMainClass, {L"org.demo.Main"}},
          {CfgFile::secJavaOptions, CfgFile::propJavaOptions, {L"-Xmx512m"}},
          {CfgFile::secArgOptions, CfgFile::propArguments, {L"--fast"}}},
         {L"D:\\Apps\\Demo\\Demo.exe", L"-classpath",
          testsupport::pathList<wchar_t>(L"D:\\Apps\\Demo\\app\\a.jar;D:\\Apps\\Demo\\app\\b.jar",
                                         FileUtils::pathListSeparator),
          L"-Xmx512m", appPathOption(), L"org.demo.Main", L"--fast"}},
        {"nothing configured", {}, {L"D:\\Apps\\Demo\\Demo.exe", appPathOption()}},
        {"every step, given in reverse",
         {{CfgFile::secArgOptions, CfgFile::propArguments, {L"", L"a b"}},
          {app, CfgFile::propAppMainJar, {L"old.jar", L"j.jar"}},
          {app, CfgFile::propAppMainClass, {L"First", L"Last"}},
          {app, CfgFile::propAppMainModule, {L"mod/Main"}},
          {CfgFile::secJavaOptions, CfgFile::propJavaOptions, {L"-X1", L"-X2"}},
          {app, CfgFile::propAppSplash, {L"missing.png", splashDir.path()}},
          {app, CfgFile::propAppClasspath, {L"c.jar"}},
          {app, CfgFile::propAppModulePath, {L"m1", L"m2"}}},
         {L"D:\\Apps\\Demo\\Demo.exe", L"--module-path",
          testsupport::pathList<wchar_t>(L"m1;m2", FileUtils::pathListSeparator), L"-classpath",
          L"c.jar", L"-splash:" + splashDir.path(), L"-X1", L"-X2", appPathOption(), L"-m",
          L"mod/Main", L"Last", L"-jar", L"j.jar", L"", L"a b"}},
        {"properties in other sections add nothing",
         {{app, CfgFile::propAppRuntime, {L"D:\\jre"}},
          {app, CfgFile::propAppVersion, {L"1.0"}},
          {app, CfgFile::propAppMemory, {L"auto"}},
          {app, CfgFile::propJavaOptions, {L"-Xwrong"}},
          {app, CfgFile::propArguments, {L"wrong"}},
          {CfgFile::secJavaOptions, CfgFile::propAppMainClass, {L"Wrong"}},
          {CfgFile::secAppCdsJavaOptions, CfgFile::propJavaOptions, {L"-Xcds"}},
          {CfgFile::secAppCdsGenerateCacheJavaOptions, CfgFile::propJavaOptions, {L"-Xgen"}}},
         {L"D:\\Apps\\Demo\\Demo.exe", appPathOption()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CfgFile kept = makeCfg(c.cfg);
        EXPECT_EQ(c.expected, argumentsFrom(kept));
        EXPECT_EQ(c.expected, argumentsFrom(makeCfg(c.cfg)));
    }
}

TEST(JvmTest, MissingSplashFileIsOnlyWarnedAbout) {
    testsupport::TempDir dir;
    const std::wstring missing = dir / L"splash.png";
    testsupport::LogCapture log;
    Jvm jvm;
    jvm.initFromConfigFile(makeCfg({{CfgFile::secApplication, CfgFile::propAppSplash, {missing}}}));
    EXPECT_EQ((tstring_array{appPathOption()}), jvm.getArguments());
    EXPECT_FALSE(jvm.isWithSplash());
    std::vector<std::wstring> warnings;
    for (const LogRecord& r : log.records()) {
        if (r.levelName != L"TRACE") {
            warnings.push_back(r.levelName + L" " + r.functionName + L": " + r.message);
        }
    }
    EXPECT_EQ((std::vector<std::wstring>{
                  L"WARNING Jvm::initFromConfigFile: Splash property ignored. File \"" + missing +
                  L"\" not found"}),
              warnings);
}

// The JVM reads a splash option only among its options, before the main module, class or jar.
TEST(JvmTest, SplashOptionIsAJvmOptionWithTheExactPrefix) {
    const CfgFile::SectionKey& app = CfgFile::secApplication;
    const CfgFile::SectionKey& javaOptions = CfgFile::secJavaOptions;
    testsupport::TempDir splashDir;
    const struct {
        const char* name;
        std::vector<Property> cfg;
        bool expected;
    } cases[] = {
        {"nothing configured", {}, false},
        {"from app.splash", {{app, CfgFile::propAppSplash, {splashDir.path()}}}, true},
        {"a java option", {{javaOptions, CfgFile::propJavaOptions, {L"-Xa", L"-splash:"}}}, true},
        {"another case", {{javaOptions, CfgFile::propJavaOptions, {L"-SPLASH:x"}}}, false},
        {"a blank first", {{javaOptions, CfgFile::propJavaOptions, {L" -splash:x"}}}, false},
        {"no colon", {{javaOptions, CfgFile::propJavaOptions, {L"-splash"}}}, false},
        {"an application argument",
         {{app, CfgFile::propAppMainClass, {L"Main"}},
          {CfgFile::secArgOptions, CfgFile::propArguments, {L"-splash:x"}}},
         false},
        {"an application argument without a main class",
         {{CfgFile::secArgOptions, CfgFile::propArguments, {L"-splash:x"}}},
         false},
        {"the main class", {{app, CfgFile::propAppMainClass, {L"-splash:x"}}}, false},
        {"the main module", {{app, CfgFile::propAppMainModule, {L"-splash:x"}}}, false},
        {"the main jar", {{app, CfgFile::propAppMainJar, {L"-splash:x"}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Jvm jvm;
        jvm.addArgument(L"App.exe");
        EXPECT_EQ(c.expected, jvm.initFromConfigFile(makeCfg(c.cfg)).isWithSplash());
    }

    // Only the configuration tells where the options end.
    Jvm unfilled;
    unfilled.addArgument(L"-splash:x");
    EXPECT_FALSE(unfilled.isWithSplash());
}

TEST(JvmTest, RecordedVariablesAreSetInOrder) {
    const std::wstring a = L"QV_JVMTEST_A", b = L"QV_JVMTEST_B";
    Jvm jvm;
    jvm.addEnvVariable(a, L"first").addEnvVariable(b, L"\u00e4\u0436").addEnvVariable(a, L"last");
    jvm.setEnvVariables();
    EXPECT_EQ(L"last", testsupport::envValue(a));
    EXPECT_EQ(L"\u00e4\u0436", testsupport::envValue(b));
    testsupport::setEnv(a, std::nullopt);
    testsupport::setEnv(b, std::nullopt);
}

TEST(JvmTest, SettingStopsAtTheFirstRefusedVariable) {
    const std::wstring a = L"QV_JVMTEST_A", b = L"QV_JVMTEST_B";
    Jvm jvm;
    jvm.addEnvVariable(a, L"1").addEnvVariable(L"", L"refused").addEnvVariable(b, L"2");
    std::string error;
    try {
        jvm.setEnvVariables();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_NE(std::string::npos,
              error.find(std::string(testsupport::setEnvCall) + "(, refused) failed"))
        << error;
    EXPECT_EQ(L"1", testsupport::envValue(a));
    EXPECT_EQ(L"(unset)", testsupport::envValue(b, L"(unset)"));
    testsupport::setEnv(a, std::nullopt);
}

TEST(JvmTest, ConstructionAndDestructionAreTracedWithTheAddress) {
    testsupport::LogCapture log;
    auto jvm = std::make_unique<Jvm>();
    const std::wstring address = testsupport::hex16(jvm.get());
    jvm.reset();
    EXPECT_EQ((std::vector<std::wstring>{L"TRACE Jvm::Jvm: Jvm(" + address + L")::Jvm()",
                                         L"TRACE Jvm::~Jvm: Jvm(" + address + L")::~Jvm()"}),
              log.lines());
}

} // namespace
