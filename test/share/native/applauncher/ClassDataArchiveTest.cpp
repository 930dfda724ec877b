/*
 * Checks when a launcher start uses, records or goes without a class-data archive. The first tests
 * feed plain values to the parsing, hashing and job-text helpers. The others share a fixture that
 * lays out a small runtime, a jar and an archive path on disk, calls prepare() and reads the
 * outcome from what it returns. makeAfter() plays the making process that follows a recording
 * start, with a callback in place of the runtime's dump. What one start leaves for the next lies
 * in files beside the archive, so the tests prepare, make, change an input and prepare again.
 */
#include "ClassDataArchive.h"

#include "ArchiveFiles.h"
#include "ArchiveInputs.h"
#include "ArchiveJob.h"
#include "ArchiveMaker.h"
#include "ArchiveRecord.h"
#include "ArchiveText.h"
#include "CacheFiles.h"
#include "FileUtils.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// Four magic bytes and 8188 filler bytes make 8192, the same size as the all-zero strings used
// below, so those differ from it in content and not in length.
const std::string finishedArchive = std::string("\xa2\xab\x0b\xf0", 4) + std::string(8188, 'r');

TEST(ClassDataArchiveTest, RuntimeFeatureVersionComesFromTheReleaseFile) {
    // The key has to match from the start of its line, or IMPLEMENTOR_JAVA_VERSION would be taken
    // for it. The old scheme's leading "1." is skipped, so 1.8.0_292 gives 8, and quotes are
    // optional. A missing or empty version gives 0.
    const struct {
        const char* release;
        int version;
    } cases[] = {
        {"IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.15\"\n", 17},
        {"JAVA_VERSION=\"25.0.5.1\"", 25},
        {"JAVA_VERSION=\"1.8.0_292\"\n", 8},
        {"JAVA_VERSION=13.0.2\n", 13},
        {"IMPLEMENTOR_JAVA_VERSION=\"99\"\nJAVA_VERSION=\"19.0.1\"\n", 19},
        {"IMPLEMENTOR_JAVA_VERSION=\"99\"\n", 0},
        {"JAVA_VERSION=\"\"\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArchiveInputs::runtimeFeatureVersion(c.release), c.version) << c.release;
    }
}

TEST(ClassDataArchiveTest, OptionsThatChooseSharingThemselvesAreFound) {
    // An empty result means that no option chooses sharing. "-Dshare=x" merely contains the word
    // and must not count.
    EXPECT_EQ(ArchiveInputs::sharingOption({QV_T("-Xmx1g"), QV_T("-Dshare=x")}), tstring());
    // Each option comes back exactly as it was given. The last one is a single argument with a
    // blank in it: sharing is found inside it, and the whole argument is returned, not just the
    // part that matched.
    for (const tstring option :
         {QV_T("-Xshare:off"), QV_T("-XX:SharedArchiveFile=a.jsa"),
          QV_T("-XX:ArchiveClassesAtExit=a.jsa"), QV_T("-XX:-UseSharedSpaces"),
          QV_T("-XX:+AutoCreateSharedArchive"), QV_T("-XX:AOTCache=a.aot"), QV_T("-XX:AOTMode=off"),
          QV_T("-XX:DumpLoadedClassList=x"), QV_T("-Xmx1g -Xshare:off")}) {
        EXPECT_EQ(ArchiveInputs::sharingOption({QV_T("-Xmx1g"), option}), option);
    }
}

TEST(ClassDataArchiveTest, OnlyAFileWithAStaticArchivesMagicIsFinished) {
    // The second string lacks the magic although its size is right; the third stops after three of
    // the four magic bytes, so a check has to cope with content shorter than the magic.
    EXPECT_TRUE(ArchiveRecord::isFinishedArchive(finishedArchive));
    EXPECT_FALSE(ArchiveRecord::isFinishedArchive(std::string(8192, '\0')));
    EXPECT_FALSE(ArchiveRecord::isFinishedArchive(std::string("\xa2\xab\x0b", 3)));
    // A dynamic archive, which builds on the runtime's own.
    EXPECT_FALSE(ArchiveRecord::isFinishedArchive(std::string("\xa8\xab\x0b\xf0", 4)));
}

// A class list for every release; from 24 on the archive holds the classes linked ahead of time
// and is mapped as the AOT cache.
TEST(ClassDataArchiveTest, EachReleaseGetsItsOwnWayOfMakingAndUsing) {
    const tstring_array extra = {QV_T("-Xlog:cds")};
    for (const int release : {17, 25}) {
        EXPECT_THAT(ClassDataArchive::recordArguments(release, QV_T("l")),
                    ElementsAre(QV_T("-XX:DumpLoadedClassList=l")));
    }
    // 23 and 24 are the two sides of the switch: both dump from a class list, but only 24 adds
    // -XX:+AOTClassLinking. The caller's extra options come last in either case.
    EXPECT_THAT(ClassDataArchive::makeArguments(23, QV_T("l"), QV_T("m"), extra),
                ElementsAre(QV_T("-Xshare:dump"), QV_T("-XX:SharedClassListFile=l"),
                            QV_T("-XX:SharedArchiveFile=m"), QV_T("-Xlog:cds")));
    // The order matters: the runtime applies -Xlog options from left to right, so a caller's
    // -Xlog:cds after the built-in -Xlog:cds*=off turns that logging on again.
    EXPECT_THAT(ClassDataArchive::useArguments(17, QV_T("a"), extra),
                ElementsAre(QV_T("-XX:SharedArchiveFile=a"), QV_T("-Xshare:auto"),
                            QV_T("-Xlog:cds*=off"), QV_T("-Xlog:cds")));
    EXPECT_THAT(ClassDataArchive::makeArguments(24, QV_T("l"), QV_T("m"), extra),
                ElementsAre(QV_T("-Xshare:dump"), QV_T("-XX:SharedClassListFile=l"),
                            QV_T("-XX:SharedArchiveFile=m"), QV_T("-XX:+AOTClassLinking"),
                            QV_T("-Xlog:cds")));
    EXPECT_THAT(
        ClassDataArchive::useArguments(25, QV_T("a"), {}),
        ElementsAre(QV_T("-XX:AOTCache=a"), QV_T("-Xlog:aot*=off"), QV_T("-Xlog:cds*=off")));
}

// The archive is hashed as it is read, piece by piece: any split gives the whole's hash, and a
// changed byte anywhere another.
TEST(ClassDataArchiveTest, TheContentHashOfPiecesIsThatOfTheWhole) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) {
        // 31 is odd, so the low byte goes through all 256 values before it repeats: 7, 38, 69 and
        // so on. A piece hashed at the wrong place therefore meets different bytes.
        bytes += static_cast<char>(i * 31 + 7);
    }
    // The sizes lie on both sides of 32 and just below 96, besides the empty and the one-byte
    // content. Pieces of 45 straddle multiples of 32, and 4096 exceeds every size, so that the
    // content goes in with one call.
    for (const std::size_t size : {0u, 1u, 31u, 32u, 33u, 95u, 1000u}) {
        const std::string whole = bytes.substr(0, size);
        for (const std::size_t piece : {1u, 3u, 32u, 45u, 4096u}) {
            // For size 0 the loop below never runs, so a hash that was given nothing must already
            // equal that of the empty string.
            archivetext::ContentHash hash;
            for (std::size_t at = 0; at < whole.size(); at += piece) {
                hash.add(whole.data() + at, std::min(piece, whole.size() - at));
            }
            EXPECT_EQ(hash.value(), archivetext::contentHash(whole)) << size << " in " << piece;
        }
        // Flips the lowest bit of every seventh byte. For size 1000 that is offsets 0, 7 and so on
        // up to 994; size 0 has no byte to change.
        for (std::size_t at = 0; at < size; at += 7) {
            std::string changed = whole;
            changed[at] ^= 1;
            EXPECT_NE(archivetext::contentHash(changed), archivetext::contentHash(whole)) << at;
        }
    }
}

