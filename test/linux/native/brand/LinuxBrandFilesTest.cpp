/*
 * Runs the brand command on a sample launcher in a fresh temporary folder and checks what it
 * leaves on a Linux file system. One test sends the output through several kinds of symbolic link,
 * the other uses the longest file name allowed. Both list the output folder afterwards, so a
 * temporary file left behind fails the test.
 */
#include "../../../share/native/brand/SampleLauncher.h"
#include "BrandCommand.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A directory iterator gives entries in no fixed order, so the names are sorted to be compared
// with a literal list.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat looks at the link itself, so a link whose target is missing still counts as one.
bool isLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// As cp writes through a link: the file it points to is branded, the link stays a link, and the
// temporary lies beside the target, in the target's folder.
TEST(LinuxBrandFilesTest, OutputThatIsALinkBrandsTheFileItPointsTo) {
    const Bytes bytes = sample::launcher();
    const std::string launcher(bytes.begin(), bytes.end());
    const struct {
        const char* name;
        std::string link; // in the folder "links", to the file "targets/out.exe"
        bool targetExists;
    } cases[] = {
        {"an absolute link", "{targets}/out.exe", true},
        {"a relative link", "../targets/out.exe", true},
        {"a link to a link", "chained", true},
        {"a link to a file not there yet", "../targets/out.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::TempDir dir("brand-link");
        const std::string links = dir / "links";
        const std::string targets = dir / "targets";
        testsupport::makeDirs(links);
        testsupport::makeDirs(targets);
        const std::string input = dir / "in.exe";
        testsupport::writeFile(input, launcher);
        const std::string target = targets + "/out.exe";
        if (c.targetExists) {
            testsupport::writeFile(target, "old");
            // Mode 0750 is unlike what a newly made file usually gets, so the check at the end can
            // tell a kept mode from a default one.
            ASSERT_EQ(0, chmod(target.c_str(), 0750));
        }
        std::string pointsTo = c.link;
        // Builds two steps: links/out.exe points to "middle", which is looked up in the folder
        // "links" and points to the target.
        if (pointsTo == "chained") {
            ASSERT_EQ(0, symlink(target.c_str(), (links + "/middle").c_str()));
            pointsTo = "middle";
        }
        // The temporary folder's path is known only at run time, so the table holds a placeholder
        // of 9 characters.
        const std::size_t at = pointsTo.find("{targets}");
        if (at != std::string::npos) {
            pointsTo.replace(at, 9, targets);
        }
        const std::string output = links + "/out.exe";
        ASSERT_EQ(0, symlink(pointsTo.c_str(), output.c_str()));

        ASSERT_EQ(0, runBrandCommand({"--name", "Linked", input, output}));
        EXPECT_TRUE(isLink(output));
        const auto branded = testsupport::readFile(target);
        ASSERT_TRUE(branded);
        // The name is searched for as two bytes a character, 6 * 2 = 12. The length is given
        // because the zero bytes would otherwise end the string after "L".
        EXPECT_NE(std::string::npos, branded->find(std::string("L\0i\0n\0k\0e\0d\0", 12)));
        EXPECT_EQ(std::vector<std::string>{"out.exe"}, namesIn(targets));
        struct stat info {};
        ASSERT_EQ(0, stat(target.c_str(), &info));
        if (c.targetExists) {
            EXPECT_EQ(0750u, info.st_mode & 07777);
        }
    }
}

// The temporary's name is short: an output whose name is within a few bytes of the limit of 255
// can be written.
TEST(LinuxBrandFilesTest, OutputNameNearTheLimitCanBeWritten) {
    const Bytes bytes = sample::launcher();
    const std::string launcher(bytes.begin(), bytes.end());
    const testsupport::TempDir dir("brand-long");
    const std::string input = dir / "in.exe";
    testsupport::writeFile(input, launcher);
    // 251 + 4 for ".exe" = 255 bytes, the limit itself. A temporary named by adding to this name
    // could not be created.
    const std::string name = std::string(251, 'n') + ".exe";
    ASSERT_EQ(0, runBrandCommand({"--name", "Long", input, dir / name}));
    EXPECT_TRUE(testsupport::readFile(dir / name));
    EXPECT_EQ((std::vector<std::string>{"in.exe", name}), namesIn(dir.path()));
}

} // namespace
