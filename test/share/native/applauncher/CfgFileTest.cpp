/*
 * Checks how CfgFile reads configuration files, expands macros in their values and reports
 * failures. Parsing tests write exact bytes to a temporary file and load it; most expansion tests
 * skip the parser and put values in place with setValues. In both cases contentOf flattens the
 * stored values into a list of lines, so that a single comparison also catches values that should
 * not be there. Failures are caught by failureOf as a bare message and as the full text with its
 * source position, which expectRaisedIn compares with the function expected to raise them.
 */
#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "LogCapture.h"
#include "Matchers.h"
#include "TestSupport.h"
#include "TextFileReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::crtText;
using testsupport::narrow;
using testsupport::TempDir;
using testsupport::writeFile;

// The order here is the order of contentOf's lines, and expected lists rely on it. A section that
// is not listed would not show up in any comparison made through contentOf.
const CfgFile::SectionKey* const allSections[] = {
    &CfgFile::secApplication, &CfgFile::secJavaOptions, &CfgFile::secArgOptions,
    &CfgFile::secAppCdsJavaOptions, &CfgFile::secAppCdsGenerateCacheJavaOptions};

// Every stored value as "[section] property=value": sections in the order above, properties in
// map order, values in list order.
std::vector<tstring> contentOf(const CfgFile& cfg) {
    std::vector<tstring> lines;
    for (const CfgFile::SectionKey* section : allSections) {
        // Map order can differ from file order: a file that gives app.splash before app.runtime is
        // listed with app.runtime first.
        for (const auto& property : cfg.sectionProperties(*section)) {
            // One line for each value, so a property whose list were empty would leave no line; an
            // empty value, in contrast, shows as "name=".
            for (const tstring& value : property.second) {
                lines.push_back(QV_T("[") + tstring(section->text()) + QV_T("] ") +
                                property.first.text() + QV_T("=") + value);
            }
        }
    }
    return lines;
}

// Uses the same file name on each call, so cases that share a folder replace each other's file.
// The bytes are written as given, which lets a case choose its line ends, byte-order mark and
// invalid bytes.
CfgFile loadBytes(const TempDir& dir, const std::string& bytes) {
    const tstring path = dir / QV_T("app.cfg");
    writeFile(path, bytes);
    return CfgFile::load(path);
}

// raw is the message alone, and full is what() with the source position in front of it.
struct Failure {
    std::string raw;
    std::string full;
};

// Catches the project's own error type and nothing else, so that another exception fails the test
// instead of passing for the expected one. The placeholder text makes a missing failure visible in
// the comparison.
Failure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QvError<std::runtime_error>& e) {
        return {e.rawMessage(), e.what()};
    }
    return {"<no error>", "<no error>"};
}

void expectRaisedIn(const Failure& failure, const std::string& function) {
    // rfind with position 0 tests for a prefix. The line number after the bracket is left open, so
    // the text may read "CfgFile.cpp(120) at CfgFile::load(): " followed by the message, and
    // moving code in that file does not break the tests.
    EXPECT_EQ(0u, failure.full.rfind("CfgFile.cpp(", 0)) << failure.full;
    EXPECT_NE(std::string::npos, failure.full.find(") at " + function + "(): " + failure.raw))
        << failure.full;
}

