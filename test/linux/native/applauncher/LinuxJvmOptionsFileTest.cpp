#include "JvmOptionsFile.h"

#include "ErrorHandling.h"

#include <gtest/gtest.h>

#include <string>

// A device has no size to check first: the reader stops once it has read more than it takes.
TEST(LinuxJvmOptionsFileTest, EndlessDeviceIsRefusedAsTooLarge) {
    std::string error = "(no error)";
    try {
        JvmOptionsFile::read(QV_T("/dev/zero"));
    } catch (const QvErrorBase& e) {
        error = e.rawMessage();
    }
    EXPECT_EQ("Error reading \"/dev/zero\" file: it is larger than 1 MB (1048576 bytes)", error);
}
