/*
 * Exercises loading, copying and releasing libraries through Dll and DllFunction, and the messages
 * of failed loads. The tests work mostly on one fixture library that must be unloaded before and
 * after each of them; the fixture class checks this, so a lost or surplus reference fails the test
 * that caused it. Error texts are compared with the system's codes, and for a refused library also
 * with the reason added after the system's description and the trace of the folders searched.
 */
#include "Dll.h"

#include "FileUtils.h"
#include "LogCapture.h"
#include "SysInfo.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

// Loads but has no JLI_Launch; nothing else in the test program loads it.
const std::wstring noJli = QV_TEST_BINARY_DIR L"\\fixtures\\nojli\\bin\\jli.dll";

// GetModuleHandleW takes no reference, so asking does not keep the library loaded. A full path
// asks for that very file, a bare name for any loaded module of that name.
bool isLoaded(const std::wstring& path) {
    return GetModuleHandleW(path.c_str()) != nullptr;
}

// Runs the action and hands back the message as a copy, since the exception ends with the handler.
// Where nothing is thrown, the marker text makes the caller's match fail legibly.
template <class F> std::string errorOf(F action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// TearDown runs after the locals of the test body are gone, so their references must have been
// released by then. A failed assertion in SetUp keeps the body from running, so a leak is not
// blamed on the wrong test.
class DllTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(isLoaded(noJli)) << "a test leaked a reference"; }
    void TearDown() override { EXPECT_FALSE(isLoaded(noJli)) << "reference leaked"; }
};

TEST_F(DllTest, MissingFileFailsInLoadLibraryWithTheSystemCode) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"missing.dll";
    const std::string what = errorOf([&] { Dll dll(path); });
    EXPECT_THAT(
        what,
        MatchesRegex("WinDll\\.cpp\\(\\d+\\) at `anonymous-namespace'::loadLibrary\\(\\): .*"));
    EXPECT_THAT(what, HasSubstr("(): LoadLibraryW(" + testsupport::narrow(path) +
                                ") failed. System error [126]"));
}

