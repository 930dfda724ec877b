/*
 * Runs AppLauncher against throwaway image folders and checks the Jvm it makes (library path,
 * arguments, environment variables) or the text of its failure. A test creates an Image, writes
 * the configuration file, and then calls createJvmLauncher, which fails if that file is missing.
 * The configuration's name and the tail of the arguments come from the running test program, so
 * expected values are worked out from its own path and command line. Log captures and environment
 * guards have to be in place before the launcher call they are meant to affect, and the variables
 * they set belong to the whole process.
 */
#include "AppLauncher.h"

#include "BlockText.h"
#include "ErrorText.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "LogCapture.h"
#include "Matchers.h"
#include "SysInfo.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::HasSubstr;
using testsupport::FullyMatches;

// An image root for this test program: app\<program name>.cfg and runtime\bin\jli.dll.
class Image {
public:
    // Writes no configuration file: a test calls writeCfg for that, and the test of the missing
    // file depends on its absence.
    Image() {
        testsupport::makeDirs(dir / QV_T("app"));
        testsupport::makeDirs(dir / testsupport::native(QV_T("runtime/bin")));
        // Only looked for, never loaded.
        testsupport::writeFile(dir / testsupport::native(QV_T("runtime/bin/jli.dll")), "");
    }

    tstring root() const { return dir.path(); }
    tstring path(const tstring& relative) const { return dir / relative; }
    tstring appDir() const { return dir / QV_T("app"); }
    // Takes the text after the last separator and cuts it at the last dot, so
    // share_applauncher_tests.exe gives app\share_applauncher_tests.cfg. Without a dot rfind
    // returns npos, and substr then keeps the whole name.
    tstring cfgPath() const {
        const tstring self = testsupport::selfPath();
        const tstring name = self.substr(self.rfind(testsupport::dirSeparator) + 1);
        return dir / (testsupport::native(QV_T("app/")) + name.substr(0, name.rfind(QV_T('.'))) +
                      QV_T(".cfg"));
    }
    void writeCfg(const std::string& text) const { testsupport::writeFile(cfgPath(), text); }
    // The folder is whatever stands before the last native separator, so a relative path with
    // several parts has to go through testsupport::native first.
    void touch(const tstring& relative) const {
        const tstring file = dir / relative;
        testsupport::makeDirs(file.substr(0, file.rfind(testsupport::dirSeparator)));
        testsupport::writeFile(file, "");
    }

    // Builds a new launcher on each call, so a test may call it repeatedly without the library
    // candidates adding up. The configuration is not needed yet here; it has to exist by the time
    // createJvmLauncher runs.
    AppLauncher launcher() const {
        AppLauncher launcher;
        launcher.setImageRootDir(root())
            .setAppDir(appDir())
            .setDefaultRuntimeDir(dir / QV_T("runtime"))
            .setLibSearchVarName(QV_T("PATH"))
            .addJvmLibCandidate(testsupport::native(QV_T("bin/jli.dll")));
        return launcher;
    }

private:
    testsupport::TempDir dir{QV_T("img")};
};

// Keeps the records of exactly this function, in the order they were logged, as level and message.
// Tests can so compare one function's trace without depending on what others log in between.
std::vector<tstring> linesOf(const testsupport::LogCapture& log, const tstring& function) {
    std::vector<tstring> result;
    for (const LogRecord& r : log.records()) {
        if (r.functionName == function) {
            result.push_back(r.levelName + QV_T(" ") + r.message);
        }
    }
    return result;
}

// PATH for the duration of a test; nullopt removes it.
class ScopedPath {
public:
    explicit ScopedPath(const std::optional<tstring>& value) : scoped(QV_T("PATH"), value) {}

private:
    testsupport::ScopedEnv scoped;
};

