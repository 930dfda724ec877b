/*
 * Pins down how a Jvm turns configuration properties into an ordered argument list, when it counts
 * as having a splash option, and how it applies recorded environment variables and traces its
 * lifetime. Table rows become a CfgFile, a fresh Jvm reads it, and the resulting list is compared
 * whole, so an extra or moved entry fails as well as a missing one. The environment belongs to the
 * whole process, so the tests that set variables remove them again at their end.
 */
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
    // References, not copies: the keys must outlive the row. The tables pass CfgFile's own static
    // keys, directly or through local aliases, which do.
    const CfgFile::SectionKey& section;
    const CfgFile::PropertyKey& property;
    tstring_array values;
};

CfgFile makeCfg(const std::vector<Property>& properties) {
    CfgFile cfg;
    // Properties are set in table order, so a case can hand them over in another order than the
    // one expected of the arguments.
    for (const Property& p : properties) {
        cfg.setValues(p.section, p.property, p.values);
    }
    return cfg;
}

// From a configuration that stays, and from one that is dropped: its values move.
template <class Cfg> tstring_array argumentsFrom(Cfg&& cfg) {
    Jvm jvm;
    // Added before the configuration is read, so every expected list starts with this path:
    // reading appends to the arguments already there.
    jvm.addArgument(QV_T("D:\\Apps\\Demo\\Demo.exe"));
    // A kept configuration deduces Cfg as a const reference, a temporary as a plain CfgFile.
    // Without std::forward the named parameter would be an lvalue both times, and the moving path
    // would go untested.
    return jvm.initFromConfigFile(std::forward<Cfg>(cfg)).getArguments();
}

// Worked out at run time because it holds the path of the running test program. The option is
// expected even when nothing is configured, after the Java options and before the main module,
// class or jar.
const tstring appPathOption() {
    return QV_T("-Dquorvel.app-path=") + testsupport::selfPath();
}

