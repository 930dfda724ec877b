/*
 * Checks command line arguments, environment variables, system and configuration folders, and
 * module paths. The argument test starts this same program as a child with a chosen command line;
 * a static initializer in the child writes the parsed arguments to a file, which the parent
 * decodes. Long module paths are tested by loading copies of a probe library from deep folders.
 * Error tests compare the composed message, including the function that raised it.
 */
#include "ErrorHandling.h"
#include "ErrorText.h"
#include "FileUtils.h"
#include "SysInfo.h"
#include "TestSupport.h"
#include "probe/CommonProbe.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace {

// With this variable set to a file path, the test program is a child that writes its
// getCommandArgs results there and exits before any test runs.
constexpr wchar_t kArgsChildMarker[] = L"QV_SYSINFO_TEST_ARGS_FILE";

// Per mode: the count on a line, then every argument in UTF-8 followed by a 0 byte.
std::string encodeArgs(const tstring_array& args) {
    // The count comes first because arguments may be empty, and it also tells the reader where the
    // next block starts.
    std::string out = std::to_string(args.size()) + "\n";
    for (const auto& arg : args) {
        out += tstrings::toUtf8(arg) + '\0';
    }
    return out;
}

// Runs during static initialization, before main hands the command line to GoogleTest. In the
// parent the variable is unset and this yields false; in the child it ends the process with code 0
// once the file is written.
const bool argsChildDone = [] {
    const std::wstring file = testsupport::envValue(kArgsChildMarker);
    if (file.empty()) {
        return false;
    }
    // The list with the program name comes first, and the parent decodes the two blocks in the
    // same order.
    testsupport::writeFile(file,
                           encodeArgs(SysInfo::getCommandArgs(SysInfo::IncludeProgramName)) +
                               encodeArgs(SysInfo::getCommandArgs(SysInfo::ExcludeProgramName)));
    std::exit(0);
}();

// Reads one block and leaves at just past it, so a second call reads the next. For "2", a line
// feed, then a and b each followed by a zero byte, the count ends at index 1, the arguments start
// at 2 and 4, and at finishes at 6.
tstring_array decodeArgs(const std::string& text, std::size_t& at) {
    const std::size_t eol = text.find('\n', at);
    const std::size_t count = std::stoul(text.substr(at, eol - at));
    at = eol + 1;
    tstring_array args;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = text.find('\0', at);
        args.push_back(testsupport::widen(text.substr(at, end - at)));
        at = end + 1;
    }
    return args;
}

// Returns the text of a SysError. If nothing is thrown, the returned phrase matches none of the
// expected patterns, so the test fails with a readable message; other exception types pass
// through.
std::string composedWhat(void (*raise)()) {
    try {
        raise();
    } catch (const SysError& e) {
        return e.what();
    }
    return "nothing raised";
}

const wchar_t kVariable[] = L"QV_SYSINFO_TEST_VARIABLE";

// Removes the variable even when an assertion or exception leaves the test early. A null value
// deletes it, which differs from setting it to empty.
class UnsetAtEnd {
public:
    ~UnsetAtEnd() { SetEnvironmentVariableW(kVariable, nullptr); }
};

std::wstring probeDll() {
    return std::wstring(QV_TEST_BINARY_DIR) + L"\\tests\\qv-common-probe.dll";
}

std::wstring extendedPath(const std::wstring& path) {
    // This prefix lifts the 260 character limit but also turns off path normalization, so the path
    // must be absolute and use backslashes.
    return L"\\\\?\\" + path;
}

// A copy of the probe library whose full path has exactly `length` characters.
std::wstring placeProbe(const testsupport::TempDir& temp, std::size_t length) {
    std::wstring dir = temp.path();
    const std::size_t room = 4 + 1 + 200; // "\\", a name of up to 200 characters and ".dll"
    // Adds folders of 101 characters, separator included, until the rest fits in a file name. With
    // a temporary path of 60 characters and a length of 520, three folders give 363, and the name
    // takes 520 - 363 - 5 = 152. The length must exceed the temporary path by more than 5, or the
    // subtraction would wrap around.
    for (int i = 0; dir.size() + room < length; ++i) {
        dir += L"\\" + std::wstring(100, wchar_t(L'a' + i));
        // The result is ignored because the folder may exist from an earlier, shorter length; a
        // folder that is really missing makes the copy below fail.
        CreateDirectoryW(extendedPath(dir).c_str(), nullptr);
    }
    const std::wstring path = dir + L"\\" + std::wstring(length - dir.size() - 5, L'p') + L".dll";
    testsupport::copyFileOrThrow(probeDll(), extendedPath(path));
    return path;
}

} // namespace

