// One instance per user, end to end on Linux: the release launcher, the real private runtime and
// the activation probe (test/fixtures/java/activation-probe), which prints what its listener gets.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

const std::string binaryDir = QV_TEST_BINARY_DIR;
const std::string fixtures = binaryDir + "/fixtures";
// The configurations and InstanceImage::socketPath both build on this id, so the tests look for
// the socket under the same name the launcher is given.
const std::string id = "org.quorvel.test.Probe";

// The real JVM does not run in a launcher built with AddressSanitizer.
#if defined(QV_SANITIZED)
#define QV_SKIP_WITHOUT_REAL_JVM() GTEST_SKIP() << "no real JVM in the sanitizer build"
#else
// Empty here, so its use leaves a bare semicolon. In the sanitizer build GTEST_SKIP returns from
// the function around it, so the macro must stand in the test body itself, before anything is
// started.
#define QV_SKIP_WITHOUT_REAL_JVM()
#endif

// The probe's form of a text: its code points in hexadecimal, in brackets.
std::string codePoints(const std::string& utf8) {
    // The brackets keep texts apart and leave a mark even for an empty one, so a lost empty
    // argument changes the line.
    return "[" + testsupport::codePoints(utf8) + "]";
}

// The line the probe prints for an activation.
std::string activationLine(const std::string& cwd, const std::vector<std::string>& args) {
    // The folder comes first, then each argument after a blank: a start with two arguments gives
    // activation=[folder] [one] [two] thread=daemon, one with none gives activation=[folder]
    // thread=daemon.
    std::string line = "activation=" + codePoints(cwd);
    for (const std::string& arg : args) {
        line += " " + codePoints(arg);
    }
    return line + " thread=daemon";
}

using testsupport::linesStartingWith;

// It uses id while static objects are being initialised, which works because id is defined above
// it in the same file. The default argument under ArgOptions is there so that a start without
// arguments can show that it does not pick it up.
const std::string withApiCfg = "[Application]\n"
                               "app.classpath=$APPDIR/activation-probe.jar\n"
                               "app.classpath=$APPDIR/quorvel-launcher-api.jar\n"
                               "app.mainclass=org.quorvel.probe.ActivationProbe\n"
                               "app.single-instance=" + id + "\n"
                               "[ArgOptions]\n"
                               "arguments=from-the-configuration\n";
// The library jar is left off the class path although InstanceImage copies it, so this application
// has no way to take an activation.
const std::string withoutApiCfg = "[Application]\n"
                                  "app.classpath=$APPDIR/activation-probe.jar\n"
                                  "app.mainclass=org.quorvel.probe.Waiter\n"
                                  "app.single-instance=" + id + "\n";