// Values with the job format's own separators come back as they went.
TEST(ClassDataArchiveTest, AJobComesBackWholeAndOnlyWholeFromItsText) {
    ArchiveJob job;
    job.token = std::string(32, 'f');
    job.launcher = QV_T("/app/bin/Hello");
    job.configured = QV_T("/c/app.jsa");
    job.inputs = "line one\nline 2: x\n";
    job.id = QV_T("12-34");
    job.jvmLib = QV_T("/rt/lib/libjli.so");
    // The third argument holds a colon, a line break and "3:", which looks like a length before
    // its text, as in the "token 3:abc" of a later test. The empty last argument must survive as
    // an element of its own.
    job.makeArgs = {QV_T("/app/bin/Hello"), QV_T("-cp"), QV_T("a:b\n 3:c"), QV_T("")};
    const std::string text = job.serialize();
    const ArchiveJob back = ArchiveJob::parse(text);
    EXPECT_EQ(back.token, job.token);
    EXPECT_EQ(back.launcher, job.launcher);
    EXPECT_EQ(back.configured, job.configured);
    EXPECT_EQ(back.inputs, job.inputs);
    EXPECT_EQ(back.id, job.id);
    EXPECT_EQ(back.jvmLib, job.jvmLib);
    EXPECT_EQ(back.makeArgs, job.makeArgs);
    // In turn: the last byte missing, one byte too many, a first line with another number, no text
    // at all, and a cut before the launcher field. Parsing must throw for each and not hand back a
    // half-filled job.
    for (const std::string& broken :
         {text.substr(0, text.size() - 1), text + "x", std::string("quorvel class-data job 2\n"),
          std::string(), text.substr(0, text.find("launcher"))}) {
        EXPECT_THROW(ArchiveJob::parse(broken), std::runtime_error) << broken;
    }
}

