/*
 * Checks how system, module and C runtime error codes become message text. Expected texts come
 * partly from Windows itself, fetched raw and trimmed here, and partly from a probe library with
 * its own message table. An address inside that library leads the message code to its table, and a
 * heap address shows what happens when no module is found. The exception tests check the same text
 * once wrapped in SysError, with and without a source position.
 */
#include "ErrorHandling.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "probe/CommonProbe.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <regex>
#include <string>

namespace {

// Owns one load of the probe library for the length of a test. Copying is disabled because a
// second destructor would release the same load again.
class ProbeLibrary {
public:
    ProbeLibrary()
        : module(LoadLibraryW(
              (std::wstring(QV_TEST_BINARY_DIR) + L"\\tests\\qv-common-probe.dll").c_str())) {
        // Throwing here means the destructor does not run, so FreeLibrary never gets a null
        // handle.
        if (module == nullptr) {
            throw std::runtime_error("cannot load qv-common-probe.dll");
        }
    }
    ~ProbeLibrary() { FreeLibrary(module); }
    ProbeLibrary(const ProbeLibrary&) = delete;
    ProbeLibrary& operator=(const ProbeLibrary&) = delete;

    HMODULE handle() const { return module; }
    // An address inside the library's code.
    const void* codeAddress() const {
        // The address of an exported function lies within the module's image, which is enough to
        // find the module from it.
        return reinterpret_cast<const void*>(GetProcAddress(module, QV_PROBE_CURRENT_MODULE_PATH));
    }

private:
    HMODULE module;
};

std::wstring rawSystemMessage(DWORD code) {
    LPWSTR buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and stores its
    // address in buffer, hence the cast of a pointer to the pointer. The returned count excludes
    // the terminating zero. The text must be copied before LocalFree releases it.
    const DWORD count = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const std::wstring text(buffer, count);
    LocalFree(buffer);
    return text;
}

} // namespace

TEST(WinErrorHandlingTest, SysErrorNamesTheCallTheCodeAndACleanDescription) {
    const SysError error(tstrings::TextBuilder() << "GetFileAttributesW failed",
                         apiAddress(GetFileAttributesW), ERROR_FILE_NOT_FOUND);
    const std::string what = error.what();
    std::smatch match;
    // The description is captured rather than spelled out, because its wording depends on the
    // system's language.
    ASSERT_TRUE(std::regex_match(
        what, match,
        std::regex(R"(GetFileAttributesW failed\. System error \[2\]\(system error 2 \((.+)\)\))")))
        << what;
    const std::string description = match[1];
    EXPECT_EQ(std::string::npos, description.find_first_of("\r\n\t")) << description;
    EXPECT_NE('.', description.back()) << description;
    EXPECT_NE(' ', description.back()) << description;
}

TEST(WinErrorHandlingTest, RaisedSysErrorKeepsItsMessageAsTheRawMessage) {
    int line = 0;
    try {
        const SysError error(tstrings::TextBuilder() << "CreateJobObject() failed",
                             apiAddress(CreateJobObjectW), ERROR_ACCESS_DENIED);
        // Records the line of the throw, so the throw must stay directly below this statement.
        line = __LINE__ + 1;
        throw makeError(error, QV_SOURCE_POS);
    } catch (const SysError& e) {
        const auto* base = dynamic_cast<const QvErrorBase*>(&e);
        ASSERT_NE(nullptr, base);
        const std::string raw = base->rawMessage();
        EXPECT_EQ(0u, raw.find("CreateJobObject() failed. System error [5](system error 5 ("))
            << raw;
        // The full text is the source position followed by the raw message. GoogleTest builds the
        // class name from the suite and test names, so renaming this test changes the expected
        // string.
        EXPECT_EQ(
            "WinErrorHandlingTest.cpp(" + std::to_string(line) +
                ") at WinErrorHandlingTest_RaisedSysErrorKeepsItsMessageAsTheRawMessage_Test::"
                "TestBody(): " +
                raw,
            e.what());
    }
}