// A started launcher that the test ends: its output goes to files.
class Background {
public:
    // The counter is shared by all objects, so two instances from one image write to different
    // files, such as out-1 with out-1.err and out-2 with out-2.err. errPath is built from outPath,
    // so outPath must stay declared before it.
    Background(const std::string& program, const std::vector<std::string>& args,
               const testsupport::EnvChanges& env, const testsupport::TempDir& dir)
        : outPath(dir / ("out-" + std::to_string(++counter))), errPath(outPath + ".err") {
        std::vector<std::string> envStrings = environmentWith(env);
        std::vector<std::string> argStrings = {program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            // The child creates the files, so the parent may read before they exist; out() and
            // err() then give an empty text.
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv = pointers(argStrings);
            std::vector<char*> envp = pointers(envStrings);
            // execve returns only when it fails. _exit then ends the child without running the
            // exit handlers or flushing the buffers copied from the test program, and wait()
            // reports 127.
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Background() {
        // After wait(), or when fork failed, pid is -1, and kill(-1, ...) would signal every
        // process the user may signal. Otherwise the process is killed and reaped, so a failed
        // assertion leaves nothing running. The tests declare the instance after its image, so it
        // ends before the image is destroyed.
        if (pid > 0) {
            kill(pid, SIGKILL);
            kill(pid, SIGCONT);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string out() const { return testsupport::readFile(outPath).value_or(""); }
    std::string err() const { return testsupport::readFile(errPath).value_or(""); }
    // Reads the whole output file again every 10 ms and compares complete lines, so a longer line
    // that merely contains the text does not count. Returns false once the time is up.
    bool waitForLine(const std::string& line, int timeoutMs = 60000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string& got : testsupport::splitLines(out())) {
                if (got == line) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Call this only before wait(), which sets pid to -1.
    void signal(int number) const { kill(pid, number); }
    // Returns once the process has stopped: kill only sends the signal.
    void stop() const {
        kill(pid, SIGSTOP);
        int status = 0;
        // WUNTRACED lets waitpid return for a stop as well as for an end. A stopped child is not
        // reaped by this, so wait() can still collect its exit code later.
        waitpid(pid, &status, WUNTRACED);
    }
    // The exit code, or 128 + the signal.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // The pid is reaped and the system may give it to another process, so the destructor must
        // not signal it. A process ended by SIGKILL gives 128 + 9 = 137.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // Starts from the test program's own environment and lays the changes over it: a change with a
    // value sets or replaces the variable, one without removes it. The map keeps one entry for
    // each name.
    static std::vector<std::string> environmentWith(const testsupport::EnvChanges& env) {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::size_t eq = entry.find('=');
            // Only the first equals sign separates name and value, so A=b=c becomes A with the
            // value b=c. An entry without one is kept under its whole text with an empty value.
            vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        for (const auto& change : env) {
            if (change.second) {
                vars[change.first] = *change.second;
            } else {
                vars.erase(change.first);
            }
        }
        std::vector<std::string> strings;
        for (const auto& var : vars) {
            strings.push_back(var.first + "=" + var.second);
        }
        return strings;
    }
    // The result points into the strings, so they must outlive it and stay unchanged until execve
    // has read them. An empty string gives a pointer to its terminating null and so stays an
    // argument; the null pointer at the end closes the list as execve requires.
    static std::vector<char*> pointers(std::vector<std::string>& strings) {
        std::vector<char*> out;
        for (std::string& s : strings) {
            out.push_back(&s[0]);
        }
        out.push_back(nullptr);
        return out;
    }

    static inline unsigned counter = 0;
    std::string outPath;
    std::string errPath;
    pid_t pid = -1;
};

// root/bin/probe, root/lib/app with the probe and the library, root/lib/runtime the real runtime;
// its own XDG_RUNTIME_DIR, so that tests running at once keep apart.
class InstanceImage {
public:
    explicit InstanceImage(const std::string& cfg = withApiCfg) {
        testsupport::makeDirs(dir / "bin");
        testsupport::makeDirs(dir / "lib/app");
        testsupport::makeDirs(dir / "run");
        // Set by chmod so that the umask has no say in it. The test with another user counts on
        // this mode: it is what keeps uid 2001 away from the socket below.
        chmod((dir / "run").c_str(), 0700);
        testsupport::copyFileOrThrow(binaryDir + "/bin/quorvel-launcher", exe());
        testsupport::copyFileOrThrow(fixtures + "/java/activation-probe.jar",
                                     dir / "lib/app/activation-probe.jar");
        testsupport::copyFileOrThrow(binaryDir + "/java/quorvel-launcher-api.jar",
                                     dir / "lib/app/quorvel-launcher-api.jar");
        // A link is enough, because the tests only read the runtime, and it spares copying a whole
        // runtime for each image.
        if (symlink((fixtures + "/jre").c_str(), (dir / "lib/runtime").c_str()) != 0) {
            throw std::runtime_error("cannot link the runtime");
        }
        testsupport::writeFile(dir / "lib/app/probe.cfg", cfg);
    }

    std::string root() const { return dir.path(); }
    std::string exe() const { return dir / "bin/probe"; }
    std::string runtimeDir() const { return dir / "run"; }
    // The tests that look for the socket file or connect to it themselves use this path, so it has
    // to match the place where the launcher puts the socket.
    std::string socketPath() const { return runtimeDir() + "/quorvel/" + id + ".socket"; }
    const testsupport::TempDir& temp() const { return dir; }

    // Variables without a value are removed, so settings from the shell that runs the tests do not
    // leak in. With JAVA_TOOL_OPTIONS set, for example, the JVM writes a notice to stderr and the
    // checks for an empty stderr fail. The extra changes are applied last and win over these.
    testsupport::EnvChanges env(const testsupport::EnvChanges& extra = {}) const {
        testsupport::EnvChanges changes = {{"XDG_RUNTIME_DIR", runtimeDir()},
                                           {"QUORVEL_DEBUG", std::nullopt},
                                           {"JAVA_TOOL_OPTIONS", std::nullopt},
                                           {"PROBE_LISTEN_DELAY_MS", std::nullopt},
                                           {"PROBE_WAIT_MS", std::nullopt}};
        for (const auto& change : extra) {
            changes[change.first] = change.second;
        }
        return changes;
    }
    // Returns at once with the process in the background, while start() below returns only when
    // its process has ended. Use this one for the start that is to become the instance.
    std::unique_ptr<Background> startInstance(const std::vector<std::string>& args = {},
                                              const testsupport::EnvChanges& extra = {}) const {
        return std::make_unique<Background>(exe(), args, env(extra), dir);
    }
    testsupport::ProcessResult start(const std::vector<std::string>& args,
                                     const std::string& currentDir = "") const {
        return testsupport::runBytes(exe(), args, env(), 60000, currentDir);
    }

private:
    testsupport::TempDir dir{"instance"};
};

// Started and listening; fails the test otherwise.
std::unique_ptr<Background> listeningInstance(const InstanceImage& image,
                                              const testsupport::EnvChanges& extra = {}) {
    std::unique_ptr<Background> instance = image.startInstance({"first"}, extra);
    // The function returns a value, so a fatal ASSERT cannot be used here: on a timeout the test
    // is marked failed but goes on with the returned instance.
    EXPECT_TRUE(instance->waitForLine("listening")) << instance->out() << instance->err();
    return instance;
}

// The quit is itself a second start that is forwarded, so it adds a last activation line that the
// tests have to count. Once this returns the instance has ended and its output is complete. It
// needs a running instance, since otherwise the start would become one itself.
void quit(const InstanceImage& image, Background& instance) {
    const testsupport::ProcessResult result = image.start({"quit"});
    EXPECT_EQ(0u, result.exitCode) << result.err;
    EXPECT_EQ(0, instance.wait()) << instance.err();
}

TEST(LinuxSingleInstanceE2E, ASecondStartsArgumentsAndFolderReachTheListenerIntact) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image;
    const std::unique_ptr<Background> instance = listeningInstance(image);
    // Its name has a blank and non-ASCII letters.
    const std::string folder = image.root();
    // The literal in the third start is split before the e because a hexadecimal escape would take
    // that letter as a further digit. The last text there is a four-byte UTF-8 sequence, which
    // Java holds as two chars, so it also tests surrogate pairs.
    const std::vector<std::vector<std::string>> starts = {
        {"a b", "\"quoted\"", "it's"},
        {"", "", "last"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "\xD0\xB6", "\xF0\x9F\x98\x80"},
        {"--flag=x y", "\\back\\slash\\", "*", "$HOME"},
        // None: not the configuration's default arguments.
        {},
    };
    std::vector<std::string> expected;
    for (const auto& args : starts) {
        const testsupport::ProcessResult result = image.start(args, folder);
        EXPECT_EQ(0u, result.exitCode) << result.err;
        // A forwarded start prints nothing of its own; what it carried shows up only in the
        // instance's output.
        EXPECT_EQ("", result.out);
        EXPECT_EQ("", result.err);
        expected.push_back(activationLine(folder, args));
    }
    quit(image, *instance);
    const std::vector<std::string> got = linesStartingWith(instance->out(), "activation=");
    // Five starts and the quit make six lines. The starts ran one after the other, so the first
    // five must also be in order.
    ASSERT_EQ(starts.size() + 1, got.size()) << instance->out();
    EXPECT_EQ(expected, std::vector<std::string>(got.begin(), got.end() - 1));
    EXPECT_THAT(got.back(), HasSubstr(codePoints("quit")));
    EXPECT_THAT(linesStartingWith(instance->out(), "instance="), ElementsAre("instance=true"));
    // Only the first start's arguments reach main, and just once, so no later start ran the
    // application again.
    EXPECT_THAT(linesStartingWith(instance->out(), "args="), ElementsAre("args=" + codePoints("first")));
}

// Eight starts at once, with no instance before them: one JVM, seven forwarded, and the
// activations that came before the listener was set wait for it.
TEST(LinuxSingleInstanceE2E, EightStartsAtOnceMakeOneInstanceAndForwardSeven) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image;
    // The delay gives the forwarded starts time to arrive while the probe has no listener yet.
    const testsupport::EnvChanges env = image.env({{"PROBE_LISTEN_DELAY_MS", "300"}});
    const int starts = 8;
    // Sized before the threads begin, so each writes to its own element without a lock and nothing
    // moves. The index is captured by value because the loop goes on changing it.
    std::vector<testsupport::ProcessResult> results(starts);
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&, i] {
            results[i] = testsupport::runBytes(image.exe(), {"start-" + std::to_string(i)}, env,
                                               120000);
            ++ended;
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Seven starts end by themselves, while the eighth is the instance and runs until it is told
    // to quit. A quit sent earlier could end it before a slow start had connected, and that start
    // would then become a second instance.
    while (ended < starts - 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(starts - 1, ended.load());
    const testsupport::ProcessResult last = image.start({"quit"});
    EXPECT_EQ(0u, last.exitCode) << last.err;
    // The instance's thread can finish only after the quit, so the join comes after it. The
    // results are read only once all threads are joined.
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::vector<int> instances;
    std::set<std::string> forwarded;
    for (int i = 0; i < starts; ++i) {
        SCOPED_TRACE("start " + std::to_string(i));
        EXPECT_EQ(0u, results[i].exitCode) << results[i].err;
        EXPECT_EQ("", results[i].err);
        // The probe prints as soon as it runs in a JVM and a forwarded start prints nothing, so
        // output tells the instance from the others.
        if (results[i].out.empty()) {
            forwarded.insert(std::to_string(i));
        } else {
            instances.push_back(i);
        }
    }
    // Fatal, because the lines below use instances[0].
    ASSERT_EQ(1u, instances.size());
    const std::string& out = results[instances[0]].out;
    EXPECT_THAT(linesStartingWith(out, "instance="), ElementsAre("instance=true"));
    EXPECT_THAT(linesStartingWith(out, "args="),
                ElementsAre("args=" + codePoints("start-" + std::to_string(instances[0]))));
    // The forwarded starts' activations, whatever their order; then the quit.
    std::vector<std::string> got = linesStartingWith(out, "activation=");
    // Seven forwarded starts and the quit make eight. The count also catches an activation
    // delivered twice, which the set below would hide.
    ASSERT_EQ(static_cast<std::size_t>(starts), got.size()) << out;
    EXPECT_THAT(got.back(), HasSubstr(codePoints("quit")));
    got.pop_back();
    std::set<std::string> gotArgs;
    for (const std::string& line : got) {
        // Cuts off the folder, which is not under test here: the search finds the end of the first
        // bracket, and adding 2 lands on the next opening one, so activation=[x] [y] thread=daemon
        // leaves [y] thread=daemon.
        gotArgs.insert(line.substr(line.find("] [") + 2));
    }
    std::set<std::string> expectedArgs;
    for (int i = 0; i < starts; ++i) {
        if (i != instances[0]) {
            expectedArgs.insert(codePoints("start-" + std::to_string(i)) + " thread=daemon");
        }
    }
    EXPECT_EQ(expectedArgs, gotArgs);
}

// No lock outlives its process: a killed instance's leftovers (its socket file) do not keep the
// next start from becoming the instance.
TEST(LinuxSingleInstanceE2E, AfterTheInstanceIsKilledTheNextStartBecomesTheInstance) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image;
    std::unique_ptr<Background> first = listeningInstance(image);
    first->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, first->wait());
    // Without the leftover file the rest of the test would prove nothing about starting over it.
    ASSERT_EQ(0, access(image.socketPath().c_str(), F_OK)) << "the socket file stays behind";

    const std::unique_ptr<Background> second = listeningInstance(image);
    const testsupport::ProcessResult result = image.start({"to the second"});
    EXPECT_EQ(0u, result.exitCode) << result.err;
    quit(image, *second);
    const std::vector<std::string> got = linesStartingWith(second->out(), "activation=");
    // The second instance writes to its own file, so these are its activations alone: the start
    // above and the quit.
    ASSERT_EQ(2u, got.size()) << second->out();
    EXPECT_THAT(got[0], HasSubstr(codePoints("to the second")));
}

// A stopped instance takes the connection into the kernel's queue but never answers. The start
// that gave up is not acted on later: its arguments do not reach the application when it goes on.
TEST(LinuxSingleInstanceE2E, AStoppedInstanceIsReportedAfterTenSecondsAndTheStartIsDropped) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image;
    const std::unique_ptr<Background> instance = listeningInstance(image);
    // Returns only once the process has really stopped, so the start below cannot still get an
    // answer.
    instance->stop();
    const auto before = std::chrono::steady_clock::now();
    const testsupport::ProcessResult result = image.start({"late"});
    const auto waited = std::chrono::steady_clock::now() - before;
    // Sent before the checks, so that the instance can take up what is waiting in its queue and
    // later answer the quit.
    instance->signal(SIGCONT);
    EXPECT_EQ(1u, result.exitCode);
    EXPECT_EQ("", result.out);
    EXPECT_EQ("\"probe\" is already running but did not answer\n", result.err);
    // The lower bound leaves 100 ms of tolerance under the ten seconds; the upper one allows for a
    // slow machine but still catches a start that hangs.
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::seconds(20));