// The runtime may get its arguments in a code page without the characters of the test's usual
// folders, so the archive goes into a folder of ASCII names.
class AsciiScratchDir {
public:
    AsciiScratchDir() {
        static unsigned counter = 0;
        // The process id keeps test processes that run at the same time apart, and the counter
        // does so for several folders within one process.
        const std::string name = "qv-cds-" + std::to_string(testsupport::currentProcessId()) + "-" +
                                 std::to_string(++counter);
        folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(folder);
    }
    // Removal reports through an error code because an exception leaving a destructor would end
    // the test program. A file that can't be deleted merely stays behind.
    ~AsciiScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // The destructor deletes the folder, so a copy going out of scope would take it away from the
    // object still using it.
    AsciiScratchDir(const AsciiScratchDir&) = delete;
    AsciiScratchDir& operator=(const AsciiScratchDir&) = delete;

    tstring path() const { return folder.string<tchar>(); }

private:
    std::filesystem::path folder;
};

// Serves both as the first argument of every start and as the launcher that ArchiveJob::take() is
// told. The two have to agree, or take() refuses the request.
const tchar launcherPath[] = QV_T("launcher");

// A runtime with what the decision reads of it, an application jar and an archive path.
class ClassDataArchiveDecision : public testing::Test {
protected:
    // The fixture's release is 17, so starts use -XX:SharedArchiveFile. uses() and usedArchive()
    // look for that option and would not recognise a start of release 24 or later.
    ClassDataArchiveDecision() {
        writeRuntimeFile(QV_T("release"), "JAVA_VERSION=\"17.0.15\"\n");
        writeRuntimeFile(CacheFiles::runtimeJvmLibrary, "jvm");
        testsupport::writeFile(jar, "jar one");
        settings.archive = archive;
    }

    void writeRuntimeFile(const tstring& relative, const std::string& bytes) const {
        const tstring path = FileUtils::PathBuilder(runtime) << relative;
        testsupport::makeDirs(FileUtils::dirname(path));
        testsupport::writeFile(path, bytes);
    }

    // Builds the command line in the launcher's order: three fixed elements, the options, then the
    // main class, module or jar with the application's arguments.
    tstring_array argsOf(const tstring_array& options, const tstring_array& mainPart) const {
        tstring_array args = {launcherPath, QV_T("-classpath"), jar};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), mainPart.begin(), mainPart.end());
        return args;
    }

    std::unique_ptr<ClassDataArchive> prepare(const tstring_array& options = {},
                                              const tstring_array& mainPart = {
                                                  QV_T("org.example.Main")}) const {
        // The last argument is the index at which the main part begins. With one option it is 3 +
        // 1 = 4, after the launcher, -classpath, the jar and that option. It has to follow any
        // change of the fixed elements in argsOf().
        return ClassDataArchive::prepare(settings, jli, argsOf(options, mainPart),
                                         3 + options.size());
    }

    // Gives what follows the prefix in the first argument that starts with it, or an empty string
    // if none does.
    static tstring valueOf(const tstring_array& args, const tstring& prefix) {
        for (const tstring& arg : args) {
            if (tstrings::startsWith(arg, prefix)) {
                return arg.substr(prefix.size());
            }
        }
        return tstring();
    }

    // The making process of a recording start, once that start has ended: `runtime` stands for
    // the making run, writing what it likes and returning its exit code.
    void makeAfter(std::unique_ptr<ClassDataArchive> start,
                   const std::function<int(const tstring& made)>& runtime) const {
        // A fatal assertion only leaves this helper, not the test that called it. It also makes a
        // recording start a precondition: a start that uses an archive or stands aside fails here.
        ASSERT_TRUE(records(start)) << tracedReasons();
        // The request and the list path have to be read while the start exists, since the reset
        // below leaves the pointer null.
        const ArchiveRequest request = ArchiveJob::take(start->makerRequest(), launcherPath);
        ASSERT_EQ(request.stage, ArchiveJob::Wait);
        const tstring list = valueOf(start->jvmOptions(), QV_T("-XX:DumpLoadedClassList="));
        // Writes the class list that the recording runtime would have left, so that the making has
        // something to dump from.
        testsupport::writeFile(list, "java/lang/Object\n");
        start.reset();
        const tstring made = valueOf(request.job.makeArgs, QV_T("-XX:SharedArchiveFile="));
        // Inside this helper `runtime` is the callback parameter, which hides the fixture's member
        // of that name. The callback gets the path the job names for the new archive, which is not
        // necessarily the path later starts use.
        ArchiveMaker::make(request.job, request.path,
                           [&runtime, &made]() { return runtime(made); });
    }

    static int makesIt(const tstring& made) {
        testsupport::writeFile(made, finishedArchive);
        return 0;
    }

    // Needs inputs without a current archive, because makeAfter() insists on a recording start.
    // Calling it twice with nothing changed in between fails, so a call also shows that an earlier
    // archive was no longer accepted.
    void makeArchive(const tstring_array& options = {},
                     const tstring_array& mainPart = {QV_T("org.example.Main")}) const {
        makeAfter(prepare(options, mainPart), makesIt);
    }

    // One of three outcomes of prepare(): null stands aside, a start without a maker request uses
    // an archive, and one with a request records. The file name is the configured path plus a dot
    // and a suffix, hence the dot in the comparison.
    bool uses(const std::unique_ptr<ClassDataArchive>& start) const {
        return start && start->makerRequest().empty() &&
               tstrings::startsWith(start->jvmOptions().at(0),
                                    QV_T("-XX:SharedArchiveFile=") + settings.archive + QV_T("."));
    }
    // Safe to call with null, which gives false. The class list lies beside the archive, under the
    // same configured path and dot.
    bool records(const std::unique_ptr<ClassDataArchive>& start) const {
        return start && !start->makerRequest().empty() &&
               tstrings::startsWith(start->jvmOptions().at(0), QV_T("-XX:DumpLoadedClassList=") +
                                                                   settings.archive + QV_T("."));
    }
    tstring usedArchive(const std::unique_ptr<ClassDataArchive>& start) const {
        return uses(start) ? valueOf(start->jvmOptions(), QV_T("-XX:SharedArchiveFile="))
                           : tstring();
    }

    tstring_array cacheFiles() const {
        tstring_array names = CacheFiles::list(FileUtils::dirname(archive));
        std::sort(names.begin(), names.end());
        return names;
    }

    // Joins all trace messages since the fixture was built. Nothing clears them between steps, so
    // a test that searches here needs a text which an earlier step can't have produced.
    tstring tracedReasons() const {
        tstring reasons;
        for (const tstring& message : log.messages(LOG_TRACE)) {
            reasons += message + QV_T("\n");
        }
        return reasons;
    }

    // The order of these members matters: each is initialised in turn, and the runtime, jar and
    // archive paths are built from the two folders above them. Destruction runs backwards, so the
    // folders go last.
    testsupport::TempDir dir{QV_T("cds")};
    const AsciiScratchDir scratch;
    const tstring runtime = dir / QV_T("runtime");
    const tstring jli = FileUtils::PathBuilder(runtime) << QV_T("lib") << QV_T("jli");
    const tstring jar = dir / QV_T("app.jar");
    const tstring archive = FileUtils::PathBuilder(scratch.path())
                            << QV_T("cache") << QV_T("a.jsa");
    ClassDataArchive::Settings settings;
    testsupport::LogCapture log;
};