// The system's texts for these codes ("not a valid Win32 application", "module not found") name
// neither the machine nor the library that is missing.
TEST_F(DllTest, ALibraryTheSystemRefusesSaysWhy) {
    const std::wstring fixtures = QV_TEST_BINARY_DIR L"\\fixtures";
    testsupport::TempDir dir;
    const std::wstring x86 = dir / L"jli.dll";
    testsupport::copyForMachine(fixtures + L"\\runtime\\bin\\jli.dll", x86,
                                IMAGE_FILE_MACHINE_I386);
    const std::wstring arm64 = dir / L"arm64.dll";
    testsupport::copyForMachine(noJli, arm64, IMAGE_FILE_MACHINE_ARM64);
    const std::wstring notALibrary = dir / L"text.dll";
    // The file has the first two bytes of an executable but no PE header to read a machine from,
    // so no reason can be added to the system's text.
    testsupport::writeFile(notALibrary, "MZ, but no more");
    const std::wstring absentDirectly = fixtures + L"\\needs-absent\\bin\\jli.dll";
    const std::wstring absentAfter = fixtures + L"\\needs-absent-after\\bin\\jli.dll";
    const std::wstring runtimeBin = fixtures + L"\\runtime\\bin";
    // The loader satisfies an import by base name from the modules already loaded. With
    // qvjlidep.dll loaded, the cases that expect it to be missing would go on to the next import.
    ASSERT_FALSE(isLoaded(L"qvjlidep.dll")) << "found loaded, it would not be searched for";
    const struct {
        const char* name;
        std::wstring path;
        std::optional<std::wstring> dllDirectory; // as the launcher sets it: the runtime's bin
        // 193 is ERROR_BAD_EXE_FORMAT and 126 is ERROR_MOD_NOT_FOUND. The system gives 126 both
        // for an absent file and for an absent import, so the code alone does not tell these cases
        // apart.
        int code;
        std::string why; // empty: the system's text alone
    } cases[] = {
        {"32-bit x86", x86, std::nullopt, 193,
         ". jli.dll is built for 32-bit x86, this launcher for x64"},
        {"ARM64", arm64, std::nullopt, 193,
         ". arm64.dll is built for ARM64, this launcher for x64"},
        {"no PE header", notALibrary, std::nullopt, 193, ""},
        {"a missing import", absentDirectly, std::nullopt, 126,
         ". jli.dll needs qvmissing.dll, which none of the folders searched holds"},
        {"a missing import, its folder the DLL directory", absentDirectly,
         FileUtils::dirname(absentDirectly), 126,
         ". jli.dll needs qvmissing.dll, which none of the folders searched holds"},
        // qvjlidep.dll, which nothing has loaded, is found in a searched folder or named missing.
        {"a missing import after one in no folder", absentAfter, std::nullopt, 126,
         ". jli.dll needs qvjlidep.dll, which none of the folders searched holds"},
        {"a missing import after one in the DLL directory", absentAfter, runtimeBin, 126,
         ". jli.dll needs qvmissing.dll, which none of the folders searched holds"},
        {"a missing file", dir / L"missing.dll", std::nullopt, 126, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dllDirectory) {
            SetDllDirectoryW(c.dllDirectory->c_str());
        }
        const testsupport::LogCapture log;
        const std::string what = errorOf([&] { Dll dll(c.path); });
        // The DLL directory is a setting of the whole process. It is reset right after the attempt
        // so that the next case, and other tests, search the default folders again.
        SetDllDirectoryW(nullptr);

        const std::string failed = "LoadLibraryW(" + testsupport::narrow(c.path) +
                                   ") failed. System error [" + std::to_string(c.code) + "](";
        EXPECT_THAT(what, HasSubstr("(): " + failed));
        if (c.why.empty()) {
            EXPECT_THAT(what, EndsWith(")")) << "nothing after the system's description";
        } else {
            EXPECT_THAT(what, EndsWith(")" + c.why));
        }
        const std::vector<std::wstring> traced = log.messages(LOG_TRACE);
        // The folders are traced just when an import was not found. An absent file also fails with
        // 126, but its reason is empty and it must leave no trace.
        const bool searched = c.code == 126 && !c.why.empty();
        EXPECT_EQ(searched ? 1u : 0u, traced.size());
        if (searched && !traced.empty()) {
            // The loader's folders, in its order; those of the launcher and the system among them.
            const std::wstring listed =
                L"Folders searched for the libraries " + c.path + L" needs: ";
            ASSERT_THAT(traced[0], StartsWith(listed));
            // The added semicolon lets the last folder be matched whole like the others: "A;B"
            // becomes "A;B;", in which ";B;" is found. Without the delimiters a folder would also
            // match as the beginning of a longer path.
            const std::wstring folders = traced[0].substr(listed.size()) + L";";
            EXPECT_THAT(folders,
                        StartsWith(FileUtils::dirname(SysInfo::getProcessModulePath()) + L";"));
            EXPECT_THAT(folders, HasSubstr(L";" + SysInfo::getSystemDir() + L";"));
            if (c.dllDirectory) {
                EXPECT_THAT(folders, HasSubstr(L";" + *c.dllDirectory + L";"));
            }
        }
    }
}

TEST_F(DllTest, EveryObjectHoldsItsOwnReference) {
    // Three objects hold three references. After two resets the one of the copy alone must keep
    // the library loaded, although the object it was copied from is gone; the last reset must
    // unload it, which TearDown checks.
    auto first = std::make_unique<Dll>(noJli);
    auto second = std::make_unique<Dll>(noJli);
    auto copy = std::make_unique<Dll>(*first);
    EXPECT_EQ(noJli, copy->path());
    first.reset();
    second.reset();
    EXPECT_TRUE(isLoaded(noJli));
    copy.reset();
}

