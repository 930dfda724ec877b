// End-to-end tests: real application images in temporary folders, the launcher executable copied
// under the application's name, the substitute runtime of test/fixtures, and a controlled
// environment. What the "JVM" received comes from the substitute runtime's record file.

#include "FakeRuntimeRecord.h"
#include "Matchers.h"
#include "MessageBoxWatcher.h"
#include "OwnConsole.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testing::_;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::Eq;
using testing::HasSubstr;
using testing::Matcher;
using testing::Not;
using testing::StartsWith;
using testsupport::ChildProcess;
using testsupport::EnvChanges;
using testsupport::ProcessResult;
using testsupport::TempDir;

// QV_TEST_LAUNCHER_DIR runs the same checks on other copies of the launchers, such as branded ones.
const std::wstring launcherDir =
    testsupport::envValue(L"QV_TEST_LAUNCHER_DIR", QV_TEST_BINARY_DIR L"\\bin");
// Both launcher paths are derived from launcherDir, so setting QV_TEST_LAUNCHER_DIR swaps the pair
// together. Constants at namespace scope are initialised in the order in which they stand, so
// launcherDir has to stay above these two and they above every table or function that copies them
// during start-up.
const std::wstring launcherBuild = launcherDir + L"\\quorvel-launcher.exe";
const std::wstring windowlessLauncherBuild = launcherDir + L"\\quorvel-launcherw.exe";
const std::wstring fixtureRoot = QV_TEST_BINARY_DIR L"\\fixtures";
// Upper limit for one launcher run, used both for the final wait in run() and as the deadline of
// watchDescendants. It has to stay well above watchSleepMs, or a watched run would be cut off
// while the substitute runtime is still sleeping.
const DWORD runTimeoutMs = 30000;
// What the launcher sets for the child it restarts (LaunchSequence.cpp); the child removes it.
const wchar_t* const restartMarker = L"QUORVEL_LAUNCHER_RESTARTED";
// Long enough for a process snapshot to see the child while the substitute runtime sleeps.
const wchar_t* const watchSleepMs = L"700";

using testsupport::FullyMatches;

std::string u8(const std::wstring& text) {
    return testsupport::narrow(text);
}

// `text` in a code page, the default character for each it lacks (no look-alikes).
std::string inCodePage(const std::wstring& text, UINT codePage) {
    // WideCharToMultiByte reports an input length of zero as an error, so empty text is answered
    // here. Empty arguments do occur in these tests.
    if (text.empty()) {
        return std::string();
    }
    // For CP_UTF8 the function rejects WC_NO_BEST_FIT_CHARS with an error, so the flag is left out
    // there. For an ANSI code page it is needed: without it a missing character could turn into a
    // similar letter instead of the default character, and the expected bytes would differ from
    // those the tests look for.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // The first call has no buffer and just measures. As the length is passed explicitly, no
    // terminating null is counted, so `bytes` gets exactly the converted size and the second call
    // fills it completely.
    const int n = WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(codePage, flags, text.data(), int(text.size()), &bytes[0], n, nullptr,
                        nullptr);
    return bytes;
}

// The bytes the runtime receives for `text` from the launchers of this build: the process code
// page, which their manifest makes UTF-8 or leaves the ANSI one (this test program's).
std::string acp(const std::wstring& text) {
    // The macro describes the launchers of this build. A test that uses launchers built the other
    // way must call inCodePage with the code page it expects, as the code page tests do.
    return inCodePage(text, QV_TEST_UTF8_CODE_PAGE ? CP_UTF8 : CP_ACP);
}

// How the runtime bridge's trace shows an argument: those bytes read back, as UTF-8.
std::string traced(const std::wstring& text) {
    return QV_TEST_UTF8_CODE_PAGE ? u8(text) : testsupport::tracedArgument(text);
}

// Converts each argument on its own, keeping the order and the empty ones, so the result can be
// compared element by element with the recorded argument list.
std::vector<std::string> acp(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        out.push_back(acp(text));
    }
    return out;
}

// The C runtime writes "\n" as CR LF in text mode; a line end is either.
std::vector<std::string> linesOf(const std::string& text) {
    // "a\r\nb" gives the two elements "a" and "b<no line end>": the marker makes an exact
    // comparison fail when the last line was not finished. Empty text gives no elements at all,
    // and a CR that is not followed by LF stays part of its line.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            // Just one CR is removed, the one that belongs to the line end. The check for an empty
            // line comes first because back() must not be called on an empty string.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line + "<no line end>");
    }
    return lines;
}

// Because it goes through linesOf, output that stops in the middle of a line comes back with the
// "<no line end>" marker and cannot equal the expected text by accident.
std::string withUnixLineEnds(const std::string& text) {
    std::string out;
    for (const auto& line : linesOf(text)) {
        out += line + "\n";
    }
    return out;
}

// Swaps the case of the characters `which` selects, by the system's case tables.
std::wstring mapChars(std::wstring text, const std::function<bool(wchar_t)>& which) {
    // Works on a copy, one character at a time, so the length never changes. A character that is
    // not upper case is sent to the upper-casing call, which leaves digits, backslashes and other
    // characters without case as they are: "Img Dir\app" becomes "iMG dIR\APP" when all ASCII
    // characters are selected.
    for (auto& c : text) {
        if (!which(c)) {
            continue;
        }
        if (IsCharUpperW(c)) {
            CharLowerBuffW(&c, 1);
        } else {
            CharUpperBuffW(&c, 1);
        }
    }
    return text;
}

std::wstring swapAsciiCase(const std::wstring& text) {
    return mapChars(text, [](wchar_t c) { return c < 0x80; });
}

// Leaves the ASCII part of a path untouched. It gives a different path only if the text holds a
// non-ASCII letter with two cases; the row of pathCases that expects a restart from it depends on
// the image's path having such a letter, since an unchanged path would lead to the in-process
// road.
std::wstring swapNonAsciiCase(const std::wstring& text) {
    return mapChars(text, [](wchar_t c) { return c >= 0x80; });
}

// A PATH with just the system and Windows folders. Building it afresh, not extending the test
// program's own PATH, keeps an inherited entry from deciding the road or supplying a library.
std::wstring systemPath() {
    wchar_t system[MAX_PATH];
    wchar_t windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(system) + L";" + windows;
}

// With no backslash in the path, rfind gives npos and adding 1 wraps to 0, so the whole text is
// returned.
std::wstring fileName(const std::wstring& path) {
    return path.substr(path.rfind(L'\\') + 1);
}

// An application image: <root>\<name>.exe (a copy of the launcher), <root>\app\<name>.cfg and the
// substitute runtime in <root>\runtime. Record and DLL log files lie outside the image.
class AppImage {
public:
    // Makes an image with neither configuration nor runtime: tests of failures add just the parts
    // they want present, and ReadyImage adds both. The configuration file takes its name from the
    // launcher, so `name` decides both file names, while `launcherFrom` picks the build to copy.
    explicit AppImage(const std::wstring& name = L"Hello App",
                      const std::wstring& rootName = L"Img Dir",
                      const std::wstring& launcherFrom = launcherBuild)
        : root(tmp / rootName), appDir(root + L"\\app"), launcher(root + L"\\" + name + L".exe"),
          cfg(appDir + L"\\" + name + L".cfg"), runtimeDir(root + L"\\runtime"),
          runtimeBin(runtimeDir + L"\\bin"), jli(runtimeBin + L"\\jli.dll"),
          record(tmp / L"record.txt"), dllLog(tmp / L"dll.log") {
        // The app folder is created first because that also brings the image root into being, into
        // which the launcher is then copied.
        testsupport::makeDirs(appDir);
        testsupport::copyFileOrThrow(launcherFrom, launcher);
    }

    // The text reaches the file as bytes chosen by the test, which is how rows supply a byte order
    // mark, CR LF line ends or, in one error row, UTF-16 with null bytes inside.
    void writeCfg(const std::string& utf8) const { testsupport::writeFile(cfg, utf8); }

    void installRuntime() const { installRuntimeAt(runtimeDir); }

    // Static, so a runtime can also be placed outside an image, as the test with ';' in the
    // image's path does. Creating bin\server creates bin as well, so both targets exist before the
    // four libraries are copied.
    static void installRuntimeAt(const std::wstring& dir) {
        testsupport::makeDirs(dir + L"\\bin\\server");
        const std::wstring from = fixtureRoot + L"\\runtime\\bin\\";
        for (const wchar_t* file :
             {L"jli.dll", L"qvjlidep.dll", L"splashscreen.dll", L"server\\jvm.dll"}) {
            testsupport::copyFileOrThrow(from + file, dir + L"\\bin\\" + file);
        }
    }

    // Puts a different jli.dll under the expected name and nothing else. The launcher then finds
    // and loads the library and fails at the next step, looking up JLI_Launch.
    void installRuntimeWithoutJliLaunch() const {
        testsupport::makeDirs(runtimeBin);
        testsupport::copyFileOrThrow(fixtureRoot + L"\\nojli\\bin\\jli.dll", jli);
    }

    // For files that belong to the test but must lie outside the image, such as a user profile or
    // a second runtime. They share the image's temporary folder.
    std::wstring inTemp(const std::wstring& name) const { return tmp / name; }

private:
    // Declared before the paths below because members are initialised in declaration order and
    // root, record and dllLog are computed from it. For the same reason it is destroyed last.
    TempDir tmp{L"e2e"};

public:
    // The order of these members matters too: appDir and launcher are built from root, cfg from
    // appDir, and jli from runtimeBin, which comes from runtimeDir. Moving one above its source
    // would read a string that is not yet constructed.
    const std::wstring root;
    const std::wstring appDir;
    const std::wstring launcher;
    const std::wstring cfg;
    const std::wstring runtimeDir;
    const std::wstring runtimeBin;
    const std::wstring jli;
    const std::wstring record;
    const std::wstring dllLog;
};

// Ends with a line end and has no other section, so a test can append "[JavaOptions]" and more to
// it directly.
const char* const minimalCfg = "[Application]\napp.mainclass=hello.Main\n";

// An image with a minimal configuration and the substitute runtime.
struct ReadyImage : AppImage {
    explicit ReadyImage(const std::wstring& name = L"Hello App",
                        const std::wstring& rootName = L"Img Dir",
                        const std::wstring& launcherFrom = launcherBuild)
        : AppImage(name, rootName, launcherFrom) {
        writeCfg(minimalCfg);
        installRuntime();
    }
};

// With InProcess, PATH already names the application folder and the launcher runs the JVM itself.
// With Restart it does not, so the launcher starts itself once more with that folder appended to
// PATH, and the JVM runs in that child. Most behaviour is checked on both roads because it should
// look the same to the caller.
enum class Road { InProcess, Restart };

// The text becomes part of parameterised test names, which GoogleTest restricts to letters, digits
// and underscores.
std::string roadName(Road road) {
    return road == Road::InProcess ? "InProcess" : "Restart";
}

// GoogleTest finds PrintTo by argument-dependent lookup and uses it when it prints a parameter.
// Without it a failure would show the value's raw bytes or number. The other PrintTo functions
// here serve the same purpose.
void PrintTo(Road road, std::ostream* os) {
    *os << roadName(road);
}

// One start of the launcher. The constructor is not explicit, so tests can pass a braced list such
// as {Road::Restart, {L"x"}} straight to run(). The start options and watchBoxes are not
// constructor parameters: a test that needs them builds a named Launch and sets them before the
// run.
struct Launch {
    Launch(Road road, std::vector<std::wstring> args = {}, EnvChanges env = {},
           std::wstring cwd = L"", bool watch = false)
        : road(road), args(std::move(args)), env(std::move(env)), cwd(std::move(cwd)),
          watch(watch) {}

    Road road;
    std::vector<std::wstring> args;
    EnvChanges env;   // applied over the defaults of run(); PATH here replaces the road's
    std::wstring cwd; // empty: the test program's
    bool watch;       // collect the launcher's descendants while it runs
    testsupport::StartOptions start;
    bool watchBoxes = false; // record and dismiss the message boxes of the launcher and its child
};