    quit(image, *instance);
    const std::vector<std::string> got = linesStartingWith(instance->out(), "activation=");
    // The quit came after the dropped start, so if the instance had acted on the queued connection
    // there would be two lines here.
    ASSERT_EQ(1u, got.size()) << instance->out();
    EXPECT_THAT(got[0], HasSubstr(codePoints("quit")));
}

TEST(LinuxSingleInstanceE2E, AnApplicationWithoutTheLibraryRefusesOnlyStartsWithArguments) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image(withoutApiCfg);
    std::unique_ptr<Background> instance = image.startInstance();
    ASSERT_TRUE(instance->waitForLine("waiting")) << instance->err();
    // The second case shows that the number of arguments decides, not their content: a single
    // empty one is refused like any other.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::uint32_t exitCode;
        std::string err;
    } cases[] = {
        {"arguments", {"a", "b"}, 1,
         "\"probe\" is already running and takes no arguments from a second start\n"},
        {"one empty argument", {""}, 1,
         "\"probe\" is already running and takes no arguments from a second start\n"},
        {"none", {}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ProcessResult result = image.start(c.args);
        EXPECT_EQ(c.exitCode, result.exitCode);
        EXPECT_EQ("", result.out);
        EXPECT_EQ(c.err, result.err);
    }
    // Neither the refused starts nor the accepted one leave a trace in the running application. It
    // has no listener to take a quit, so the destructor of Background ends it.
    EXPECT_THAT(testsupport::splitLines(instance->out()), ElementsAre("waiting"));
    EXPECT_EQ("", instance->err());
}

