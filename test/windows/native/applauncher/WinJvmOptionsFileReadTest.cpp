// An options file that exists but cannot be read whole is an error, never a file without options.
#include "ErrorText.h"
#include "JvmOptionsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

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

} // namespace