TEST(JvmTest, ArgumentsFollowTheFixedOrder) {
    const CfgFile::SectionKey& app = CfgFile::secApplication;
    // An existing directory is enough for the splash check, so no image has to be created.
    testsupport::TempDir splashDir;
    // The third case shows how several values of one property combine: m1 and m2 are joined into
    // one path, both Java options and both arguments stay separate, while main class and main jar
    // take the last value, so First and old.jar vanish. The empty argument survives as an argument
    // of its own.
    const struct {
        const char* name;
        std::vector<Property> cfg;
        tstring_array expected;
    } cases[] = {
        {"documented example",
         {{app,
           CfgFile::propAppClasspath,
           {QV_T("D:\\Apps\\Demo\\app\\a.jar"), QV_T("D:\\Apps\\Demo\\app\\b.jar")}},
          {app, CfgFile::propAppMainClass, {QV_T("org.demo.Main")}},
          {CfgFile::secJavaOptions, CfgFile::propJavaOptions, {QV_T("-Xmx512m")}},
          {CfgFile::secArgOptions, CfgFile::propArguments, {QV_T("--fast")}}},
         {QV_T("D:\\Apps\\Demo\\Demo.exe"), QV_T("-classpath"),
          testsupport::pathList<tchar>(
              QV_T("D:\\Apps\\Demo\\app\\a.jar;D:\\Apps\\Demo\\app\\b.jar"),
              FileUtils::pathListSeparator),
          QV_T("-Xmx512m"), appPathOption(), QV_T("org.demo.Main"), QV_T("--fast")}},
        {"nothing configured", {}, {QV_T("D:\\Apps\\Demo\\Demo.exe"), appPathOption()}},
        {"every step, given in reverse",
         {{CfgFile::secArgOptions, CfgFile::propArguments, {QV_T(""), QV_T("a b")}},
          {app, CfgFile::propAppMainJar, {QV_T("old.jar"), QV_T("j.jar")}},
          {app, CfgFile::propAppMainClass, {QV_T("First"), QV_T("Last")}},
          {app, CfgFile::propAppMainModule, {QV_T("mod/Main")}},
          {CfgFile::secJavaOptions, CfgFile::propJavaOptions, {QV_T("-X1"), QV_T("-X2")}},
          {app, CfgFile::propAppSplash, {QV_T("missing.png"), splashDir.path()}},
          {app, CfgFile::propAppClasspath, {QV_T("c.jar")}},
          {app, CfgFile::propAppModulePath, {QV_T("m1"), QV_T("m2")}}},
         {QV_T("D:\\Apps\\Demo\\Demo.exe"), QV_T("--module-path"),
          testsupport::pathList<tchar>(QV_T("m1;m2"), FileUtils::pathListSeparator),
          QV_T("-classpath"), QV_T("c.jar"), QV_T("-splash:") + splashDir.path(), QV_T("-X1"),
          QV_T("-X2"), appPathOption(), QV_T("-m"), QV_T("mod/Main"), QV_T("Last"), QV_T("-jar"),
          QV_T("j.jar"), QV_T(""), QV_T("a b")}},
        {"properties in other sections add nothing",
         {{app, CfgFile::propAppRuntime, {QV_T("D:\\jre")}},
          {app, CfgFile::propAppVersion, {QV_T("1.0")}},
          {app, CfgFile::propAppMemory, {QV_T("auto")}},
          {app, CfgFile::propJavaOptions, {QV_T("-Xwrong")}},
          {app, CfgFile::propArguments, {QV_T("wrong")}},
          {CfgFile::secJavaOptions, CfgFile::propAppMainClass, {QV_T("Wrong")}},
          {CfgFile::secAppCdsJavaOptions, CfgFile::propJavaOptions, {QV_T("-Xcds")}},
          {CfgFile::secAppCdsGenerateCacheJavaOptions, CfgFile::propJavaOptions, {QV_T("-Xgen")}}},
         {QV_T("D:\\Apps\\Demo\\Demo.exe"), appPathOption()}},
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
    // The directory exists but nothing is created in it, so only the file itself is absent.
    const tstring missing = dir / QV_T("splash.png");
    testsupport::LogCapture log;
    Jvm jvm;
    jvm.initFromConfigFile(makeCfg({{CfgFile::secApplication, CfgFile::propAppSplash, {missing}}}));
    // No program path was added here, so the app path option is the sole entry. The missing splash
    // drops its own option and nothing else.
    EXPECT_EQ((tstring_array{appPathOption()}), jvm.getArguments());
    EXPECT_FALSE(jvm.isWithSplash());
    std::vector<tstring> warnings;
    for (const LogRecord& r : log.records()) {
        // Jvm traces its own construction, so TRACE records are left out. Other levels stay, and a
        // second warning or an error would make the comparison fail.
        if (r.levelName != QV_T("TRACE")) {
            warnings.push_back(r.levelName + QV_T(" ") + r.functionName + QV_T(": ") + r.message);
        }
    }
    EXPECT_EQ((std::vector<tstring>{
                  QV_T("WARNING Jvm::initFromConfigFile: Splash property ignored. File \"") +
                  missing + QV_T("\" not found")}),
              warnings);
}

// The JVM reads a splash option only among its options, before the main module, class or jar.
TEST(JvmTest, SplashOptionIsAJvmOptionWithTheExactPrefix) {
    const CfgFile::SectionKey& app = CfgFile::secApplication;
    const CfgFile::SectionKey& javaOptions = CfgFile::secJavaOptions;
    testsupport::TempDir splashDir;
    // The match is on the exact start of an argument: "-splash:" counts although nothing follows
    // the colon, "-SPLASH:x" and "-splash" do not. The later rows put a matching text behind the
    // JVM options, where it belongs to the application or names what to start, and that must hold
    // even if no main class separates the two.
    const struct {
        const char* name;
        std::vector<Property> cfg;
        bool expected;
    } cases[] = {
        {"nothing configured", {}, false},
        {"from app.splash", {{app, CfgFile::propAppSplash, {splashDir.path()}}}, true},
        {"a java option",
         {{javaOptions, CfgFile::propJavaOptions, {QV_T("-Xa"), QV_T("-splash:")}}},
         true},
        {"another case", {{javaOptions, CfgFile::propJavaOptions, {QV_T("-SPLASH:x")}}}, false},
        {"a blank first", {{javaOptions, CfgFile::propJavaOptions, {QV_T(" -splash:x")}}}, false},
        {"no colon", {{javaOptions, CfgFile::propJavaOptions, {QV_T("-splash")}}}, false},
        {"an application argument",
         {{app, CfgFile::propAppMainClass, {QV_T("Main")}},
          {CfgFile::secArgOptions, CfgFile::propArguments, {QV_T("-splash:x")}}},
         false},
        {"an application argument without a main class",
         {{CfgFile::secArgOptions, CfgFile::propArguments, {QV_T("-splash:x")}}},
         false},
        {"the main class", {{app, CfgFile::propAppMainClass, {QV_T("-splash:x")}}}, false},
        {"the main module", {{app, CfgFile::propAppMainModule, {QV_T("-splash:x")}}}, false},
        {"the main jar", {{app, CfgFile::propAppMainJar, {QV_T("-splash:x")}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Jvm jvm;
        jvm.addArgument(QV_T("App.exe"));
        EXPECT_EQ(c.expected, jvm.initFromConfigFile(makeCfg(c.cfg)).isWithSplash());
    }

    // Only the configuration tells where the options end.
    Jvm unfilled;
    unfilled.addArgument(QV_T("-splash:x"));
    EXPECT_FALSE(unfilled.isWithSplash());
}

TEST(JvmTest, RecordedVariablesAreSetInOrder) {
    const tstring a = QV_T("QV_JVMTEST_A"), b = QV_T("QV_JVMTEST_B");
    Jvm jvm;
    // The calls are replayed in order, so the later value of a overwrites the first. The value of
    // b has letters outside ASCII, which must reach the environment unchanged.
    jvm.addEnvVariable(a, QV_T("first"))
        .addEnvVariable(b, QV_T("\u00e4\u0436"))
        .addEnvVariable(a, QV_T("last"));
    jvm.setEnvVariables();
    EXPECT_EQ(QV_T("last"), testsupport::envValue(a));
    EXPECT_EQ(QV_T("\u00e4\u0436"), testsupport::envValue(b));
    // EXPECT does not leave the test on failure, so this runs after a failed comparison too. The
    // next test relies on b being unset.
    testsupport::setEnv(a, std::nullopt);
    testsupport::setEnv(b, std::nullopt);
}

TEST(JvmTest, SettingStopsAtTheFirstRefusedVariable) {
    const tstring a = QV_T("QV_JVMTEST_A"), b = QV_T("QV_JVMTEST_B");
    Jvm jvm;
    // The empty name is the one refused. With a before it and b behind it, the test shows that
    // earlier settings are not rolled back and later ones are not tried.
    jvm.addEnvVariable(a, QV_T("1"))
        .addEnvVariable(QV_T(""), QV_T("refused"))
        .addEnvVariable(b, QV_T("2"));
    std::string error;
    try {
        jvm.setEnvVariables();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    // If nothing is thrown, error stays empty and this fails too. Nothing stands before the comma
    // because the refused name is empty.
    EXPECT_NE(std::string::npos,
              error.find(std::string(testsupport::setEnvCall) + "(, refused) failed"))
        << error;
    EXPECT_EQ(QV_T("1"), testsupport::envValue(a));
    EXPECT_EQ(QV_T("(unset)"), testsupport::envValue(b, QV_T("(unset)")));
    testsupport::setEnv(a, std::nullopt);
}

TEST(JvmTest, ConstructionAndDestructionAreTracedWithTheAddress) {
    testsupport::LogCapture log;
    auto jvm = std::make_unique<Jvm>();
    // Read before reset(), after which get() returns null.
    const tstring address = testsupport::hex16(jvm.get());
    jvm.reset();
    EXPECT_EQ((std::vector<tstring>{QV_T("TRACE Jvm::Jvm: Jvm(") + address + QV_T(")::Jvm()"),
                                    QV_T("TRACE Jvm::~Jvm: Jvm(") + address + QV_T(")::~Jvm()")}),
              log.lines());
}

} // namespace
