/*
 * Checks the bridge that turns a launcher handle into one memory block and starts a Java runtime
 * from that block. Debug printing comes first, then createJvmlLauncherData with a fake function
 * table, then startJvm with blocks exported from a real Jvm object. In place of JLI_Launch,
 * startJvm gets recordingJliLaunch, which writes what it received into the global call; a test
 * resets call before it launches. The environment belongs to the whole process, so DebugSwitch
 * restores the debug variable and the tests that let startJvm set variables remove them
 * afterwards.
 */
#include "JvmLauncherLib.h"

#include "LogCapture.h"
#include "Matchers.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::FullyMatches;

// By default unique_ptr would call delete, which must not be used on memory that is to be released
// with free.
struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
typedef std::unique_ptr<JvmlLauncherData, FreeDeleter> Block;

// QUORVEL_DEBUG as the bridge's getenv sees it, restored at the end.
class DebugSwitch {
public:
    // Saves the old value before overwriting it. An empty optional means that the variable was not
    // set, which differs from being set to an empty text.
    explicit DebugSwitch(const std::optional<std::string>& value) {
        const char* old = std::getenv("QUORVEL_DEBUG");
        if (old != nullptr) {
            previous = old;
        }
        set(value);
    }
    ~DebugSwitch() { set(previous); }
    // A copy would write the saved value a second time, possibly after another switch has changed
    // the variable.
    DebugSwitch(const DebugSwitch&) = delete;
    DebugSwitch& operator=(const DebugSwitch&) = delete;

private:
    static void set(const std::optional<std::string>& value) {
        testsupport::setRuntimeLibraryEnv("QUORVEL_DEBUG", value);
    }
    std::optional<std::string> previous;
};

// Google Test allows one stderr capture at a time, so the action must not start another.
template <class F> std::vector<std::string> stderrLinesOf(F action) {
    testing::internal::CaptureStderr();
    action();
    return testsupport::splitLines(testing::internal::GetCapturedStderr());
}

// Line numbers shift when the bridge is edited, so the prefix is checked for its form and then cut
// off. The first ": " ends it, because the colon before the line number has no blank after it:
// "JvmLauncherLib.cpp:88: env var[0]: A=[1]" becomes "env var[0]: A=[1]".
std::vector<std::string> withoutPrefix(const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        EXPECT_THAT(line, FullyMatches("JvmLauncherLib\\.cpp:\\d+: .*"));
        result.push_back(line.substr(line.find(": ") + 2));
    }
    return result;
}

TEST(JvmLauncherLibTest, DebugLinesNeedExactlyTrue) {
    const struct {
        std::optional<std::string> value;
        bool printed;
    } cases[] = {
        {std::nullopt, false}, {"TRUE", false}, {"true ", false}, {"1", false}, {"true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // Lives for one pass of the loop, so the earlier setting is back before the next case
        // saves it.
        const DebugSwitch debug(c.value);
        const auto lines =
            stderrLinesOf([] { printDebugMessage(nullptr, "src/x.cpp", 12, "n=%d s=%s", 5, "t"); });
        EXPECT_EQ(c.printed ? std::vector<std::string>{"x.cpp:12: n=5 s=t"}
                            : std::vector<std::string>{},
                  lines);
    }
}

// Whichever separator comes last decides. Looking for "/" alone would turn "a\b/c\e.cpp" into
// "c\e.cpp", and looking for "\" alone would turn "a/b\c/d.cpp" into "c/d.cpp". A path that ends
// in a separator has an empty name and prints ":7: m".
TEST(JvmLauncherLibTest, PrefixIsTheFileNameAfterTheLastSlashOfEitherKind) {
    const DebugSwitch debug(std::string("true"));
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"a/b\\c/d.cpp", "d.cpp:7: m"},
        {"a\\b/c\\e.cpp", "e.cpp:7: m"},
        {"plain.cpp", "plain.cpp:7: m"},
        {"dir/", ":7: m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::vector<std::string>{c.expected},
                  stderrLinesOf([&] { printDebugMessage(nullptr, c.file, 7, "m"); }));
    }
}