TEST_F(DllTest, FunctionFromATemporaryKeepsTheLibraryLoaded) {
    // The temporary Dll is destroyed at the end of this statement, so the library stays loaded
    // only if the function object holds a reference of its own.
    auto fn = std::make_unique<DllFunction<void*>>(Dll(noJli), L"JLI_Other");
    ASSERT_TRUE(isLoaded(noJli));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(noJli.c_str()), "JLI_Other")),
              static_cast<void*>(*fn));
    fn.reset();
}

TEST_F(DllTest, MissingSymbol) {
    const Dll dll(noJli);
    // With false as the second argument a missing symbol gives null; the DllFunction below must
    // throw for the same symbol.
    EXPECT_EQ(nullptr, dll.getFunction("JLI_Launch", false));
    const std::string what = errorOf([&] { DllFunction<void*> fn(dll, L"JLI_Launch"); });
    EXPECT_THAT(what, MatchesRegex("WinDll\\.cpp\\(\\d+\\) at Dll::getFunction\\(\\): .*"));
    EXPECT_THAT(what, HasSubstr("(): GetProcAddress(" + testsupport::narrow(noJli) +
                                ", JLI_Launch) failed. System error [127]"));
}

TEST_F(DllTest, CopyNeverLoadsALibrary) {
    auto original = std::make_unique<Dll>(noJli);
    // Take the original's reference away behind its back: the module is gone.
    FreeLibrary(GetModuleHandleW(noJli.c_str()));
    ASSERT_FALSE(isLoaded(noJli));
    // The copy has to take a new reference to a loaded module. As the module is gone, it must fail
    // rather than load the file again, which is still on disk.
    const std::string what = errorOf([&] { Dll copy(*original); });
    EXPECT_THAT(what, MatchesRegex("WinDll\\.cpp\\(\\d+\\) at Dll::Dll\\(\\): .*"));
    EXPECT_THAT(what, HasSubstr("(): GetModuleHandleExW(" + testsupport::narrow(noJli) +
                                ") failed. System error ["));
    EXPECT_FALSE(isLoaded(noJli));
    // Its handle is already freed; it must not free it again.
    (void)original.release();
}

TEST_F(DllTest, SystemLibraryComesFromTheSystemDirectory) {
    typedef void* (*AddDllDirectoryFunc)(const wchar_t*);
    const Dll kernel32(L"kernel32.dll", Dll::System());
    EXPECT_EQ(SysInfo::getSystemDir() + L"\\kernel32.dll", kernel32.path());
    // The function is not called; only its address is compared with the one the system gives for
    // the same name.
    const DllFunction<AddDllDirectoryFunc> addDllDirectory(kernel32, L"AddDllDirectory");
    EXPECT_EQ(reinterpret_cast<void*>(
                  GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory")),
              reinterpret_cast<void*>(static_cast<AddDllDirectoryFunc>(addDllDirectory)));
}

TEST_F(DllTest, SystemLibraryIgnoresTheSearchPath) {
    const std::wstring systemCopy = SysInfo::getSystemDir() + L"\\dbghelp.dll";
    // A dbghelp.dll that is already loaded would be reused whatever the search order, and the test
    // would prove nothing.
    ASSERT_FALSE(isLoaded(L"dbghelp.dll"));
    testsupport::TempDir dir;
    const std::wstring decoy = dir / L"dbghelp.dll";
    testsupport::copyFileOrThrow(noJli, decoy);
    // A plain load by name searches this directory before the system's, so it would pick the
    // decoy.
    ASSERT_TRUE(SetDllDirectoryW(dir.path().c_str()));
    {
        // The inner block ends the object's life before the last check, which wants the system's
        // copy unloaded again.
        const Dll dbghelp(L"dbghelp.dll", Dll::System());
        SetDllDirectoryW(nullptr);
        EXPECT_EQ(systemCopy, dbghelp.path());
        EXPECT_TRUE(isLoaded(systemCopy));
        EXPECT_FALSE(isLoaded(decoy));
    }
    EXPECT_FALSE(isLoaded(systemCopy));
}

} // namespace
