/*
 * Checks how a JVM options file becomes a list of options, and which files are refused with what
 * message. The tests write exact bytes to a temporary folder and pass the path to
 * JvmOptionsFile::read, mostly through readOptions, which turns an exception into a Result that
 * can be compared. Accepted content, refused lines, wrong encodings, the size limit, missing files
 * and trace lines are covered in turn. Messages contain the full path, so the expected texts are
 * built from the folder of the running case.
 */
#include "JvmOptionsFile.h"

#include "ErrorHandling.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::narrow;
using testsupport::TempDir;

// The options read, or the plain message of the error.
struct Result {
    tstring_array options;
    std::optional<std::string> error;
};

// Only the reader's own error type is caught; another exception escapes and fails the test. After
// an error the options stay empty, because the assignment never took place.
Result readOptions(const tstring& path) {
    Result result;
    try {
        result.options = JvmOptionsFile::read(path);
    } catch (const QvError<std::runtime_error>& e) {
        result.error = e.rawMessage();
    }
    return result;
}

// The file name is fixed, so a caller can work out the path that an error message will quote from
// dir alone.
Result readBytes(const TempDir& dir, const std::string& bytes) {
    const tstring path = dir / QV_T("hello.jvmoptions");
    testsupport::writeFile(path, bytes);
    return readOptions(path);
}

