#include "JvmOptionsFile.h"

#include "ErrorText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

std::string errorOf(const std::string& path) {
    return testsupport::textOrError([&path] {
        JvmOptionsFile::read(path);
        return std::string("(no error)");
    });
}

// A FIFO has no size to check first: the reader stops once it has read more than it takes.
TEST(LinuxJvmOptionsFileTest, EndlessInputIsRefusedAsTooLarge) {
    const testsupport::TempDir dir("endless");
    const std::string fifo = dir / "probe.jvmoptions";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const auto previous = signal(SIGPIPE, SIG_IGN);
    std::thread writer([&fifo] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        const std::string lines(1 << 16, '\n');
        while (fd >= 0 && write(fd, lines.data(), lines.size()) > 0) {
        }
        close(fd);
    });
    const std::string error = errorOf(fifo);
    writer.join();
    signal(SIGPIPE, previous);
    EXPECT_EQ("Error reading \"" + fifo + "\" file: it is larger than 1 MB (1048576 bytes)", error);
}

// Anyone could write into such a device what the JVM is then given.
TEST(LinuxJvmOptionsFileTest, DeviceEveryoneCanWriteIsRefused) {
    EXPECT_EQ("Error in JVM options file \"/dev/zero\": other users can change it",
              errorOf("/dev/zero"));
}

// Who owns the file and who else may write it decide, as ssh decides for its key files; the
// folders up to it are the packager's and the system's affair.
TEST(LinuxJvmOptionsFileTest, FileSomeoneElseCanWriteIsRefused) {
    const struct {
        const char* name;
        mode_t mode;
        bool otherOwner; // owned by user 2001, which only root can make
        bool refused;
    } cases[] = {
        {"the user's own", 0644, false, false},
        {"the user's own, read-only", 0400, false, false},
        {"its group may write it", 0664, false, true},
        {"everyone may write it", 0646, false, true},
        {"another user's, readable by all", 0644, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            std::printf("skipped \"%s\": a file of another user can be made only as root\n",
                        c.name);
            continue;
        }
        const testsupport::TempDir dir("owner");
        const std::string path = dir / "probe.jvmoptions";
        testsupport::writeFile(path, "-Xmx1g\n");
        ASSERT_EQ(0, chmod(path.c_str(), c.mode));
        if (c.otherOwner) {
            ASSERT_EQ(0, chown(path.c_str(), 2001, 2001));
        }
        EXPECT_EQ(c.refused
                      ? "Error in JVM options file \"" + path + "\": other users can change it"
                      : "(no error)",
                  errorOf(path));
    }
}

} // namespace