// What one run left behind, gathered after the launcher ended. launcherDescendants stays empty
// unless Launch::watch was set and boxes unless watchBoxes was, so an empty container proves
// something only with the matching flag.
struct Outcome {
    ProcessResult process;
    // Empty when the runtime left no record, as in the failures that come before the launch. Tests
    // must check it before they dereference it.
    std::optional<fakeruntime::Record> record;
    std::vector<std::string> dllLog;
    std::wstring path; // PATH given to the launcher (empty when unset)
    // Processes running a copy of the launcher that descended from it, each with its parent.
    std::map<DWORD, DWORD> launcherDescendants;
    std::vector<testsupport::SeenBox> boxes; // with Launch::watchBoxes

    // Standard error is shared by the launcher and a restarted child, so on the restart road these
    // lines hold the output of both processes.
    std::vector<std::string> errLines() const { return linesOf(process.err); }
};

// PATH that makes the launcher take `road`: the in-process road needs the application folder
// (here in another ASCII letter case); the restart road must lack it.
std::wstring pathFor(const AppImage& image, Road road) {
    // Swapping the letter case here means that every in-process run with this default PATH also
    // depends on the launcher comparing ASCII letters without regard to case.
    return road == Road::InProcess ? systemPath() + L";" + swapAsciiCase(image.appDir)
                                   : systemPath();
}

// The program name gets plain quotes: a Windows path cannot hold a quote character and this one
// ends in ".exe", so no backslash stands before the closing quote. Arguments may hold both and go
// through the full quoting rules.
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) {
        line += L" " + testsupport::quoteForCommandLine(arg);
    }
    return line;
}

// Descendants of `root` that run `exeName`, seen in snapshots until `child` ends. More than
// `limit` of them means a runaway restart chain: it is stopped here.
std::map<DWORD, DWORD> watchDescendants(ChildProcess& child, const std::wstring& exeName,
                                        std::size_t limit = 4) {
    // Keyed by process id, so a process that shows up in many snapshots counts once; the value is
    // its parent's id.
    std::map<DWORD, DWORD> seen;
    const DWORD root = child.pid();
    const DWORD deadline = GetTickCount() + runTimeoutMs;
    // The wait of 5 ms does two jobs: it notices the end of the launcher and it paces the
    // snapshots. The loop also ends at the deadline, leaving the final verdict on a hanging
    // launcher to the wait in run().
    while (WaitForSingleObject(child.handle(), 5) == WAIT_TIMEOUT && GetTickCount() < deadline) {
        const auto processes = testsupport::processSnapshot();
        for (const auto& p : processes) {
            // Climbs from the process towards the launcher. If launcher 100 started 200 and 200
            // started 300, then for 300 `up` goes from 200 to 100 and matches. A parent missing
            // from the snapshot sets `up` to 0 and ends the climb; the limit of 32 steps ends it
            // too if the recorded parent ids form a loop.
            DWORD up = p.second.parent;
            for (int depth = 0; depth < 32 && up != 0 && up != root; ++depth) {
                auto it = processes.find(up);
                up = it == processes.end() ? 0 : it->second.parent;
            }
            // The name check leaves out other descendants, such as a console host, and ignores
            // letter case because Windows file names do.
            if (up == root && _wcsicmp(p.second.exeName.c_str(), exeName.c_str()) == 0) {
                seen[p.first] = p.second.parent;
            }
        }
        // With the default limit of 4, the fifth descendant triggers this. The launcher itself is
        // ended first, then each process seen so far. The oversized map is still returned, so a
        // following check for exactly one child fails with the number found.
        if (seen.size() > limit) {
            TerminateProcess(child.handle(), 0xDEAD);
            for (const auto& s : seen) {
                // A process seen earlier may have ended by now, in which case it cannot be opened
                // and there is nothing left to stop.
                if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, s.first)) {
                    TerminateProcess(h, 0xDEAD);
                    CloseHandle(h);
                }
            }
            break;
        }
    }
    return seen;
}

// Runs the launcher to its end and collects everything the tests look at. The steps depend on each
// other: environment, removal of old files, start, watching, wait, and only then reading the
// record and the log.
Outcome run(const AppImage& image, const Launch& launch) {
    // An entry with nullopt removes the variable, so settings left in the environment of whoever
    // runs the tests cannot turn on the trace, fake a restarted child or change what the
    // substitute runtime does. QV_FAKE_JLI_ENV names the variables whose values the record must
    // hold; expectRoad looks up both of them.
    EnvChanges env = {
        {L"PATH", pathFor(image, launch.road)},
        {L"QUORVEL_DEBUG", std::nullopt},
        {restartMarker, std::nullopt},
        {L"QV_FAKE_JLI_RECORD", image.record},
        {L"QV_FAKE_JLI_ENV", L"PATH;" + std::wstring(restartMarker)},
        {L"QV_FAKE_DLL_LOG", image.dllLog},
        {L"QV_FAKE_JLI_SLEEP_MS", std::nullopt},
        {L"QV_FAKE_JLI_EXIT", std::nullopt},
        {L"QV_FAKE_JLI_RESULT", std::nullopt},
        {L"QV_FAKE_JLI_PRINT", std::nullopt},
    };
    // Set before the test's own changes are applied, so a test can still choose another sleep.
    if (launch.watch) {
        env[L"QV_FAKE_JLI_SLEEP_MS"] = std::wstring(watchSleepMs);
    }
    // The test's changes come last and replace the defaults, including PATH. A nullopt among them
    // removes a variable that the defaults set.
    for (const auto& change : launch.env) {
        env[change.first] = change.second;
    }
    // Some tests run the same image more than once. Without the removal, a run that never reached
    // the JVM would be judged by the record of the run before it.
    DeleteFileW(image.record.c_str());
    DeleteFileW(image.dllLog.c_str());

    Outcome outcome;
    // Read after the changes were applied, so it is the value the launcher really gets. An unset
    // PATH is stored as an empty text.
    outcome.path = env[L"PATH"].value_or(L"");
    ChildProcess child(image.launcher, commandLine(image.launcher, launch.args), env, launch.cwd,
                       launch.start);
    // The watcher needs the process id, so it can start only once the launcher exists.
    std::optional<testsupport::MessageBoxWatcher> boxWatcher;
    if (launch.watchBoxes) {
        boxWatcher.emplace(child.pid());
    }
    // Returns when the launcher has ended, its deadline has passed or too many descendants
    // appeared, so the wait below normally finds a finished process and just collects its result.
    if (launch.watch) {
        outcome.launcherDescendants = watchDescendants(child, fileName(image.launcher));
    }
    outcome.process = child.wait(runTimeoutMs);
    // Stopped after the wait, so that a box shown at any time during the run can be recorded and
    // dismissed. Without the dismissal the launcher would sit in front of its own box until the
    // timeout.
    if (boxWatcher) {
        outcome.boxes = boxWatcher->stop();
    }
    outcome.record = fakeruntime::readRecord(image.record);
    outcome.dllLog = fakeruntime::readDllLog(image.dllLog);
    return outcome;
}

// The JVM arguments for the image's launcher: its path, then `rest`, all as the runtime gets them.
std::vector<std::string> jvmArgs(const AppImage& image, const std::vector<std::wstring>& rest) {
    // The launcher's path takes the place of argv[0]. Everything is converted to the bytes of the
    // process code page because that is the form in which the record holds the arguments.
    std::vector<std::wstring> all{image.launcher};
    all.insert(all.end(), rest.begin(), rest.end());
    return acp(all);
}

// The launcher adds this option by itself: expected lists have it after the configured JVM options
// and before the main class, module or jar.
std::wstring appPathOption(const AppImage& image) {
    return L"-Dquorvel.app-path=" + image.launcher;
}

// The minimal configuration's arguments followed by `appArgs`.
std::vector<std::string> minimalJvmArgs(const AppImage& image,
                                        const std::vector<std::wstring>& appArgs) {
    // For the argument "x" this gives four entries: the launcher's path, the app-path option,
    // hello.Main and x.
    std::vector<std::wstring> rest{appPathOption(image), L"hello.Main"};
    rest.insert(rest.end(), appArgs.begin(), appArgs.end());
    return jvmArgs(image, rest);
}

// Checks the road taken: the JVM ran in the launcher itself, or in exactly one child (only
// checkable with Launch::watch), and PATH as the JVM saw it.
void expectRoad(const AppImage& image, const Outcome& o, Road road) {
    // A failed ASSERT in a helper leaves just the helper, not the test that called it. This is why
    // tests check o.record again before they dereference it.
    ASSERT_TRUE(o.record && o.record->complete) << "no record; stderr: " << o.process.err;
    const auto& env = o.record->env;
    ASSERT_EQ(1u, env.count("PATH"));
    // The record has an entry for the marker because QV_FAKE_JLI_ENV asked for it; an empty
    // optional means the variable was not set in the JVM's process. On the restart road this shows
    // that the child removed the marker before the launch.
    EXPECT_EQ(std::nullopt, env.at(u8(restartMarker))) << "the restart marker reached the JVM";
    if (road == Road::InProcess) {
        EXPECT_EQ(o.process.pid, o.record->pid) << "the JVM did not run in the launcher";
        // Says something only for runs with Launch::watch; in the others the map is empty anyway.
        EXPECT_TRUE(o.launcherDescendants.empty()) << o.launcherDescendants.size() << " children";
        // On the in-process road PATH must reach the JVM untouched, neither extended nor
        // reordered.
        EXPECT_EQ(u8(o.path), env.at("PATH").value_or("(unset)"));
        return;
    }
    EXPECT_NE(o.process.pid, o.record->pid) << "the JVM ran in the launcher";
    // The expected value is the launcher's PATH, a ';' and the application folder. With PATH
    // unset, o.path is empty and the child is expected to see the folder with a leading ';'.
    EXPECT_EQ(u8(o.path + L";" + image.appDir), env.at("PATH").value_or("(unset)"))
        << "the child's PATH is not the launcher's with the application folder appended once";
}

// Needs a run with Launch::watch. Besides the number of children it compares ids: the recorded
// parent must be the launcher, and the one child must be the process that wrote the record, so a
// chain of two restarts fails.
void expectOneChild(const Outcome& o) {
    ASSERT_EQ(1u, o.launcherDescendants.size()) << "copies of the launcher below it";
    const auto child = *o.launcherDescendants.begin();
    EXPECT_EQ(o.process.pid, child.second) << "the child is not the launcher's own";
    ASSERT_TRUE(o.record);
    EXPECT_EQ(child.first, o.record->pid) << "the JVM did not run in the child";
}

// Each needle is found in a later line than the one before it.
void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& needles) {
    // The search for each needle starts after the line that matched the one before, so a needle
    // listed twice needs two different lines. That is how the restart trace proves that ":
    // Entering app::launch" occurs once before the child is created and again after it is resumed.
    std::size_t from = 0;
    for (const auto& needle : needles) {
        std::size_t i = from;
        while (i < lines.size() && lines[i].find(needle) == std::string::npos) {
            ++i;
        }
        // Stops at the first needle that is missing, because the position for the later ones would
        // mean nothing.
        if (i == lines.size()) {
            ADD_FAILURE() << "not found after line " << from << ": " << needle;
            return;
        }
        from = i + 1;
    }
}

std::size_t countLines(const std::vector<std::string>& lines, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& line : lines) {
        // The comparison adds 1 or 0, so a line that holds the needle several times still counts
        // once.
        n += line.find(needle) != std::string::npos;
    }
    return n;
}

