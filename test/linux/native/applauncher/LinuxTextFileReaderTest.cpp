#include "TextFileReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Everything the reader gives, `size` bytes a call.
std::string readAll(TextFileReader& reader, std::size_t size) {
    std::string text;
    std::string buffer(size, '\0');
    for (std::size_t got; (got = reader.read(&buffer[0], size)) != 0;) {
        text.append(buffer, 0, got);
    }
    return text;
}

} // namespace

// CR LF arrives as LF wherever the reads cut it, a lone CR stays, and no byte ends the file.
TEST(LinuxTextFileReaderTest, CrLfBecomesLfAcrossReads) {
    const testsupport::TempDir dir("reader");
    const std::string bytes = "ab\r\ncd\r\r\nlone\rcr\x1a"
                              "after\r";
    testsupport::writeFile(dir / "f.cfg", bytes);
    for (std::size_t size = 1; size <= bytes.size() + 1; ++size) {
        TextFileReader reader(dir / "f.cfg");
        ASSERT_TRUE(reader.isOpen());
        EXPECT_EQ(bytes.size(), reader.sizeHint());
        EXPECT_EQ("ab\ncd\r\nlone\rcr\x1a"
                  "after\r",
                  readAll(reader, size))
            << size;
        EXPECT_FALSE(reader.failed());
    }
    EXPECT_EQ(-1, TextFileReader::endOfFileByte);
}

TEST(LinuxTextFileReaderTest, OpenAndReadFailuresLeaveTheirErrno) {
    const testsupport::TempDir dir("reader");
    errno = 0;
    EXPECT_FALSE(TextFileReader(dir.path()).isOpen());
    EXPECT_EQ(EISDIR, errno);
    EXPECT_FALSE(TextFileReader(dir / "missing").isOpen());
    EXPECT_EQ(ENOENT, errno);

    // Opens, and fails at the first read: offset 0 of a process's memory is never mapped.
    TextFileReader memory("/proc/self/mem");
    ASSERT_TRUE(memory.isOpen());
    EXPECT_EQ(0u, memory.sizeHint());
    char buffer[16];
    EXPECT_EQ(0u, memory.read(buffer, sizeof buffer));
    EXPECT_TRUE(memory.failed());
    EXPECT_EQ(EIO, memory.readError());
}