// The environment variables a Jvm hands to the runtime, read back from its launch data block.
std::vector<std::pair<tstring, tstring>> recordedVariables(const Jvm& jvm) {
    // Works in the order the launch interface needs: ask for the size, let it fill a buffer of
    // that size, then read the block. The names and values are copied into the result's own
    // strings before the buffer goes out of scope.
    const JvmlLauncherAPI* api = jvmLauncherGetAPI();
    JvmlLauncherHandle handle = jvm.exportLauncher();
    std::vector<unsigned char> buffer(
        static_cast<std::size_t>(api->getJvmlLauncherDataSize(handle)));
    JvmlLauncherData* block = api->initJvmlLauncherData(handle, buffer.data(), int(buffer.size()));
    // Closed before the result is checked, so that the early return below does not leave the
    // handle open.
    api->closeHandle(handle);
    // An ASSERT needs a function that returns void, so the failure is recorded here and the null
    // block is handled separately below.
    EXPECT_NE(nullptr, block);
    std::vector<std::pair<tstring, tstring>> result;
    if (block == nullptr) {
        return result;
    }
    JvmlLauncherData header;
    // Copied out with memcpy, which needs no particular alignment of the block inside the byte
    // buffer.
    std::memcpy(&header, block, sizeof header);
    for (int i = 0; i < header.envVarCount; ++i) {
        const tchar* name = nullptr;
        const tchar* value = nullptr;
        // Both arrays are read as runs of 8-byte pointers, so the entry with index 2 starts at
        // byte 16. This takes for granted a build with 64-bit pointers.
        std::memcpy(&name, reinterpret_cast<char*>(header.envVarNames) + 8 * i, 8);
        std::memcpy(&value, reinterpret_cast<char*>(header.envVarValues) + 8 * i, 8);
        result.emplace_back(testsupport::wideTextAt(name), testsupport::wideTextAt(value));
    }
    return result;
}

TEST(AppLauncherTest, CfgFileIsNamedAfterTheLauncher) {
    const Image image;
    const tstring self = testsupport::selfPath();
    // Checked first, because the literal file name expected below holds only while the test
    // program has this name.
    ASSERT_THAT(
        testsupport::narrow(self),
        FullyMatches(".*share_applauncher_tests" + testsupport::narrow(testsupport::exeSuffix)));
    EXPECT_EQ(image.appDir() + testsupport::native(QV_T("/share_applauncher_tests.cfg")),
              image.launcher().cfgFilePath());
}