TEST(CfgFileTest, ParsesFilesByTheFormatRules) {
    // Some expectations follow from a line that fails to be a head. "[JavaOptions]]" is read up to
    // its last bracket and names the unknown section "JavaOptions]", so the option below it is
    // lost. A byte-order mark in front of a later head turns that line into plain text, so the
    // section before it stays open and receives the next property. The case with zero bytes passes
    // its length of 64, because a string made from the bare literal would end at the first zero.
    const struct {
        const char* rule;
        std::string bytes;
        std::vector<tstring> expected;
    } cases[] = {
        {"empty file", "", {}},
        {"blank and comment lines only", "\n;[Application\n\n; app.mainclass=A\n", {}},
        {"LF line ends",
         "[Application]\napp.mainclass=Main\napp.mainjar=m.jar\n",
         {QV_T("[Application] app.mainclass=Main"), QV_T("[Application] app.mainjar=m.jar")}},
        {"CR LF line ends load as LF",
         "[Application]\r\napp.mainclass=Main\r\napp.mainjar=m.jar\r\n",
         {QV_T("[Application] app.mainclass=Main"), QV_T("[Application] app.mainjar=m.jar")}},
        {"a lone CR stays in the line",
         "[Application]\napp.mainclass=A\rB\n",
         {QV_T("[Application] app.mainclass=A\rB")}},
        {"a UTF-8 byte-order mark at the start is skipped",
         "\xEF\xBB\xBF[Application]\napp.mainclass=A\n[JavaOptions]\njava-options=-X\n",
         {QV_T("[Application] app.mainclass=A"), QV_T("[JavaOptions] java-options=-X")}},
        {"as Notepad and PowerShell save it: byte-order mark and CR LF",
         "\xEF\xBB\xBF[Application]\r\napp.mainclass=A\r\n[JavaOptions]\r\njava-options=-X\r\n",
         {QV_T("[Application] app.mainclass=A"), QV_T("[JavaOptions] java-options=-X")}},
        {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"only the first byte-order mark is skipped",
         "\xEF\xBB\xBF\xEF\xBB\xBF[Application]\napp.mainclass=A\n",
         {}},
        {"a byte-order mark past the start is text",
         "[Application]\n\xEF\xBB\xBF[JavaOptions]\njava-options=-X\n",
         {QV_T("[Application] java-options=-X")}},
        {"a line of invalid UTF-8 is dropped",
         "[Application]\napp.mainclass=A\xff\napp.mainjar=m.jar\n",
         {QV_T("[Application] app.mainjar=m.jar")}},
        {"a line with a zero byte is dropped",
         std::string("[Application]\napp.mainclass=A\0B\n[Java\0Options\napp.mainjar=m.jar\n", 64),
         {QV_T("[Application] app.mainjar=m.jar")}},
        {"UTF-8 text is decoded",
         "[Application]\napp.mainclass=\xc3\x84\xe2\x82\xac\xf0\x9f\x98\x80\n",
         {QV_T("[Application] app.mainclass=\u00c4\u20ac\U0001F600")}},
        {"nothing is trimmed",
         "[Application]\napp.mainclass = A\n app.mainjar=j\napp.splash=s \napp.runtime=\tr\n",
         {QV_T("[Application] app.runtime=\tr"), QV_T("[Application] app.splash=s ")}},
        {"blanks inside the brackets make another section",
         "[ Application ]\napp.mainclass=A\n",
         {}},
        {"a blank before a head makes a property line; the open section stays",
         "[JavaOptions]\n [Application]\njava-options=-X\n",
         {QV_T("[JavaOptions] java-options=-X")}},
        {"values are verbatim",
         "[JavaOptions]\njava-options=-Dx=y\njava-options=C:\\a\\=b\njava-options=\"q\"\n",
         {QV_T("[JavaOptions] java-options=-Dx=y"), QV_T("[JavaOptions] java-options=C:\\a\\=b"),
          QV_T("[JavaOptions] java-options=\"q\"")}},
        {"an escaped = keeps a name unrecognised",
         "[Application]\napp.mainclass\\=x=y\n=v\napp.mainjar=j",
         {QV_T("[Application] app.mainjar=j")}},
        {"no separator gives one empty value",
         "[Application]\napp.mainclass\n",
         {QV_T("[Application] app.mainclass=")}},
        {"lines before any head are dropped",
         "app.mainclass=A\n[Application]\napp.mainjar=j",
         {QV_T("[Application] app.mainjar=j")}},
        {"unrecognised heads close the section",
         "[Application]\napp.mainclass=A\n[Other]\napp.mainjar=j\n[]\napp.splash=s\n",
         {QV_T("[Application] app.mainclass=A")}},
        {"text after the last ] is ignored",
         "[Application] trailing\napp.mainclass=A\n[JavaOptions]]\njava-options=-X\n",
         {QV_T("[Application] app.mainclass=A")}},
        {"a property is stored under whatever recognised section it stands in",
         "[JavaOptions]\napp.mainclass=A\n",
         {QV_T("[JavaOptions] app.mainclass=A")}},
        {"values stay in file order",
         "[JavaOptions]\njava-options=-X2\njava-options=-X1\njava-options=-X2\n",
         {QV_T("[JavaOptions] java-options=-X2"), QV_T("[JavaOptions] java-options=-X1"),
          QV_T("[JavaOptions] java-options=-X2")}},
        {"interleaved properties keep their own lists",
         "[Application]\napp.classpath=a\napp.mainclass=M\napp.classpath=b\n",
         {QV_T("[Application] app.classpath=a"), QV_T("[Application] app.classpath=b"),
          QV_T("[Application] app.mainclass=M")}},
        {"the same property in the next section is that section's",
         "[JavaOptions]\njava-options=-X\n[ArgOptions]\njava-options=y\n",
         {QV_T("[JavaOptions] java-options=-X"), QV_T("[ArgOptions] java-options=y")}},
        {"a repeated section replaces the earlier one",
         "[JavaOptions]\njava-options=-X1\n[Application]\napp.mainclass=A\n"
         "[JavaOptions]\njava-options=-X2\n",
         {QV_T("[Application] app.mainclass=A"), QV_T("[JavaOptions] java-options=-X2")}},
        {"a repeated section without properties replaces nothing",
         "[JavaOptions]\njava-options=-X1\n[JavaOptions]\nother=1\n",
         {QV_T("[JavaOptions] java-options=-X1")}},
        {"occurrences are not merged",
         "[Application]\napp.mainclass=A\n[JavaOptions]\n[Application]\napp.mainjar=j\n",
         {QV_T("[Application] app.mainjar=j")}},
    };
    TempDir dir(QV_T("cfg"));
    // A section's values are stored as one block that replaces an earlier block of the same
    // section. In the last case the second [Application] holds only app.mainjar, so app.mainclass
    // from the first is gone. A repeated section without any recognised property leaves the
    // earlier block in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(c.expected, contentOf(loadBytes(dir, c.bytes)));
    }
}

