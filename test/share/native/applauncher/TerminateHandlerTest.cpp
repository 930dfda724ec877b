/*
 * Starts a separate probe program once for each way of terminating, since abort() would end the
 * test runner itself, and compares the exit code and the start of the error output with the
 * expected text.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const tstring probe = tstring(QV_TEST_BINARY_DIR) +
                      testsupport::native(QV_T("/tests/qv-terminate-probe")) +
                      testsupport::exeSuffix;

// The platform's line break follows the last text too.
std::string lines(std::initializer_list<const char*> texts) {
    std::string result;
    for (const char* text : texts) {
        result += text + std::string(testsupport::lineBreak);
    }
    return result;
}

} // namespace

// The C++ library's own lines, the exception's type as the compiler names it, then abort().
TEST(TerminateHandlerTest, WritesWhatTerminatedThenAborts) {
    const struct {
        const tchar* how;
        std::string lines;
    } cases[] = {
        {QV_T("exception"),
         lines({"terminate called after throwing an instance of 'St13runtime_error'",
                "  what():  b\xC3\xB6om"})},
        {QV_T("other"), lines({"terminate called after throwing an instance of 'i'"})},
        {QV_T("none"), lines({"terminate called without an active exception"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::narrow(c.how));
        const testsupport::ProcessResult result = testsupport::runProgram(probe, {c.how});
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(testsupport::abortExitCode, result.exitCode);
        // Only the beginning is compared, so output that follows is allowed. Shorter output just
        // compares unequal, because substr(0, n) stops at the end instead of throwing.
        EXPECT_EQ(c.lines, result.err.substr(0, c.lines.size())) << result.err;
    }
}
