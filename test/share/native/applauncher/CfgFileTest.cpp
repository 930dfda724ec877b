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

const CfgFile::SectionKey* const allSections[] = {
    &CfgFile::secApplication, &CfgFile::secJavaOptions, &CfgFile::secArgOptions,
    &CfgFile::secAppCdsJavaOptions, &CfgFile::secAppCdsGenerateCacheJavaOptions};

// Every stored value as "[section] property=value": sections in the order above, properties in
// map order, values in list order.
std::vector<std::wstring> contentOf(const CfgFile& cfg) {
    std::vector<std::wstring> lines;
    for (const CfgFile::SectionKey* section : allSections) {
        for (const auto& property : cfg.sectionProperties(*section)) {
            for (const tstring& value : property.second) {
                lines.push_back(L"[" + tstring(section->text()) + L"] " + property.first.text() +
                                L"=" + value);
            }
        }
    }
    return lines;
}

CfgFile loadBytes(const TempDir& dir, const std::string& bytes) {
    const std::wstring path = dir / L"app.cfg";
    writeFile(path, bytes);
    return CfgFile::load(path);
}

struct Failure {
    std::string raw;
    std::string full;
};

Failure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QvError<std::runtime_error>& e) {
        return {e.rawMessage(), e.what()};
    }
    return {"<no error>", "<no error>"};
}

void expectRaisedIn(const Failure& failure, const std::string& function) {
    EXPECT_EQ(0u, failure.full.rfind("CfgFile.cpp(", 0)) << failure.full;
    EXPECT_NE(std::string::npos, failure.full.find(") at " + function + "(): " + failure.raw))
        << failure.full;
}