// Each value is made of its section and property name, such as "ArgOptions/app.splash", so a value
// filed under the wrong constant cannot pass for the right one.
TEST(CfgFileTest, StoresEveryRecognisedNameUnderItsConstant) {
    const struct {
        const CfgFile::PropertyKey* key;
        const char* text;
    } properties[] = {
        {&CfgFile::propAppVersion, "app.version"},
        {&CfgFile::propAppMainJar, "app.mainjar"},
        {&CfgFile::propAppMainModule, "app.mainmodule"},
        {&CfgFile::propAppMainClass, "app.mainclass"},
        {&CfgFile::propAppClasspath, "app.classpath"},
        {&CfgFile::propAppModulePath, "app.modulepath"},
        {&CfgFile::propAppRuntime, "app.runtime"},
        {&CfgFile::propAppSplash, "app.splash"},
        {&CfgFile::propAppMemory, "app.memory"},
        {&CfgFile::propArguments, "arguments"},
        {&CfgFile::propJavaOptions, "java-options"},
    };
    const struct {
        const CfgFile::SectionKey* key;
        const char* text;
    } sections[] = {
        {&CfgFile::secApplication, "Application"},
        {&CfgFile::secJavaOptions, "JavaOptions"},
        {&CfgFile::secAppCdsJavaOptions, "AppCDSJavaOptions"},
        {&CfgFile::secAppCdsGenerateCacheJavaOptions, "AppCDSGenerateCacheJavaOptions"},
        {&CfgFile::secArgOptions, "ArgOptions"},
    };
    // Every property is written under every section, 5 times 11 values, since the parser does not
    // tie a property to a particular section.
    std::string bytes;
    for (const auto& section : sections) {
        bytes += std::string("[") + section.text + "]\n";
        for (const auto& property : properties) {
            bytes += std::string(property.text) + "=" + section.text + "/" + property.text + "\n";
        }
    }
    TempDir dir(QV_T("cfg"));
    const CfgFile cfg = loadBytes(dir, bytes);
    for (const auto& section : sections) {
        const CfgFile::PropertyMap& stored = cfg.sectionProperties(*section.key);
        // The exact count shows that no two names share a key and that nothing else was stored.
        EXPECT_EQ(std::size(properties), stored.size()) << section.text;
        for (const auto& property : properties) {
            const auto found = stored.find(*property.key);
            // Has to stop the test on a failure, because the iterator is dereferenced next.
            ASSERT_NE(stored.end(), found) << section.text << "/" << property.text;
            EXPECT_EQ(testsupport::widen(std::string(section.text) + "/" + property.text),
                      CfgFile::lastValue(*found));
        }
    }
    // Lookup is exact, including case, and an unknown or empty name gives an empty result rather
    // than an error.
    EXPECT_FALSE(CfgFile::findSectionKey(QV_T("")));
    EXPECT_FALSE(CfgFile::findSectionKey(QV_T("application")));
    EXPECT_FALSE(CfgFile::findPropertyKey(QV_T("App.MainClass")));
}

// The character directly before the equals sign decides. In x\=y=z the sign at index 2 follows a
// backslash, so the one at 4 separates. Two backslashes do not cancel each other, hence npos for
// a\\=b. In \=\== the sign at 4 follows another equals sign and therefore counts.
TEST(CfgFileTest, NameEndsAtTheFirstEqualsSignNotAfterABackslash) {
    const struct {
        const tchar* line;
        std::size_t separator;
    } cases[] = {
        {QV_T("x\\=y=z"), 4},
        {QV_T("=v"), 0},
        {QV_T("a=b=c"), 1},
        {QV_T("name"), tstring::npos},
        {QV_T("a\\=b"), tstring::npos},
        {QV_T("a\\\\=b"), tstring::npos},
        {QV_T("\\=\\=="), 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.separator, CfgFile::findSeparator(c.line)) << narrow(c.line);
    }
}

// Lines are counted from 1 by their LF, including blank lines, comments and lines dropped for
// their bytes, so that the number matches what an editor that breaks at LF shows. If the lone CR
// ended a line, its case would report 4 instead of 3.
TEST(CfgFileTest, MissingBracketNamesTheLineCountedInTheFile) {
    const struct {
        const char* rule;
        std::string bytes;
        int line;
    } cases[] = {
        {"blank and comment lines count", "; c\n\n[Application\n", 3},
        {"an invalid UTF-8 line counts", "[Application]\n\xff\n[JavaOptions\n", 3},
        {"CR LF ends one line", "[Application]\r\napp.mainclass=A\r\n[JavaOptions\r\n", 3},
        {"a lone CR ends none; the last line needs no LF", "[Application]\napp.mainclass=A\rB\n[X",
         3},
        {"the error comes before later lines", "[Application]\n[X\n[Y\n", 2},
    };
    TempDir dir(QV_T("cfg"));
    const tstring path = dir / QV_T("app.cfg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        writeFile(path, c.bytes);
        const Failure failure = failureOf([&] { CfgFile::load(path); });
        // With two broken heads, the first one is reported: loading stops there instead of
        // collecting errors.
        EXPECT_EQ("Error parsing [" + narrow(path) + "] file at " + std::to_string(c.line) +
                      ": Missing ']' character",
                  failure.raw);
        expectRaisedIn(failure, "CfgFile::load");
    }
}