TEST(AppLauncherTest, RuntimeDirectoryAndLibrary) {
    // The spelling that both the log records and the error text use for a function in an unnamed
    // namespace.
    const tstring findJvmLib = QV_T("`anonymous-namespace'::findJvmLib");
    const struct {
        const char* name;
        std::string cfg;
        // Files created in addition to runtime/bin/jli.dll, which each Image already has.
        std::vector<tstring> files;
        tstring_array extraCandidates; // tried before bin\jli.dll
        tstring runtimeDir;
        tstring lib; // relative to the image root; empty: none found
        // True when the configuration names no runtime, so that the launcher should report its
        // fallback to the default directory.
        bool defaultTrace;
    } cases[] = {
        {"no Application section",
         "[JavaOptions]\njava-options=-Xa\n",
         {},
         {},
         QV_T("runtime"),
         testsupport::native(QV_T("runtime/bin/jli.dll")),
         true},
        {"no app.runtime",
         "[Application]\napp.mainclass=M\n",
         {},
         {},
         QV_T("runtime"),
         testsupport::native(QV_T("runtime/bin/jli.dll")),
         true},
        {"app.runtime, last line wins",
         testsupport::native(
             std::string("[Application]\napp.runtime=$ROOTDIR/old\napp.runtime=$ROOTDIR/jre\n")),
         {testsupport::native(QV_T("old/bin/jli.dll")),
          testsupport::native(QV_T("jre/bin/jli.dll"))},
         {},
         QV_T("jre"),
         testsupport::native(QV_T("jre/bin/jli.dll")),
         false},
        {"only the second candidate exists",
         "",
         {},
         {testsupport::native(QV_T("bin/missing.dll"))},
         QV_T("runtime"),
         testsupport::native(QV_T("runtime/bin/jli.dll")),
         true},
        {"the first existing candidate wins",
         "",
         {testsupport::native(QV_T("runtime/bin/first.dll"))},
         {testsupport::native(QV_T("bin/first.dll"))},
         QV_T("runtime"),
         testsupport::native(QV_T("runtime/bin/first.dll")),
         true},
        {"a relative app.runtime lies under the image root, not the current folder",
         testsupport::native(std::string("[Application]\napp.runtime=private/jre\n")),
         {testsupport::native(QV_T("private/jre/bin/jli.dll"))},
         {},
         testsupport::native(QV_T("private/jre")),
         testsupport::native(QV_T("private/jre/bin/jli.dll")),
         false},
        {"nothing found under a relative app.runtime",
         "[Application]\napp.runtime=none\n",
         {},
         {},
         QV_T("none"),
         QV_T(""),
         false},
        {"nothing found under app.runtime",
         testsupport::native(std::string("[Application]\napp.runtime=$ROOTDIR/empty\n")),
         {testsupport::native(QV_T("empty/lib/jli.dll"))},
         {},
         QV_T("empty"),
         QV_T(""),
         false},
    };
    // In the case where the last line wins, both old and jre hold a library, so only the order of
    // the lines can decide for jre. In the failing cases runtime/bin/jli.dll exists all the same,
    // which shows that the default directory does not stand in for a configured one that lacks a
    // library.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image;
        image.writeCfg(c.cfg);
        for (const tstring& file : c.files) {
            image.touch(file);
        }
        // Not taken from image.launcher(), because that has already added bin/jli.dll and the
        // extra candidates must be registered ahead of it.
        AppLauncher launcher;
        launcher.setImageRootDir(image.root())
            .setAppDir(image.appDir())
            .setDefaultRuntimeDir(image.path(QV_T("runtime")))
            .setLibSearchVarName(QV_T("PATH"));
        for (const tstring& candidate : c.extraCandidates) {
            launcher.addJvmLibCandidate(candidate);
        }
        launcher.addJvmLibCandidate(testsupport::native(QV_T("bin/jli.dll")));
        const tstring runtimeDir = image.path(c.runtimeDir);

        // Started right before the launch, so that the first captured line is the one about the
        // configuration file's path, checked at the end of the loop.
        testsupport::LogCapture log;
        std::unique_ptr<Jvm> jvm;
        std::string error;
        // The text is kept rather than checked here: a failing case compares it below, and a case
        // that should succeed prints it if no Jvm came back.
        try {
            jvm = launcher.createJvmLauncher();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (!c.lib.empty()) {
            ASSERT_TRUE(jvm) << error;
            EXPECT_EQ(image.path(c.lib), jvm->getJvmLibPath());
        } else {
            EXPECT_FALSE(jvm);
            EXPECT_THAT(
                error,
                FullyMatches(
                    "AppLauncher\\.cpp\\(\\d+\\) at `anonymous-namespace'::findJvmLib\\(\\): .*"));
            // The message names the directory that was searched, with a relative app.runtime
            // already resolved against the image root.
            EXPECT_THAT(error, HasSubstr("(): Failed to find JVM in \"" +
                                         testsupport::narrow(runtimeDir) + "\" directory."));
            EXPECT_TRUE(tstrings::endsWith(testsupport::widen(error), QV_T("directory.")));
            // The Jvm made before the search is gone again.
            const auto jvmLines = linesOf(log, QV_T("Jvm::~Jvm"));
            EXPECT_EQ(1u, jvmLines.size());
        }
        // One exact line for a fallback and none for a configured runtime, so an additional trace
        // from the search would fail the comparison as well.
        const std::vector<tstring> expectedTrace =
            c.defaultTrace
                ? std::vector<
                      tstring>{QV_T("TRACE Property \"app.runtime\" not found in \"Application\" ")
                                   QV_T("section of launcher config file. Using Java runtime from "
                                        "\"") +
                               runtimeDir + QV_T("\" directory")}
                : std::vector<tstring>{};
        EXPECT_EQ(expectedTrace, linesOf(log, findJvmLib));
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(log.records().empty());
        EXPECT_EQ(QV_T("TRACE AppLauncher::createJvmLauncher: Launcher config file path: \"") +
                      image.cfgPath() + QV_T("\""),
                  log.lines().front());
    }
}