TEST(CfgFileTest, ParsesFilesByTheFormatRules) {
    const struct {
        const char* rule;
        std::string bytes;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"empty file", "", {}},
        {"blank and comment lines only", "\n;[Application\n\n; app.mainclass=A\n", {}},
        {"LF line ends",
         "[Application]\napp.mainclass=Main\napp.mainjar=m.jar\n",
         {L"[Application] app.mainclass=Main", L"[Application] app.mainjar=m.jar"}},
        {"CR LF line ends load as LF",
         "[Application]\r\napp.mainclass=Main\r\napp.mainjar=m.jar\r\n",
         {L"[Application] app.mainclass=Main", L"[Application] app.mainjar=m.jar"}},
        {"a lone CR stays in the line",
         "[Application]\napp.mainclass=A\rB\n",
         {L"[Application] app.mainclass=A\rB"}},
        {"a UTF-8 byte-order mark at the start is skipped",
         "\xEF\xBB\xBF[Application]\napp.mainclass=A\n[JavaOptions]\njava-options=-X\n",
         {L"[Application] app.mainclass=A", L"[JavaOptions] java-options=-X"}},
        {"as Notepad and PowerShell save it: byte-order mark and CR LF",
         "\xEF\xBB\xBF[Application]\r\napp.mainclass=A\r\n[JavaOptions]\r\njava-options=-X\r\n",
         {L"[Application] app.mainclass=A", L"[JavaOptions] java-options=-X"}},
        {"a byte-order mark alone", "\xEF\xBB\xBF", {}},
        {"only the first byte-order mark is skipped",
         "\xEF\xBB\xBF\xEF\xBB\xBF[Application]\napp.mainclass=A\n",
         {}},
        {"a byte-order mark past the start is text",
         "[Application]\n\xEF\xBB\xBF[JavaOptions]\njava-options=-X\n",
         {L"[Application] java-options=-X"}},
        {"a line of invalid UTF-8 is dropped",
         "[Application]\napp.mainclass=A\xff\napp.mainjar=m.jar\n",
         {L"[Application] app.mainjar=m.jar"}},
        {"a line with a zero byte is dropped",
         std::string("[Application]\napp.mainclass=A\0B\n[Java\0Options\napp.mainjar=m.jar\n", 64),
         {L"[Application] app.mainjar=m.jar"}},
        {"UTF-8 text is decoded",
         "[Application]\napp.mainclass=\xc3\x84\xe2\x82\xac\xf0\x9f\x98\x80\n",
         {L"[Application] app.mainclass=\u00c4\u20ac\U0001F600"}},
        {"nothing is trimmed",
         "[Application]\napp.mainclass = A\n app.mainjar=j\napp.splash=s \napp.runtime=\tr\n",
         {L"[Application] app.runtime=\tr", L"[Application] app.splash=s "}},
        {"blanks inside the brackets make another section",
         "[ Application ]\napp.mainclass=A\n",
         {}},
        {"a blank before a head makes a property line; the open section stays",
         "[JavaOptions]\n [Application]\njava-options=-X\n",
         {L"[JavaOptions] java-options=-X"}},
        {"values are verbatim",
         "[JavaOptions]\njava-options=-Dx=y\njava-options=C:\\a\\=b\njava-options=\"q\"\n",
         {L"[JavaOptions] java-options=-Dx=y", L"[JavaOptions] java-options=C:\\a\\=b",
          L"[JavaOptions] java-options=\"q\""}},
        {"an escaped = keeps a name unrecognised",
         "[Application]\napp.mainclass\\=x=y\n=v\napp.mainjar=j",
         {L"[Application] app.mainjar=j"}},
        {"no separator gives one empty value",
         "[Application]\napp.mainclass\n",
         {L"[Application] app.mainclass="}},
        {"lines before any head are dropped",
         "app.mainclass=A\n[Application]\napp.mainjar=j",
         {L"[Application] app.mainjar=j"}},
        {"unrecognised heads close the section",
         "[Application]\napp.mainclass=A\n[Other]\napp.mainjar=j\n[]\napp.splash=s\n",
         {L"[Application] app.mainclass=A"}},
        {"text after the last ] is ignored",
         "[Application] trailing\napp.mainclass=A\n[JavaOptions]]\njava-options=-X\n",
         {L"[Application] app.mainclass=A"}},
        {"a property is stored under whatever recognised section it stands in",
         "[JavaOptions]\napp.mainclass=A\n",
         {L"[JavaOptions] app.mainclass=A"}},
        {"values stay in file order",
         "[JavaOptions]\njava-options=-X2\njava-options=-X1\njava-options=-X2\n",
         {L"[JavaOptions] java-options=-X2", L"[JavaOptions] java-options=-X1",
          L"[JavaOptions] java-options=-X2"}},
        {"a repeated section replaces the earlier one",
         "[JavaOptions]\njava-options=-X1\n[Application]\napp.mainclass=A\n"
         "[JavaOptions]\njava-options=-X2\n",
         {L"[Application] app.mainclass=A", L"[JavaOptions] java-options=-X2"}},
        {"a repeated section without properties replaces nothing",
         "[JavaOptions]\njava-options=-X1\n[JavaOptions]\nother=1\n",
         {L"[JavaOptions] java-options=-X1"}},
        {"occurrences are not merged",
         "[Application]\napp.mainclass=A\n[JavaOptions]\n[Application]\napp.mainjar=j\n",
         {L"[Application] app.mainjar=j"}},
    };
    TempDir dir(L"cfg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(c.expected, contentOf(loadBytes(dir, c.bytes)));
    }
}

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
    std::string bytes;
    for (const auto& section : sections) {
        bytes += std::string("[") + section.text + "]\n";
        for (const auto& property : properties) {
            bytes += std::string(property.text) + "=" + section.text + "/" + property.text + "\n";
        }
    }
    TempDir dir(L"cfg");
    const CfgFile cfg = loadBytes(dir, bytes);
    for (const auto& section : sections) {
        const CfgFile::PropertyMap& stored = cfg.sectionProperties(*section.key);
        EXPECT_EQ(std::size(properties), stored.size()) << section.text;
        for (const auto& property : properties) {
            const auto found = stored.find(*property.key);
            ASSERT_NE(stored.end(), found) << section.text << "/" << property.text;
            EXPECT_EQ(testsupport::widen(std::string(section.text) + "/" + property.text),
                      CfgFile::lastValue(*found));
        }
    }
    EXPECT_FALSE(CfgFile::findSectionKey(L""));
    EXPECT_FALSE(CfgFile::findSectionKey(L"application"));
    EXPECT_FALSE(CfgFile::findPropertyKey(L"App.MainClass"));
}