// PowerShell's ">" and "Out-File" write UTF-16 with a byte-order mark.
TEST(CfgFileTest, Utf16FileFailsSayingItMustBeUtf8) {
    const std::u16string text = u"[Application]\r\napp.mainclass=A\r\n";
    const auto encoded = [&text](bool littleEndian) {
        // The byte-order mark goes first, FF FE for little-endian and FE FF for big-endian text.
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t unit : text) {
            // Each unit is split by value, so both encodings come out the same on any host. The
            // letter A is 41 00 in little-endian and 00 41 in big-endian order.
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            // The braces build a string from two characters, which keeps the zero bytes; text
            // passed as a C string would stop at them.
            bytes += littleEndian ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    TempDir dir(QV_T("cfg"));
    const tstring path = dir / QV_T("app.cfg");
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "UTF-16 LE" : "UTF-16 BE");
        writeFile(path, encoded(littleEndian));
        const Failure failure = failureOf([&] { CfgFile::load(path); });
        EXPECT_EQ("Error reading \"" + narrow(path) +
                      "\" file: it is UTF-16 text, but it must be UTF-8",
                  failure.raw);
        expectRaisedIn(failure, "CfgFile::load");
    }
}

TEST(CfgFileTest, LinesDroppedForTheirBytesAreTraced) {
    TempDir dir(QV_T("cfg"));
    const tstring path = dir / QV_T("app.cfg");
    writeFile(path, std::string("app.mainclass=\xff before any head\n"
                                "[Application]\n"
                                "; a comment in Latin-1: caf\xe9\n"
                                "app.mainclass=caf\xe9\n"
                                "other=caf\xe9\n"
                                "[JavaOptions\xff]\n"
                                "java-options=-Dx=") +
                        '\0' + "\napp.mainjar=m.jar\n");
    // Has to exist before the load, whose traces it collects.
    const testsupport::LogCapture log;
    const CfgFile cfg = CfgFile::load(path);

    EXPECT_EQ(std::vector<tstring>{QV_T("[Application] app.mainjar=m.jar")}, contentOf(cfg));
    std::vector<tstring> dropped;
    for (const tstring& message : log.messages(LOG_TRACE)) {
        // Other trace messages are passed over, so the test depends on the reports of dropped
        // lines alone.
        if (message.rfind(QV_T("Dropped line "), 0) == 0) {
            dropped.push_back(message);
        }
    }
    const tstring of = QV_T(" of \"") + path + QV_T("\": ");
    EXPECT_EQ((std::vector<tstring>{
                  QV_T("Dropped line 1") + of + QV_T("it is not UTF-8"),
                  QV_T("Dropped line 4") + of + QV_T("it is not UTF-8"),
                  QV_T("Dropped line 5") + of + QV_T("it is not UTF-8"),
                  QV_T("Dropped line 6") + of + QV_T("it is not UTF-8"),
                  QV_T("Dropped line 7") + of + QV_T("it holds a zero byte"),
              }),
              dropped);
}

// Windows' C run-time library ends a text file at 0x1A; elsewhere the byte is text.
TEST(CfgFileTest, TheEndOfFileByteEndsTheFileWhereThePlatformHasOne) {
    TempDir dir(QV_T("cfg"));
    if (TextFileReader::endOfFileByte == 0x1A) {
        // What follows the byte must not even be parsed: "[Broken" has no closing bracket and
        // would raise an error if it were read. The literal is split before B because B is a hex
        // digit and would otherwise become part of the escape.
        EXPECT_EQ(std::vector<tstring>{QV_T("[Application] app.mainclass=A")},
                  contentOf(loadBytes(dir, "[Application]\napp.mainclass=A\x1a"
                                           "B\n[Broken\napp.mainjar=m.jar\n")));
    } else {
        // -1 lies outside the range of byte values, so no byte of a file can match it.
        EXPECT_EQ(-1, TextFileReader::endOfFileByte);
        // Here the byte stays in the value and the lines after it are loaded, which is why this
        // input leaves out the broken head.
        EXPECT_EQ((std::vector<tstring>{QV_T("[Application] app.mainclass=A\x1a") QV_T("B"),
                                        QV_T("[Application] app.mainjar=m.jar")}),
                  contentOf(loadBytes(dir, "[Application]\napp.mainclass=A\x1a"
                                           "B\napp.mainjar=m.jar\n")));
    }
}