// Whatever arrives on the socket, the instance drops it, answers nothing and goes on serving.
TEST(LinuxSingleInstanceE2E, WhatIsNotAMessageIsDroppedAndTheInstanceGoesOn) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image;
    const std::unique_ptr<Background> instance = listeningInstance(image);
    // Four bytes, lowest first: 100 becomes 64 00 00 00 in hexadecimal. The string is built from a
    // list of chars, so zero bytes stay in it.
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    // A count of texts, then each text after its length, the folder first and the arguments behind
    // it. Here that is 4 + (4 + 2) + (4 + 2) = 16 bytes, and 16 is the length the last case puts
    // after QVA1.
    const std::string payload = le32(2) + le32(2) + "/x" + le32(2) + "hi";
    const struct {
        const char* name;
        std::string bytes;
        // Whether the test ends its side after sending. The payload cut short announces 100 bytes
        // and sends 10, so the end of the stream tells the instance that no more will come. The
        // oversized length leaves the side open, so the instance has to give up without such a
        // sign.
        bool closeWriting;
        const char* answer;
    } cases[] = {
        {"text of another protocol", "GET / HTTP/1.0\r\n\r\n", true, ""},
        {"an oversized length", "QVA1" + le32(0xFFFFFFF0u), false, ""},
        {"a payload cut short", "QVA1" + le32(100) + "0123456789", true, ""},
        {"a count of no texts", "QVA1" + le32(4) + le32(0), false, ""},
        {"a text past the payload", "QVA1" + le32(8) + le32(1) + le32(9), false, ""},
        {"nothing, the connection held open", "", false, ""},
        {"a message made by hand", "QVA1" + le32(static_cast<std::uint32_t>(payload.size())) + payload,
         false, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, image.socketPath().c_str());
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        // MSG_NOSIGNAL turns a connection already closed by the instance into an error return;
        // otherwise SIGPIPE would end the whole test program. For the case without bytes, send
        // returns 0, which matches the size.
        ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()),
                  send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
        if (c.closeWriting) {
            shutdown(fd, SHUT_WR);
        }
        // The instance closes the connection; it answers only the message.
        std::string answer;
        char buffer[16];
        // Ends when the instance closes the connection, whether recv reports the end of the stream
        // or an error such as a reset. For the connection held open without a byte, this waits
        // until the instance gives up on it.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        EXPECT_EQ(c.answer, answer);
    }
    const testsupport::ProcessResult result = image.start({"after"});
    EXPECT_EQ(0u, result.exitCode) << result.err;
    quit(image, *instance);
    // The message made by hand reaches the listener like a real start, with the folder /x and the
    // argument hi, and none of the malformed ones adds a line.
    EXPECT_THAT(linesStartingWith(instance->out(), "activation="),
                ElementsAre(activationLine("/x", {"hi"}),
                            HasSubstr(codePoints("after")), HasSubstr(codePoints("quit"))));
}