TEST(CfgFileTest, NameEndsAtTheFirstEqualsSignNotAfterABackslash) {
    const struct {
        const wchar_t* line;
        std::size_t separator;
    } cases[] = {
        {L"x\\=y=z", 4},
        {L"=v", 0},
        {L"a=b=c", 1},
        {L"name", tstring::npos},
        {L"a\\=b", tstring::npos},
        {L"a\\\\=b", tstring::npos},
        {L"\\=\\==", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.separator, CfgFile::findSeparator(c.line)) << narrow(c.line);
    }
}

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
    TempDir dir(L"cfg");
    const std::wstring path = dir / L"app.cfg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        writeFile(path, c.bytes);
        const Failure failure = failureOf([&] { CfgFile::load(path); });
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
        std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t unit : text) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes += littleEndian ? std::string{low, high} : std::string{high, low};
        }
        return bytes;
    };
    TempDir dir(L"cfg");
    const std::wstring path = dir / L"app.cfg";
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
    TempDir dir(L"cfg");
    const std::wstring path = dir / L"app.cfg";
    writeFile(path, std::string("app.mainclass=\xff before any head\n"
                                "[Application]\n"
                                "; a comment in Latin-1: caf\xe9\n"
                                "app.mainclass=caf\xe9\n"
                                "other=caf\xe9\n"
                                "[JavaOptions\xff]\n"
                                "java-options=-Dx=") +
                        '\0' + "\napp.mainjar=m.jar\n");
    const testsupport::LogCapture log;
    const CfgFile cfg = CfgFile::load(path);

    EXPECT_EQ(std::vector<std::wstring>{L"[Application] app.mainjar=m.jar"}, contentOf(cfg));
    std::vector<std::wstring> dropped;
    for (const std::wstring& message : log.messages(LOG_TRACE)) {
        if (message.rfind(L"Dropped line ", 0) == 0) {
            dropped.push_back(message);
        }
    }
    const std::wstring of = L" of \"" + path + L"\": ";
    EXPECT_EQ((std::vector<std::wstring>{
                  L"Dropped line 1" + of + L"it is not UTF-8",
                  L"Dropped line 4" + of + L"it is not UTF-8",
                  L"Dropped line 5" + of + L"it is not UTF-8",
                  L"Dropped line 6" + of + L"it is not UTF-8",
                  L"Dropped line 7" + of + L"it holds a zero byte",
              }),
              dropped);
}

// Windows' C run-time library ends a text file at 0x1A; elsewhere the byte is text.
TEST(CfgFileTest, TheEndOfFileByteEndsTheFileWhereThePlatformHasOne) {
    TempDir dir(L"cfg");
    if (TextFileReader::endOfFileByte == 0x1A) {
        EXPECT_EQ(std::vector<std::wstring>{L"[Application] app.mainclass=A"},
                  contentOf(loadBytes(dir, "[Application]\napp.mainclass=A\x1a"
                                           "B\n[Broken\napp.mainjar=m.jar\n")));
    } else {
        EXPECT_EQ(-1, TextFileReader::endOfFileByte);
        EXPECT_EQ((std::vector<std::wstring>{L"[Application] app.mainclass=A\x1a"
                                             L"B",
                                             L"[Application] app.mainjar=m.jar"}),
                  contentOf(loadBytes(dir, "[Application]\napp.mainclass=A\x1a"
                                           "B\napp.mainjar=m.jar\n")));
    }
}