TEST(WinSysInfoTest, CommandArgsAreSplitAsCommandLineToArgvWDoes) {
    // Backslashes are special only before a quotation mark: two of them give one and leave the
    // mark as a delimiter, while a single one makes the mark literal. In x\y the backslash is
    // ordinary. An empty pair of quotation marks still counts as an argument.
    const struct {
        const wchar_t* commandLine;
        tstring_array expected; // program name first
    } cases[] = {
        {L"prog", {L"prog"}},
        {L"\"C:\\my dir\\prog.exe\" a", {L"C:\\my dir\\prog.exe", L"a"}},
        {L"prog \"b c\" \"\" d", {L"prog", L"b c", L"", L"d"}},
        {L"prog a\\\\\"b", {L"prog", L"a\\b"}},
        {L"prog \"a b\\\\\" x\\y", {L"prog", L"a b\\", L"x\\y"}},
        {L"prog \"q\\\"uote\" \u00C4\u0436", {L"prog", L"q\"uote", L"\u00C4\u0436"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.commandLine));
        testsupport::TempDir temp;
        const std::wstring file = temp / L"args";
        const auto result = testsupport::runProcess(testsupport::selfPath(), c.commandLine,
                                                    {{kArgsChildMarker, file}});
        ASSERT_EQ(0u, result.exitCode) << result.err;
        const auto written = testsupport::readFile(file);
        ASSERT_TRUE(written.has_value());
        // Shared by both calls, so the second starts where the first block ended.
        std::size_t at = 0;
        const tstring_array included = decodeArgs(*written, at);
        const tstring_array excluded = decodeArgs(*written, at);
        EXPECT_EQ(c.expected, included);
        EXPECT_EQ(tstring_array(c.expected.begin() + 1, c.expected.end()), excluded);
    }
}

TEST(WinSysInfoTest, EnvVariableOfAnyLengthIsReadWholeByBothForms) {
    UnsetAtEnd unset;
    // 32766 is the longest value Wine can return whole.
    for (const std::size_t length : {0, 1, 9, 10, 11, 260, 32766}) {
        tstring value;
        for (std::size_t i = 0; i < length; ++i) {
            // The running alphabet makes a shortened or shifted value differ from the original,
            // which a single repeated letter would not always show.
            value += wchar_t(L'a' + i % 26);
        }
        SysInfo::setEnvVariable(kVariable, value);
        EXPECT_EQ(value, SysInfo::getEnvVariable(kVariable)) << length;
        EXPECT_EQ(value, SysInfo::getEnvVariable(std::nothrow, kVariable, L"default")) << length;
    }
    SysInfo::setEnvVariable(kVariable, L"\u00C4 \u0436");
    EXPECT_EQ(L"\u00C4 \u0436", SysInfo::getEnvVariable(kVariable));
    // Read through a separate helper as well, so matching errors in the setter and getter cannot
    // cancel out.
    EXPECT_EQ(L"\u00C4 \u0436", testsupport::envValue(kVariable));
}

TEST(WinSysInfoTest, UnsetEnvVariableRaisesOrGivesTheDefault) {
    SetEnvironmentVariableW(kVariable, nullptr);
    EXPECT_EQ(L"default", SysInfo::getEnvVariable(std::nothrow, kVariable, L"default"));
    EXPECT_EQ(L"", SysInfo::getEnvVariable(std::nothrow, kVariable, L""));
    // The lambda captures nothing and so converts to the plain function pointer that composedWhat
    // takes.
    const std::string what = composedWhat([] { SysInfo::getEnvVariable(kVariable); });
    EXPECT_TRUE(std::regex_match(
        what,
        std::regex(
            R"(WinSysInfo\.cpp\(\d+\) at SysInfo::`anonymous-namespace'::getEnvVariableImpl\(\): )"
            R"(GetEnvironmentVariable\(QV_SYSINFO_TEST_VARIABLE\) failed\. Variable not set\. )"
            R"(System error \[203\]\(system error 203 \(.+\)\))")))
        << what;
}