TEST(JvmOptionsFileTest, OneOptionALineWithoutBlanksCommentsAndMarks) {
    // Names that merely resemble refused ones must pass: "-jarx" is not "-jar", and in "-Dx=-jar"
    // the refused word is only a value. The greeting literal is split before its "e" because a hex
    // escape takes in every hex digit that follows, so "\x9F" and "e" would run together.
    const struct {
        const char* name;
        std::string bytes;
        tstring_array options;
    } cases[] = {
        {"empty file", "", {}},
        {"only comments and blank lines", "# heap\n\n   \n\t# indented comment\n", {}},
        {"last line without line end", "-Xmx1g\n-Xss2m", {QV_T("-Xmx1g"), QV_T("-Xss2m")}},
        {"blanks around a line go, blanks inside stay",
         " \t-Dname=two  words \t\n",
         {QV_T("-Dname=two  words")}},
        {"CR LF line ends", "-Xmx1g\r\n# c\r\n\r\n-Da=b\r\n", {QV_T("-Xmx1g"), QV_T("-Da=b")}},
        {"UTF-8 byte order mark", "\xEF\xBB\xBF-Xmx1g\n", {QV_T("-Xmx1g")}},
        {"byte order mark before a comment", "\xEF\xBB\xBF# c\n-Xmx1g\n", {QV_T("-Xmx1g")}},
        {"non-ASCII value",
         "-Dgreeting=Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5\n",
         {QV_T("-Dgreeting=Gr\u00fc\u00dfe \u65e5")}},
        {"options in their one-argument form",
         "--add-opens=java.base/java.lang=ALL-UNNAMED\n-XX:+UseG1GC\n-javaagent:a.jar=x\n",
         {QV_T("--add-opens=java.base/java.lang=ALL-UNNAMED"), QV_T("-XX:+UseG1GC"),
          QV_T("-javaagent:a.jar=x")}},
        {"names that only begin like refused ones",
         "-jarx\n-mx\n-splash\n-Dquorvel.app-path.extra=1\n-Djava.class.path.x=1\n"
         "--module-paths=x\n-Dx=-jar\n",
         {QV_T("-jarx"), QV_T("-mx"), QV_T("-splash"), QV_T("-Dquorvel.app-path.extra=1"),
          QV_T("-Djava.class.path.x=1"), QV_T("--module-paths=x"), QV_T("-Dx=-jar")}},
        {"a # inside a line", "-Dcolor=#fff\n", {QV_T("-Dcolor=#fff")}},
        // A user's own file is the user's business: profilers and debuggers need these.
        {"options that add code, and those that only look like a refused one",
         "-Xbootclasspath/a:/opt/p/agent.jar\n-javaagent:/opt/p/agent.jar\n"
         "-agentlib:jdwp=transport=dt_socket,server=y\n--add-opens=java.base/java.io=ALL-UNNAMED\n"
         "-showversion\n--show-version\n-dsa\n-Xshare:auto\n-XX:+PrintFlagsFinal\n-hx\n",
         {QV_T("-Xbootclasspath/a:/opt/p/agent.jar"), QV_T("-javaagent:/opt/p/agent.jar"),
          QV_T("-agentlib:jdwp=transport=dt_socket,server=y"),
          QV_T("--add-opens=java.base/java.io=ALL-UNNAMED"), QV_T("-showversion"),
          QV_T("--show-version"), QV_T("-dsa"), QV_T("-Xshare:auto"), QV_T("-XX:+PrintFlagsFinal"),
          QV_T("-hx")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const Result result = readBytes(dir, c.bytes);
        // Compared before the options, so that a refusal shows its message and not just an empty
        // list.
        EXPECT_EQ(std::nullopt, result.error);
        EXPECT_EQ(c.options, result.options);
    }
}

// A refused name counts alone as well as with a value after "=", a blank or a tab, so "-cp", "-cp
// x.jar" and "--class-path=x.jar" are all errors. For some options the value decides:
// "-Xshare:dump" is refused here, while "-Xshare:auto" is accepted in the test above.
TEST(JvmOptionsFileTest, LineThatIsNoOptionOrChoosesWhatStartsIsRefusedWithItsNumber) {
    const char* const notAnOption = "does not start with \"-\"";
    const char* const refused = "cannot be given in an options file";
    // Where shown differs from line, the blanks around the line are gone: "  ;-Xmx1g" is quoted as
    // ";-Xmx1g". Blanks inside stay, such as the tab in "-classpath\tx.jar".
    const struct {
        std::string line;
        std::string shown; // the line as the message quotes it
        const char* why;
    } cases[] = {
        {"org.example.Main", "org.example.Main", notAnOption},
        {"Xmx1g", "Xmx1g", notAnOption},
        {"@more.args", "@more.args", notAnOption},
        {"  ;-Xmx1g", ";-Xmx1g", notAnOption},
        {"-jar", "-jar", refused},
        {"-jar other.jar", "-jar other.jar", refused},
        {"-m", "-m", refused},
        {"-m=org.x/org.x.Main", "-m=org.x/org.x.Main", refused},
        {"--module=org.x", "--module=org.x", refused},
        {"--module org.x", "--module org.x", refused},
        {"-cp", "-cp", refused},
        {"-cp x.jar", "-cp x.jar", refused},
        {"-classpath\tx.jar", "-classpath\tx.jar", refused},
        {"--class-path=x.jar", "--class-path=x.jar", refused},
        {"-p x", "-p x", refused},
        {"--module-path=mods", "--module-path=mods", refused},
        {"--upgrade-module-path=mods", "--upgrade-module-path=mods", refused},
        {"-splash:evil.png", "-splash:evil.png", refused},
        {" -Dquorvel.app-path=C:\\other.exe ", "-Dquorvel.app-path=C:\\other.exe", refused},
        {"-Dquorvel.app-path", "-Dquorvel.app-path", refused},
        {"-Djava.class.path=other.jar", "-Djava.class.path=other.jar", refused},
        {"-Djdk.module.main=org.other", "-Djdk.module.main=org.other", refused},
        {"-Djdk.module.main.class=org.other.Main", "-Djdk.module.main.class=org.other.Main",
         refused},
        // Options from another file, beyond these refusals.
        {"-XX:VMOptionsFile=/tmp/more.options", "-XX:VMOptionsFile=/tmp/more.options", refused},
        {"-XX:Flags=.hotspotrc", "-XX:Flags=.hotspotrc", refused},
        // The main class as a source file in the current folder.
        {"--source 17", "--source 17", refused},
        {"--source=17", "--source=17", refused},
        // The runtime ends the launch with exit code 0 and never runs the application.
        {"--dry-run", "--dry-run", refused},
        {"-version", "-version", refused},
        {"--version", "--version", refused},
        {"--list-modules", "--list-modules", refused},
        {"--help", "--help", refused},
        {"-help", "-help", refused},
        {"-h", "-h", refused},
        {"-?", "-?", refused},
        {"-X", "-X", refused},
        {"--help-extra", "--help-extra", refused},
        {"--describe-module=java.base", "--describe-module=java.base", refused},
        {"-d java.base", "-d java.base", refused},
        {"--validate-modules", "--validate-modules", refused},
        {"-Xshare:dump", "-Xshare:dump", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TempDir dir;
        const tstring path = dir / QV_T("hello.jvmoptions");
        testsupport::writeFile(path, "# first\n-Xmx1g\n\n" + c.line + "\n-Xss2m\n");
        const Result result = readOptions(path);
        // If the line is accepted by mistake, the comparison shows "(no error)" and no empty
        // optional is dereferenced.
        EXPECT_EQ("Error in JVM options file \"" + narrow(path) + "\" at line 4: \"" + c.shown +
                      "\" " + c.why,
                  result.error.value_or("(no error)"));
    }
}

// The encoding is checked in comments and blank lines too. In "\xC3\x28" the first byte announces
// a continuation byte, which 28 is not. UTF-16 is recognised by its byte order mark and reported
// for the file as a whole, without a line number.
TEST(JvmOptionsFileTest, FileThatIsNoUtf8TextIsRefusedWhole) {
    // Texts with a zero byte need their length spelled out, since a std::string built from a plain
    // literal stops at the first zero. In the first such case that is 7 bytes for "-Xmx1g" with
    // its line end and 8 for the second line, together 15.
    const struct {
        const char* name;
        std::string bytes;
        std::string error; // {line}: "Error in JVM options file \"{path}\" at line "
    } cases[] = {
        {"invalid UTF-8", "-Xmx1g\n-Da=\xC3\x28\n", "{line}2: it is not UTF-8"},
        {"invalid UTF-8 in a comment", "# caf\xE9\n-Xmx1g\n", "{line}1: it is not UTF-8"},
        {"zero byte", std::string("-Xmx1g\n-Da=b\0c\n", 15), "{line}2: it holds a zero byte"},
        {"zero byte in a blank line", std::string("-Xmx1g\n\n \0\n", 11),
         "{line}3: it holds a zero byte"},
        {"UTF-16 LE", std::string("\xFF\xFE-\0X\0\n\0", 8),
         "Error reading \"{path}\" file: it is UTF-16 text, but it must be UTF-8"},
        {"UTF-16 BE", std::string("\xFE\xFF\0-\0X\0\n", 8),
         "Error reading \"{path}\" file: it is UTF-16 text, but it must be UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = narrow(dir / QV_T("hello.jvmoptions"));
        std::string expected = c.error;
        for (const auto& macro :
             {std::make_pair(std::string("{line}"),
                             "Error in JVM options file \"" + path + "\" at line "),
              std::make_pair(std::string("{path}"), path)}) {
            const std::size_t at = expected.find(macro.first);
            if (at != std::string::npos) {
                expected.replace(at, macro.first.size(), macro.second);
            }
        }
        EXPECT_EQ(expected, readBytes(dir, c.bytes).error.value_or("(no error)"));
    }
}

TEST(JvmOptionsFileTest, AtMostOneMegabyte) {
    const TempDir dir;
    // The filler is a comment, so a file of full size still yields a single option. The 2 taken
    // off stands for the "#" and the last line end: with a limit of 1048576 and an option line of
    // 7 bytes, 1048567 times "x" remain.
    const std::string option = "-Xmx1g\n";
    const std::string full =
        option + "#" + std::string(JvmOptionsFile::maxSize - option.size() - 2, 'x') + "\n";
    // Makes sure the sum above is right; otherwise the two sides of the limit would not be tested.
    ASSERT_EQ(JvmOptionsFile::maxSize, full.size());
    const Result read = readBytes(dir, full);
    EXPECT_EQ(std::nullopt, read.error);
    EXPECT_EQ(tstring_array{QV_T("-Xmx1g")}, read.options);
    const std::string tooLarge = "Error reading \"" + narrow(dir / QV_T("hello.jvmoptions")) +
                                 "\" file: it is larger than 1 MB (1048576 bytes)";
    // One byte more than the limit is already too much, even if it only adds a blank line.
    EXPECT_EQ(tooLarge, readBytes(dir, full + "\n").error.value_or("(no error)"));
    // The file's size counts, though text mode reads its CR LF as LF.
    std::string crLf = full;
    // Replaces the "\n" at index 6 with two bytes, which makes the file one byte too large on
    // disk. Counted after a text mode read, it would just fit.
    crLf.replace(option.size() - 1, 1, "\r\n");
    EXPECT_EQ(tooLarge, readBytes(dir, crLf).error.value_or("(no error)"));
}

TEST(JvmOptionsFileTest, MissingFileGivesNoOptionsAndAFolderIsAnError) {
    const TempDir dir;
    testsupport::LogCapture log;
    // The second path lacks its folder as well as its file, and both count as missing. The trace
    // is the only sign that a file was skipped, so it is checked for each path, in the order of
    // the reads.
    for (const tstring& missing :
         {dir / QV_T("none.jvmoptions"), dir / testsupport::native(QV_T("no/such.jvmoptions"))}) {
        const Result result = readOptions(missing);
        EXPECT_EQ(std::nullopt, result.error);
        EXPECT_TRUE(result.options.empty());
    }
    EXPECT_THAT(
        log.lines(),
        testing::ElementsAre(QV_T("TRACE JvmOptionsFile::read: Skipped JVM options file \"") +
                                 (dir / QV_T("none.jvmoptions")) + QV_T("\": it does not exist"),
                             QV_T("TRACE JvmOptionsFile::read: Skipped JVM options file \"") +
                                 (dir / testsupport::native(QV_T("no/such.jvmoptions"))) +
                                 QV_T("\": it does not exist")));

    // Something that exists but cannot be read as a file must not pass for a missing one, or its
    // options would be lost without a word.
    const tstring folder = dir / QV_T("folder.jvmoptions");
    testsupport::makeDirs(folder);
    const Result result = readOptions(folder);
    // Fatal on purpose, because the next check dereferences the optional.
    ASSERT_TRUE(result.error);
    // Only the beginning is compared, since the reason after "file: " may differ between systems.
    EXPECT_THAT(*result.error,
                testing::StartsWith("Error opening \"" + narrow(folder) + "\" file: "));
}

TEST(JvmOptionsFileTest, TraceNamesEachOptionWithItsLine) {
    const TempDir dir;
    const tstring path = dir / QV_T("hello.jvmoptions");
    testsupport::writeFile(path, "# heap\n-Xmx1g\n\n-Da=b c\n");
    // Has to exist before the read, or the lines would be missed.
    testsupport::LogCapture log;
    EXPECT_EQ((tstring_array{QV_T("-Xmx1g"), QV_T("-Da=b c")}), JvmOptionsFile::read(path));
    const tstring file = QV_T("JVM options file \"") + path + QV_T("\"");
    // ElementsAre also fixes the order and allows no further lines: one for each option as it is
    // found, then the total.
    EXPECT_THAT(log.lines(),
                testing::ElementsAre(
                    QV_T("TRACE `anonymous-namespace'::optionOf: Option \"-Xmx1g\" "
                         "from line 2 of ") +
                        file,
                    QV_T("TRACE `anonymous-namespace'::optionOf: Option \"-Da=b c\" "
                         "from line 4 of ") +
                        file,
                    QV_T("TRACE JvmOptionsFile::read: Read ") + file + QV_T(": 2 options")));
}

} // namespace