TEST(CfgFileTest, FileThatCannotBeOpenedFailsWithTheRuntimeText) {
    TempDir dir(L"cfg");
    const struct {
        std::wstring path;
        int error;
    } cases[] = {
        {dir / L"missing.cfg", ENOENT},
        {dir / (std::wstring(L"no-folder") + testsupport::dirSeparator + L"app.cfg"), ENOENT},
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
    std::vector<std::wstring> expected;
    const auto addLine = [&](const std::string& value, const std::wstring& text, bool lf) {
        bytes += "java-options=" + value + (lf ? "\n" : "");
        expected.push_back(L"[JavaOptions] java-options=" + text);
    };
    for (int i = 0; bytes.size() < 100000; ++i) {
        const std::string value(static_cast<std::size_t>(i * 7 % 1500), char('a' + i % 26));
        addLine(value, testsupport::widen(value), true);
    }
    const std::size_t toNextRead = 131072 - bytes.size() - std::string("java-options=").size();
    addLine(std::string(toNextRead - 1, 'x') + "\xc3\x84" + std::string(150000, 'y'),
            std::wstring(toNextRead - 1, L'x') + L"\u00c4" + std::wstring(150000, L'y'), true);
    bytes += "java-options=" + std::string(70000, 'z') + "\xff\n";
    addLine(std::string(70000, 'w'), std::wstring(70000, L'w'), false);

    TempDir dir(L"cfg");
    EXPECT_EQ(expected, contentOf(loadBytes(dir, bytes)));
    testsupport::PipeWriter writer(bytes, testsupport::PipeWriter::closes);
    EXPECT_EQ(expected, contentOf(CfgFile::load(writer.path())));
}

const CfgFile::MacroMap imageMacros = {
    {L"$APPDIR", L"D:\\Img\\app"}, {L"$BINDIR", L"D:\\Bin"}, {L"$ROOTDIR", L"D:\\Img"}};

TEST(CfgFileTest, ExpandsMacrosPassAfterPass) {
    const CfgFile::MacroMap sameMacroAgain = {{L"$APPDIR", L"$APPDIR"}};
    const CfgFile::MacroMap laterMacroInText = {
        {L"$APPDIR", L"$ROOTDIR\\app"}, {L"$BINDIR", L"D:\\Bin"}, {L"$ROOTDIR", L"D:\\Img"}};
    const CfgFile::MacroMap earlierMacrosInText = {
        {L"$APPDIR", L"D:\\A"}, {L"$BINDIR", L"$APPDIR\\bin"}, {L"$ROOTDIR", L"$BINDIR\\.."}};
    const CfgFile::MacroMap emptyName = {{L"", L"x"}, {L"$APPDIR", L"A"}};
    // Replacements that form a name only together with the text around them, and names that
    // overlap: each needs the passes (or the order) that the map lays down.
    const CfgFile::MacroMap formsNameWithin = {{L"$A", L"$"}};
    const CfgFile::MacroMap formsNameAfter = {{L"$APPDIR", L"$APP"}};
    const CfgFile::MacroMap formsNameBefore = {{L"$APPDIR", L"PDIR"}};
    const CfgFile::MacroMap overlappingNames = {{L"$B", L"1"}, {L"A$", L"2"}};
    const CfgFile::MacroMap twoFirstChars = {{L"#X", L"x"}, {L"$Y", L"y"}};
    const struct {
        const CfgFile::MacroMap* macros;
        const wchar_t* value;
        const wchar_t* expected;
    } cases[] = {
        {&imageMacros, L"$ROOTDIR\\runtime", L"D:\\Img\\runtime"},
        {&imageMacros, L"$APPDIR$BINDIR", L"D:\\Img\\appD:\\Bin"},
        {&imageMacros, L"$APPDIR;$APPDIR", L"D:\\Img\\app;D:\\Img\\app"},
        {&imageMacros, L"$APPDIRX", L"D:\\Img\\appX"},
        {&imageMacros, L"$$APPDIR", L"$D:\\Img\\app"},
        {&imageMacros, L"$appdir $APP $ ROOTDIR", L"$appdir $APP $ ROOTDIR"},
        {&imageMacros, L"", L""},
        {&sameMacroAgain, L"$APPDIR$APPDIR", L"$APPDIR$APPDIR"},
        {&laterMacroInText, L"$APPDIR", L"D:\\Img\\app"},
        {&earlierMacrosInText, L"$ROOTDIR", L"D:\\A\\bin\\.."},
        {&emptyName, L"$APPDIR", L"A"},
        {&formsNameWithin, L"$AA", L"$"},
        {&formsNameAfter, L"$APPDIRDIR", L"$APP"},
        {&formsNameBefore, L"$AP$APPDIR", L"PDIR"},
        {&overlappingNames, L"A$B", L"A1"},
        {&twoFirstChars, L"#X$Y#Y$X$Y", L"xy#Y$Xy"},
    };
    for (const auto& c : cases) {
        CfgFile cfg;
        cfg.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptions, {c.value});
        EXPECT_EQ(std::vector<std::wstring>{L"[JavaOptions] java-options=" + tstring(c.expected)},
                  contentOf(cfg.expandMacros(*c.macros)))
            << narrow(c.value);
    }
}

