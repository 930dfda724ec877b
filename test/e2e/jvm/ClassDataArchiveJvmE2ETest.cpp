// End-to-end on the real Windows runtime under Wine: the class-data archive recorded by a start,
// made by the launcher's detached process after it, and mapped by the next start, as the JVM's
// own class-load log tells.

#include "ArchiveFolder.h"
#include "RealRuntime.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using realruntime::Image;
using realruntime::JvmRun;
using realruntime::Road;
using testing::StartsWith;

const std::string fromTheArchive = "source: shared objects file";

// A root of ASCII names: the runtime archives a class path's classes only when no character of
// its paths is one a file URI escapes, and gets the archive's path in the ANSI code page.
class ArchiveImage {
public:
    ArchiveImage() : image(L"Probe", realruntime::consoleLauncher, L"quorvel-cds-") {
        image.writeCfg(std::string(realruntime::classPathCfg) +
                       "app.class-data-archive=$USERCACHEDIR\\Probe\\probe.jsa\n"
                       "[JavaOptions]\njava-options=-Xlog:class+load:file=" +
                       testsupport::narrow(log()) + "::filecount=0\n");
    }

    JvmRun start(Road road) const {
        DeleteFileW(log().c_str());
        return realruntime::run(image, road,
                                realruntime::Start({L"x"}, {{L"LOCALAPPDATA", cache()}}));
    }

    // Where the JVM took the probe's main class from.
    std::string probeSource() const {
        const std::string probe = " org.quorvel.probe.Probe ";
        for (const std::string& line :
             testsupport::splitLines(testsupport::readFile(log()).value_or(""))) {
            const std::size_t at = line.find(probe);
            if (at != std::string::npos) {
                return line.substr(at + probe.size());
            }
        }
        return "";
    }

    // A JVM under Wine takes seconds.
    void waitForMaking() const { archivefolder::waitForMaking(folder(), 180); }
    std::string state() const { return archivefolder::state(folder()); }

private:
    std::wstring cache() const { return image.root + L"\\cache"; }
    std::wstring folder() const { return cache() + L"\\Probe"; }
    std::wstring log() const { return image.root + L"\\class-load.log"; }

    Image image;
};

class ClassDataArchiveJvmE2E : public realruntime::RuntimeTest,
                               public testing::WithParamInterface<Road> {};

TEST_P(ClassDataArchiveJvmE2E, MadeAfterTheFirstStartAndMappedByTheNext) {
    const ArchiveImage image;
    const JvmRun first = image.start(GetParam());
    ASSERT_EQ(first.process.exitCode, 0u) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_THAT(image.probeSource(), testing::HasSubstr("probe.jar"));
    image.waitForMaking();
    EXPECT_THAT(image.state(), StartsWith("made in "));

    for (int i = 0; i < 2; ++i) {
        const JvmRun next = image.start(GetParam());
        EXPECT_EQ(next.process.exitCode, 0u) << next.err;
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(next.lines, first.lines);
        EXPECT_EQ(image.probeSource(), fromTheArchive);
    }
}

INSTANTIATE_TEST_SUITE_P(, ClassDataArchiveJvmE2E, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return std::string(realruntime::roadName(info.param));
                         });

} // namespace