TEST_F(ClassDataArchiveDecision, MadeAfterTheRecordingStartAndUsedUntilAnInputChanges) {
    makeArchive();
    EXPECT_TRUE(uses(prepare())) << tracedReasons();
    // Another heap size is another set of inputs, so this start records. It must not disturb the
    // first archive, which the next line finds still in use.
    EXPECT_TRUE(records(prepare({QV_T("-Xmx1g")})));
    EXPECT_TRUE(uses(prepare()));

    // The new text is longer than "jar one", so the change shows in the file's size even where two
    // writes fall within one tick of the file time.
    testsupport::writeFile(jar, "jar two, longer");
    EXPECT_TRUE(records(prepare()));
    makeArchive();
    EXPECT_TRUE(uses(prepare()));

    // The feature version stays 17 and the file keeps its length. An update of the runtime alone
    // must still retire the archive.
    writeRuntimeFile(QV_T("release"), "JAVA_VERSION=\"17.0.16\"\n");
    EXPECT_TRUE(records(prepare()));
}

// The making run is the start without the application: its options, the making options and
// what names the main class, module or jar, never the application's arguments.
TEST_F(ClassDataArchiveDecision, TheMakingRunIsTheStartWithoutTheApplicationsArguments) {
    settings.makeOptions = {QV_T("-Xlog:cds")};
    // `kept` is how many leading elements of the main part belong in the making run: the class
    // name alone, or -jar or -m together with its value.
    const struct {
        tstring_array mainPart;
        std::size_t kept;
    } cases[] = {
        {{QV_T("org.example.Main"), QV_T("arg")}, 1},
        {{QV_T("-jar"), jar, QV_T("arg"), QV_T("two")}, 2},
        {{QV_T("-m"), QV_T("org.example/org.example.Main"), QV_T("arg")}, 2},
    };
    for (const auto& c : cases) {
        const auto start = prepare({QV_T("-Xmx64m")}, c.mainPart);
        ASSERT_TRUE(records(start)) << tracedReasons();
        const ArchiveRequest request = ArchiveJob::take(start->makerRequest(), launcherPath);
        const tstring list = valueOf(start->jvmOptions(), QV_T("-XX:DumpLoadedClassList="));
        const tstring made = valueOf(request.job.makeArgs, QV_T("-XX:SharedArchiveFile="));
        // The making options come after the start's own options and before the main part, because
        // the runtime takes whatever follows the main class or jar as arguments of the
        // application.
        tstring_array expected = {launcherPath,
                                  QV_T("-classpath"),
                                  jar,
                                  QV_T("-Xmx64m"),
                                  QV_T("-Xshare:dump"),
                                  QV_T("-XX:SharedClassListFile=") + list,
                                  QV_T("-XX:SharedArchiveFile=") + made,
                                  QV_T("-Xlog:cds")};
        expected.insert(expected.end(), c.mainPart.begin(),
                        c.mainPart.begin() + static_cast<std::ptrdiff_t>(c.kept));
        EXPECT_THAT(request.job.makeArgs, ElementsAreArray(expected));
        EXPECT_EQ(request.job.jvmLib, jli);
    }
}