TEST(CfgFileTest, FileThatCannotBeOpenedFailsWithTheRuntimeText) {
    TempDir dir(QV_T("cfg"));
    // A missing file and a missing folder give the same error. Opening a folder as a file does not
    // give the same code on each platform, so that code comes from the test support.
    const struct {
        tstring path;
        int error;
    } cases[] = {
        {dir / QV_T("missing.cfg"), ENOENT},
        {dir / (tstring(QV_T("no-folder")) + testsupport::dirSeparator + QV_T("app.cfg")), ENOENT},
        {dir.path(), testsupport::directoryOpenErrno},
    };
    for (const auto& c : cases) {
        const Failure failure = failureOf([&] { CfgFile::load(c.path); });
        EXPECT_EQ("Error opening \"" + narrow(c.path) + "\" file: " + crtText(c.error),
                  failure.raw);
        expectRaisedIn(failure, "CfgFile::load");
    }
}

// The reader takes 64 KB at a time: lines cut by a read, a line over several reads (with a
// two-byte character cut in half), and a long last line without LF, from a file and from a pipe
// (whose size is not known in advance).
TEST(CfgFileTest, LinesCutByReadsLoadWhole) {
    std::string bytes = "[JavaOptions]\n";
    std::vector<tstring> expected;
    // Adds to the file and to the expectation together, so that the two stay in step. The value is
    // given as bytes and as text, because a non-ASCII character differs between the two.
    const auto addLine = [&](const std::string& value, const tstring& text, bool lf) {
        bytes += "java-options=" + value + (lf ? "\n" : "");
        expected.push_back(QV_T("[JavaOptions] java-options=") + text);
    };
    // The lengths run 0, 7, 14 and so on, starting again below 1500, so line ends fall at varied
    // offsets around the end of the first read. The loop stops less than one line past 100000
    // bytes, which leaves room before the end of the second read at 131072.
    for (int i = 0; bytes.size() < 100000; ++i) {
        const std::string value(static_cast<std::size_t>(i * 7 % 1500), char('a' + i % 26));
        addLine(value, testsupport::widen(value), true);
    }
    // The bytes still free in the second read after the next property name. If 100500 bytes were
    // written, this would be 131072 - 100500 - 13 = 30559. The 30558 x's then put the byte C3 at
    // offset 131071, the last of that read, and 84 at the start of the third. The 150000 y's carry
    // the line on through the third and fourth reads into the fifth.
    const std::size_t toNextRead = 131072 - bytes.size() - std::string("java-options=").size();
    addLine(std::string(toNextRead - 1, 'x') + "\xc3\x84" + std::string(150000, 'y'),
            tstring(toNextRead - 1, QV_T('x')) + QV_T("\u00c4") + tstring(150000, QV_T('y')), true);
    // This line is longer than a read and has its invalid byte at the very end. It must be dropped
    // as a whole, including the part read earlier, so it adds nothing to the expected list.
    bytes += "java-options=" + std::string(70000, 'z') + "\xff\n";
    addLine(std::string(70000, 'w'), tstring(70000, QV_T('w')), false);

    TempDir dir(QV_T("cfg"));
    EXPECT_EQ(expected, contentOf(loadBytes(dir, bytes)));
    testsupport::PipeWriter writer(bytes, testsupport::PipeWriter::closes);
    EXPECT_EQ(expected, contentOf(CfgFile::load(writer.path())));
}

// No replacement contains a macro name, so one pass settles a value. The tests that need several
// passes define their own maps.
const CfgFile::MacroMap imageMacros = {{QV_T("$APPDIR"), QV_T("D:\\Img\\app")},
                                       {QV_T("$BINDIR"), QV_T("D:\\Bin")},
                                       {QV_T("$ROOTDIR"), QV_T("D:\\Img")}};

