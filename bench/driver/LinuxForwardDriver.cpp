// Times a second start of a single-instance application: the launcher finds the instance, hands
// it its arguments and ends, without a JVM of its own. Each run from before posix_spawn until it
// is reaped; every start must exit 0 and print nothing, and the instance must get every one.
//
// usage: linux-forward-driver <image dir> [rounds]
// The image holds bin/hello (the launcher), lib/app/activation-probe.jar,
// lib/app/quorvel-launcher-api.jar and lib/runtime; this program writes the configuration.
#include "LinuxBenchSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using bench::format;

// A strict limit, shown as "< 50 ms". Missing it changes only the verdict in the row; run still
// returns 0.
constexpr double targetSeconds = 0.050;

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The instance, with its output in a file; killed if the driver stops early.
class Instance {
public:
    // Returns once the process is spawned, which is before it can take arguments, so waitListening
    // has to follow. The pointers in argv and envp borrow the callers' strings, which need to live
    // only until posix_spawn returns.
    Instance(const std::string& program, const std::vector<std::string>& environment,
             const std::string& outPath)
        : outPath(outPath) {
        bench::FileActions actions;
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
        // Truncating matters: a "listening" line left by an earlier run would end the wait at
        // once, and its old activations would be counted.
        posix_spawn_file_actions_addopen(actions.get(), 1, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
        std::vector<char*> envp;
        for (const std::string& e : environment) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        const int error =
            posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
        if (error != 0) {
            // posix_spawn returns its error instead of setting errno, so it is stored there before
            // systemFailure is called.
            errno = error;
            throw bench::systemFailure("posix_spawn(" + program + ")");
        }
    }
    ~Instance() {
        // The guard keeps kill from being called with -1, which would signal every process the
        // user may signal.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string output() const { return readAll(outPath); }
    void waitListening() const {
        // 6000 polls with 10 ms sleeps make up the 60 s in the message.
        for (int i = 0; i < 6000; ++i) {
            if (output().find("listening\n") != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("the instance did not start listening within 60 s");
    }
    // Blocks without a time limit and returns the raw wait status. Clearing pid keeps the
    // destructor from killing a reaped id that the system may have given to another process.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    std::string outPath;
    pid_t pid = -1;
};

int run(int argc, char** argv) {
    if (argc < 2) {
        throw std::runtime_error("usage: linux-forward-driver <image dir> [rounds]");
    }
    const std::string image = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    const int warmUp = 10;
    const std::string runtimeDir = image + "/run";
    mkdir(runtimeDir.c_str(), 0700);
    // mkdir leaves an existing directory's mode alone and applies the umask to a new one; chmod
    // makes it exactly 0700 either way.
    chmod(runtimeDir.c_str(), 0700);
    bench::writeFile(image + "/lib/app/hello.cfg",
                     "[Application]\n"
                     "app.classpath=$APPDIR/activation-probe.jar\n"
                     "app.classpath=$APPDIR/quorvel-launcher-api.jar\n"
                     "app.mainclass=org.quorvel.probe.ActivationProbe\n"
                     "app.single-instance=org.quorvel.bench.Forward\n");
    // The inherited XDG_RUNTIME_DIR is dropped before the new one is appended, so the list never
    // holds two. The instance and all starts share this environment.
    std::vector<std::string> env =
        bench::environmentWithout({"XDG_RUNTIME_DIR", "QUORVEL_DEBUG", "JAVA_TOOL_OPTIONS"});
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    const std::string launcher = image + "/bin/hello";

    Instance instance(launcher, env, image + "/instance.out");
    instance.waitListening();
    std::vector<double> seconds;
    for (int i = 0; i < warmUp + rounds; ++i) {
        const bench::Finished start = bench::runProgram(
            launcher, {launcher, format("document-%d.txt", i), "--line=1"}, env, true);
        // Throwing here unwinds instance, whose destructor then kills the process.
        if (!start.succeeded() || !start.output.empty()) {
            throw std::runtime_error("a forwarding start ended with " + start.describe() +
                                     " and printed '" + start.output + "'");
        }
        // Warm-up starts are checked and counted as sent but not timed: with 200 rounds, i from 10
        // to 209 gives 200 figures.
        if (i >= warmUp) {
            seconds.push_back(start.seconds);
        }
    }
    const bench::Finished quit = bench::runProgram(launcher, {launcher, "quit"}, env, true);
    // The output is read only after the instance has ended, so the count sees everything it wrote.
    const int status = instance.wait();
    const std::size_t delivered = count(instance.output(), "activation=");
    // The extra one is the quit start: 10 + 200 + 1 = 211 by default.
    const std::size_t sent = static_cast<std::size_t>(warmUp + rounds) + 1;
    const double median = bench::median(seconds);
    bench::printRow("Linux single instance: a forwarding start (no JVM), median of " +
                        std::to_string(rounds),
                    format("%.2f ms (IQR %.2f ms, 95th percentile %.2f ms)", median * 1000,
                           bench::iqr(seconds) * 1000, bench::quantile(seconds, 0.95) * 1000),
                    format("< %.0f ms", targetSeconds * 1000), bench::verdict(median < targetSeconds));
    // Equality also fails on an activation delivered twice. WEXITSTATUS has a meaning only once
    // WIFEXITED holds.
    const bool allDelivered = quit.succeeded() && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                              delivered == sent;
    bench::printRow("Linux single instance: every forwarded start reached the application",
                    format("%zu of %zu activations delivered", delivered, sent), "all",
                    bench::verdict(allDelivered));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return bench::runReportingFailure("linux-forward-driver", run, argc, argv);
}
