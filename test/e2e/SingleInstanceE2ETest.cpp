// One instance per user under Wine, with the substitute runtime: its jli.dll sleeps as a running
// application and exports a JVM that records every activation it is handed (FakeJni.c). Both
// launchers, both roads: the mutex and pipe, their security, the restart road decided in the
// parent with the child serving, and whom a second start lets take the foreground.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::ChildProcess;
using testsupport::EnvChanges;
using testsupport::ProcessResult;

// QV_TEST_LAUNCHER_DIR runs the same checks on other copies of the launchers, such as branded ones.
const std::wstring binDir = testsupport::envValue(L"QV_TEST_LAUNCHER_DIR", QV_TEST_BINARY_DIR L"\\bin");
const std::wstring fixtureRoot = QV_TEST_BINARY_DIR L"\\fixtures";

enum class Road { InProcess, Restart };

struct Variant {
    const char* name;
    const wchar_t* launcher;
    Road road;
};

const Variant variants[] = {
    {"console, in process", L"quorvel-launcher.exe", Road::InProcess},
    {"console, restarted", L"quorvel-launcher.exe", Road::Restart},
    {"windowless, in process", L"quorvel-launcherw.exe", Road::InProcess},
    {"windowless, restarted", L"quorvel-launcherw.exe", Road::Restart},
};

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The line FakeJni.c writes for an activation.
std::string activationLine(const std::wstring& cwd, const std::vector<std::wstring>& args) {
    std::string line = "activation " + hex(testsupport::narrow(cwd));
    for (const std::wstring& arg : args) {
        line += " " + hex(testsupport::narrow(arg));
    }
    return line;
}

using testsupport::systemPath;

std::wstring userSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    const std::wstring sid = text != nullptr ? text : L"";
    LocalFree(text);
    return sid;
}

std::wstring pipeName(const std::wstring& id) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\quorvel-" + userSid() + L"-" + std::to_wstring(session) + L"-" + id;
}

// <root>\<name>.exe, app\<name>.cfg with the id, the substitute runtime in runtime\.
class InstanceImage {
public:
    // Its own id: the tests that run at once share the user and the session.
    explicit InstanceImage(const Variant& variant)
        : id(L"org.quorvel.test.Native-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter)),
          variant(variant) {
        testsupport::makeDirs(appDir());
        testsupport::makeDirs(root() + L"\\runtime\\bin\\server");
        testsupport::copyFileOrThrow(binDir + L"\\" + variant.launcher, exe());
        for (const wchar_t* file : {L"jli.dll", L"qvjlidep.dll", L"server\\jvm.dll"}) {
            testsupport::copyFileOrThrow(fixtureRoot + L"\\runtime\\bin\\" + file,
                                         root() + L"\\runtime\\bin\\" + file);
        }
        testsupport::writeFile(appDir() + L"\\Probe.cfg",
                               "[Application]\napp.mainclass=hello.Main\napp.single-instance=" +
                                   testsupport::narrow(id) + "\n");
    }

    std::wstring root() const { return dir / L"Image \u00c4 dir"; }
    std::wstring appDir() const { return root() + L"\\app"; }
    std::wstring exe() const { return root() + L"\\Probe.exe"; }
    std::wstring activations() const { return dir / L"activations.txt"; }

    EnvChanges env(const EnvChanges& extra = {}) const {
        EnvChanges changes = {
            {L"PATH", variant.road == Road::InProcess ? systemPath() + L";" + appDir()
                                                      : systemPath()},
            {L"QUORVEL_DEBUG", L"true"},
            {L"QUORVEL_LAUNCHER_RESTARTED", std::nullopt},
            {L"QUORVEL_LAUNCHER_INSTANCE", std::nullopt},
            {L"QV_FAKE_JLI_RECORD", std::nullopt},
            {L"QV_FAKE_JLI_SLEEP_MS", L"60000"},
            {L"QV_FAKE_JVM_ACTIVATIONS", activations()},
            {L"QV_FAKE_JVM_API", std::nullopt},
        };
        for (const auto& change : extra) {
            changes[change.first] = change.second;
        }
        return changes;
    }
    // Returns once it holds the id: a start before that could become the instance itself.
    std::unique_ptr<ChildProcess> startInstance(const EnvChanges& extra = {}) const {
        auto instance = std::make_unique<ChildProcess>(exe(), L"\"" + exe() + L"\" first", env(extra));
        const std::wstring mutex = L"Local\\quorvel-" + userSid() + L"-" + id;
        for (int i = 0; i < 3000; ++i) {
            if (const HANDLE held = OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str())) {
                CloseHandle(held);
                break;
            }
            Sleep(10);
        }
        return instance;
    }
    ProcessResult start(const std::vector<std::wstring>& args, const EnvChanges& extra = {},
                        const std::wstring& cwd = L"") const {
        return testsupport::runProgram(exe(), args, env(extra), 30000, cwd);
    }
    std::vector<std::string> delivered() const {
        return testsupport::splitLines(testsupport::readFile(activations()).value_or(""));
    }