TEST(CfgFileTest, ExpansionCoversEverySectionAndLeavesTheOriginal) {
    TempDir dir(L"cfg");
    const CfgFile loaded = loadBytes(dir, "[Application]\n"
                                          "app.classpath=$APPDIR\\a.jar\n"
                                          "app.classpath=$ROOTDIR\\b.jar\n"
                                          "[ArgOptions]\n"
                                          "arguments=$BINDIR\n"
                                          "[AppCDSJavaOptions]\n"
                                          "java-options=-Xshare:$APPDIR\n");
    const std::vector<std::wstring> original = contentOf(loaded);

    const CfgFile expanded = loaded.expandMacros(imageMacros);

    EXPECT_EQ((std::vector<std::wstring>{L"[Application] app.classpath=D:\\Img\\app\\a.jar",
                                         L"[Application] app.classpath=D:\\Img\\b.jar",
                                         L"[ArgOptions] arguments=D:\\Bin",
                                         L"[AppCDSJavaOptions] java-options=-Xshare:D:\\Img\\app"}),
              contentOf(expanded));
    EXPECT_EQ(original, contentOf(loaded));
    EXPECT_EQ(
        L"$APPDIR\\a.jar" + tstring(1, FileUtils::pathListSeparator) + L"$ROOTDIR\\b.jar",
        CfgFile::joinedValues(
            *loaded.sectionProperties(CfgFile::secApplication).find(CfgFile::propAppClasspath)));
}

// Joining while expanding must give what expanding and then joining gives, one scan or many passes.
TEST(CfgFileTest, ExpansionJoiningOnePropertyMatchesJoinedExpansion) {
    const CfgFile::MacroMap chained = {
        {L"$APPDIR", L"D:\\A"}, {L"$BINDIR", L"$APPDIR\\bin"}, {L"$ROOTDIR", L"$BINDIR\\.."}};
    const CfgFile::MacroMap folderWithSeparator = {{L"$APPDIR", L"D:\\a;b"}};
    const struct {
        const char* name;
        const CfgFile::MacroMap* macros;
        tstring_array classPath;
    } cases[] = {
        {"several values", &imageMacros, {L"$APPDIR\\a.jar", L"", L"x;$ROOTDIR", L"$BINDIR"}},
        {"passes", &chained, {L"$ROOTDIR\\a.jar", L"b.jar", L"$APPDIR$BINDIR"}},
        {"separator in a replacement", &folderWithSeparator, {L"$APPDIR", L"$APPDIR\\c"}},
        {"nothing to expand", &imageMacros, {L"a.jar", L"b.jar"}},
        {"one value", &imageMacros, {L"$APPDIR\\only.jar"}},
        {"empty values", &imageMacros, {L"", L""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CfgFile cfg;
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppClasspath, c.classPath);
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppModulePath, {L"$APPDIR", L"m"});
        cfg.setValues(CfgFile::secAppCdsJavaOptions, CfgFile::propAppClasspath, {L"$APPDIR", L"z"});
        const CfgFile expanded = cfg.expandMacros(*c.macros);
        std::vector<std::wstring> expected;
        for (const std::wstring& line : contentOf(expanded)) {
            if (line.rfind(L"[Application] app.classpath=", 0) != 0) {
                expected.push_back(line);
            }
        }
        expected.insert(
            expected.begin(),
            L"[Application] app.classpath=" +
                CfgFile::joinedValues(*expanded.sectionProperties(CfgFile::secApplication)
                                           .find(CfgFile::propAppClasspath)));

        CfgFile joined = CfgFile(cfg).expandMacrosJoining(*c.macros, CfgFile::secApplication,
                                                          CfgFile::propAppClasspath);

        EXPECT_EQ(expected, contentOf(joined));
    }

    CfgFile withoutProperty;
    withoutProperty.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptions, {L"$APPDIR"});
    EXPECT_EQ(std::vector<std::wstring>{L"[JavaOptions] java-options=D:\\Img\\app"},
              contentOf(std::move(withoutProperty)
                            .expandMacrosJoining(imageMacros, CfgFile::secApplication,
                                                 CfgFile::propAppClasspath)));
}

