// An options file that exists but cannot be read whole is an error, never a file without options.
#include "ErrorText.h"
#include "JvmOptionsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cerrno>
#include <string>

namespace {

using testsupport::crtText;
using testsupport::narrow;

std::string errorOf(const std::wstring& path) {
    return testsupport::textOrError([&path] {
        JvmOptionsFile::read(path);
        return std::string("(no error)");
    });
}

TEST(JvmOptionsFileTest, FileHeldOpenWithoutSharingCannotBeOpened) {
    const testsupport::TempDir dir;
    const std::wstring path = dir / L"hello.jvmoptions";
    testsupport::writeFile(path, "-Xmx1g\n");
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const std::string error = errorOf(path);
    CloseHandle(held);
    EXPECT_EQ("Error opening \"" + narrow(path) + "\" file: " + crtText(EACCES), error);
    EXPECT_EQ("(no error)", errorOf(path));
}

// As for the configuration: a disconnected pipe opens and then fails to read.
TEST(JvmOptionsFileTest, ReadErrorIsToldApartFromTheEndOfTheFile) {
    testsupport::PipeWriter writer("-Xmx1g\n", testsupport::PipeWriter::disconnects);
    EXPECT_EQ("Failed to read \"" + narrow(writer.path()) +
                  "\" file up to the end: " + crtText(EINVAL),
              errorOf(writer.path()));
}

// The access list decides on Windows: one entry that lets another account write the file is enough
// to refuse it; entries of the system's accounts are not. (Wine keeps of a file's list what its
// Unix mode can hold: the entries of Everyone, not those of other groups.)
TEST(JvmOptionsFileTest, FileOthersMayWriteIsRefused) {
    const struct {
        const wchar_t* sddl; // the file's access list
        bool refused;
    } cases[] = {
        {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", false},
        {L"D:P(A;;FA;;;SY)(A;;FA;;;WD)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.sddl));
        const testsupport::TempDir dir;
        const std::wstring path = dir / L"hello.jvmoptions";
        testsupport::writeFile(path, "-Xmx1g\n");
        PSECURITY_DESCRIPTOR security = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                         &security, nullptr));
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted);
        const DWORD set =
            SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr);
        LocalFree(security);
        if (set != ERROR_SUCCESS) {
            GTEST_SKIP() << "the system keeps no access list of a file (error " << set << ")";
        }
        EXPECT_EQ(c.refused ? "Error in JVM options file \"" + narrow(path) +
                                  "\": other users can change it"
                            : "(no error)",
                  errorOf(path));
    }
}

} // namespace