TEST(CfgFileTest, ExpandsMacrosPassAfterPass) {
    // Replacing a name by itself changes nothing, so the expansion ends normally instead of
    // counting as endless.
    const CfgFile::MacroMap sameMacroAgain = {{QV_T("$APPDIR"), QV_T("$APPDIR")}};
    const CfgFile::MacroMap laterMacroInText = {{QV_T("$APPDIR"), QV_T("$ROOTDIR\\app")},
                                                {QV_T("$BINDIR"), QV_T("D:\\Bin")},
                                                {QV_T("$ROOTDIR"), QV_T("D:\\Img")}};
    // Each replacement leads back to a name that sorts earlier, so one pass in map order is not
    // enough: $ROOTDIR becomes $BINDIR\.., then $APPDIR\bin\.., then D:\A\bin\...
    const CfgFile::MacroMap earlierMacrosInText = {{QV_T("$APPDIR"), QV_T("D:\\A")},
                                                   {QV_T("$BINDIR"), QV_T("$APPDIR\\bin")},
                                                   {QV_T("$ROOTDIR"), QV_T("$BINDIR\\..")}};
    // An empty name would match at every position; it has to be passed over while the other macros
    // still work.
    const CfgFile::MacroMap emptyName = {{QV_T(""), QV_T("x")}, {QV_T("$APPDIR"), QV_T("A")}};
    // Replacements that form a name only together with the text around them, and names that
    // overlap: each needs the passes (or the order) that the map lays down.
    const CfgFile::MacroMap formsNameWithin = {{QV_T("$A"), QV_T("$")}};
    // $APPDIRDIR becomes $APPDIR, because the replacement joins up with the DIR behind it, and the
    // next pass turns that into $APP.
    const CfgFile::MacroMap formsNameAfter = {{QV_T("$APPDIR"), QV_T("$APP")}};
    // The same with the text in front: $AP followed by PDIR forms $APPDIR, which then becomes
    // PDIR.
    const CfgFile::MacroMap formsNameBefore = {{QV_T("$APPDIR"), QV_T("PDIR")}};
    // In A$B both names claim the dollar sign. $B sorts first and wins, giving A1; the other order
    // would give 2B.
    const CfgFile::MacroMap overlappingNames = {{QV_T("$B"), QV_T("1")}, {QV_T("A$"), QV_T("2")}};
    // Names need not begin with a dollar sign, and a first character alone is not enough: #Y and
    // $X match no name and stay.
    const CfgFile::MacroMap twoFirstChars = {{QV_T("#X"), QV_T("x")}, {QV_T("$Y"), QV_T("y")}};
    const struct {
        const CfgFile::MacroMap* macros;
        const tchar* value;
        const tchar* expected;
    } cases[] = {
        {&imageMacros, QV_T("$ROOTDIR\\runtime"), QV_T("D:\\Img\\runtime")},
        {&imageMacros, QV_T("$APPDIR$BINDIR"), QV_T("D:\\Img\\appD:\\Bin")},
        {&imageMacros, QV_T("$APPDIR;$APPDIR"), QV_T("D:\\Img\\app;D:\\Img\\app")},
        {&imageMacros, QV_T("$APPDIRX"), QV_T("D:\\Img\\appX")},
        {&imageMacros, QV_T("$$APPDIR"), QV_T("$D:\\Img\\app")},
        {&imageMacros, QV_T("$appdir $APP $ ROOTDIR"), QV_T("$appdir $APP $ ROOTDIR")},
        {&imageMacros, QV_T(""), QV_T("")},
        {&sameMacroAgain, QV_T("$APPDIR$APPDIR"), QV_T("$APPDIR$APPDIR")},
        {&laterMacroInText, QV_T("$APPDIR"), QV_T("D:\\Img\\app")},
        {&earlierMacrosInText, QV_T("$ROOTDIR"), QV_T("D:\\A\\bin\\..")},
        {&emptyName, QV_T("$APPDIR"), QV_T("A")},
        {&formsNameWithin, QV_T("$AA"), QV_T("$")},
        {&formsNameAfter, QV_T("$APPDIRDIR"), QV_T("$APP")},
        {&formsNameBefore, QV_T("$AP$APPDIR"), QV_T("PDIR")},
        {&overlappingNames, QV_T("A$B"), QV_T("A1")},
        {&twoFirstChars, QV_T("#X$Y#Y$X$Y"), QV_T("xy#Y$Xy")},
    };
    for (const auto& c : cases) {
        CfgFile cfg;
        // Set directly, so the value reaches the expansion without passing through the parser.
        cfg.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptions, {c.value});
        EXPECT_EQ(std::vector<tstring>{QV_T("[JavaOptions] java-options=") + tstring(c.expected)},
                  contentOf(cfg.expandMacros(*c.macros)))
            << narrow(c.value);
    }
}

TEST(CfgFileTest, ExpansionCoversEverySectionAndLeavesTheOriginal) {
    TempDir dir(QV_T("cfg"));
    const CfgFile loaded = loadBytes(dir, "[Application]\n"
                                          "app.classpath=$APPDIR\\a.jar\n"
                                          "app.classpath=$ROOTDIR\\b.jar\n"
                                          "[ArgOptions]\n"
                                          "arguments=$BINDIR\n"
                                          "[AppCDSJavaOptions]\n"
                                          "java-options=-Xshare:$APPDIR\n");
    // Taken before the expansion, to show afterwards that expandMacros returned a new object and
    // left this one alone.
    const std::vector<tstring> original = contentOf(loaded);

    const CfgFile expanded = loaded.expandMacros(imageMacros);

    EXPECT_EQ((std::vector<tstring>{QV_T("[Application] app.classpath=D:\\Img\\app\\a.jar"),
                                    QV_T("[Application] app.classpath=D:\\Img\\b.jar"),
                                    QV_T("[ArgOptions] arguments=D:\\Bin"),
                                    QV_T("[AppCDSJavaOptions] java-options=-Xshare:D:\\Img\\app")}),
              contentOf(expanded));
    EXPECT_EQ(original, contentOf(loaded));
    // Joins the values of the unexpanded file, which still hold their macro names. The iterator
    // from find is dereferenced unchecked, so the property has to be present.
    EXPECT_EQ(
        QV_T("$APPDIR\\a.jar") + tstring(1, FileUtils::pathListSeparator) + QV_T("$ROOTDIR\\b.jar"),
        CfgFile::joinedValues(
            *loaded.sectionProperties(CfgFile::secApplication).find(CfgFile::propAppClasspath)));
}