TEST(WinSysInfoTest, FailedSetEnvVariableNamesNameAndValue) {
    // Windows refuses a name containing an equals sign, which makes this a dependable way to have
    // the call fail.
    const std::string what = composedWhat([] { SysInfo::setEnvVariable(L"A=B", L"v"); });
    EXPECT_TRUE(std::regex_match(
        what,
        std::regex(
            R"(WinSysInfo\.cpp\(\d+\) at SysInfo::setEnvVariable\(\): )"
            R"(SetEnvironmentVariable\(A=B, v\) failed\. System error \[87\]\(system error 87 \(.+\)\))")))
        << what;
}

TEST(WinSysInfoTest, SystemDirHasNoTrailingSeparator) {
    const tstring dir = SysInfo::getSystemDir();
    // Must come before the check of the last character, since back() on an empty string is
    // undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(FileUtils::isDirSeparator(dir.back())) << testsupport::narrow(dir);
    EXPECT_TRUE(FileUtils::pathExists(FileUtils::joinPath(dir, L"kernel32.dll")));
}

TEST(WinSysInfoTest, ModulePathsOfTheTestProgram) {
    EXPECT_EQ(GetModuleHandleW(nullptr), SysInfo::getCurrentModuleHandle());
    EXPECT_EQ(testsupport::selfPath(), SysInfo::getCurrentModulePath());
    EXPECT_EQ(testsupport::selfPath(), SysInfo::getProcessModulePath());
}

// A running program cannot sit in such a folder (CreateProcessW fails beyond 260 characters,
// in Wine with error 2), but a library loaded from there can: the launcher's code inside it
// asks for the path of its own module.
TEST(WinSysInfoTest, CurrentModulePathOfAnyLengthIsReadWhole) {
    testsupport::TempDir temp(L"long");
    // The lengths lie on both sides of 260 and of twice that, where a fixed or once-enlarged
    // buffer would cut the path.
    for (const std::size_t length : {259, 260, 261, 520, 521, 1100}) {
        const std::wstring path = placeProbe(temp, length);
        ASSERT_EQ(length, path.size());
        const HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(nullptr, module) << length << ": error " << GetLastError();
        const auto currentModulePath = reinterpret_cast<ProbeCurrentModulePath>(
            reinterpret_cast<void*>(GetProcAddress(module, QV_PROBE_CURRENT_MODULE_PATH)));
        ASSERT_NE(nullptr, currentModulePath);
        std::wstring buffer(4096, L'\0');
        // The library copies the path into the test's own buffer, so the text outlives the
        // unloading below. A negative result means failure.
        const int size = currentModulePath(&buffer[0], int(buffer.size()));
        // Unloaded before the size check can end the test, because Windows does not delete the
        // file of a loaded library.
        FreeLibrary(module);
        ASSERT_GE(size, 0) << length;
        buffer.resize(size);
        EXPECT_EQ(path, buffer) << length;
    }
}

TEST(WinSysInfoTest, UserConfigDirIsAnAbsoluteAppData) {
    // Folder and error share one expected string, since textOrError turns either outcome into
    // text. The folder comes back exactly as set, forward slashes included. The narrow literals
    // must be compiled as UTF-8 to match the converted result.
    const std::string unknown = "The user's configuration folder is unknown: APPDATA ";
    const struct {
        std::optional<std::wstring> appData;
        std::string expected; // the folder, or the error
    } cases[] = {
        {L"C:\\Users\\\u00c4nne\\AppData\\Roaming", "C:\\Users\\\u00c4nne\\AppData\\Roaming"},
        {L"D:/profiles/u", "D:/profiles/u"},
        {L"\\\\server\\profiles\\u", "\\\\server\\profiles\\u"},
        {std::nullopt, unknown + "is not set"},
        {L"", unknown + "is \"\", not an absolute path"},
        {L"Roaming", unknown + "is \"Roaming\", not an absolute path"},
        {L"\\Users\\u", unknown + "is \"\\Users\\u\", not an absolute path"},
        {L"C:Roaming", unknown + "is \"C:Roaming\", not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.appData.value_or(L"(unset)")));
        const testsupport::ScopedEnv appData(L"APPDATA", c.appData);
        EXPECT_EQ(c.expected, testsupport::textOrError(
                                  [] { return tstrings::toUtf8(SysInfo::getUserConfigDir()); }));
    }
}