// Another user: as root, a start as uid 2001 becomes that user's own instance, and that user
// cannot reach this one's socket.
TEST(LinuxSingleInstanceE2E, AnotherUsersStartIsItsOwnInstanceAndCannotReachThisOne) {
    QV_SKIP_WITHOUT_REAL_JVM();
    if (geteuid() != 0) {
        GTEST_SKIP() << "starting as another user needs root";
    }
    const InstanceImage image;
    // The other user reads the image, not this user's runtime folder.
    chmod(image.root().c_str(), 0755);
    const std::unique_ptr<Background> instance = listeningInstance(image);

    // Nobody sends this other instance a quit, so the wait time has to let the probe end by
    // itself.
    testsupport::EnvChanges otherEnv = image.env({{"PROBE_WAIT_MS", "1"}});
    // The image's run folder has mode 0700 and belongs to root, so the other user could not use
    // it.
    otherEnv["XDG_RUNTIME_DIR"] = std::nullopt;
    // setpriv changes user and group, drops root's supplementary groups and then executes the
    // launcher. The current folder is the root folder, which the other user can enter.
    const testsupport::ProcessResult other = testsupport::runBytes(
        "/usr/bin/setpriv", {"--reuid=2001", "--regid=2001", "--clear-groups", image.exe(), "other"},
        otherEnv, 60000, "/");
    EXPECT_EQ(0u, other.exitCode) << other.err;
    EXPECT_THAT(linesStartingWith(other.out, "instance="), ElementsAre("instance=true"));
    EXPECT_THAT(linesStartingWith(other.out, "args="), ElementsAre("args=" + codePoints("other")));

    // A child does this because giving up root cannot be undone in the test program. It answers
    // through its exit code: 0 for a connection, 100 when the change of user failed, otherwise the
    // errno of connect.
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first, since after the change of user the process may no longer
        // set its group ids.
        if (setresgid(2001, 2001, 2001) != 0 || setresuid(2001, 2001, 2001) != 0) {
            _exit(100);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, image.socketPath().c_str());
        _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The path lookup already fails at the run folder, which uid 2001 may not enter, whatever the
    // mode of the socket file.
    EXPECT_EQ(EACCES, WEXITSTATUS(status));

    quit(image, *instance);
    // Only the quit: the other user's start was not forwarded to this instance.
    EXPECT_EQ(1u, linesStartingWith(instance->out(), "activation=").size()) << instance->out();
}

