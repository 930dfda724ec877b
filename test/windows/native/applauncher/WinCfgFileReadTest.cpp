// Reading a configuration through the C run-time library's text mode: a read that fails after the
// open is an error, not the end of the file.
#include "CfgFile.h"
#include "ErrorHandling.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using testsupport::crtText;
using testsupport::narrow;
using testsupport::PipeWriter;

// A disconnected pipe is the one path found that opens and then fails to read: Wine enforces no
// byte-range locks on reads, and a directory already fails to open. ReadFile then fails with
// ERROR_PIPE_NOT_CONNECTED, which the run-time library reports as EINVAL.
TEST(CfgFileTest, ReadErrorIsToldApartFromTheEndOfTheFile) {
    const std::string bytes = "[Application]\napp.mainclass=A\n";
    {
        PipeWriter writer(bytes, PipeWriter::closes);
        const CfgFile cfg = CfgFile::load(writer.path());
        const CfgFile::PropertyMap& app = cfg.sectionProperties(CfgFile::secApplication);
        ASSERT_EQ(1u, app.size());
        EXPECT_EQ(tstring_array{L"A"}, app.at(CfgFile::propAppMainClass));
    }
    PipeWriter writer(bytes, PipeWriter::disconnects);
    try {
        CfgFile::load(writer.path());
        FAIL() << "no error";
    } catch (const QvError<std::runtime_error>& e) {
        EXPECT_EQ("Failed to read \"" + narrow(writer.path()) +
                      "\" file up to the end: " + crtText(EINVAL),
                  e.rawMessage());
        EXPECT_EQ(0u, std::string(e.what()).rfind("CfgFile.cpp(", 0)) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find(") at CfgFile::load(): "));
    }
}

} // namespace