TEST(CfgFileTest, ExpansionThatWouldNotEndFails) {
    const std::wstring manyNames = [] {
        std::wstring text;
        for (int i = 0; i < 1000; ++i) {
            text += L"$APPDIR";
        }
        return text;
    }();
    const CfgFile::MacroMap imageUnderAppDirFolder = {{L"$APPDIR", L"D:\\$APPDIR\\app"},
                                                      {L"$BINDIR", L"D:\\$APPDIR"},
                                                      {L"$ROOTDIR", L"D:\\$APPDIR"}};
    const CfgFile::MacroMap doubling = {{L"$APPDIR", L"$APPDIR$APPDIR"}};
    const CfgFile::MacroMap thousandfold = {{L"$APPDIR", manyNames}};
    const CfgFile::MacroMap eachOther = {{L"$APPDIR", L"a$BINDIR"}, {L"$BINDIR", L"b$APPDIR"}};
    const struct {
        const CfgFile::MacroMap* macros;
        const wchar_t* value;
    } cases[] = {
        {&imageUnderAppDirFolder, L"$APPDIR\\lib"},
        {&imageUnderAppDirFolder, L"$ROOTDIR"},
        {&doubling, L"-Dp=$APPDIR"},
        {&thousandfold, L"$APPDIR"},
        {&eachOther, L"$BINDIR"},
    };
    for (const auto& c : cases) {
        CfgFile cfg;
        cfg.setValues(CfgFile::secApplication, CfgFile::propAppClasspath, {L"ok", c.value});
        for (const bool joining : {false, true}) {
            const Failure failure = failureOf([&] {
                if (joining) {
                    CfgFile(cfg).expandMacrosJoining(*c.macros, CfgFile::secApplication,
                                                     CfgFile::propAppClasspath);
                } else {
                    cfg.expandMacros(*c.macros);
                }
            });
            EXPECT_EQ("Macro expansion of \"app.classpath\" value \"" + narrow(c.value) +
                          "\" does not end",
                      failure.raw);
            expectRaisedIn(failure, "CfgFile::expandMacros");
        }
    }
}

// "$APP" "$APPDIR" "DIR" with "$APPDIR" removed forms "$APPDIR" again: one pass per level.
TEST(CfgFileTest, ExpansionSettlesWithinTheBoundOfPasses) {
    const CfgFile::MacroMap removeAppDir = {{L"$APPDIR", L""}};
    const auto nested = [](int levels) {
        std::wstring text = L"$APPDIR";
        for (int i = 0; i < levels; ++i) {
            text = L"$APP" + text + L"DIR";
        }
        return text;
    };
    CfgFile withinBound;
    withinBound.setValues(CfgFile::secArgOptions, CfgFile::propArguments,
                          {nested(CfgFile::maxExpansionPasses - 1)});
    EXPECT_EQ(std::vector<std::wstring>{L"[ArgOptions] arguments="},
              contentOf(withinBound.expandMacros(removeAppDir)));

    CfgFile beyondBound;
    beyondBound.setValues(CfgFile::secArgOptions, CfgFile::propArguments,
                          {nested(CfgFile::maxExpansionPasses)});
    EXPECT_NE(std::string::npos,
              failureOf([&] { beyondBound.expandMacros(removeAppDir); }).raw.find("does not end"));
}

TEST(CfgFileTest, QueriesAndSetValues) {
    TempDir dir(L"cfg");
    CfgFile cfg = loadBytes(dir, "[ArgOptions]\narguments=a\narguments=b\njava-options=-X\n");
    EXPECT_TRUE(cfg.sectionProperties(CfgFile::secApplication).empty());

    cfg.setValues(CfgFile::secArgOptions, CfgFile::propArguments, {L"p", L"q"});
    cfg.setValues(CfgFile::secAppCdsJavaOptions, CfgFile::propJavaOptions, {L"-Y"});
    EXPECT_EQ((std::vector<std::wstring>{L"[ArgOptions] arguments=p", L"[ArgOptions] arguments=q",
                                         L"[ArgOptions] java-options=-X",
                                         L"[AppCDSJavaOptions] java-options=-Y"}),
              contentOf(cfg));

    const struct {
        tstring_array values;
        const wchar_t* last;
        const wchar_t* joined;
    } cases[] = {
        {{L"x", L"y"}, L"y", L"x;y"},
        {{L"a", L"", L"b"}, L"b", L"a;;b"},
        {{L"one"}, L"one", L"one"},
        {{L"", L""}, L"", L";"},
    };
    for (const auto& c : cases) {
        const CfgFile::PropertyMap::value_type entry(CfgFile::propAppClasspath, c.values);
        EXPECT_EQ(c.last, CfgFile::lastValue(entry));
        EXPECT_EQ(testsupport::pathList<wchar_t>(c.joined, FileUtils::pathListSeparator),
                  CfgFile::joinedValues(entry));
    }
}

} // namespace