// The library without the launcher: the runtime's own java runs the probe.
TEST(LinuxSingleInstanceE2E, WithoutTheLauncherTheLibraryIsNoInstanceAndCallsNoListener) {
    QV_SKIP_WITHOUT_REAL_JVM();
    const InstanceImage image;
    const testsupport::ProcessResult run = testsupport::runBytes(
        fixtures + "/jre/bin/java",
        {"-cp", image.root() + "/lib/app/activation-probe.jar:" + image.root() +
                    "/lib/app/quorvel-launcher-api.jar",
         "org.quorvel.probe.ActivationProbe", "alone"},
        image.env({{"PROBE_WAIT_MS", "500"}}));
    EXPECT_EQ(0u, run.exitCode) << run.err;
    // The complete output is compared, so an activation line would fail the test. The wait of 500
    // ms ends the probe, as there is no instance to send a quit to.
    EXPECT_THAT(testsupport::splitLines(run.out),
                ElementsAre("instance=false", "args=" + codePoints("alone"), "listening", "quit"));
}

// The library as the module org.quorvel.launcher (its descriptor in the jar's versions/9 part):
// the application's class loader finds the class in the named module.
TEST(LinuxSingleInstanceE2E, TheLibraryAsAModuleTakesActivationsToo) {
    QV_SKIP_WITHOUT_REAL_JVM();
    // The main class is on the class path, and a module on the module path is not resolved for it
    // by itself. Without --add-modules the probe would not find the library's classes.
    const InstanceImage image("[Application]\n"
                              "app.modulepath=$APPDIR/quorvel-launcher-api.jar\n"
                              "app.classpath=$APPDIR/activation-probe.jar\n"
                              "app.mainclass=org.quorvel.probe.ActivationProbe\n"
                              "app.single-instance=" + id + "\n"
                              "[JavaOptions]\n"
                              "java-options=--add-modules=org.quorvel.launcher\n");
    const std::unique_ptr<Background> instance = listeningInstance(image);
    const testsupport::ProcessResult result = image.start({"as a module"}, image.root());
    EXPECT_EQ(0u, result.exitCode) << result.err;
    quit(image, *instance);
    EXPECT_THAT(linesStartingWith(instance->out(), "activation="),
                ElementsAre(activationLine(image.root(), {"as a module"}),
                            HasSubstr(codePoints("quit"))));
}

} // namespace