// One attempt per set of inputs: what kept it from working stays in the state file, and later
// starts with those inputs stand aside and say why.
TEST_F(ClassDataArchiveDecision, AFailedMakingIsOneAttemptAndLaterStartsStandAside) {
    const struct {
        const char* name;
        std::function<int(const tstring&)> runtime;
        const char* state;
    } cases[] = {
        {"refused", [](const tstring&) { return 1; }, "failed: the runtime ended with exit code 1"},
        {"too slow", [](const tstring&) { return -1; }, "failed: the runtime took longer than"},
        {"unfinished",
         [](const tstring& made) {
             testsupport::writeFile(made, std::string(8192, '\0'));
             return 0;
         },
         "failed: the runtime left no finished archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a path of its own, ending in "a.jsaref", "a.jsatoo" or "a.jsaunf". The
        // inputs are otherwise the same, and on a shared path the first failure would make the
        // next start stand aside rather than record.
        settings.archive = archive + tstrings::fromUtf8(c.name).substr(0, 3);
        makeAfter(prepare(), c.runtime);
        EXPECT_FALSE(prepare());
        EXPECT_THAT(tracedReasons(),
                    HasSubstr(QV_T("was tried already: ") + tstrings::fromUtf8(c.state)));
        // The state; the start's record, job, claim and the made file are gone.
        const tstring_array left = cacheFiles();
        // The dot after the base name limits the count to this case's files, since the state files
        // of earlier cases remain in the same folder.
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [this](const tstring& name) {
                                    return tstrings::startsWith(
                                        name, FileUtils::basename(settings.archive) + QV_T("."));
                                }),
                  1)
            << tracedReasons();
    }
}

