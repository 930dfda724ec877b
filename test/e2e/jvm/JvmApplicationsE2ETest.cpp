// A real third-party application, Debian's Ant, through the launchers on the Windows runtime: it
// prints what it printed for the same build file on this machine's Linux runtime (made at build
// time, fixtures/ant/linux-output.txt).

#include "RealRuntime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

using realruntime::Image;
using realruntime::JvmRun;
using realruntime::Road;

const std::wstring antFixtures = QV_TEST_BINARY_DIR L"\\fixtures\\ant";

// The output without the line of the build's duration, with LF line ends.
std::string withoutTotalTime(const std::string& output) {
    std::string kept;
    for (const std::string& line : realruntime::linesOf(output)) {
        if (line.compare(0, 11, "Total time:") != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

class JvmE2EAnt : public realruntime::RuntimeTest,
                  public testing::WithParamInterface<std::tuple<bool, Road>> {};

TEST_P(JvmE2EAnt, PrintsWhatItPrintsOnLinux) {
    if (!QV_TEST_ANT) {
        GTEST_SKIP() << "no Ant jars in this build (Debian's ant package)";
    }
    const bool windowless = std::get<0>(GetParam());
    const Image image(L"Ant",
                      windowless ? realruntime::windowlessLauncher : realruntime::consoleLauncher);
    for (const wchar_t* jar : {L"ant.jar", L"ant-launcher.jar"}) {
        testsupport::copyFileOrThrow(antFixtures + L"\\" + jar, image.appDir + L"\\" + jar);
    }
    const std::wstring work = image.root + L"\\work";
    testsupport::makeDirs(work);
    testsupport::copyFileOrThrow(QV_TEST_SOURCE_DIR L"\\test\\fixtures\\java\\ant\\build.xml",
                                 work + L"\\build.xml");
    // The Linux runtime writes UTF-8; the Windows one, told so, too.
    image.writeCfg("[Application]\n"
                   "app.classpath=$APPDIR\\ant.jar\n"
                   "app.classpath=$APPDIR\\ant-launcher.jar\n"
                   "app.mainclass=org.apache.tools.ant.Main\n"
                   "[JavaOptions]\n"
                   "java-options=-Dstdout.encoding=UTF-8\n");
    const JvmRun run = realruntime::run(
        image, std::get<1>(GetParam()),
        {{L"-q", L"-e", L"-f", work + L"\\build.xml", L"-Dgreeting=Gr\u00fc\u00dfe"}});
    ASSERT_EQ(0u, run.process.exitCode) << run.process.out << run.process.err;
    EXPECT_EQ("", run.err);
    const std::string linux =
        testsupport::readFile(antFixtures + L"\\linux-output.txt").value_or("");
    ASSERT_NE("", linux);
    EXPECT_EQ(withoutTotalTime(linux), withoutTotalTime(run.process.out));
}

INSTANTIATE_TEST_SUITE_P(
    , JvmE2EAnt, testing::Combine(testing::Bool(), testing::Values(Road::InProcess, Road::Restart)),
    [](const testing::TestParamInfo<std::tuple<bool, Road>>& info) {
        return std::string(std::get<0>(info.param) ? "Windowless" : "Console") +
               realruntime::roadName(std::get<1>(info.param));
    });

} // namespace