// Joining while expanding must give what expanding and then joining gives, one scan or many passes.
TEST(CfgFileTest, ExpansionJoiningOnePropertyMatchesJoinedExpansion) {
    // Later names lead to earlier ones, which takes several passes and so exercises a different
    // course from the single scan that imageMacros allows.
    const CfgFile::MacroMap chained = {{QV_T("$APPDIR"), QV_T("D:\\A")},
                                       {QV_T("$BINDIR"), QV_T("$APPDIR\\bin")},
                                       {QV_T("$ROOTDIR"), QV_T("$BINDIR\\..")}};
    // The replacement holds a semicolon, which can be the list separator itself. It must stay
    // plain text and not change how the values are joined.
    const CfgFile::MacroMap folderWithSeparator = {{QV_T("$APPDIR"), QV_T("D:\\a;b")}};
    const struct {
        const char* name;
        const CfgFile::MacroMap* macros;
        tstring_array classPath;
    } cases[] = {
        {"several values",
         &imageMacros,
         {QV_T("$APPDIR\\a.jar"), QV_T(""), QV_T("x;$ROOTDIR"), QV_T("$BINDIR")}},
        {"passes", &chained, {QV_T("$ROOTDIR\\a.jar"), QV_T("b.jar"), QV_T("$APPDIR$BINDIR")}},
        {"separator in a replacement", &folderWithSeparator, {QV_T("$APPDIR"), QV_T("$APPDIR\\c")}},
        {"nothing to expand", &imageMacros, {QV_T("a.jar"), QV_T("b.jar")}},
        {"one value", &imageMacros, {QV_T("$APPDIR\\only.jar")}},
        {"empty values", &imageMacros, {QV_T(""), QV_T("")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppClasspath, c.classPath);
        // The module path shares the section and the entry below shares the property name. Neither
        // matches both arguments of the joining call, so both must keep their separate values.
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppModulePath,
                      {QV_T("$APPDIR"), QV_T("m")});
        cfg.setValues(CfgFile::secAppCdsJavaOptions, CfgFile::propAppClasspath,
                      {QV_T("$APPDIR"), QV_T("z")});
        const CfgFile expanded = cfg.expandMacros(*c.macros);
        std::vector<tstring> expected;
        // Builds the expectation from the plain expansion: the class path's lines are taken out
        // and replaced by one joined line. That line belongs at the front because [Application] is
        // listed first and app.classpath sorts before app.modulepath.
        for (const tstring& line : contentOf(expanded)) {
            if (line.rfind(QV_T("[Application] app.classpath="), 0) != 0) {
                expected.push_back(line);
            }
        }
        expected.insert(
            expected.begin(),
            QV_T("[Application] app.classpath=") +
                CfgFile::joinedValues(*expanded.sectionProperties(CfgFile::secApplication)
                                           .find(CfgFile::propAppClasspath)));

        // Called on a temporary copy, so that cfg itself is not given up to the call.
        CfgFile joined = CfgFile(cfg).expandMacrosJoining(*c.macros, CfgFile::secApplication,
                                                          CfgFile::propAppClasspath);

        EXPECT_EQ(expected, contentOf(joined));
    }

    // With no class path there is nothing to join. Other values must still be expanded, and no
    // empty app.classpath entry may appear.
    CfgFile withoutProperty;
    withoutProperty.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptions, {QV_T("$APPDIR")});
    EXPECT_EQ(std::vector<tstring>{QV_T("[JavaOptions] java-options=D:\\Img\\app")},
              contentOf(std::move(withoutProperty)
                            .expandMacrosJoining(imageMacros, CfgFile::secApplication,
                                                 CfgFile::propAppClasspath)));
}

TEST(CfgFileTest, ExpansionThatWouldNotEndFails) {
    // A thousand names in one replacement: the value holds 1000 names after one pass and a million
    // after two. Growth this fast makes a value huge long before many passes have run.
    const tstring manyNames = [] {
        tstring text;
        for (int i = 0; i < 1000; ++i) {
            text += QV_T("$APPDIR");
        }
        return text;
    }();
    // An image that lies under a folder actually called $APPDIR. Each replacement brings the name
    // back, so $APPDIR\lib grows to D:\$APPDIR\app\lib, then D:\D:\$APPDIR\app\app\lib, and so on.
    const CfgFile::MacroMap imageUnderAppDirFolder = {{QV_T("$APPDIR"), QV_T("D:\\$APPDIR\\app")},
                                                      {QV_T("$BINDIR"), QV_T("D:\\$APPDIR")},
                                                      {QV_T("$ROOTDIR"), QV_T("D:\\$APPDIR")}};
    const CfgFile::MacroMap doubling = {{QV_T("$APPDIR"), QV_T("$APPDIR$APPDIR")}};
    const CfgFile::MacroMap thousandfold = {{QV_T("$APPDIR"), manyNames}};
    // Neither macro contains itself, but they lead to each other: $BINDIR gives b$APPDIR, which
    // gives ba$BINDIR.
    const CfgFile::MacroMap eachOther = {{QV_T("$APPDIR"), QV_T("a$BINDIR")},
                                         {QV_T("$BINDIR"), QV_T("b$APPDIR")}};
    const struct {
        const CfgFile::MacroMap* macros;
        const tchar* value;
    } cases[] = {
        {&imageUnderAppDirFolder, QV_T("$APPDIR\\lib")},
        {&imageUnderAppDirFolder, QV_T("$ROOTDIR")},
        {&doubling, QV_T("-Dp=$APPDIR")},
        {&thousandfold, QV_T("$APPDIR")},
        {&eachOther, QV_T("$BINDIR")},
    };
    for (const auto& c : cases) {
        CfgFile cfg;
        // The harmless value in front shows that the message names the value at fault and not the
        // first one or the joined list.
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppClasspath, {QV_T("ok"), c.value});
        // Both ways of expanding have to fail with the same message, and both report
        // CfgFile::expandMacros as the place.
        for (const bool joining : {false, true}) {
            const Failure failure = failureOf([&] {
                if (joining) {
                    CfgFile(cfg).expandMacrosJoining(*c.macros, CfgFile::secApplication,
                                                     CfgFile::propAppClasspath);
                } else {
                    cfg.expandMacros(*c.macros);
                }
            });
            // The value is quoted as it was configured, not in the grown form it had when the
            // expansion gave up.
            EXPECT_EQ("Macro expansion of \"app.classpath\" value \"" + narrow(c.value) +
                          "\" does not end",
                      failure.raw);
            expectRaisedIn(failure, "CfgFile::expandMacros");
        }
    }
}