// Base of all suites here. A derived suite inherits the static set-up too, so the desktop helper
// runs once for each of them, while SetUp runs before each test.
class LauncherE2E : public testing::Test {
protected:
    // Under Wine, a launcher whose message-only window comes while Wine's desktop process is
    // starting fails with "CreateWindowEx() failed"; the helper waits until the desktop is up.
    static void SetUpTestSuite() {
        // The result is ignored on purpose: if the helper cannot run, the tests themselves show
        // what is wrong. It gets at most 10 seconds.
        const std::wstring helper = QV_TEST_BINARY_DIR L"\\tests\\qv-desktop-warmup.exe";
        testsupport::runProcess(helper, L"\"" + helper + L"\"", {}, 10000);
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing build gives this
        // one clear message instead of a failure to copy a file.
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(launcherBuild.c_str()))
            << "launcher not built: " << u8(launcherBuild);
        ASSERT_NE(INVALID_FILE_ATTRIBUTES,
                  GetFileAttributesW((fixtureRoot + L"\\runtime\\bin\\jli.dll").c_str()))
            << "substitute runtime not built";
    }
};

// --- Roads: which PATH leads where, and what the JVM gets on each ---------------------------

struct PathCase {
    // The PATH is given as a function because it depends on the image's folder, which exists only
    // once the test has created its image; the table itself is built before any test runs.
    const char* name;
    Road road;
    // PATH for the launcher; nullopt: unset.
    std::function<std::optional<std::wstring>(const AppImage&)> path;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// The restart rows show how strictly an entry has to match: a trailing backslash, the parent
// folder alone or another case of a non-ASCII letter is not taken as the application folder. The
// in-process rows show that its place in PATH and the case of ASCII letters do not matter.
const PathCase pathCases[] = {
    {"AppDirInAnotherAsciiCase", Road::InProcess,
     [](const AppImage& i) { return systemPath() + L";" + swapAsciiCase(i.appDir); }},
    {"AppDirFirstAndUpperCase", Road::InProcess,
     [](const AppImage& i) {
         // Selecting only the letters a to z turns the case swap into plain upper-casing: letters
         // that are already upper case are not selected and stay as they are.
         return mapChars(i.appDir, [](wchar_t c) { return c >= L'a' && c <= L'z'; }) + L";" +
                systemPath();
     }},
    {"AppDirMissing", Road::Restart, [](const AppImage&) { return systemPath(); }},
    {"AppDirWithTrailingBackslash", Road::Restart,
     [](const AppImage& i) { return systemPath() + L";" + i.appDir + L"\\"; }},
    {"ImageRootOnly", Road::Restart,
     [](const AppImage& i) { return systemPath() + L";" + i.root; }},
    // Only ASCII letters are compared without regard to case.
    {"AppDirNonAsciiLettersInAnotherCase", Road::Restart,
     [](const AppImage& i) { return systemPath() + L";" + swapNonAsciiCase(i.appDir); }},
    {"PathUnset", Road::Restart, [](const AppImage&) { return std::nullopt; }},
};

class LauncherE2EPath : public LauncherE2E, public testing::WithParamInterface<PathCase> {};

TEST_P(LauncherE2EPath, TakesTheRoadWithTheSameArgumentsAndOutput) {
    const PathCase& c = GetParam();
    ReadyImage image;
    const std::vector<std::wstring> args{L"one", L"two words"};
    // The row's PATH replaces the one run() would choose, even when it is unset. Watching is on so
    // that the absence of a child can be checked on one road and the single child on the other.
    const Outcome o = run(
        image, {c.road, args, {{L"PATH", c.path(image)}, {L"QV_FAKE_JLI_PRINT", L"1"}}, L"", true});

    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, c.road);
    if (c.road == Road::Restart) {
        expectOneChild(o);
    }
    const auto expected = minimalJvmArgs(image, args);
    ASSERT_TRUE(o.record);
    EXPECT_EQ(expected, o.record->args);
    // The application's console output reaches the launcher's caller on both roads.
    std::string printed;
    // QV_FAKE_JLI_PRINT makes the substitute runtime print each argument in this format. On the
    // restart road the text comes from the child, so it matches only if the child writes to the
    // output handle its parent was given.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        printed += "JLI_Launch arg[" + std::to_string(i) + "]: " + expected[i] + "\n";
    }
    EXPECT_EQ(printed, withUnixLineEnds(o.process.out));
}

