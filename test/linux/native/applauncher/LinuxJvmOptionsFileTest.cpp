#include "JvmOptionsFile.h"

#include "ErrorText.h"

#include <gtest/gtest.h>

#include <string>

// A device has no size to check first: the reader stops once it has read more than it takes.
TEST(LinuxJvmOptionsFileTest, EndlessDeviceIsRefusedAsTooLarge) {
    EXPECT_EQ("Error reading \"/dev/zero\" file: it is larger than 1 MB (1048576 bytes)",
              testsupport::textOrError([] {
                  JvmOptionsFile::read(QV_T("/dev/zero"));
                  return std::string("(no error)");
              }));
}