// "$APP" "$APPDIR" "DIR" with "$APPDIR" removed forms "$APPDIR" again: one pass per level.
TEST(CfgFileTest, ExpansionSettlesWithinTheBoundOfPasses) {
    const CfgFile::MacroMap removeAppDir = {{QV_T("$APPDIR"), QV_T("")}};
    // nested(1) is $APP$APPDIRDIR. The first pass leaves $APPDIR and the second leaves nothing, so
    // nested(n) needs n + 1 passes.
    const auto nested = [](int levels) {
        tstring text = QV_T("$APPDIR");
        for (int i = 0; i < levels; ++i) {
            text = QV_T("$APP") + text + QV_T("DIR");
        }
        return text;
    };
    CfgFile withinBound;
    // Needs exactly maxExpansionPasses passes, the largest number that may still succeed.
    withinBound.setValues(CfgFile::secArgOptions, CfgFile::propArguments,
                          {nested(CfgFile::maxExpansionPasses - 1)});
    // The value ends up empty but stays in the list; expansion does not remove it.
    EXPECT_EQ(std::vector<tstring>{QV_T("[ArgOptions] arguments=")},
              contentOf(withinBound.expandMacros(removeAppDir)));

    CfgFile beyondBound;
    // One level more and so one pass too many, although this value would in fact settle.
    beyondBound.setValues(CfgFile::secArgOptions, CfgFile::propArguments,
                          {nested(CfgFile::maxExpansionPasses)});
    EXPECT_NE(std::string::npos,
              failureOf([&] { beyondBound.expandMacros(removeAppDir); }).raw.find("does not end"));
}

TEST(CfgFileTest, QueriesAndSetValues) {
    TempDir dir(QV_T("cfg"));
    CfgFile cfg = loadBytes(dir, "[ArgOptions]\narguments=a\narguments=b\njava-options=-X\n");
    // Asking for a section that the file does not have gives an empty map and not an error.
    EXPECT_TRUE(cfg.sectionProperties(CfgFile::secApplication).empty());

    // Replaces the property's whole list, so a and b are gone, while java-options in the same
    // section stays. The next call shows that a section missing from the file is created.
    cfg.setValues(CfgFile::secArgOptions, CfgFile::propArguments, {QV_T("p"), QV_T("q")});
    cfg.setValues(CfgFile::secAppCdsJavaOptions, CfgFile::propJavaOptions, {QV_T("-Y")});
    EXPECT_EQ(
        (std::vector<tstring>{QV_T("[ArgOptions] arguments=p"), QV_T("[ArgOptions] arguments=q"),
                              QV_T("[ArgOptions] java-options=-X"),
                              QV_T("[AppCDSJavaOptions] java-options=-Y")}),
        contentOf(cfg));

    const struct {
        tstring_array values;
        // Empty values keep their place: joining a, an empty text and b gives two separators in a
        // row, and the last of two empty values is again empty.
        const tchar* last;
        const tchar* joined;
    } cases[] = {
        {{QV_T("x"), QV_T("y")}, QV_T("y"), QV_T("x;y")},
        {{QV_T("a"), QV_T(""), QV_T("b")}, QV_T("b"), QV_T("a;;b")},
        {{QV_T("one")}, QV_T("one"), QV_T("one")},
        {{QV_T(""), QV_T("")}, QV_T(""), QV_T(";")},
    };
    for (const auto& c : cases) {
        const CfgFile::PropertyMap::value_type entry(CfgFile::propAppClasspath, c.values);
        EXPECT_EQ(c.last, CfgFile::lastValue(entry));
        // The table writes lists with semicolons; pathList puts them into the form with this
        // platform's separator.
        EXPECT_EQ(testsupport::pathList<tchar>(c.joined, FileUtils::pathListSeparator),
                  CfgFile::joinedValues(entry));
    }
}

} // namespace