// The empty first argument leaves out the instantiation prefix, so a test's name ends in the row's
// name, such as "/AppDirMissing". Names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(, LauncherE2EPath, testing::ValuesIn(pathCases),
                         [](const testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Exit codes pass through unchanged on both roads ----------------------------------------

class LauncherE2EExitCode : public LauncherE2E,
                            public testing::WithParamInterface<std::tuple<Road, DWORD>> {};

TEST_P(LauncherE2EExitCode, IsTheRuntimesProcessExitCode) {
    const Road road = std::get<0>(GetParam());
    const DWORD code = std::get<1>(GetParam());
    ReadyImage image;
    // The code travels as decimal text: 0xC0000005 is passed as 3221225477.
    const Outcome o = run(image, {road, {}, {{L"QV_FAKE_JLI_EXIT", std::to_wstring(code)}}});

    EXPECT_EQ(code, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, road);
}

// The values cover success, a small failure, 300, which does not fit in one byte, and 0xC0000005,
// which has the top bit set and would change if it were narrowed or treated as signed on its way
// from child to launcher to caller.
INSTANTIATE_TEST_SUITE_P(, LauncherE2EExitCode,
                         testing::Combine(testing::Values(Road::InProcess, Road::Restart),
                                          testing::Values(DWORD(0), DWORD(3), DWORD(300),
                                                          DWORD(0xC0000005))),
                         [](const testing::TestParamInfo<std::tuple<Road, DWORD>>& info) {
                             return roadName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// --- The JVM argument list from the configuration and the command line ----------------------

struct CfgCase {
    // `expected` leaves out the launcher's own path, which jvmArgs puts in front. Configuration
    // and expectation are functions because both may name folders of the image.
    const char* name;
    std::function<std::string(const AppImage&)> cfg;
    std::vector<std::wstring> commandLine;
    std::function<std::vector<std::wstring>(const AppImage&)> expected; // after the launcher path
};

void PrintTo(const CfgCase& c, std::ostream* os) {
    *os << c.name;
}

// Together the rows fix the order of the assembled list: class path or module path, configured JVM
// options, the app-path option, the main class, module or jar, and then the application's
// arguments.
const CfgCase cfgCases[] = {
    {"ClassPathMainClassOptionsArguments",
     [](const AppImage&) {
         return "[Application]\n"
                "app.classpath=$APPDIR\\a.jar\n"
                "app.classpath=$APPDIR\\b.jar\n"
                "app.mainclass=org.demo.Main\n"
                "app.version=1.0\n"
                "[JavaOptions]\n"
                "java-options=-Xmx512m\n"
                "java-options=-Dwith.blank=a b=c\n"
                "[ArgOptions]\n"
                "arguments=--fast\n"
                "arguments=two words\n";
     },
     {},
     [](const AppImage& i) {
         // The two app.classpath entries become one value joined with ';'. In
         // "java-options=-Dwith.blank=a b=c" the first '=' ends the key, so later ones belong to
         // the value, and the blank does not split it into two options.
         return std::vector<std::wstring>{
             L"-classpath",    i.appDir + L"\\a.jar;" + i.appDir + L"\\b.jar",
             L"-Xmx512m",      L"-Dwith.blank=a b=c",
             appPathOption(i), L"org.demo.Main",
             L"--fast",        L"two words"};
     }},
    {"ModulePathMainModuleAndDirectoryMacros",
     [](const AppImage&) {
         return "[Application]\n"
                "app.modulepath=$APPDIR\\mods\n"
                "app.modulepath=$ROOTDIR\\more\n"
                "app.mainmodule=org.demo/org.demo.Main\n"
                "[JavaOptions]\n"
                "java-options=-Dbin=$BINDIR\n";
     },
     {},
     [](const AppImage& i) {
         // $ROOTDIR and $BINDIR both stand for the image root here, because the launcher lies
         // directly in it, while $APPDIR is the app folder below.
         return std::vector<std::wstring>{L"--module-path",
                                          i.appDir + L"\\mods;" + i.root + L"\\more",
                                          L"-Dbin=" + i.root,
                                          appPathOption(i),
                                          L"-m",
                                          L"org.demo/org.demo.Main"};
     }},
    {"SavedByNotepadWithByteOrderMarkAndCrLf",
     [](const AppImage&) {
         // The three bytes in front must not become part of the section's name, nor the CR part of
         // a value: "--fast\r" would not equal the expected argument.
         return std::string("\xEF\xBB\xBF[Application]\r\napp.mainclass=org.demo.Main\r\n"
                            "[ArgOptions]\r\narguments=--fast\r\n");
     },
     {},
     [](const AppImage& i) {
         return std::vector<std::wstring>{appPathOption(i), L"org.demo.Main", L"--fast"};
     }},
    {"NoSections",
     [](const AppImage&) { return std::string("; nothing but a comment\n"); },
     {},
     [](const AppImage& i) { return std::vector<std::wstring>{appPathOption(i)}; }},
    {"CommandLineReplacesDefaultArguments",
     [](const AppImage&) {
         return std::string("[Application]\napp.mainjar=$APPDIR\\hello.jar\n"
                            "[ArgOptions]\narguments=x\narguments=y\narguments=z\n");
     },
     {L"a", L"b"},
     [](const AppImage& i) {
         // Of the defaults x, y and z none is left: arguments on the command line replace the list
         // as a whole and are not merged with it.
         return std::vector<std::wstring>{appPathOption(i), L"-jar", i.appDir + L"\\hello.jar",
                                          L"a", L"b"};
     }},
    {"CommandLineIsNotMacroExpanded",
     [](const AppImage&) { return std::string("[ArgOptions]\narguments=$APPDIR\n"); },
     {L"$APPDIR"},
     [](const AppImage& i) {
         // Macros belong to the configuration. A user who types $APPDIR gets exactly that text
         // passed on.
         return std::vector<std::wstring>{appPathOption(i), L"$APPDIR"};
     }},
    {"EmptyCommandLineArgumentReplacesDefaults",
     [](const AppImage&) { return std::string("[ArgOptions]\narguments=x\narguments=y\n"); },
     {L""},
     [](const AppImage& i) {
         // One empty argument still counts as an argument given, so x and y are dropped and the
         // application receives a single empty string.
         return std::vector<std::wstring>{appPathOption(i), L""};
     }},
};

class LauncherE2ECfg : public LauncherE2E,
                       public testing::WithParamInterface<std::tuple<CfgCase, Road>> {};

TEST_P(LauncherE2ECfg, JvmGetsTheAssembledArguments) {
    const CfgCase& c = std::get<0>(GetParam());
    const Road road = std::get<1>(GetParam());
    AppImage image;
    // The configuration can be made only now, since a row may put the image's paths into it.
    image.writeCfg(c.cfg(image));
    image.installRuntime();
    const Outcome o = run(image, {road, c.commandLine});

    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, road);
    ASSERT_TRUE(o.record);
    EXPECT_EQ(jvmArgs(image, c.expected(image)), o.record->args);
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2ECfg,
                         testing::Combine(testing::ValuesIn(cfgCases),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         [](const testing::TestParamInfo<std::tuple<CfgCase, Road>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    roadName(std::get<1>(info.param));
                         });

// An administrator's file beside the image and a user's in the profile, as README's recipe has
// them: their options follow the configuration's own, the user's last.
class LauncherE2EOptionsFiles : public LauncherE2E, public testing::WithParamInterface<Road> {};

TEST_P(LauncherE2EOptionsFiles, FollowTheConfigurationsOptionsAndAreReadOnEveryStart) {
    const Road road = GetParam();
    AppImage image;
    image.installRuntime();
    // The two files are named after -Xmx256m, and their options are expected after it in the order
    // of the entries. As the order of the options is what counts, all three values of -Xmx stay in
    // the list instead of being reduced to one.
    image.writeCfg("[Application]\n"
                   "app.mainclass=hello.Main\n"
                   "[JavaOptions]\n"
                   "java-options=-Xmx256m\n"
                   "java-options-file=$ROOTDIR\\hello.jvmoptions\n"
                   "java-options-file=$USERCONFIGDIR\\Hello\\hello.jvmoptions\n");
    testsupport::writeFile(image.root + L"\\hello.jvmoptions", "# administrator\n-Xmx512m\n");
    // The profile's name has characters outside ASCII, so the folder taken from APPDATA must
    // survive as wide text all the way to opening the file.
    const std::wstring profile = image.inTemp(L"Profile \u00c4\u65e5");
    testsupport::makeDirs(profile + L"\\Hello");
    // As Notepad saves it.
    testsupport::writeFile(profile + L"\\Hello\\hello.jvmoptions",
                           "\xEF\xBB\xBF-Xmx1g\r\n  -Dname=two words  \r\n");

    const Outcome o = run(image, {road, {}, {{L"APPDATA", profile}}});
    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, road);
    ASSERT_TRUE(o.record);
    // The comment line of the first file is gone, and so are the byte order mark, the line ends
    // and the blanks around "-Dname=two words" in the second. The blank inside stays, since each
    // line is one option.
    EXPECT_EQ(jvmArgs(image, {L"-Xmx256m", L"-Xmx512m", L"-Xmx1g", L"-Dname=two words",
                              appPathOption(image), L"hello.Main"}),
              o.record->args);

    // A restarted child reads the files again, as it reads the configuration.
    const Outcome traced =
        run(image, {road, {}, {{L"APPDATA", profile}, {L"QUORVEL_DEBUG", L"true"}}});
    // Launcher and child write their trace to the same standard error, so on the restart road each
    // file must be reported as read twice, and on the in-process road once.
    const std::size_t starts = road == Road::Restart ? 2 : 1;
    const auto lines = traced.errLines();
    EXPECT_EQ(starts, countLines(lines, "Read JVM options file \"" + u8(image.root) +
                                            "\\hello.jvmoptions\": 1 option"))
        << traced.process.err;
    EXPECT_EQ(starts, countLines(lines, "Read JVM options file \"" + u8(profile) +
                                            "\\Hello\\hello.jvmoptions\": 2 options"))
        << traced.process.err;
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EOptionsFiles, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return roadName(info.param);
                         });

TEST_F(LauncherE2E, JliLaunchGetsTheFixedParametersAndATerminatedArgv) {
    ReadyImage image;
    const Outcome o = run(image, {Road::InProcess, {L"x"}});
    ASSERT_TRUE(o.record && o.record->complete) << o.process.err;
    const auto& r = *o.record;
    // The launcher's path, the app-path option, hello.Main and x make four. argvTerminated tells
    // whether a null pointer follows them, as C code expects at the end of an argv.
    EXPECT_EQ(4, r.argc);
    EXPECT_TRUE(r.argvTerminated);
    EXPECT_EQ("0", r.values.at("jargc"));
    EXPECT_EQ("null", r.values.at("jargv"));
    EXPECT_EQ("0", r.values.at("appclassc"));
    EXPECT_EQ("null", r.values.at("appclassv"));
    // The optional keeps an empty string apart from a null pointer: these two parameters must
    // point to an empty text, unlike jargv and appclassv above, which must be null.
    EXPECT_EQ(std::optional<std::string>(""), r.text("fullversion"));
    EXPECT_EQ(std::optional<std::string>(""), r.text("dotversion"));
    EXPECT_EQ(std::optional<std::string>("java"), r.text("pname"));
    EXPECT_EQ(std::optional<std::string>("java"), r.text("lname"));
    // This is the console launcher, so javaw is 0 as well; the test of both launcher kinds expects
    // 1 there from the windowless one.
    for (const char* flag : {"javaargs", "cpwildcard", "javaw", "ergo"}) {
        EXPECT_EQ("0", r.values.at(flag)) << flag;
    }
}

// --- Argument round trip: the JVM gets the same bytes on both roads -------------------------

void expectSameArgumentsOnBothRoads(const std::vector<std::wstring>& args) {
    // One image serves both runs, so both have the same paths and a single expected list fits
    // both. run() deletes the first record before the second start.
    ReadyImage image;
    const Outcome inProcess = run(image, {Road::InProcess, args});
    const Outcome restart = run(image, {Road::Restart, args});
    const auto expected = minimalJvmArgs(image, args);
    ASSERT_TRUE(inProcess.record && restart.record) << restart.process.err;
    EXPECT_EQ(expected, inProcess.record->args) << "in-process road";
    EXPECT_EQ(expected, restart.record->args) << "restart road";
    // Makes sure that the second run really restarted; otherwise the comparison would test the
    // in-process road twice.
    EXPECT_NE(restart.process.pid, restart.record->pid);
}

TEST_F(LauncherE2E, HardArgumentsReachTheJvmUnchangedOnBothRoads) {
    // On the restart road each argument is read from one command line and written into another for
    // the child. A quoting slip, such as a backslash before a closing quote or a dropped empty
    // argument, would therefore show as a difference between the roads, or shift the arguments
    // that follow.
    expectSameArgumentsOnBothRoads({
        L"C:\\My Dir\\", // a trailing backslash inside quotes must not escape the quote
        L"next",
        L"x\"y",
        L"",
        L"\"a b\"",
        L"\t",
        L"tab\there",
        L"a\\\\\"b c",
        L"\\\\server\\share\\",
        L"\"",
        L"--opt=a b",
        L"\u00e9t\u00e9 \u00df", // held by the usual ANSI code pages
        L"\u0436\u20ac\u4e2d",   // substitutes where the code page lacks them
        L"last\\",
    });
}

TEST_F(LauncherE2E, RandomArgumentsFromAFixedSeedReachTheJvmUnchangedOnBothRoads) {
    // The standard fixes the sequence of mt19937 for a given seed, and the remainder is used
    // instead of a distribution class, whose results may differ between libraries. A failing round
    // can thus be repeated exactly.
    std::mt19937 random(20240611);
    // Rich in the characters that command-line quoting treats specially: blank, tab, quote and
    // backslash. The accented letter brings in the code page as well.
    const std::wstring alphabet = L"ab \t\"\\\u00e9=";
    for (int round = 0; round < 3; ++round) {
        std::vector<std::wstring> args;
        for (int i = 0; i < 6; ++i) {
            std::wstring arg;
            // Lengths run from 0 to 6, so empty arguments come up too.
            for (auto n = random() % 7; n > 0; --n) {
                arg += alphabet[random() % alphabet.size()];
            }
            args.push_back(arg);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameArgumentsOnBothRoads(args);
    }
}

// --- Splash: jvm.dll and splashscreen.dll loaded before the launch, jvm.dll released ---------

class LauncherE2ESplash : public LauncherE2E, public testing::WithParamInterface<Road> {};

TEST_P(LauncherE2ESplash, LibrariesAreLoadedAndJvmReleasedBeforeTheLaunch) {
    AppImage image;
    // The blank in the file name checks that the splash option remains one argument.
    const std::wstring splash = image.appDir + L"\\splash screen.png";
    // Nothing here decodes the picture. What counts for the launcher is that the named file
    // exists; the next test covers a missing one.
    testsupport::writeFile(splash, "not really a picture");
    image.writeCfg("[Application]\napp.splash=$APPDIR\\splash screen.png\n"
                   "app.mainclass=hello.Main\n");
    image.installRuntime();
    const Outcome o = run(image, {GetParam()});

    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, GetParam());
    ASSERT_TRUE(o.record);
    // The splash option is the first argument after the launcher's path, ahead of the app-path
    // option.
    EXPECT_EQ(jvmArgs(image, {L"-splash:" + splash, appPathOption(image), L"hello.Main"}),
              o.record->args);
    // These flags were recorded inside JLI_Launch. jvm.dll has to be gone again by then, while
    // splashscreen.dll has to stay loaded for the JVM to use.
    EXPECT_FALSE(o.record->jvmLoaded) << "jvm.dll still loaded at the launch";
    EXPECT_TRUE(o.record->splashLoaded) << "splashscreen.dll not loaded at the launch";
    // One id for all four lines: on the restart road it is the child's, so a library loaded by the
    // launcher itself would add a line with another id and break the exact match. The last line is
    // written when the process ends.
    const std::string pid = " pid=" + std::to_string(o.record->pid);
    EXPECT_THAT(o.dllLog, ElementsAre("load jvm.dll" + pid, "load splashscreen.dll" + pid,
                                      "unload jvm.dll" + pid, "unload splashscreen.dll" + pid))
        << "only the JVM's process loads them, in this order";
}

TEST_P(LauncherE2ESplash, WithoutASplashImageNeitherLibraryIsLoaded) {
    AppImage image;
    // A splash property naming a missing file adds no splash option.
    image.writeCfg("[Application]\napp.splash=$APPDIR\\missing.png\napp.mainclass=hello.Main\n"
                   "[ArgOptions]\narguments=-SPLASH:x\n");
    image.installRuntime();
    const Outcome o = run(image, {GetParam()});

    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, GetParam());
    ASSERT_TRUE(o.record);
    // The upper-case "-SPLASH:x" is an ordinary application argument, passed on unchanged and
    // without loading anything.
    EXPECT_EQ(jvmArgs(image, {appPathOption(image), L"hello.Main", L"-SPLASH:x"}), o.record->args);
    EXPECT_FALSE(o.record->jvmLoaded);
    EXPECT_FALSE(o.record->splashLoaded);
    EXPECT_THAT(o.dllLog, ElementsAre());
}

// The JVM reads a splash option only among its options: as an application argument it loads
// nothing, also from a runtime without the splash screen library.
TEST_P(LauncherE2ESplash, ApplicationArgumentIsNoSplashOption) {
    AppImage image;
    image.writeCfg(minimalCfg);
    image.installRuntime();
    // With the library gone, an attempt to load it could not succeed unnoticed, so an exit code of
    // 0 shows that the argument did not set off the splash handling.
    ASSERT_TRUE(DeleteFileW((image.runtimeBin + L"\\splashscreen.dll").c_str()));
    const Outcome o = run(image, {GetParam(), {L"-splash:x"}});

    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, GetParam());
    ASSERT_TRUE(o.record);
    EXPECT_EQ(minimalJvmArgs(image, {L"-splash:x"}), o.record->args);
    EXPECT_FALSE(o.record->jvmLoaded);
    EXPECT_THAT(o.dllLog, ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2ESplash, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return roadName(info.param);
                         });

// --- Preloading: jli.dll's dependency lies only beside it ------------------------------------

// The AddDllDirectory method serves the runtime folder, also a relative "app.runtime", which
// names a folder of the image wherever the launcher is started from (the fallback that appends
// the folder to PATH for the load is PreloadDllTest's).
struct PreloadCase {
    const char* name;
    const char* runtimeLine; // "" for the default runtime folder
    bool elsewhere;          // started from a folder outside the image
};

void PrintTo(const PreloadCase& c, std::ostream* os) {
    *os << c.name;
}

const PreloadCase preloadCases[] = {
    {"AddDllDirectory", "", false},
    {"RelativeRuntimeFromTheImageRoot", "app.runtime=runtime\n", false},
    {"RelativeRuntimeFromElsewhere", "app.runtime=runtime\n", true},
};

class LauncherE2EPreload : public LauncherE2E,
                           public testing::WithParamInterface<std::tuple<PreloadCase, Road>> {};

