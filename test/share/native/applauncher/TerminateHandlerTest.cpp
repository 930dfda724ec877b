#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::wstring probe = std::wstring(QV_TEST_BINARY_DIR) + L"\\tests\\qv-terminate-probe.exe";

} // namespace

// The C++ library's own lines, the exception's type as the compiler names it, then abort().
TEST(TerminateHandlerTest, WritesWhatTerminatedThenAborts) {
    const struct {
        const wchar_t* how;
        std::string lines;
    } cases[] = {
        {L"exception", "terminate called after throwing an instance of 'St13runtime_error'\r\n"
                       "  what():  b\xC3\xB6om\r\n"},
        {L"other", "terminate called after throwing an instance of 'i'\r\n"},
        {L"none", "terminate called without an active exception\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.how));
        const testsupport::ProcessResult result =
            testsupport::runProcess(probe, L"qv-terminate-probe " + std::wstring(c.how));
        ASSERT_FALSE(result.timedOut);
        // msvcrt's abort() ends the process with 3 and may add a line of its own.
        EXPECT_EQ(3u, result.exitCode);
        EXPECT_EQ(c.lines, result.err.substr(0, c.lines.size())) << result.err;
    }
}