// A table whose entries tell what they were asked.
struct FakeApi {
    // The table takes plain function pointers, which carry no object, so the prepared answers and
    // the counters have to be static.
    static int size;
    static bool initSucceeds;
    static int closeCalls;
    static int initCalls;
    static void* initBuffer;
    static std::int32_t initSize;

    // Static values outlive a case. Without this call before each creation, the counts of one case
    // would add to those of the next.
    static void reset(int n, bool succeeds) {
        size = n;
        initSucceeds = succeeds;
        closeCalls = initCalls = 0;
        initBuffer = nullptr;
        initSize = 0;
    }
    static void closeHandle(JvmlLauncherHandle) { ++closeCalls; }
    static std::int32_t getSize(JvmlLauncherHandle) { return size; }
    // On success the buffer itself comes back, unwritten, so a test can compare the address of the
    // finished block with the memory offered here.
    static JvmlLauncherData* init(JvmlLauncherHandle, void* buffer, std::int32_t n) {
        ++initCalls;
        initBuffer = buffer;
        initSize = n;
        return initSucceeds ? static_cast<JvmlLauncherData*>(buffer) : nullptr;
    }
};
int FakeApi::size = 0;
bool FakeApi::initSucceeds = false;
int FakeApi::closeCalls = 0;
int FakeApi::initCalls = 0;
void* FakeApi::initBuffer = nullptr;
std::int32_t FakeApi::initSize = 0;

TEST(JvmLauncherLibTest, BlockIsMadeOnlyFromAPositiveSizeAndASuccessfulFill) {
    const JvmlLauncherAPI api = {FakeApi::closeHandle, FakeApi::getSize, FakeApi::init};
    // The handle only has to be a non-null address, as the fake functions do not look at it.
    int handleTarget = 0;
    void* const handle = &handleTarget;
    // A null handle ends the creation before anything is closed or filled. A non-null one is
    // closed exactly once whatever follows: sizes 0 and -1 stop before init, while 48 reaches it
    // and may still fail there.
    const struct {
        void* handle;
        int size;
        bool initSucceeds;
        int closeCalls;
        int initCalls;
        bool result;
    } cases[] = {
        {nullptr, 48, true, 0, 0, false}, {handle, 0, true, 1, 0, false},
        {handle, -1, true, 1, 0, false},  {handle, 48, false, 1, 1, false},
        {handle, 48, true, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << ", fill " << c.initSucceeds);
        FakeApi::reset(c.size, c.initSucceeds);
        // No case uses -7 as its size, so finding it afterwards proves that a failed creation left
        // the caller's variable alone.
        int size = -7;
        const Block block(createJvmlLauncherData(&api, c.handle, &size, nullptr));
        EXPECT_EQ(c.closeCalls, FakeApi::closeCalls);
        EXPECT_EQ(c.initCalls, FakeApi::initCalls);
        if (c.initCalls > 0) {
            EXPECT_EQ(c.size, FakeApi::initSize);
        }
        EXPECT_EQ(c.result, block != nullptr);
        if (c.result) {
            EXPECT_EQ(FakeApi::initBuffer, static_cast<void*>(block.get()));
            EXPECT_EQ(c.size, size);
        } else {
            EXPECT_EQ(-7, size);
        }
    }
    // The pointer for the size is optional: with null the block is still made and the handle is
    // still closed once.
    FakeApi::reset(48, true);
    const Block withoutSize(createJvmlLauncherData(&api, handle, nullptr, nullptr));
    EXPECT_NE(nullptr, withoutSize);
    EXPECT_EQ(1, FakeApi::closeCalls);
}

// What the substitute JLI_Launch saw.
struct Call {
    int count = 0;
    std::vector<std::string> args;
    bool argvTerminated = false;
    bool argvAligned = false;
    // The starting values differ from what startJvm should pass: -1 instead of 0, and here below a
    // non-null address instead of null. A value that was never recorded therefore fails its check
    // and cannot pass by chance.
    int jargc = -1, appclassc = -1, ergo = -1;
    const void* jargv = this;
    const void* appclassv = this;
    std::vector<std::string> texts;
    std::vector<int> flags;
    tstring a, b;
};
// Global because the parameters of JLI_Launch leave no room for a pointer to a test's own data.
Call call;