TEST_P(LauncherE2EPreload, LibraryWithItsDependencyBesideItLoads) {
    const PreloadCase& c = std::get<0>(GetParam());
    const Road road = std::get<1>(GetParam());
    AppImage image;
    image.writeCfg(std::string("[Application]\n") + c.runtimeLine + "app.mainclass=hello.Main\n");
    image.installRuntime();
    const std::wstring elsewhere = image.inTemp(L"elsewhere");
    testsupport::makeDirs(elsewhere);
    // The trace is turned on because the way the library folder was announced can be seen only
    // there. For the same reason standard error is not expected to be empty in this test.
    const Outcome o =
        run(image, {road, {}, {{L"QUORVEL_DEBUG", L"true"}}, c.elsewhere ? elsewhere : image.root});

    EXPECT_EQ(0u, o.process.exitCode) << o.process.err;
    expectRoad(image, o, road);
    ASSERT_TRUE(o.record);
    // Shows that qvjlidep.dll, which lies beside jli.dll and in no folder of PATH, was found when
    // jli.dll was loaded.
    EXPECT_TRUE(o.record->depLoaded);
    const auto lines = o.errLines();
    // The lines must show the full path of the folder even for "app.runtime=runtime", which proves
    // that the relative name was resolved against the image and not against the current folder.
    EXPECT_THAT(lines, Contains(EndsWith(": SetDllDirectory to: " + u8(image.runtimeBin))));
    EXPECT_THAT(lines, Contains(EndsWith(": AddDllDirectory(" + u8(image.runtimeBin) + "): OK")));
    // This line belongs to the fallback that changes PATH for the load; it must not be used when
    // AddDllDirectory works.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("New value of PATH"))));
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EPreload,
                         testing::Combine(testing::ValuesIn(preloadCases),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         [](const testing::TestParamInfo<std::tuple<PreloadCase, Road>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    roadName(std::get<1>(info.param));
                         });

// --- Failures: one user-facing line and exit code 1 -------------------------------------------

std::string crtText(int error) {
    // The expected text is fetched from the C runtime instead of being written out here. The
    // buffer belongs to the runtime and a later call may overwrite it, so it is converted to a
    // string of its own at once.
    wchar_t* text = _wcserror(error);
    return text == nullptr ? std::string() : u8(text);
}

// Each row describes one broken start: `setup` leaves out or damages a part of the image, `env`
// adds variables, and `line` builds the matcher for the user's line once the image and its paths
// exist.
struct ErrorCase {
    const char* name;
    std::function<void(const AppImage&)> setup;
    EnvChanges env;
    std::function<Matcher<std::string>(const AppImage&)> line;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// New rows go at the end: windowlessErrorCases picks rows by their place.
const ErrorCase errorCases[] = {
    {"MissingConfiguration",
     [](const AppImage& i) { i.installRuntime(); },
     {},
     [](const AppImage& i) {
         return Matcher<std::string>(
             Eq("Error opening \"" + u8(i.cfg) + "\" file: " + crtText(ENOENT)));
     }},
    {"MissingRuntime",
     [](const AppImage& i) { i.writeCfg(minimalCfg); },
     {},
     [](const AppImage& i) {
         return Matcher<std::string>(
             Eq("Failed to find JVM in \"" + u8(i.runtimeDir) + "\" directory."));
     }},
    {"RuntimeWithoutJliLaunch",
     [](const AppImage& i) {
         i.writeCfg(minimalCfg);
         i.installRuntimeWithoutJliLaunch();
     },
     {},
     [](const AppImage& i) {
         // The middle of the line is the system's own message, whose wording depends on the
         // system, so the row checks just the start and the error number.
         return Matcher<std::string>(
             AllOf(StartsWith("GetProcAddress(" + u8(i.jli) + ", JLI_Launch) failed"),
                   HasSubstr("System error [127]")));
     }},
    {"LaunchReturnsTwo",
     [](const AppImage& i) {
         i.writeCfg(minimalCfg);
         i.installRuntime();
     },
     {{L"QV_FAKE_JLI_RESULT", L"2"}},
     [](const AppImage&) { return Matcher<std::string>(Eq("Failed to launch JVM")); }},
    {"LaunchReturnsMinusOne",
     [](const AppImage& i) {
         i.writeCfg(minimalCfg);
         i.installRuntime();
     },
     {{L"QV_FAKE_JLI_RESULT", L"-1"}},
     [](const AppImage&) { return Matcher<std::string>(Eq("Failed to launch JVM")); }},
    {"Utf16Configuration",
     [](const AppImage& i) {
         // The text holds null bytes, so its length of 12 must be given: two bytes of byte order
         // mark and five characters of two bytes each. Without the length the string would end
         // after "[".
         i.writeCfg(std::string("\xFF\xFE[\0A\0]\0\r\0\n\0", 12));
         i.installRuntime();
     },
     {},
     [](const AppImage& i) {
         return Matcher<std::string>(Eq("Error reading \"" + u8(i.cfg) +
                                        "\" file: it is UTF-16 text, but it must be UTF-8"));
     }},
    // The system's text says neither; the launcher's line, which begins the same, adds why.
    {"RuntimeForAnotherMachine",
     [](const AppImage& i) {
         i.writeCfg(minimalCfg);
         // The complete runtime is installed first and its jli.dll then replaced by a copy marked
         // for another machine, so the other libraries are in place and this one is the sole cause
         // of the failure.
         i.installRuntime();
         testsupport::copyForMachine(fixtureRoot + L"\\runtime\\bin\\jli.dll", i.jli,
                                     IMAGE_FILE_MACHINE_I386);
     },
     {},
     [](const AppImage& i) {
         return Matcher<std::string>(
             AllOf(StartsWith("LoadLibraryW(" + u8(i.jli) + ") failed. System error [193]("),
                   EndsWith("). jli.dll is built for 32-bit x86, this launcher for x64")));
     }},
    {"RuntimeMissingALibrary",
     [](const AppImage& i) {
         i.writeCfg(minimalCfg);
         i.installRuntime();
         // jli.dll itself is present, so the launcher finds it, but the load fails. The system's
         // message does not say which library is missing; the end of the expected line checks that
         // the launcher does.
         DeleteFileW((i.runtimeBin + L"\\qvjlidep.dll").c_str());
     },
     {},
     [](const AppImage& i) {
         return Matcher<std::string>(
             AllOf(StartsWith("LoadLibraryW(" + u8(i.jli) + ") failed. System error [126]("),
                   EndsWith("). jli.dll needs qvjlidep.dll, which none of the folders searched "
                            "holds")));
     }},
    {"RefusedOptionInOptionsFile",
     [](const AppImage& i) {
         i.writeCfg(std::string(minimalCfg) +
                    "[JavaOptions]\njava-options-file=$ROOTDIR\\hello.jvmoptions\n");
         testsupport::writeFile(i.root + L"\\hello.jvmoptions", "-Xmx1g\n-cp C:\\other.jar\n");
         i.installRuntime();
     },
     {},
     [](const AppImage& i) {
         return Matcher<std::string>(Eq("Error in JVM options file \"" + u8(i.root) +
                                        "\\hello.jvmoptions\" at line 2: \"-cp C:\\other.jar\" "
                                        "cannot be given in an options file"));
     }},
    {"UserConfigDirWithoutAppData",
     [](const AppImage& i) {
         i.writeCfg(std::string(minimalCfg) +
                    "[JavaOptions]\njava-options-file=$USERCONFIGDIR\\hello.jvmoptions\n");
         i.installRuntime();
     },
     {{L"APPDATA", std::nullopt}},
     [](const AppImage&) {
         return Matcher<std::string>(
             Eq("The user's configuration folder is unknown: APPDATA is not set"));
     }},
};

// Gives names such as MissingRuntime_Restart_Debug. Also used for the windowless suite, whose
// parameters have the same types.
std::string errorCaseName(const testing::TestParamInfo<std::tuple<ErrorCase, Road, bool>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + roadName(std::get<1>(info.param)) +
           (std::get<2>(info.param) ? "_Debug" : "");
}

class LauncherE2EError : public LauncherE2E,
                         public testing::WithParamInterface<std::tuple<ErrorCase, Road, bool>> {};

TEST_P(LauncherE2EError, PrintsOneLineAndExitsWithOne) {
    const ErrorCase& c = std::get<0>(GetParam());
    const Road road = std::get<1>(GetParam());
    const bool debug = std::get<2>(GetParam());
    AppImage image;
    c.setup(image);
    // A copy, because the row is shared by the tests of both roads, with and without the trace.
    EnvChanges env = c.env;
    if (debug) {
        env[L"QUORVEL_DEBUG"] = std::wstring(L"true");
    }
    const Outcome o = run(image, {road, {}, env});

    EXPECT_EQ(1u, o.process.exitCode);
    EXPECT_EQ("", o.process.out);
    const auto lines = o.errLines();
    ASSERT_FALSE(lines.empty());
    // Without the trace nothing but the message may appear. On the restart road this also shows
    // that the launcher does not add a line of its own when the child has already reported the
    // failure.
    if (!debug) {
        // One line with its line end, and nothing else.
        EXPECT_EQ(1u, lines.size()) << o.process.err;
        EXPECT_THAT(lines.back(), c.line(image));
        return;
    }
    // The full report, with source position, comes just before the user's line.
    EXPECT_EQ(1u, countLines(lines, "[ERROR]")) << o.process.err;
    std::size_t error = 0;
    while (error < lines.size() && lines[error].find("[ERROR]") == std::string::npos) {
        ++error;
    }
    // Covers two cases at once: no report found, where `error` equals the number of lines, and a
    // report with nothing after it. Both would make the access to the following line invalid.
    ASSERT_LT(error + 1, lines.size()) << o.process.err;
    EXPECT_THAT(lines[error], AllOf(StartsWith("[ERROR] "), HasSubstr("Exception with message '"),
                                    HasSubstr("' caught")));
    EXPECT_THAT(lines[error + 1], c.line(image));
    // Even in a failing run the trace starts at the very beginning. The pattern accepts any source
    // file name and line number, so edits to the launcher's sources do not break it.
    EXPECT_THAT(lines[0], FullyMatches("\\[TRACE\\] [^:]+:[0-9]+: Entering app::launch"));
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EError,
                         testing::Combine(testing::ValuesIn(errorCases),
                                          testing::Values(Road::InProcess, Road::Restart),
                                          testing::Bool()),
                         errorCaseName);

// --- Debug trace ------------------------------------------------------------------------------

TEST_F(LauncherE2E, DebugTraceOfAnInProcessLaunchIsInOrder) {
    ReadyImage image;
    const Outcome o = run(image, {Road::InProcess, {}, {{L"QUORVEL_DEBUG", L"true"}}});

    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.out) << "records must not reach stdout";
    const auto lines = o.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], FullyMatches("\\[TRACE\\] [^:]+:[0-9]+: Entering app::launch"));
    // The needles follow the launch from finding the configuration through preparing the library
    // folder and loading jli.dll to the arguments handed over. The buffer line is listed twice
    // since the size is reported once when it is asked for and once when the buffer is filled.
    expectInOrder(
        lines,
        {": Launcher config file path: \"" + u8(image.cfg) + "\"",
         ": Property \"app.runtime\" not found in \"Application\" section of launcher config "
         "file. Using Java runtime from \"" +
             u8(image.runtimeDir) + "\" directory",
         ": SetDllDirectory to: " + u8(image.runtimeBin),
         ": AddDllDirectory(" + u8(image.runtimeBin) + "): OK",
         ": LoadLibraryEx(" + u8(image.jli) + ", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): ",
         " bytes for JvmlLauncherData buffer", " bytes for JvmlLauncherData buffer",
         ": Initialized ", ": JVM library: \"" + u8(image.jli) + "\"",
         ": jli lib: [" + u8(image.jli) + "]", ": jli arg[0]: [" + traced(image.launcher) + "]",
         ": jli arg[1]: [" + traced(appPathOption(image)) + "]", ": jli arg[2]: [hello.Main]",
         "Exiting app::launch"});
    EXPECT_EQ(0u, countLines(lines, "[ERROR]")) << o.process.err;
    EXPECT_EQ(0u, countLines(lines, "[WARNING]")) << o.process.err;

    // The size query and the fill report the same size, and the block lies at a real address.
    const std::regex need(".*: Need ([0-9]+) bytes for JvmlLauncherData buffer");
    const std::regex initialized(".*: Initialized ([0-9]+) bytes at ([0-9A-F]{16}) address");
    std::vector<std::string> needs, fills;
    for (const auto& line : lines) {
        std::smatch m;
        // regex_match must cover the whole line, hence the ".*" for the source position in front.
        if (std::regex_match(line, m, need)) {
            needs.push_back(m[1]);
        } else if (std::regex_match(line, m, initialized)) {
            fills.push_back(m[1]);
            EXPECT_NE("0000000000000000", m[2].str());
        }
    }
    // Two requests and one fill, all with the same number: were the second size larger than the
    // first, the buffer allocated for the first would be too small.
    ASSERT_EQ(2u, needs.size());
    EXPECT_EQ(needs[0], needs[1]);
    EXPECT_EQ(std::vector<std::string>{needs[0]}, fills);
    for (const auto& line : lines) {
        if (line.find(": LoadLibraryEx(") != std::string::npos) {
            // The handle is printed as 16 hexadecimal digits. A handle of zero would mean a failed
            // load, so it is ruled out separately.
            EXPECT_THAT(line, FullyMatches(".*DEFAULT_DIRS\\): [0-9A-F]{16}"));
            EXPECT_THAT(line, Not(HasSubstr("0000000000000000")));
        }
    }
}