TEST_F(ClassDataArchiveDecision, ADamagedArchiveOrRecordIsNotUsedAndIsMadeAgain) {
    makeArchive();
    const tstring used = usedArchive(prepare());
    ASSERT_FALSE(used.empty());
    const std::string whole = *testsupport::readFile(used);
    // The writes below replace the archive's bytes in place, which needs the owner's write
    // permission, whatever mode the making left on the file.
    std::filesystem::permissions(std::filesystem::path(used), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    const struct {
        const char* name;
        tstring path;
        std::string bytes;
    } damages[] = {
        {"cut", used, whole.substr(0, whole.size() / 2)},
        {"empty", used, ""},
        {"dynamic", used, std::string("\xa8\xab\x0b\xf0", 4) + whole.substr(4)},
        {"record cut", used + QV_T(".rec"), "quorvel class-data archive 1\n"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        testsupport::writeFile(damage.path, damage.bytes);
        // Succeeds only if the damage was noticed, since a start that still used the archive would
        // fail the check for a recording one. The remade archive has the same path as before
        // because the inputs are unchanged.
        makeArchive();
        EXPECT_EQ(usedArchive(prepare()), used) << tracedReasons();
    }
}

// What the runtime would map and abort on: other bytes, the size and time as recorded. The
// record is made to match the changed file's time, which not every file system lets a test set.
TEST_F(ClassDataArchiveDecision, AnArchiveWithOtherContentOfTheSameSizeAndTimeIsNotUsed) {
    makeArchive();
    const tstring used = usedArchive(prepare());
    const tstring recordPath = used + QV_T(".rec");
    const std::string record = *testsupport::readFile(recordPath);
    std::string content = *testsupport::readFile(used);
    // Flips one bit in the middle, at offset 4096, where the filler 'r' becomes '2'. Size and
    // magic stay as they were.
    content[content.size() / 2] ^= 0x40;
    std::filesystem::permissions(std::filesystem::path(used), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    testsupport::writeFile(used, content);
    const CacheFiles::Stamp changed = CacheFiles::stamp(used);
    // Searches from the end because the record's first line, "quorvel class-data archive 1",
    // contains "archive " too. The hash is what follows the last blank.
    const std::size_t archiveLine = record.rfind("archive ");
    const std::string hash = record.substr(record.rfind(' ') + 1);
    testsupport::writeFile(recordPath, record.substr(0, archiveLine) + "archive " +
                                           std::to_string(changed.size) + " " +
                                           std::to_string(changed.modified) + " " + hash);
    // Size and time in the record now agree with the file and only the old hash is left to
    // disagree, so the refusal has to come from reading the content.
    EXPECT_FALSE(uses(prepare()));

    // The same record with the changed content's hash would make it current: only the hash tells.
    const std::string rightHash =
        ArchiveRecord::text("", changed.size, changed.modified, archivetext::contentHash(content));
    testsupport::writeFile(recordPath, record.substr(0, archiveLine) + rightHash);
    EXPECT_TRUE(uses(prepare()));
}

TEST_F(ClassDataArchiveDecision, OneProcessMakesAnArchiveAndAnotherLeavesItAlone) {
    // Both starts are prepared before anything is made, so both record for the same inputs and
    // each has a job of its own.
    auto first = prepare();
    auto second = prepare();
    ASSERT_TRUE(records(second));
    makeAfter(std::move(first), makesIt);
    bool ran = false;
    // If this callback ran, its exit code 1 would count as a failed making. The second maker has
    // to notice the finished archive first and leave it in use.
    makeAfter(std::move(second), [&ran](const tstring&) {
        ran = true;
        return 1;
    });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(uses(prepare())) << tracedReasons();

    // While the lock is held elsewhere nothing runs, and the start's files go all the same.
    testsupport::writeFile(jar, "jar changed");
    auto third = prepare();
    ASSERT_TRUE(records(third));
    // The lock's path depends on the inputs, so they are taken from the third start's own job to
    // arrive at the very lock its maker will try.
    const ArchiveFiles files(archive,
                             ArchiveJob::take(third->makerRequest(), launcherPath).job.inputs);
    // The variable keeps the claim until the test ends. The making below therefore finds the lock
    // taken, as it would with another maker at work.
    const auto lock = CacheFiles::Claim::create(files.lock, std::string());
    makeAfter(std::move(third), [&ran](const tstring&) {
        ran = true;
        return 0;
    });
    EXPECT_FALSE(ran);
    EXPECT_THAT(tracedReasons(), HasSubstr(QV_T("another process makes it")));
    EXPECT_THAT(cacheFiles(), testing::Not(testing::Contains(testing::EndsWith(QV_T(".job")))));
}

// Two images or roads on one path: each keeps its own archive, up to a few, the least recently
// used going first.
TEST_F(ClassDataArchiveDecision, EachSetOfInputsKeepsItsOwnArchiveAndTheOldestGoBeyondAFew) {
    const tstring_array heaps[] = {{QV_T("-Xmx61m")},
                                   {QV_T("-Xmx62m")},
                                   {QV_T("-Xmx63m")},
                                   {QV_T("-Xmx64m")},
                                   {QV_T("-Xmx65m")}};
    tstring_array made;
    for (const tstring_array& heap : heaps) {
        makeArchive(heap);
        made.push_back(usedArchive(prepare(heap)));
        ASSERT_FALSE(made.back().empty()) << tracedReasons();
        // Used again: the first one is now the most recently used of the first four.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(usedArchive(prepare(heaps[0])), made[0]);
        // The pauses put the uses at distinct times. Before the fifth making the last uses run,
        // oldest first: 62m, 63m, 64m, 61m. Without the repeated use of 61m, that one would be the
        // oldest and be removed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The fifth making removed the least recently used: the second.
    EXPECT_EQ(CacheFiles::stamp(made[1]).kind, CacheFiles::Stamp::Missing);
    // Index 1 is left out as the removed one. The other four still lead to the paths noted when
    // they were made, so four archives remain on one configured path.
    for (const std::size_t kept : {0u, 2u, 3u, 4u}) {
        EXPECT_EQ(usedArchive(prepare(heaps[kept])), made[kept]) << kept;
    }
}

// What a start or a making process leaves when it is killed goes once nothing holds its claim.
TEST_F(ClassDataArchiveDecision, LeftoversOfEndedProcessesGoAndThoseOfLiveOnesStay) {
    const auto live = prepare();
    ASSERT_TRUE(records(live));
    // Other inputs than the live start's, so the leftovers are found by the configured path and
    // not by the current set of inputs.
    const ArchiveFiles files(archive, "other inputs");
    testsupport::makeDirs(FileUtils::dirname(archive));
    // Two ended starts: 1-2-3 keeps a claim file that no process holds, while 4-5-6 loses its
    // claim file below. Both forms have to be recognised as ended.
    for (const tchar* kind : {ArchiveFiles::claimKind, ArchiveFiles::jobKind,
                              ArchiveFiles::listKind, ArchiveFiles::tmpKind}) {
        testsupport::writeFile(files.startFile(QV_T("1-2-3"), kind), "left");
        testsupport::writeFile(files.startFile(QV_T("4-5-6"), kind), "left");
    }
    CacheFiles::remove(files.startFile(QV_T("4-5-6"), ArchiveFiles::claimKind));
    // The name begins with "a.jsa." like the archive's own files, but it doesn't have their form,
    // so tidying must leave it alone.
    const tstring foreign = FileUtils::PathBuilder(FileUtils::dirname(archive)) << QV_T("a.jsa.x");
    testsupport::writeFile(foreign, "not ours");
    const tstring_array before = cacheFiles();
    ArchiveFiles::tidy(archive);
    const tstring_array after = cacheFiles();
    // The live start's claim, job and list, and the foreign file.
    EXPECT_EQ(after.size(), 4u) << tracedReasons();
    // Three files of the live start, four of 1-2-3, three of 4-5-6 after its claim was removed,
    // and the foreign one: 3 + 4 + 3 + 1 = 11.
    EXPECT_EQ(before.size(), 11u);
    for (const tstring& name : after) {
        EXPECT_EQ(name.find(QV_T("1-2-3")), tstring::npos) << name;
        EXPECT_EQ(name.find(QV_T("4-5-6")), tstring::npos) << name;
    }
}

TEST_F(ClassDataArchiveDecision, ARequestCountsOnlyWithItsJobsTokenForItsLauncher) {
    const auto start = prepare();
    ASSERT_TRUE(records(start));
    const tstring request = start->makerRequest();
    // A request reads "wait:", token, colon, job path. The search starts at 5, behind the stage,
    // and takes the next colon, not the last, because a Windows path has one after its drive
    // letter. With a token of 32 characters the colon is at 37 and the path starts at 38.
    const tstring jobPath = request.substr(request.find(QV_T(':'), 5) + 1);
    const tstring token = request.substr(5, request.find(QV_T(':'), 5) - 5);
    const tstring garbage = FileUtils::PathBuilder(scratch.path()) << QV_T("garbage");
    // The first line and the token field are well formed, but the remaining fields are missing, so
    // the refusal has to come from parsing the job and not from a file that can't be opened.
    testsupport::writeFile(garbage, "quorvel class-data job 1\ntoken 3:abc\n");
    const struct {
        const char* name;
        tstring request;
        tstring launcher;
    } refused[] = {
        {"other token", QV_T("wait:") + tstring(32, QV_T('0')) + QV_T(":") + jobPath, launcherPath},
        {"other launcher", request, QV_T("other")},
        {"no stage", QV_T("run:") + token + QV_T(":") + jobPath, launcherPath},
        {"no job", QV_T("wait:") + token + QV_T(":") + jobPath + QV_T("x"), launcherPath},
        {"not a job", QV_T("wait:") + token + QV_T(":") + garbage, launcherPath},
        {"no token", jobPath, launcherPath},
    };
    for (const auto& c : refused) {
        EXPECT_THROW(ArchiveJob::take(c.request, c.launcher), std::runtime_error) << c.name;
    }
    // Comes after the refusals on purpose: none of them may use up or remove the job. The same
    // token and path are good for the Make stage as well as for Wait.
    const ArchiveRequest taken = ArchiveJob::take(
        ArchiveJob::request(ArchiveJob::Make, tstrings::toUtf8(token), jobPath), launcherPath);
    EXPECT_EQ(taken.stage, ArchiveJob::Make);
    EXPECT_EQ(taken.path, jobPath);
}

TEST_F(ClassDataArchiveDecision, StandsAsideWhenTheRuntimeOrTheStartCannotHaveOne) {
    EXPECT_FALSE(prepare({QV_T("-Xshare:off")}));
    // A folder on the class path, where an archive needs jars.
    EXPECT_FALSE(prepare({QV_T("-cp"), dir.path()}));
    // Here the configured archive path is itself an existing folder.
    settings.archive = dir.path();
    EXPECT_FALSE(prepare());
    settings.archive = archive;
    // The test folder's name holds non-ASCII characters and, on Linux, a blank.
    EXPECT_FALSE(prepare({QV_T("--module-path"), dir / QV_T("app.jar")}));
    writeRuntimeFile(QV_T("release"), "JAVA_VERSION=\"10.0.2\"\n");
    EXPECT_FALSE(prepare());
    // One message for each of the five refusals above, so every start that stands aside gives its
    // reason exactly once.
    EXPECT_EQ(log.messages(LOG_TRACE).size(), 5u);
    for (const tstring& message : log.messages(LOG_TRACE)) {
        EXPECT_THAT(message, StartsWith(QV_T("Class-data archive standing aside: ")));
    }
}

// JDK_JAVA_OPTIONS is read by the runtime's java program, never under JLI_Launch: it changes no
// start of the launcher, so no value of it may cost a dump.
TEST_F(ClassDataArchiveDecision, OnlyVariablesTheRuntimeReadsUnderItsLaunchAreInputs) {
    const tchar* const names[] = {QV_T("JDK_JAVA_OPTIONS"), QV_T("JAVA_TOOL_OPTIONS"),
                                  QV_T("_JAVA_OPTIONS"), QV_T("CLASSPATH")};
    // The variables may be set where the tests run. All are unset first, and the vector keeps them
    // so to the end of the test; otherwise the archive made below would already depend on them.
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> unset;
    for (const tchar* name : names) {
        unset.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    }
    enum Start { Uses, Records, StandsAside };
    const struct {
        const tchar* name;
        const tchar* value;
        Start start;
    } cases[] = {
        {QV_T("JDK_JAVA_OPTIONS"), QV_T("-Xmx1g"), Uses},
        {QV_T("JDK_JAVA_OPTIONS"), QV_T("-Xshare:off"), Uses},
        {QV_T("JAVA_TOOL_OPTIONS"), QV_T("-Xmx1g"), Records},
        {QV_T("_JAVA_OPTIONS"), QV_T("-Xmx1g"), Records},
        {QV_T("CLASSPATH"), QV_T("other.jar"), Records},
        {QV_T("JAVA_TOOL_OPTIONS"), QV_T("-Xshare:off"), StandsAside},
    };
    // Made with none of the variables set. The recording starts in the loop are never followed by
    // a making, so each case is measured against this one archive.
    makeArchive();
    for (const auto& c : cases) {
        SCOPED_TRACE(tstring(c.name) + QV_T("=") + c.value);
        // Lasts for one round of the loop, after which the variable is unset again for the next
        // case.
        const testsupport::ScopedEnv set(c.name, tstring(c.value));
        const auto start = prepare();
        EXPECT_EQ(uses(start), c.start == Uses) << tracedReasons();
        EXPECT_EQ(records(start), c.start == Records);
        EXPECT_EQ(start == nullptr, c.start == StandsAside);
    }
}

TEST_F(ClassDataArchiveDecision, AModulePathFolderCountsByTheJarsInIt) {
    // Lies in the ASCII folder because a module path below the fixture's other folder makes the
    // start stand aside for its name alone, as an earlier test shows.
    const tstring mods = FileUtils::PathBuilder(scratch.path()) << QV_T("mods");
    testsupport::makeDirs(mods);
    // Hides the fixture's `jar`. The class path built by argsOf() still names the fixture's one,
    // so only the module path changes in this test.
    const tstring jar = FileUtils::PathBuilder(mods) << QV_T("org.example.jar");
    testsupport::writeFile(jar, "module one");
    const tstring_array modulePath = {QV_T("--module-path"), mods};
    makeArchive(modulePath);
    EXPECT_TRUE(uses(prepare(modulePath)));
    testsupport::writeFile(jar, "module one, changed");
    EXPECT_TRUE(records(prepare(modulePath)));
    // An unpacked module in the folder is not a jar whose change could be tracked, so the start
    // stands aside altogether instead of recording.
    testsupport::makeDirs(FileUtils::PathBuilder(mods) << QV_T("exploded"));
    EXPECT_FALSE(prepare(modulePath));
}

// However the options or the main jar name a class path entry, a change of it makes the archive
// again.
TEST_F(ClassDataArchiveDecision, EveryWayOfNamingAClassPathEntryCounts) {
    const tstring lib = FileUtils::PathBuilder(scratch.path()) << QV_T("lib");
    testsupport::makeDirs(lib);
    const tstring other = FileUtils::PathBuilder(lib) << QV_T("other.jar");
    const tstring_array main = {QV_T("org.example.Main")};
    const struct {
        const char* name;
        tstring_array options;
        tstring_array mainPart;
    } cases[] = {
        {"-cp", {QV_T("-cp"), other}, main},
        {"--class-path=", {QV_T("--class-path=") + other}, main},
        {"wildcard", {QV_T("-cp"), FileUtils::PathBuilder(lib) << QV_T("*")}, main},
        {"-Xbootclasspath/a:", {QV_T("-Xbootclasspath/a:") + other}, main},
        {"-jar", {}, {QV_T("-jar"), other, QV_T("arg")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the first content back, since the round before left the changed one. The options or
        // main part differ from case to case, so makeArchive() finds no current archive and can
        // record.
        testsupport::writeFile(other, "other jar");
        makeArchive(c.options, c.mainPart);
        EXPECT_TRUE(uses(prepare(c.options, c.mainPart))) << tracedReasons();
        testsupport::writeFile(other, "other jar, changed");
        EXPECT_TRUE(records(prepare(c.options, c.mainPart)));
    }
}

TEST_F(ClassDataArchiveDecision, AnUnwritableFolderLeavesTheStartAsItWas) {
    // A plain file where the folder should be makes creating it fail for every user, whereas a
    // folder without write permission wouldn't stop an administrator.
    const tstring file = FileUtils::PathBuilder(scratch.path()) << QV_T("file");
    testsupport::writeFile(file, "not a folder");
    settings.archive = FileUtils::PathBuilder(file) << QV_T("a.jsa");
    EXPECT_FALSE(prepare());
    EXPECT_THAT(tracedReasons(), HasSubstr(QV_T("standing aside")));
}

TEST_F(ClassDataArchiveDecision, WithoutAnArchivePathNothingHappens) {
    settings.archive.clear();
    EXPECT_FALSE(prepare());
    // Unlike standing aside, which traces a reason, a launcher with no archive configured logs
    // nothing at any level.
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(ClassDataArchiveDecision, UserCacheDirIsTheSystemsCacheFolder) {
    // Both variables point to the scratch folder so that the test holds on Linux and on Windows
    // alike and doesn't write into the user's real cache.
    const testsupport::ScopedEnv xdg(QV_T("XDG_CACHE_HOME"), scratch.path());
    const testsupport::ScopedEnv local(QV_T("LOCALAPPDATA"), scratch.path());
    settings.archive = FileUtils::PathBuilder(QV_T("$USERCACHEDIR"))
                       << QV_T("cache") << QV_T("a.jsa");
    const auto start = prepare();
    ASSERT_TRUE(start) << tracedReasons();
    // Compares with the expanded path. records() wouldn't do here, because it builds its prefix
    // from settings.archive, which still holds the unexpanded $USERCACHEDIR.
    EXPECT_THAT(start->jvmOptions().at(0),
                StartsWith(QV_T("-XX:DumpLoadedClassList=") +
                           tstring(FileUtils::PathBuilder(scratch.path()) << QV_T("cache"))));
}

} // namespace