// A std::string must not be built from a null pointer, and the marker keeps a null text apart from
// an empty one.
std::string text(const char* s) {
    return s != nullptr ? s : "(null)";
}

int recordingJliLaunch(int argc, char** argv, int jargc, const char** jargv, int appclassc,
                       const char** appclassv, const char* fullversion, const char* dotversion,
                       const char* pname, const char* lname, unsigned char javaargs,
                       unsigned char cpwildcard, unsigned char javaw, int ergo) {
    ++call.count;
    // Checked before any entry is read: reading one from a misaligned array is the fault itself.
    call.argvAligned = reinterpret_cast<std::uintptr_t>(argv) % alignof(char*) == 0;
    // The result -2 differs from the 5 of a complete recording, so a test that checks the result
    // sees which way the call ended.
    if (!call.argvAligned) {
        return -2;
    }
    for (int i = 0; i < argc; ++i) {
        call.args.push_back(text(argv[i]));
    }
    // The entry after the last argument must exist and be null, as in the argv of main.
    call.argvTerminated = argv[argc] == nullptr;
    call.jargc = jargc;
    call.jargv = jargv;
    call.appclassc = appclassc;
    call.appclassv = appclassv;
    call.texts = {text(fullversion), text(dotversion), text(pname), text(lname)};
    call.flags = {javaargs, cpwildcard, javaw};
    call.ergo = ergo;
    // Read during the call, because the variables must be in place by the time the runtime starts
    // and the tests remove them right after it.
    call.a = testsupport::envValue(QV_T("QV_BRIDGE_A"), QV_T("(unset)"));
    call.b = testsupport::envValue(QV_T("QV_BRIDGE_B"), QV_T("(unset)"));
    return 5;
}

TEST(JvmLauncherLibTest, StartJvmPrintsSetsAndCalls) {
    Jvm jvm;
    jvm.setJvmLibPath(QV_T("C:\\rt\\\u00e4\\jli.dll"));
    jvm.addArgument(QV_T("C:\\App.exe")).addArgument(QV_T("x y")).addArgument(QV_T(""));
    // The empty name cannot be set in the environment. It stands between two good names to show
    // that a failure is reported but stops neither the next variable nor the launch.
    jvm.addEnvVariable(QV_T("QV_BRIDGE_A"), QV_T("1")).addEnvVariable(QV_T(""), QV_T("refused"));
    jvm.addEnvVariable(QV_T("QV_BRIDGE_B"), QV_T("\u00e4\u0436"));
    const Block block(
        createJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr, nullptr));
    ASSERT_NE(nullptr, block);

    // Switched on after the block is made, so only startJvm runs with debug lines enabled.
    const DebugSwitch debug(std::string("true"));
    call = Call();
    int result = 0;
    const auto lines =
        stderrLinesOf([&] { result = startJvm(block.get(), recordingJliLaunch, LaunchOptions()); });
    testsupport::setEnv(QV_T("QV_BRIDGE_A"), std::nullopt);
    testsupport::setEnv(QV_T("QV_BRIDGE_B"), std::nullopt);

    EXPECT_EQ(5, result);
    EXPECT_EQ((std::vector<std::string>{
                  "jli lib: [C:\\rt\\\xc3\xa4\\jli.dll]",
                  "jli arg[0]: [C:\\App.exe]",
                  "jli arg[1]: [x y]",
                  "jli arg[2]: []",
                  "env var[0]: QV_BRIDGE_A=[1]",
                  "env var[1]: =[refused]",
                  "env var[2]: QV_BRIDGE_B=[\xc3\xa4\xd0\xb6]",
                  "SetEnvironmentVariable(1) failed",
              }),
              withoutPrefix(lines));
    ASSERT_EQ(1, call.count);
    EXPECT_EQ((std::vector<std::string>{"C:\\App.exe", "x y", ""}), call.args);
    EXPECT_TRUE(call.argvAligned) << "the block's array sits at an odd offset";
    EXPECT_TRUE(call.argvTerminated);
    EXPECT_EQ(0, call.jargc);
    EXPECT_EQ(nullptr, call.jargv);
    EXPECT_EQ(0, call.appclassc);
    EXPECT_EQ(nullptr, call.appclassv);
    EXPECT_EQ((std::vector<std::string>{"", "", "java", "java"}), call.texts);
    EXPECT_EQ((std::vector<int>{0, 0, 0}), call.flags);
    EXPECT_EQ(0, call.ergo);
    EXPECT_EQ(QV_T("1"), call.a);
    EXPECT_EQ(QV_T("\u00e4\u0436"), call.b);
}