TEST_F(LauncherE2E, DebugTraceOfARestartShowsOneChildLaunchingInProcess) {
    ReadyImage image;
    const Outcome o = run(
        image,
        {Road::Restart, {L"arg"}, {{L"QUORVEL_DEBUG", L"true"}, {L"QV_FAKE_JLI_EXIT", L"300"}}});

    EXPECT_EQ(300u, o.process.exitCode);
    const auto lines = o.errLines();
    // Launcher and child each enter once and look up the configuration, which makes two. The
    // library folder and the argument list appear once, because only the child goes on to run the
    // JVM.
    EXPECT_EQ(2u, countLines(lines, ": Entering app::launch")) << o.process.err;
    EXPECT_EQ(2u, countLines(lines, ": Launcher config file path: ")) << o.process.err;
    EXPECT_EQ(1u, countLines(lines, ": SetDllDirectory to: ")) << o.process.err;
    EXPECT_EQ(1u, countLines(lines, ": jli lib: [")) << o.process.err;
    // The child shares the launcher's console and handles, and is in the job before it runs.
    expectInOrder(lines, {": Entering app::launch", ": CreateProcess[suspended][visible][inherit](",
                          ": AssignProcessToJobObject(PID=", ": ResumeThread()",
                          ": Entering app::launch", ": SetDllDirectory to: ", ": jli arg[3]: [arg]",
                          ": Executor worker thread terminated. Exit code=300"});
}

// QUORVEL_DEBUG turns tracing on only when it is exactly "true".
struct QuietCase {
    // The optional keeps a variable that is unset apart from one that is set to nothing; both must
    // leave the trace off.
    const char* name;
    std::optional<std::wstring> value;
    Road road;
};

void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

const QuietCase quietCases[] = {
    {"Unset", std::nullopt, Road::InProcess},
    {"Empty", L"", Road::InProcess},
    {"UpperCase", L"TRUE", Road::InProcess},
    {"Capitalised", L"True", Road::InProcess},
    {"TrailingBlank", L"true ", Road::InProcess},
    {"LeadingBlank", L" true", Road::InProcess},
    {"One", L"1", Road::InProcess},
    {"UnsetRestart", std::nullopt, Road::Restart},
    {"UpperCaseRestart", L"TRUE", Road::Restart},
};

class LauncherE2EQuiet : public LauncherE2E, public testing::WithParamInterface<QuietCase> {};

TEST_P(LauncherE2EQuiet, SuccessfulLaunchWritesNothing) {
    ReadyImage image;
    // The row's value replaces the default of run(), which removes the variable. The two restart
    // rows make sure that the child stays silent as well.
    const Outcome o = run(image, {GetParam().road, {}, {{L"QUORVEL_DEBUG", GetParam().value}}});
    EXPECT_EQ(0u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    EXPECT_EQ("", o.process.out);
    expectRoad(image, o, GetParam().road);
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EQuiet, testing::ValuesIn(quietCases),
                         [](const testing::TestParamInfo<QuietCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The windowless launcher ------------------------------------------------------------------

enum class Kind { Console, Windowless };

std::string kindName(Kind kind) {
    return kind == Kind::Console ? "Console" : "Windowless";
}

void PrintTo(Kind kind, std::ostream* os) {
    *os << kindName(kind);
}

// Returns a reference to the constants above, so the windowless build also follows
// QV_TEST_LAUNCHER_DIR.
const std::wstring& buildOf(Kind kind) {
    return kind == Kind::Console ? launcherBuild : windowlessLauncherBuild;
}

// The format in which the substitute runtime prints its arguments, with "\n" as line end. The
// output to compare must go through withUnixLineEnds first.
std::string printedArgs(const std::vector<std::string>& args) {
    std::string printed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        printed += "JLI_Launch arg[" + std::to_string(i) + "]: " + args[i] + "\n";
    }
    return printed;
}

class LauncherE2EKind : public LauncherE2E,
                        public testing::WithParamInterface<std::tuple<Kind, Road>> {};

// Each launcher is given a console of its own to take, as a start from Explorer would: the console
// launcher takes it, the windowless one and its restarted child must not have any.
TEST_P(LauncherE2EKind, PassesArgumentsExitCodeAndOutputAndHasAConsoleOnlyAsConsoleLauncher) {
    const Kind kind = std::get<0>(GetParam());
    const Road road = std::get<1>(GetParam());
    ReadyImage image(L"Hello App", L"Img Dir", buildOf(kind));
    const std::vector<std::wstring> args{L"one", L"two words", L""};
    // Watching is on for the check of the single child, and the exit code 300 shows that the
    // windowless launcher also waits for the runtime and passes its code on.
    Launch launch(road, args, {{L"QV_FAKE_JLI_PRINT", L"1"}, {L"QV_FAKE_JLI_EXIT", L"300"}}, L"",
                  true);
    // Without this flag the launcher would share whatever console the test program has, or none,
    // and the result would depend on how the tests were started.
    launch.start.creationFlags = CREATE_NEW_CONSOLE;
    const Outcome o = run(image, launch);

    EXPECT_EQ(300u, o.process.exitCode);
    EXPECT_EQ("", o.process.err);
    expectRoad(image, o, road);
    if (road == Road::Restart) {
        expectOneChild(o);
    }
    ASSERT_TRUE(o.record);
    const auto expected = minimalJvmArgs(image, args);
    EXPECT_EQ(expected, o.record->args);
    EXPECT_EQ(printedArgs(expected), withUnixLineEnds(o.process.out))
        << "the application's output did not reach the launcher's standard output";
    // The last check of this test expects startup_stdhandles to be 0 in just one of the four
    // combinations: the restarted console launcher, whose child inherits the handles through the
    // shared console setup. The other three expect 1.
    const bool windowless = kind == Kind::Windowless;
    EXPECT_EQ(windowless ? "1" : "0", o.record->values.at("javaw"));
    EXPECT_EQ(!windowless, o.record->console);
    // Having a console must not divert the output: the standard handles still have to be the pipes
    // through which this test reads.
    EXPECT_EQ("pipe", o.record->values.at("stdout"));
    EXPECT_EQ("pipe", o.record->values.at("stderr"));
    // Wine hands a windowless child its parent's standard handles in any case, Windows need not:
    // the restarted windowless launcher is given them explicitly.
    EXPECT_EQ(road == Road::InProcess || windowless ? "1" : "0",
              o.record->values.at("startup_stdhandles"));
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EKind,
                         testing::Combine(testing::Values(Kind::Console, Kind::Windowless),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         [](const testing::TestParamInfo<std::tuple<Kind, Road>>& info) {
                             return kindName(std::get<0>(info.param)) + "_" +
                                    roadName(std::get<1>(info.param));
                         });

class LauncherE2EWindowless : public LauncherE2E, public testing::WithParamInterface<Road> {};

TEST_P(LauncherE2EWindowless, DebugTraceGoesToARedirectedStandardError) {
    ReadyImage image(L"Hello App", L"Img Dir", windowlessLauncherBuild);
    const Outcome o = run(image, {GetParam(), {L"arg"}, {{L"QUORVEL_DEBUG", L"true"}}});

    EXPECT_EQ(0u, o.process.exitCode) << o.process.err;
    EXPECT_EQ("", o.process.out);
    const auto lines = o.errLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], FullyMatches("\\[TRACE\\] [^:]+:[0-9]+: Entering app::launch"));
    EXPECT_EQ(0u, countLines(lines, "[ERROR]")) << o.process.err;
    // In this process the JVM runs in the launcher itself, so there is no child to look for and
    // the trace ends with its own exit line.
    if (GetParam() == Road::InProcess) {
        expectInOrder(lines, {": SetDllDirectory to: " + u8(image.runtimeBin),
                              ": jli lib: [" + u8(image.jli) + "]", ": jli arg[3]: [arg]",
                              "Exiting app::launch"});
        return;
    }
    // Differs from the console launcher's trace by "[stdhandles]", which shows that the handles
    // are passed explicitly. The child's lines appear in the same stream, between the creation of
    // the child and the launcher's note of its end.
    expectInOrder(lines, {": Entering app::launch",
                          ": CreateProcess[suspended][visible][inherit][stdhandles](",
                          ": Entering app::launch", ": jli arg[3]: [arg]", "Exiting app::launch",
                          ": Executor worker thread terminated. Exit code=0"});
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EWindowless, testing::Values(Road::InProcess, Road::Restart),
                         [](const testing::TestParamInfo<Road>& info) {
                             return roadName(info.param);
                         });

// The failures with the user-facing line each one gives; the first two end the launcher before
// any child, the last one ends the child on the restart road.
const ErrorCase windowlessErrorCases[] = {errorCases[0], errorCases[1], errorCases[3],
                                          errorCases[8]};

class LauncherE2EWindowlessError
    : public LauncherE2E,
      public testing::WithParamInterface<std::tuple<ErrorCase, Road, bool>> {};

TEST_P(LauncherE2EWindowlessError, ShowsOneBoxWithTheLineAlsoOnStandardErrorAndExitsWithOne) {
    const ErrorCase& c = std::get<0>(GetParam());
    const Road road = std::get<1>(GetParam());
    const bool debug = std::get<2>(GetParam());
    AppImage image(L"Hello App", L"Img Dir", windowlessLauncherBuild);
    c.setup(image);
    EnvChanges env = c.env;
    if (debug) {
        env[L"QUORVEL_DEBUG"] = std::wstring(L"true");
    }
    Launch launch(road, {}, env);
    // The box is modal, so without someone to dismiss it the launcher would not end before the
    // timeout.
    launch.watchBoxes = true;
    const Outcome o = run(image, launch);

    EXPECT_FALSE(o.process.timedOut) << "a box nobody dismissed";
    EXPECT_EQ(1u, o.process.exitCode);
    ASSERT_EQ(1u, o.boxes.size()) << "message boxes seen";
    const testsupport::SeenBox& box = o.boxes[0];
    const auto lines = o.errLines();
    ASSERT_FALSE(lines.empty());
    // With the trace, the line comes right after the full report.
    const auto report = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[ERROR]") != std::string::npos;
    });
    // The report must be there exactly when the trace is on. This and the next check also
    // guarantee that the iterator below points to a real line.
    ASSERT_EQ(debug, report != lines.end()) << o.process.err;
    ASSERT_TRUE(!debug || report + 1 != lines.end()) << o.process.err;
    const std::string line = debug ? *(report + 1) : lines.back();
    EXPECT_THAT(line, c.line(image));
    // Box and standard error must carry the same text, so a user who copies the one and a log that
    // holds the other agree.
    EXPECT_EQ(u8(box.text), line);
    // The title is the application's name as the launcher file has it, without ".exe", so the user
    // sees which application failed.
    EXPECT_EQ(L"Hello App", box.title);
    EXPECT_THAT(box.buttons, ElementsAre(std::make_pair(IDOK, std::wstring(L"OK"))));
    EXPECT_TRUE(box.icon);
    // The process that failed shows it: the one that ran the runtime, if any did.
    EXPECT_EQ(o.record ? o.record->pid : o.process.pid, box.pid);
    if (debug) {
        EXPECT_EQ(1u, countLines(lines, "[ERROR]")) << o.process.err;
        EXPECT_THAT(lines[0], FullyMatches("\\[TRACE\\] [^:]+:[0-9]+: Entering app::launch"));
    } else {
        EXPECT_EQ(1u, lines.size()) << o.process.err;
    }
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2EWindowlessError,
                         testing::Combine(testing::ValuesIn(windowlessErrorCases),
                                          testing::Values(Road::InProcess, Road::Restart),
                                          testing::Bool()),
                         errorCaseName);