TEST(WinErrorHandlingTest, SystemTextLosesItsFinalStopAndLineBreak) {
    const std::wstring raw = rawSystemMessage(ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(tstrings::endsWith(raw, L".\r\n")) << testsupport::narrow(raw);
    // Three characters go: the full stop, the carriage return and the line feed.
    const std::wstring expected = raw.substr(0, raw.size() - 3);
    ASSERT_EQ(std::wstring::npos, expected.find_first_of(L"\r\n"));
    EXPECT_EQ(expected, lookupSystemMessage(ERROR_FILE_NOT_FOUND, nullptr));
    // A module without a message table falls back to the system's.
    EXPECT_EQ(expected, lookupSystemMessage(ERROR_FILE_NOT_FOUND, GetModuleHandleW(nullptr)));
    EXPECT_EQ(L"system error 2 (" + expected + L")",
              describeSystemError(ERROR_FILE_NOT_FOUND, nullptr));
}

TEST(WinErrorHandlingTest, ModuleTextIsCleaned) {
    const ProbeLibrary probe;
    // The last row uses a code with no message in the probe's table, which leads to the fallback
    // text. ProbeOnlyStops shows that trimming does not empty a text made of stops: one remains.
    const struct {
        DWORD code;
        const wchar_t* expected;
    } cases[] = {
        {ProbeTwoLines, L"Line one  Line two"},
        {ProbeOnlyStops, L"."},
        {ProbeTabsAndStops, L"Tab here"},
        {ProbeNoLineBreak, L"No trailing break"},
        {ProbeNoLineBreak + 1, L"No description available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, lookupSystemMessage(c.code, probe.handle())) << c.code;
    }
    // Without the module only the system's messages are searched, so this code has no description.
    EXPECT_EQ(L"No description available", lookupSystemMessage(ProbeTwoLines, nullptr));
}

TEST(WinErrorHandlingTest, MakeMessageDescribesTheCodeFromTheModuleOfTheApiAddress) {
    const ProbeLibrary probe;
    // A base without closing punctuation gets a full stop before the label, while one ending in a
    // colon and a space is continued directly. A null label becomes "Some error", and an empty
    // base lets the message start with the label. A null address leaves just the system's messages
    // to search.
    const struct {
        const char* base;
        const char* label;
        const void* address;
        const char* expected;
    } cases[] = {
        {"Probe failed", "System error", probe.codeAddress(),
         "Probe failed. System error [536932353](system error 536932353 (Line one  Line two))"},
        {"Probe failed: ", nullptr, probe.codeAddress(),
         "Probe failed: Some error [536932353](system error 536932353 (Line one  Line two))"},
        {"", "Label", probe.codeAddress(),
         "Label [536932353](system error 536932353 (Line one  Line two))"},
        {"Probe failed", "System error", nullptr,
         "Probe failed. System error [536932353](system error 536932353 (No description "
         "available))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, makeMessage(c.base, c.label, c.address, ProbeTwoLines));
    }
}

TEST(WinErrorHandlingTest, AddressInNoModuleDropsTheDescriptionWithOneWarning) {
    // Heap memory belongs to no loaded module, so the lookup by address fails. The message then
    // keeps the code but loses the description.
    const auto heap = std::make_unique<int>(0);
    testsupport::LogCapture log;
    EXPECT_EQ("Heap failed. System error [2]",
              makeMessage("Heap failed", "System error", heap.get(), 2));
    ASSERT_EQ(1u, log.records().size());
    const LogRecord warning = log.records()[0];
    EXPECT_EQ(L"WARNING", warning.levelName);
    EXPECT_EQ(L"GetModuleHandleEx() failed for " + testsupport::hex16(heap.get()) + L" address.",
              warning.message);
    EXPECT_EQ(L"WinErrorHandling.cpp", warning.fileName);
    EXPECT_EQ(L"makeMessage", warning.functionName);
    // The exact line is left open so that edits to the source file do not break the test.
    EXPECT_GT(warning.line, 0);
}

TEST(WinErrorHandlingTest, LastCrtErrorIsTheRuntimeTextForErrno) {
    for (const int code : {ENOENT, EACCES, EINVAL, ERANGE, 0, 12345}) {
        wchar_t expected[2048];
        ASSERT_EQ(0, _wcserror_s(expected, 2048, code));
        // Assigned after the reference text is fetched, so that call cannot disturb the value
        // being tested.
        errno = code;
        EXPECT_EQ(testsupport::narrow(expected), lastCRTError()) << code;
    }
}