// The block packs its texts: here every name and value starts at an odd address, which the
// system's wide-string functions may not expect. Each text, narrow or wide, takes an even number
// of bytes, so that they all follow the first one's parity.
TEST(JvmLauncherLibTest, TextsAtOddAddressesAreSetAndPrintedWhole) {
    Jvm jvm;
    jvm.setJvmLibPath(QV_T("C:\\jli.dll"));
    jvm.addArgument(QV_T("App.exe"));
    jvm.addEnvVariable(QV_T("QV_BRIDGE_A"), QV_T("\u00e4 odd!"))
        .addEnvVariable(QV_T("QV_BRIDGE_B"), QV_T("x"));
    const Block block(
        createJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr, nullptr));
    ASSERT_NE(nullptr, block);
    // Guards the premise of the test: with even addresses it would pass without proving anything.
    // The pointer arrays may be misaligned too, so each entry is copied out with memcpy and not
    // read through the array.
    for (tchar* const* array : {block->envVarNames, block->envVarValues}) {
        for (int i = 0; i < block->envVarCount; ++i) {
            const char* entry = nullptr;
            std::memcpy(&entry, reinterpret_cast<const char*>(array) + i * sizeof entry,
                        sizeof entry);
            ASSERT_EQ(1u, reinterpret_cast<std::uintptr_t>(entry) % 2) << "entry " << i;
        }
    }

    const DebugSwitch debug(std::string("true"));
    call = Call();
    const auto lines =
        stderrLinesOf([&] { startJvm(block.get(), recordingJliLaunch, LaunchOptions()); });
    testsupport::setEnv(QV_T("QV_BRIDGE_A"), std::nullopt);
    testsupport::setEnv(QV_T("QV_BRIDGE_B"), std::nullopt);

    EXPECT_THAT(withoutPrefix(lines), testing::IsSupersetOf({
                                          "env var[0]: QV_BRIDGE_A=[\xc3\xa4 odd!]",
                                          "env var[1]: QV_BRIDGE_B=[x]",
                                      }));
    EXPECT_EQ(1, call.count);
    EXPECT_EQ(QV_T("\u00e4 odd!"), call.a);
    EXPECT_EQ(QV_T("x"), call.b);
}

// The windowless launcher's options: javaw for the runtime, and the lines where its trace goes.
TEST(JvmLauncherLibTest, OptionsSetJavawAndTakeTheDebugLines) {
    Jvm jvm;
    jvm.setJvmLibPath(QV_T("jli.dll")).addArgument(QV_T("App.exe"));
    testsupport::StringOutput debugOutput;
    LaunchOptions options;
    options.windowless = true;
    options.debugOutput = &debugOutput;
    const DebugSwitch debug(std::string("true"));
    call = Call();

    // The block is created inside the capture, with debug lines on, so a stray stderr line from
    // either step would be noticed. A failed ASSERT_NE leaves only the lambda; the checks below
    // still run.
    const auto stderrLines = stderrLinesOf([&] {
        const Block block(createJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr,
                                                 &debugOutput));
        ASSERT_NE(nullptr, block);
        startJvm(block.get(), recordingJliLaunch, options);
    });

    EXPECT_EQ((std::vector<int>{0, 0, 1}), call.flags);
    EXPECT_EQ(std::vector<std::string>{}, stderrLines);
    EXPECT_EQ((std::vector<std::string>{"jli lib: [jli.dll]", "jli arg[0]: [App.exe]"}),
              withoutPrefix(testsupport::splitLines(debugOutput.text())));
}

} // namespace