// A window station of this test's own, which no user sees.
class HiddenDesktop {
public:
    // The process id in the name keeps test programs that run at the same time from sharing a
    // window station.
    HiddenDesktop() : name(L"qv-hidden-" + std::to_wstring(GetCurrentProcessId())) {
        station = CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
        if (station == nullptr) {
            throw std::runtime_error("CreateWindowStation failed");
        }
        // CreateDesktopW creates the desktop in the window station of the calling process, so the
        // process moves to the new station for that one call. It is moved back before the result
        // is checked, so that a failure does not leave the test program on the hidden station.
        const HWINSTA own = GetProcessWindowStation();
        SetProcessWindowStation(station);
        desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        SetProcessWindowStation(own);
        if (desktop == nullptr) {
            // A destructor does not run for an object whose constructor throws, so the station is
            // closed here by hand.
            CloseWindowStation(station);
            throw std::runtime_error("CreateDesktop failed");
        }
    }
    ~HiddenDesktop() {
        // Closed in the reverse order of creation. The object has to outlive the launcher that was
        // started on it, because the station and its desktop exist only while something holds them
        // open.
        CloseDesktop(desktop);
        CloseWindowStation(station);
    }
    HiddenDesktop(const HiddenDesktop&) = delete;
    HiddenDesktop& operator=(const HiddenDesktop&) = delete;

    // The form "station\desktop" in which a process is told at its start where its windows belong.
    std::wstring path() const { return name + L"\\Default"; }

private:
    std::wstring name;
    HWINSTA station = nullptr;
    HDESK desktop = nullptr;
};

// There a box would wait for a click that never comes.
TEST_F(LauncherE2E, WindowlessFailureOutOfTheUsersSightEndsAtOnceWithOne) {
    const HiddenDesktop hidden;
    AppImage image(L"Hello App", L"Img Dir", windowlessLauncherBuild);
    // There is no configuration file, which is the failure this test provokes.
    image.installRuntime();
    Launch launch(Road::InProcess);
    launch.start.desktop = hidden.path();
    const Outcome o = run(image, launch);

    // If the launcher showed its box here, nobody could dismiss it and the run would last until
    // the timeout.
    EXPECT_FALSE(o.process.timedOut) << "the launcher hung";
    EXPECT_EQ(1u, o.process.exitCode);
    EXPECT_THAT(o.errLines(),
                ElementsAre("Error opening \"" + u8(image.cfg) + "\" file: " + crtText(ENOENT)));
}

// The system-wide monitor of OutputDebugString, as a debug-output viewer runs it: one buffer,
// filled by one writer at a time, each text with its writer's process id. Tests that run at the
// same time take turns.
class DebugOutputMonitor {
public:
    DebugOutputMonitor()
        : turn(takeTurn()), mutex(CreateMutexW(nullptr, FALSE, L"DBWinMutex")),
          bufferReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY")),
          dataReady(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY")),
          mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                     L"DBWIN_BUFFER")) {
        // GetLastError refers to the mapping, the last object created: if it existed already,
        // another monitor owns the buffer and would take some of the texts. An existing mutex does
        // not count as a conflict, since writers create it too.
        if (mutex == nullptr || bufferReady == nullptr || dataReady == nullptr ||
            mapping == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
            throw std::runtime_error("cannot be the debug-output monitor (another one runs?)");
        }
        view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096));
        if (view == nullptr) {
            throw std::runtime_error("MapViewOfFile failed");
        }
        // Started last, when the events and the view that the thread uses are in place.
        reader = std::thread([this] { read(); });
    }
    ~DebugOutputMonitor() {
        // The reader has to be finished before the view goes away, or it could read memory that is
        // no longer mapped.
        stop();
        UnmapViewOfFile(view);
        // The shared objects are closed before the turn is given up. Otherwise the next test could
        // take its turn, find the mapping still there and refuse to run.
        for (HANDLE h : {mapping, dataReady, bufferReady, mutex}) {
            CloseHandle(h);
        }
        // A mutex can be released only by the thread that owns it, so the monitor must be
        // destroyed on the thread that created it.
        ReleaseMutex(turn);
        CloseHandle(turn);
    }
    DebugOutputMonitor(const DebugOutputMonitor&) = delete;
    DebugOutputMonitor& operator=(const DebugOutputMonitor&) = delete;

    // What `pid` wrote, joined. Call once `pid` has ended.
    std::string take(DWORD pid) {
        // Its last text may still wait for the reader: wait for a round of the reader that began
        // after this call and found nothing.
        const unsigned seen = idleRounds;
        // If the count is 7 at the call, the round in progress may have started its wait before
        // the last text came, so reaching 8 proves nothing. The round that makes it 9 began after
        // the call and found no text. After stop() the count no longer rises, so take() must come
        // before it.
        while (idleRounds < seen + 2) {
            Sleep(1);
        }
        const std::lock_guard<std::mutex> lock(guard);
        std::string text;
        // The buffer serves the whole system, so texts of other processes are collected too and
        // sorted out here by process id.
        for (const auto& piece : pieces) {
            if (piece.first == pid) {
                text += piece.second;
            }
        }
        return text;
    }

    void stop() {
        // The reader notices the flag after its current wait of at most 20 ms. A second call finds
        // the thread already joined and does nothing, so the destructor may call this again.
        stopping = true;
        if (reader.joinable()) {
            reader.join();
        }
    }

private:
    static HANDLE takeTurn() {
        const HANDLE turn = CreateMutexW(nullptr, FALSE, L"quorvel-test-debug-output-monitor");
        // Another test may hold the turn for a full run, hence the long wait. An abandoned mutex
        // also counts as success: its last owner ended without releasing it, and the ownership has
        // passed to this thread.
        const DWORD waited = turn != nullptr ? WaitForSingleObject(turn, 60000) : WAIT_FAILED;
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            throw std::runtime_error("no turn as the debug-output monitor");
        }
        return turn;
    }

    void read() {
        // Tells the writers that the buffer is free. Until then a process that writes debug output
        // has no buffer to fill.
        SetEvent(bufferReady);
        while (!stopping) {
            // The short timeout lets the thread look at the stop flag regularly, and each empty
            // wait counts as an idle round for take().
            if (WaitForSingleObject(dataReady, 20) != WAIT_OBJECT_0) {
                ++idleRounds;
                continue;
            }
            // A filled buffer begins with the writer's process id, followed by the text.
            DWORD pid = 0;
            std::memcpy(&pid, view, sizeof pid);
            const std::lock_guard<std::mutex> lock(guard);
            // The search for the end of the text is limited to what is left of the 4096 bytes
            // after the id, so a text without a terminating null does not lead beyond the view.
            pieces.emplace_back(
                pid, std::string(view + sizeof pid, strnlen(view + sizeof pid, 4096 - sizeof pid)));
            // Given back only after the text has been copied, since the next writer may overwrite
            // the buffer at once.
            SetEvent(bufferReady);
        }
    }

    // Must stay the first member: initialisation follows the declaration order, and the turn has
    // to be held before any of the system-wide objects is created.
    HANDLE turn;
    HANDLE mutex;
    HANDLE bufferReady;
    HANDLE dataReady;
    HANDLE mapping;
    const char* view = nullptr;
    // The stop flag and the counter are used by both threads without the lock and are atomic for
    // that reason; the collected pieces are reached only under `guard`.
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> idleRounds{0};
    std::mutex guard;
    std::vector<std::pair<DWORD, std::string>> pieces;
    std::thread reader;
};

// Without standard handles and without a console to attach to (this test program has none when
// CTest runs it) the trace goes to the debugger output.
TEST_F(LauncherE2E, WindowlessTraceWithoutStandardErrorOrConsoleGoesToTheDebugger) {
    if (GetConsoleWindow() != nullptr) {
        GTEST_SKIP() << "this test program has a console, which the launcher would attach to";
    }
    ReadyImage image(L"Hello App", L"Img Dir", windowlessLauncherBuild);
    // Created before the start of the launcher, so that its first trace line already finds a
    // reader.
    DebugOutputMonitor monitor;
    Launch launch(Road::InProcess, {L"arg"}, {{L"QUORVEL_DEBUG", L"true"}});
    // The launcher gets neither a console nor, with the next setting, standard handles, which
    // leaves the debugger output as the place for its trace.
    launch.start.creationFlags = DETACHED_PROCESS;
    launch.start.stdHandles = false;
    const Outcome o = run(image, launch);
    const auto lines = linesOf(monitor.take(o.process.pid));

    EXPECT_EQ(0u, o.process.exitCode);
    ASSERT_TRUE(o.record);
    // Confirms that the premise held: the process really ran without a standard error handle.
    EXPECT_EQ("null", o.record->values.at("stderr"));
    ASSERT_FALSE(lines.empty()) << "nothing reached the debugger";
    EXPECT_THAT(lines[0], FullyMatches("\\[TRACE\\] [^:]+:[0-9]+: Entering app::launch"));
    // The debugger gets the text in the ANSI code page: paths here have characters it lacks.
    expectInOrder(lines, {": SetDllDirectory to: ", ": jli lib: [", ": jli arg[3]: [arg]",
                          "Exiting app::launch"});
}

// Without standard handles the trace goes to the console of the process that started the
// launcher; the launcher attaches to it, as it may, for the trace.
TEST_F(LauncherE2E, WindowlessTraceWithoutStandardErrorGoesToTheStartersConsole) {
    // Must exist before the launcher starts and until its text has been read, because it is the
    // console the launcher attaches to.
    const testsupport::OwnConsole console;
    ReadyImage image(L"Hello App", L"Img Dir", windowlessLauncherBuild);
    Launch launch(Road::InProcess, {L"arg"}, {{L"QUORVEL_DEBUG", L"true"}});
    launch.start.creationFlags = DETACHED_PROCESS;
    launch.start.stdHandles = false;
    const Outcome o = run(image, launch);
    const auto lines = console.lines();

    EXPECT_EQ(0u, o.process.exitCode);
    ASSERT_FALSE(lines.empty()) << "nothing reached the console";
    EXPECT_THAT(lines[0], FullyMatches("\\[TRACE\\] [^:]+:[0-9]+: Entering app::launch"));
    // Written as UTF-16, the trace's own paths keep every character.
    expectInOrder(lines, {": SetDllDirectory to: " + u8(image.runtimeBin),
                          ": jli lib: [" + u8(image.jli) + "]", ": jli arg[3]: [arg]",
                          "Exiting app::launch"});
}

// The launcher on a console of this test program's own, without standard handles of its own.
Outcome runOnConsole(const AppImage& image, Launch launch, std::vector<std::string>& lines) {
    // Each call gets a fresh console, so no line of an earlier run can satisfy a later check. The
    // lines are read before the console goes out of scope, and `launch` is a copy because its
    // handle setting is changed here.
    const testsupport::OwnConsole console;
    launch.start.stdHandles = false;
    const Outcome outcome = run(image, launch);
    lines = console.lines();
    return outcome;
}