    const std::wstring id;

private:
    static inline unsigned counter = 0;
    testsupport::TempDir dir{L"instance"};
    const Variant& variant;
};

// The pid in the second start's trace line about the foreground; 0 without one.
DWORD foregroundPid(const std::string& trace) {
    const std::string marker = "Lets the instance's process ";
    const std::size_t at = trace.find(marker);
    return at == std::string::npos ? 0 : std::stoul(trace.substr(at + marker.size()));
}

// Ends the instance (on the restart road the parent: its job ends the child) and returns what it
// wrote.
ProcessResult endInstance(ChildProcess& instance) {
    TerminateProcess(instance.handle(), 0);
    return instance.wait(30000);
}

TEST(SingleInstanceE2E, ASecondStartHandsItsArgumentsToTheProcessThatServes) {
    const std::vector<std::wstring> args = {L"a b", L"", L"Gr\u00fc\u00dfe \U0001F600",
                                            L"\"q\"", L"C:\\x y\\"};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const InstanceImage image(v);
        const std::unique_ptr<ChildProcess> instance = image.startInstance();
        // Sent while the instance may still be starting: it waits until the pipe is there.
        const ProcessResult warmUp = image.start({L"warm-up"}, {}, image.root());
        EXPECT_EQ(0u, warmUp.exitCode) << warmUp.err;
        const ProcessResult second = image.start(args, {}, image.appDir());
        EXPECT_EQ(0u, second.exitCode) << second.err;
        EXPECT_EQ("", second.out);
        // Decided before any child: a second start on the restart road starts none.
        EXPECT_THAT(second.err, Not(HasSubstr("CreateProcess")));
        // None: not the configuration's defaults, and no JVM option either.
        const ProcessResult third = image.start({}, {}, image.root());
        EXPECT_EQ(0u, third.exitCode) << third.err;
        EXPECT_THAT(image.delivered(), ElementsAre(activationLine(image.root(), {L"warm-up"}),
                                                   activationLine(image.appDir(), args),
                                                   activationLine(image.root(), {})));
        const DWORD server = foregroundPid(second.err);
        const DWORD instancePid = instance->pid();
        const ProcessResult first = endInstance(*instance);
        EXPECT_THAT(first.err, HasSubstr("This start is the instance of \"" +
                                         testsupport::narrow(image.id) + "\""));
        // In process the instance serves; on the restart road the child, for the parent that
        // holds the mutex.
        if (v.road == Road::InProcess) {
            EXPECT_EQ(instancePid, server) << second.err;
            EXPECT_THAT(first.err, Not(HasSubstr("serves the instance its parent holds")));
        } else {
            EXPECT_NE(0u, server) << second.err;
            EXPECT_NE(instancePid, server);
            EXPECT_THAT(first.err, HasSubstr("This start serves the instance its parent holds"));
            EXPECT_THAT(first.err, HasSubstr("CreateProcess"));
        }
    }
}

// The console launcher: the windowless one shows the same failures in a message box.
TEST(SingleInstanceE2E, WithoutTheLibraryOnlyAStartWithArgumentsFails) {
    for (const Variant& v : {variants[0], variants[1]}) {
        SCOPED_TRACE(v.name);
        const InstanceImage image(v);
        const EnvChanges noApi = {{L"QV_FAKE_JVM_API", L"absent"}, {L"QUORVEL_DEBUG", std::nullopt}};
        const std::unique_ptr<ChildProcess> instance = image.startInstance(noApi);
        const ProcessResult withArgs = image.start({L"doc.txt"}, noApi);
        EXPECT_EQ(1u, withArgs.exitCode);
        EXPECT_THAT(testsupport::splitLines(withArgs.err),
                    ElementsAre("\"Probe\" is already running and takes no arguments from a "
                                "second start"));
        const ProcessResult without = image.start({}, noApi);
        EXPECT_EQ(0u, without.exitCode);
        EXPECT_EQ("", without.err);
        EXPECT_THAT(image.delivered(), ElementsAre());
        endInstance(*instance);
    }
}