TEST(AppLauncherTest, ArgumentsStartWithTheLauncherAndEndWithTheCommandLine) {
    const Image image;
    image.writeCfg(testsupport::native(
        std::string("[Application]\napp.mainclass=Main\n[ArgOptions]\narguments=$APPDIR/x\n")));
    const std::unique_ptr<Jvm> jvm = image.launcher().createJvmLauncher();
    const tstring self = testsupport::selfPath();
    // The order is fixed: the launcher's own path, the option that passes on the same path, the
    // main class, and then the program arguments. Options for the JVM have to stand before the
    // main class, as the java command line requires.
    tstring_array expected = {self, QV_T("-Dquorvel.app-path=") + self, QV_T("Main")};
    // This program's own command line (gtest flags) replaces the default arguments when it has any.
    const tstring_array commandArgs = SysInfo::getCommandArgs();
    const tstring_array tail = commandArgs.empty()
                                   ? tstring_array{image.appDir() + testsupport::native(QV_T("/x"))}
                                   : commandArgs;
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(expected, jvm->getArguments());
}

TEST(AppLauncherTest, MissingCfgFileFailsBeforeAJvmIsMade) {
    const Image image;
    testsupport::LogCapture log;
    std::string error;
    try {
        // The result is dropped, since the call is expected to throw; if it did not, the error
        // text would stay empty and the check below would fail.
        image.launcher().createJvmLauncher();
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_THAT(error,
                HasSubstr("Error opening \"" + testsupport::narrow(image.cfgPath()) + "\" file: "));
    EXPECT_TRUE(linesOf(log, QV_T("Jvm::Jvm")).empty());
}

// Changes a to z and leaves all other characters as they are, which gives a path that differs from
// the original in the case of ASCII letters alone.
tstring asciiUpper(tstring s) {
    for (tchar& c : s) {
        if (c >= QV_T('a') && c <= QV_T('z')) {
            c = static_cast<tchar>(c - QV_T('a') + QV_T('A'));
        }
    }
    return s;
}

// Also the non-ASCII letters of the temporary folders' names.
tstring fullUpper(tstring s) {
    s = asciiUpper(s);
    // Pairs of a small letter and its capital. The assertion at the start of the search path test
    // notices when none of them occurs in the image's path.
    const tchar* const letters[][2] = {{QV_T("\u00e4"), QV_T("\u00c4")},
                                       {QV_T("\u00f6"), QV_T("\u00d6")},
                                       {QV_T("\u0436"), QV_T("\u0416")}};
    for (const auto& letter : letters) {
        s = tstrings::replace(s, letter[0], letter[1]);
    }
    return s;
}

// An entry of PATH counts as the app folder when the whole entry equals it, with the case of ASCII
// letters ignored. A trailing separator, a leading blank, quotes around it or a non-ASCII letter
// in another case make it a different entry, and the folder is then appended.
TEST(AppLauncherTest, LibrarySearchPathHoldsTheAppDirOrGetsItAppended) {
    const Image image;
    image.writeCfg("");
    const tstring appDir = image.appDir();
    const tstring separator(1, FileUtils::pathListSeparator);
    // Without such letters both functions would give the same text, and the table would expect
    // true and false for the same spelling.
    ASSERT_NE(asciiUpper(appDir), fullUpper(appDir)) << "the image needs non-ASCII letters";
    const struct {
        std::optional<tstring> path;
        bool inPath;
    } cases[] = {
        {QV_T("E:\\Tools") + separator + asciiUpper(appDir), true},
        {appDir, true},
        {QV_T("E:\\Tools") + separator + appDir + testsupport::dirSeparator, false},
        {QV_T("E:\\Tools") + separator + QV_T(" ") + appDir, false},
        {QV_T("\"") + appDir + QV_T("\""), false},
        {fullUpper(appDir), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.path.value_or(QV_T("(unset)"))));
        // Set before the launcher looks at PATH and undone at the end of each round, so that no
        // case sees the value of the one before.
        const ScopedPath path(c.path);
        const AppLauncher launcher = image.launcher();
        EXPECT_EQ(c.inPath, launcher.appDirInLibSearchPath());
        const std::unique_ptr<Jvm> jvm = launcher.createJvmLauncher();
        // When the folder is already there, no variable is passed on at all. Otherwise the new
        // PATH is the old value, a separator and the folder; an unset PATH counts as empty text,
        // so the value then begins with the separator.
        const auto expected =
            c.inPath ? std::vector<std::pair<tstring, tstring>>{}
                     : std::vector<std::pair<tstring, tstring>>{
                           {QV_T("PATH"), c.path.value_or(QV_T("")) + separator + appDir}};
        EXPECT_EQ(expected, recordedVariables(*jvm));
    }
}