// A console shows bytes in its output code page: the failure line and the trace, the runtime
// bridge's lines among them, reach it as UTF-16, so a path keeps every character and an argument
// shows as the runtime gets it.
TEST_F(LauncherE2E, OnAConsoleTheFailureLineAndTheTraceKeepEveryCharacter) {
    for (const Road road : {Road::InProcess, Road::Restart}) {
        SCOPED_TRACE(roadName(road));
        AppImage broken(L"Hello \u00e9", L"Img Jos\u00e9 \u03a9\u65e5");
        broken.installRuntime();
        std::vector<std::string> lines;
        // The call fills `lines` while the exit code is compared, so the check that follows sees
        // this run's console text. No configuration was written for this image, which makes it
        // fail.
        EXPECT_EQ(1u, runOnConsole(broken, Launch(road), lines).process.exitCode);
        EXPECT_THAT(lines,
                    Contains("Error opening \"" + u8(broken.cfg) + "\" file: " + crtText(ENOENT)));

        ReadyImage image(L"Hello \u00e9", L"Img Jos\u00e9 \u03a9\u65e5");
        const Launch withTrace(road, {L"arg"}, {{L"QUORVEL_DEBUG", L"true"}});
        // The second run replaces `lines`. In the trace, paths are expected with all their
        // characters, but the argument goes through traced(), since it had already been turned
        // into the process code page for the runtime.
        EXPECT_EQ(0u, runOnConsole(image, withTrace, lines).process.exitCode);
        expectInOrder(lines,
                      {": Launcher config file path: \"" + u8(image.cfg) + "\"",
                       ": SetDllDirectory to: " + u8(image.runtimeBin),
                       ": jli lib: [" + u8(image.jli) + "]",
                       ": jli arg[0]: [" + traced(image.launcher) + "]", "Exiting app::launch"});
    }
}

// The box is all the user gets then, and the trace the debugger's; the exit code is the same.
TEST_F(LauncherE2E, WindowlessFailureWithoutStandardHandlesShowsTheBoxAndExitsWithOne) {
    if (GetConsoleWindow() != nullptr) {
        GTEST_SKIP() << "this test program has a console, which the launcher would attach to";
    }
    AppImage image(L"Hello App", L"Img Dir", windowlessLauncherBuild);
    // The configuration is there but the runtime is not, so the launcher gets far enough to look
    // for the JVM and fails there.
    image.writeCfg(minimalCfg);
    DebugOutputMonitor monitor;
    // One monitor serves both starts. Their texts are kept apart by process id, so the second
    // round does not see what the first one left.
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "with the trace" : "without the trace");
        Launch launch(Road::InProcess);
        if (debug) {
            launch.env[L"QUORVEL_DEBUG"] = std::wstring(L"true");
        }
        launch.start.creationFlags = DETACHED_PROCESS;
        launch.start.stdHandles = false;
        launch.watchBoxes = true;
        const Outcome o = run(image, launch);
        const auto traced = linesOf(monitor.take(o.process.pid));

        EXPECT_EQ(1u, o.process.exitCode);
        ASSERT_EQ(1u, o.boxes.size()) << "message boxes seen";
        // ASCII only: the debugger gets the text in the ANSI code page.
        const std::string line = "Failed to find JVM in \"";
        EXPECT_THAT(u8(o.boxes[0].text), StartsWith(line));
        if (!debug) {
            // Without the trace nothing may go to the debugger, not even the failure line: the box
            // already shows it.
            EXPECT_THAT(traced, ElementsAre());
            continue;
        }
        const auto report = std::find_if(traced.begin(), traced.end(), [](const std::string& l) {
            return l.find("[ERROR]") != std::string::npos;
        });
        // The two checks allow the access to the line after the report, which must be the same
        // message that the box starts with.
        ASSERT_NE(report, traced.end()) << "no report in the trace";
        ASSERT_NE(report + 1, traced.end());
        EXPECT_THAT(*(report + 1), StartsWith(line));
    }
}

// --- The code page of the runtime's arguments ----------------------------------------------------

class LauncherE2ECodePage : public LauncherE2E,
                            public testing::WithParamInterface<std::tuple<Kind, bool, Road>> {};

// Launchers built both ways, whichever this build's own are.
TEST_P(LauncherE2ECodePage, ArgumentsAndImagePathReachTheRuntimeInTheProcessCodePage) {
    const Kind kind = std::get<0>(GetParam());
    const bool utf8 = std::get<1>(GetParam());
    const Road road = std::get<2>(GetParam());
    // These builds lie in a folder of their own and do not follow QV_TEST_LAUNCHER_DIR. The file
    // name is taken from the usual build, so the kind still decides between the console and the
    // windowless launcher.
    const std::wstring build = std::wstring(QV_TEST_BINARY_DIR L"\\tests\\code-page\\") +
                               (utf8 ? L"UTF8" : L"ANSI") + L"\\" + fileName(buildOf(kind));
    ReadyImage image(L"Hello \u03a9", L"Img \u03a9\u20ac\u65e5\u672c", build);
    const std::vector<std::wstring> args{L"\u03a9", L"\u20ac", L"\u65e5\u672c"};
    const Outcome o = run(image, {road, args});

    EXPECT_EQ(0u, o.process.exitCode) << o.process.err;
    expectRoad(image, o, road);
    ASSERT_TRUE(o.record);
    std::vector<std::string> expected;
    for (const auto& arg : std::vector<std::wstring>{image.launcher, appPathOption(image),
                                                     L"hello.Main", args[0], args[1], args[2]}) {
        // acp() would use the code page of this build's launchers; here the row decides, so the
        // conversion names its code page directly.
        expected.push_back(inCodePage(arg, utf8 ? CP_UTF8 : CP_ACP));
    }
    EXPECT_EQ(expected, o.record->args);
    if (utf8) {
        // The bytes are written out as a check that does not depend on the conversion function
        // used for `expected`: Greek omega, the euro sign and two Japanese characters in UTF-8.
        EXPECT_THAT(o.record->args,
                    ElementsAre(_, _, _, "\xCE\xA9", "\xE2\x82\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"));
    } else {
        EXPECT_THAT(o.record->args.back(), HasSubstr("?"))
            << "no substitution, yet the ANSI code page lacks these characters";
    }
}

INSTANTIATE_TEST_SUITE_P(, LauncherE2ECodePage,
                         testing::Combine(testing::Values(Kind::Console, Kind::Windowless),
                                          testing::Bool(),
                                          testing::Values(Road::InProcess, Road::Restart)),
                         [](const testing::TestParamInfo<std::tuple<Kind, bool, Road>>& info) {
                             return kindName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_Utf8_" : "_Ansi_") +
                                    roadName(std::get<2>(info.param));
                         });

// --- The job object: killing the launcher ends its child -------------------------------------

DWORD waitForChild(DWORD parent, const std::wstring& exeName, DWORD timeoutMs) {
    // Polls until a direct child with that file name appears. 0 stands for none in time; it can
    // serve for that because no ordinary process has this id.
    const DWORD deadline = GetTickCount() + timeoutMs;
    while (GetTickCount() < deadline) {
        for (const auto& p : testsupport::processSnapshot()) {
            if (p.second.parent == parent &&
                _wcsicmp(p.second.exeName.c_str(), exeName.c_str()) == 0) {
                return p.first;
            }
        }
        Sleep(10);
    }
    return 0;
}

// The log is read anew each time, since another process is still adding to it.
bool waitForLogLine(const std::wstring& log, const std::string& line, DWORD timeoutMs) {
    const DWORD deadline = GetTickCount() + timeoutMs;
    while (GetTickCount() < deadline) {
        const auto lines = fakeruntime::readDllLog(log);
        if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

TEST_F(LauncherE2E, KillingTheLauncherOnTheRestartRoadEndsItsChild) {
    AppImage image;
    // With a splash image the child loads splashscreen.dll, which logs it, before JLI_Launch:
    // a sign that the child runs, and so was put into the job (that precedes its resumption).
    testsupport::writeFile(image.appDir + L"\\splash.png", "picture");
    image.writeCfg("[Application]\napp.splash=$APPDIR\\splash.png\napp.mainclass=hello.Main\n");
    image.installRuntime();
    // Written out here because run() waits for the launcher to end, while this test has to act in
    // the middle of a run. The sleep of 30 seconds keeps the child inside JLI_Launch in the
    // meantime.
    const EnvChanges env = {{L"PATH", pathFor(image, Road::Restart)},
                            {L"QUORVEL_DEBUG", std::nullopt},
                            {restartMarker, std::nullopt},
                            {L"QV_FAKE_JLI_RECORD", image.record},
                            {L"QV_FAKE_DLL_LOG", image.dllLog},
                            {L"QV_FAKE_JLI_SLEEP_MS", L"30000"},
                            {L"QV_FAKE_JLI_EXIT", std::nullopt},
                            {L"QV_FAKE_JLI_RESULT", std::nullopt}};
    ChildProcess launcher(image.launcher, commandLine(image.launcher, {}), env);
    const DWORD childPid = waitForChild(launcher.pid(), fileName(image.launcher), 15000);
    ASSERT_NE(0u, childPid) << "no child started";
    // Opened before the launcher is killed: the handle stays valid after the child has ended and
    // cannot come to mean another process that is given the same id.
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, childPid);
    ASSERT_NE(nullptr, child);
    // The expected line holds the child's id, so the launcher's own process could not satisfy it.
    const bool running = waitForLogLine(
        image.dllLog, "load splashscreen.dll pid=" + std::to_string(childPid), 15000);
    EXPECT_TRUE(running) << "the child did not get to the launch";
    ASSERT_TRUE(TerminateProcess(launcher.handle(), 9));

    // The wait of 10 seconds is shorter than the child's sleep of 30, so an end within that time
    // comes from the kill and not from the child finishing by itself.
    const DWORD waited = WaitForSingleObject(child, 10000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(child, 1); // leave nothing running
    }
    CloseHandle(child);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "the child outlived the launcher";
    // The code 9 given to TerminateProcess shows that the launcher ended by the kill and not on
    // its own before it.
    EXPECT_EQ(9u, launcher.wait(10000).exitCode);
    EXPECT_FALSE(fakeruntime::readRecord(image.record)) << "the child ran to its end";
}

// --- At most one restart per chain -------------------------------------------------------------

// No PATH entry can equal an application folder whose path holds ';' (PATH splits there), so
// only the launcher's own marker can stop the child from restarting again. The runtime lies
// outside that folder: Wine's loader cannot search a library folder whose path holds ';'.
TEST_F(LauncherE2E, AppFolderThatNoPathEntryCanEqualRestartsOnlyOnce) {
    // An entry for "...\Img;Dir\app" is read as the two entries "...\Img" and "Dir\app", and
    // neither equals the application folder, even after the launcher has appended it. The child
    // therefore finds itself in the same position as its parent.
    AppImage image(L"Hello App", L"Img;Dir");
    const std::wstring runtime = image.inTemp(L"Runtime Elsewhere");
    AppImage::installRuntimeAt(runtime);
    image.writeCfg("[Application]\napp.runtime=" + u8(runtime) + "\napp.mainclass=hello.Main\n");
    const Outcome o =
        run(image, {Road::Restart, {L"a b"}, {{L"QV_FAKE_JLI_EXIT", L"300"}}, L"", true});

    EXPECT_EQ(300u, o.process.exitCode) << o.process.err;
    // With a second restart there would be more than one copy below the launcher, and the JVM
    // would not run in its direct child.
    expectOneChild(o);
    expectRoad(image, o, Road::Restart);
    ASSERT_TRUE(o.record);
    EXPECT_EQ(minimalJvmArgs(image, {L"a b"}), o.record->args);
}

// The marker counts only for the launcher that it names: one left over from another launcher's
// chain does not keep this one from restarting.
TEST_F(LauncherE2E, RestartMarkerOfAnotherLauncherDoesNotStopARestart) {
    ReadyImage image;
    // The marker holds the path of another launcher. expectRoad then also checks that this foreign
    // value does not reach the JVM.
    const Outcome o = run(image, {Road::Restart,
                                  {},
                                  {{restartMarker, image.inTemp(L"Other App\\Other App.exe")}},
                                  L"",
                                  true});

    EXPECT_EQ(0u, o.process.exitCode) << o.process.err;
    expectOneChild(o);
    expectRoad(image, o, Road::Restart);
}

} // namespace