// Starts at the same moment with no instance before them: the mutex lets exactly one through,
// on either road, and the others reach it.
TEST(SingleInstanceE2E, StartsAtOnceMakeOneInstance) {
    for (const Variant& v : {variants[0], variants[1]}) {
        SCOPED_TRACE(v.name);
        const InstanceImage image(v);
        std::vector<std::unique_ptr<ChildProcess>> starts;
        for (int i = 0; i < 4; ++i) {
            const std::wstring arg = L"start-" + std::to_wstring(i);
            starts.push_back(std::make_unique<ChildProcess>(
                image.exe(), L"\"" + image.exe() + L"\" " + arg,
                image.env({{L"QUORVEL_DEBUG", std::nullopt}})));
        }
        // The forwarding starts end; the instance sleeps on.
        std::vector<int> running;
        for (const DWORD end = GetTickCount() + 20000; GetTickCount() < end; Sleep(50)) {
            running.clear();
            for (int i = 0; i < 4; ++i) {
                if (WaitForSingleObject(starts[i]->handle(), 0) == WAIT_TIMEOUT) {
                    running.push_back(i);
                }
            }
            if (running.size() <= 1) {
                break;
            }
        }
        ASSERT_EQ(1u, running.size());
        endInstance(*starts[running[0]]);
        std::vector<std::string> expected;
        for (int i = 0; i < 4; ++i) {
            if (i != running[0]) {
                EXPECT_EQ(0u, starts[i]->wait(1000).exitCode);
                expected.push_back(hex("start-" + std::to_string(i)));
            }
        }
        std::vector<std::string> got;
        for (const std::string& line : image.delivered()) {
            got.push_back(line.substr(line.rfind(' ') + 1));
        }
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, got);
    }
}

// A killed instance abandons its mutex: the next start takes it and becomes the instance.
TEST(SingleInstanceE2E, AKilledInstanceLeavesTheIdFree) {
    for (const Variant& v : {variants[0], variants[1]}) {
        SCOPED_TRACE(v.name);
        const InstanceImage image(v);
        std::unique_ptr<ChildProcess> first = image.startInstance();
        EXPECT_EQ(0u, image.start({L"to the first"}).exitCode);
        endInstance(*first);
        const std::unique_ptr<ChildProcess> second = image.startInstance();
        const ProcessResult to = image.start({L"to the second"});
        EXPECT_EQ(0u, to.exitCode) << to.err;
        const ProcessResult secondOut = endInstance(*second);
        EXPECT_THAT(secondOut.err, HasSubstr("This start is the instance"));
        ASSERT_EQ(2u, image.delivered().size());
        EXPECT_THAT(image.delivered()[1], HasSubstr(hex("to the second")));
    }
}

// The pipe: its DACL admits the user alone, and a pipe of its name made first by someone else
// makes the instance fail instead of sharing the name.
TEST(SingleInstanceE2E, ThePipeIsTheUsersAndIsNeverShared) {
    const InstanceImage image(variants[0]);
    const std::unique_ptr<ChildProcess> instance = image.startInstance();
    EXPECT_EQ(0u, image.start({L"x"}).exitCode);
    const HANDLE client = CreateFileW(pipeName(image.id).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                      0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor));
    wchar_t* sddl = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &sddl, nullptr);
    // One entry, allowing everything to the user; Wine keeps the generic right as given, Windows
    // maps it to the file rights.
    const std::wstring user = userSid();
    EXPECT_THAT(std::wstring(sddl), testing::AnyOf(L"D:P(A;;GA;;;" + user + L")",
                                                   L"D:P(A;;FA;;;" + user + L")"));
    LocalFree(sddl);
    LocalFree(descriptor);
    // What is not a message is dropped without an answer, and the instance goes on.
    DWORD written = 0;
    WriteFile(client, "GET / HTTP/1.0\r\n\r\n", 18, &written, nullptr);
    char answer = 0;
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(client, &answer, 1, &read, nullptr) && read == 1);
    CloseHandle(client);
    // Nor does a start that connects and sends nothing hold it up for more than its read time.
    const HANDLE silent = CreateFileW(pipeName(image.id).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, silent) << GetLastError();
    const DWORD before = GetTickCount();
    EXPECT_FALSE(ReadFile(silent, &answer, 1, &read, nullptr) && read == 1);
    EXPECT_LT(GetTickCount() - before, 10000u);
    CloseHandle(silent);
    EXPECT_EQ(0u, image.start({L"after"}).exitCode);
    endInstance(*instance);
    ASSERT_EQ(2u, image.delivered().size());
    EXPECT_THAT(image.delivered()[1], HasSubstr(" " + hex("after")));

    const HANDLE squatter = CreateNamedPipeW(pipeName(image.id).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                             1, 16, 16, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, squatter);
    const ProcessResult refused = image.start({L"y"}, {{L"QUORVEL_DEBUG", std::nullopt}});
    CloseHandle(squatter);
    EXPECT_EQ(1u, refused.exitCode);
    EXPECT_THAT(refused.err, HasSubstr("CreateNamedPipe(" + testsupport::narrow(pipeName(image.id)) + ") failed"));
}

} // namespace