// The launcher's arguments for a configuration with the main class Main and no default
// arguments: these options between its path and the application path option.
tstring_array argumentsWithOptions(const tstring_array& options) {
    const tstring self = testsupport::selfPath();
    tstring_array expected{self};
    expected.insert(expected.end(), options.begin(), options.end());
    expected.push_back(QV_T("-Dquorvel.app-path=") + self);
    expected.push_back(QV_T("Main"));
    // The launcher hands on the command line of the running program, here the test program's own
    // flags, so they belong at the end of the expectation.
    const tstring_array commandArgs = SysInfo::getCommandArgs();
    expected.insert(expected.end(), commandArgs.begin(), commandArgs.end());
    return expected;
}

// Gives the text of the failure, or a fixed text when the launch succeeds, so that a comparison
// with an expected error fails with a readable message.
std::string errorOf(const AppLauncher& launcher) {
    return testsupport::textOrError([&launcher] {
        launcher.createJvmLauncher();
        return std::string("(no error)");
    });
}

// Sets the variables that name the user's configuration folder for the scope's duration.
class ScopedUserConfigDir {
public:
    explicit ScopedUserConfigDir(const std::optional<tstring>& dir) {
        // The first variable receives the folder and the others are removed, so that nothing from
        // the real environment can take its place. The comparison is one of pointers, which works
        // because name comes from the same array.
        for (const auto* name : testsupport::userConfigDirVariables) {
            scoped.emplace_back(std::make_unique<testsupport::ScopedEnv>(
                name, name == testsupport::userConfigDirVariables[0] ? dir : std::nullopt));
        }
    }

private:
    // Held through pointers, so that the growing vector moves the pointers and not the guards
    // themselves.
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> scoped;
};

// The options of the configuration come first, even the one written after the files, and then
// those of each file in the order listed. Because the JVM uses the last -Xmx it is given, the 1g
// of the last file prevails over 512m and 256m.
TEST(AppLauncherTest, OptionsFilesFollowTheConfigurationsOptionsInOrder) {
    const Image image;
    image.writeCfg(testsupport::native(std::string("[Application]\napp.mainclass=Main\n"
                                                   "[JavaOptions]\n"
                                                   "java-options=-Xmx256m\n"
                                                   "java-options-file=$ROOTDIR/admin.jvmoptions\n"
                                                   "java-options-file=missing.jvmoptions\n"
                                                   "java-options-file=etc/user.jvmoptions\n"
                                                   "java-options=-Dlast=cfg\n")));
    testsupport::writeFile(image.path(QV_T("admin.jvmoptions")), "-Xmx512m\n-Dwho=admin\n");
    // Called for the etc folder, which has to exist before the file gets its text in the next
    // step.
    image.touch(testsupport::native(QV_T("etc/user.jvmoptions")));
    testsupport::writeFile(image.path(testsupport::native(QV_T("etc/user.jvmoptions"))),
                           "# mine\n-Xmx1g\n");

    testsupport::LogCapture log;
    const std::unique_ptr<Jvm> jvm = image.launcher().createJvmLauncher();
    EXPECT_EQ(argumentsWithOptions({QV_T("-Xmx256m"), QV_T("-Dlast=cfg"), QV_T("-Xmx512m"),
                                    QV_T("-Dwho=admin"), QV_T("-Xmx1g")}),
              jvm->getArguments());
    // Relative paths are the image's, not the current folder's.
    EXPECT_EQ((std::vector<tstring>{
                  QV_T("TRACE Read JVM options file \"") + image.path(QV_T("admin.jvmoptions")) +
                      QV_T("\": 2 options"),
                  QV_T("TRACE Skipped JVM options file \"") +
                      image.path(QV_T("missing.jvmoptions")) + QV_T("\": it does not exist"),
                  QV_T("TRACE Read JVM options file \"") +
                      image.path(testsupport::native(QV_T("etc/user.jvmoptions"))) +
                      QV_T("\": 1 option")}),
              linesOf(log, QV_T("JvmOptionsFile::read")));
}

TEST(AppLauncherTest, ConfigurationWithoutOptionsFilesReadsNone) {
    const Image image;
    // The property counts only in its own section.
    image.writeCfg("[Application]\napp.mainclass=Main\njava-options-file=hello.jvmoptions\n"
                   "[JavaOptions]\njava-options=-Xmx256m\n");
    testsupport::writeFile(image.path(QV_T("hello.jvmoptions")), "-Xmx1g\n");
    // With no user folder known, the launch must still succeed, since nothing in this
    // configuration refers to it.
    const ScopedUserConfigDir unset(std::nullopt);
    testsupport::LogCapture log;
    EXPECT_EQ(argumentsWithOptions({QV_T("-Xmx256m")}),
              image.launcher().createJvmLauncher()->getArguments());
    EXPECT_TRUE(linesOf(log, QV_T("JvmOptionsFile::read")).empty());
}

TEST(AppLauncherTest, UserConfigDirMacroIsTheUsersFolderAndNeededOnlyWhenUsed) {
    const Image image;
    const testsupport::TempDir profile(QV_T("profile"));
    testsupport::makeDirs(profile / QV_T("Hello"));
    testsupport::writeFile(profile / testsupport::native(QV_T("Hello/hello.jvmoptions")),
                           "-Xmx1g\n");
    // Uses the macro in an option's value as well as in the path of an options file, so both
    // places have to be expanded.
    const std::string usingIt = testsupport::native(
        std::string("[Application]\napp.mainclass=Main\n[JavaOptions]\n"
                    "java-options=-Dsettings=$USERCONFIGDIR/Hello\n"
                    "java-options-file=$USERCONFIGDIR/Hello/hello.jvmoptions\n"));
    {
        // Lives in its own block, so that the variables are restored before the second guard
        // removes them.
        const ScopedUserConfigDir set(profile.path());
        image.writeCfg(usingIt);
        EXPECT_EQ(
            argumentsWithOptions({QV_T("-Dsettings=") + profile / QV_T("Hello"), QV_T("-Xmx1g")}),
            image.launcher().createJvmLauncher()->getArguments());
    }
    const ScopedUserConfigDir unset(std::nullopt);
    // The configuration on disk is still the one with the macro; the unset variables are the only
    // change since the launch that succeeded.
    EXPECT_THAT(errorOf(image.launcher()),
                testing::StartsWith("The user's configuration folder is unknown: "));
    // The same environment with a configuration that does not mention the macro: the launch works,
    // so the folder is looked up on demand.
    image.writeCfg("[Application]\napp.mainclass=Main\n");
    EXPECT_EQ(argumentsWithOptions({}), image.launcher().createJvmLauncher()->getArguments());
}

TEST(AppLauncherTest, RefusedOptionFailsTheLaunchBeforeAJvmIsMade) {
    const Image image;
    image.writeCfg("[Application]\napp.mainclass=Main\n[JavaOptions]\n"
                   "java-options-file=hello.jvmoptions\n");
    // The first line is acceptable and the second is not. The whole launch fails, rather than
    // going on with -Xmx1g alone, and the message counts lines from 1.
    testsupport::writeFile(image.path(QV_T("hello.jvmoptions")), "-Xmx1g\n-jar evil.jar\n");
    testsupport::LogCapture log;
    EXPECT_EQ("Error in JVM options file \"" +
                  testsupport::narrow(image.path(QV_T("hello.jvmoptions"))) +
                  "\" at line 2: \"-jar evil.jar\" cannot be given in an options file",
              errorOf(image.launcher()));
    EXPECT_TRUE(linesOf(log, QV_T("Jvm::Jvm")).empty());
}

} // namespace
