// Times a real application through the launcher with its class-data archive against the runtime's
// own java without one: javac compiling one file from a runtime jlinked with jdk.compiler, a few
// thousand classes. Each round runs, in a shuffled order: java; the launcher with a current
// archive; the launcher after its archive folder was removed (the start that makes it); after the
// class path's jar was written anew, the launcher twice; and the launcher with an archive made by
// hand (-XX:SharedArchiveFile), the least an archive the launcher keeps can cost.
//
// usage: linux-archive-driver <image dir> <work dir> [rounds] [warm-up rounds]
// The image holds bin/compile, bin/compile-check and bin/compile-hand (copies of the launcher),
// lib/app/compile.jar, lib/app/hand/compile.jar and lib/runtime; the work folder Greeting.java.
// This program writes the configurations. The launcher's archives go below <work>/cache, its
// $USERCACHEDIR (XDG_CACHE_HOME), the one made by hand to <work>/hand.jsa.
#include "LinuxBenchSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>

namespace {

namespace fs = std::filesystem;
using bench::format;

constexpr double currentTarget = 0.70;
constexpr double makingTarget = 1.80;
constexpr double firstOutputTarget = 1.05;
constexpr double changedTarget = 1.25;

const char* const mainClass = "org.quorvel.bench.Compile";
const std::string title = "Linux class-data archive: ";

struct Program {
    std::string name;
    std::vector<std::string> args; // argv, the program first
};

struct Series {
    std::vector<double> seconds;
    std::vector<double> firstOutput;

    void add(const bench::Finished& run) {
        seconds.push_back(run.seconds);
        firstOutput.push_back(run.firstOutput);
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What -Xlog:class+load wrote: how many classes were loaded, and from which archive.
struct ClassLoads {
    std::size_t all = 0, fromApplicationArchive = 0, fromRuntimeArchive = 0;
    bool mainFromApplicationArchive = false;

    explicit ClassLoads(const std::string& log) {
        const std::string top = " source: shared objects file (top)";
        const std::string base = " source: shared objects file";
        std::size_t from = 0;
        for (std::size_t end; (end = log.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = log.substr(from, end - from);
            if (line.find(" source: ") == std::string::npos) {
                continue;
            }
            ++all;
            if (endsWith(line, top)) {
                ++fromApplicationArchive;
                mainFromApplicationArchive |= endsWith(line, " " + std::string(mainClass) + top);
            } else if (endsWith(line, base)) {
                ++fromRuntimeArchive;
            }
        }
    }

private:
    static bool endsWith(const std::string& text, const std::string& end) {
        return text.size() >= end.size() &&
               text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
};

class ArchiveBench {
public:
    ArchiveBench(const std::string& image, const std::string& work)
        : image(image), work(work), environment(bench::environmentWithout(
                                        {"QUORVEL_DEBUG", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS",
                                         "_JAVA_OPTIONS", "CLASSPATH", "XDG_CACHE_HOME"})) {
        environment.push_back("XDG_CACHE_HOME=" + cache());
        const std::vector<std::string> appArgs = {work + "/Greeting.java", work + "/out"};
        java = {"runtime's java",
                {image + "/lib/runtime/bin/java", "-classpath", jar(),
                 "-Dquorvel.app-path=" + launcher("compile"), mainClass}};
        java.args.insert(java.args.end(), appArgs.begin(), appArgs.end());
        const std::pair<Program*, const char*> launchers[] = {
            {&withArchive, "compile"}, {&check, "compile-check"}, {&byHandArchive, "compile-hand"}};
        for (const auto& l : launchers) {
            *l.first = {l.second, {launcher(l.second)}};
            l.first->args.insert(l.first->args.end(), appArgs.begin(), appArgs.end());
        }
    }

    // Before any timing: the same output from every start, and the archive made and mapped.
    void prepare() {
        fs::create_directories(work + "/out");
        expected = run(java, true).output;
        if (expected.find("compiled with result 0\n") == std::string::npos) {
            throw std::runtime_error("the workload did not compile: " + expected);
        }
        writeCfg("compile-hand", "$APPDIR/hand/compile.jar", "",
                 {"-XX:ArchiveClassesAtExit=" + work + "/hand.jsa"});
        run(byHandArchive, true);
        writeCfg("compile-hand", "$APPDIR/hand/compile.jar", "",
                 {"-XX:SharedArchiveFile=" + work + "/hand.jsa"});
        run(byHandArchive, true);

        const std::string log = work + "/class-load.log";
        fs::remove_all(cache());
        writeArchiveCfg("compile-check", "quorvel-bench-check", {"-Xlog:class+load:file=" + log});
        run(check, true);
        run(check, true);
        loads = std::make_unique<ClassLoads>(readFile(log));

        writeArchiveCfg("compile", "quorvel-bench");
        run(withArchive, true);
        run(withArchive, true);
        archiveBytes = double(fs::file_size(archive()));
    }

    void measure(int rounds, int warmUp) {
        const std::vector<std::function<void(bool)>> units = {
            [&](bool keep) { timed(java, keep ? &javaTimes : nullptr); },
            [&](bool keep) { timed(byHandArchive, keep ? &byHandTimes : nullptr); },
            [&](bool keep) { timed(withArchive, keep ? &currentTimes : nullptr); },
            [&](bool keep) {
                fs::remove_all(cache());
                timed(withArchive, keep ? &makingTimes : nullptr);
            },
            [&](bool keep) {
                rewriteJar();
                timed(withArchive, keep ? &changedTimes : nullptr);
                timed(withArchive, keep ? &afterChangeTimes : nullptr);
            },
        };
        std::mt19937 random(20261218);
        std::vector<std::size_t> order(units.size());
        std::iota(order.begin(), order.end(), 0);
        for (int round = 0; round < warmUp + rounds; ++round) {
            std::shuffle(order.begin(), order.end(), random);
            for (std::size_t i : order) {
                units[i](round >= warmUp);
            }
            if ((round + 1) % 5 == 0) {
                bench::progress(
                    format("class-data archive: round %d of %d", round + 1, warmUp + rounds));
            }
        }
    }

    void report() const {
        bench::printRow(
            title + "the workload",
            format("javac compiling one file through the launcher: %zu classes loaded, %zu of "
                   "them from the application's archive and %zu from the runtime's; the same "
                   "output as the runtime's java",
                   loads->all, loads->fromApplicationArchive, loads->fromRuntimeArchive),
            "archive mapped, same output",
            bench::verdict(loads->mainFromApplicationArchive &&
                           loads->fromApplicationArchive > 1000));
        bench::printRow(
            title + "its size",
            format("%s (%.0f bytes)", bench::megabytes(archiveBytes).c_str(), archiveBytes),
            "reported", "-");
        bench::printRow(title + "runtime's java, no archive",
                        timeFigure(javaTimes) + format("; first output after %.1f ms",
                                                       bench::median(javaTimes.firstOutput) * 1000),
                        "reported", "-");
        ratioRow("launcher, archive current", currentTimes, currentTarget);
        bench::printRow(title + "launcher, archive made by hand",
                        timeFigure(byHandTimes) + "; " + ratioFigure(byHandTimes.seconds, "java") +
                            "; the launcher's own archive against it: " +
                            format("%.3f", medianRatio(currentTimes.seconds, byHandTimes.seconds)),
                        "reported", "-");
        ratioRow("the start that makes the archive", makingTimes, makingTarget);
        const std::vector<double> first =
            bench::perRound(makingTimes.firstOutput, javaTimes.firstOutput);
        bench::printRow(title + "the start that makes the archive, first output",
                        format("after %.1f ms, java's %.1f ms; per-round ratio to java's median "
                               "%.3f (IQR %.3f)",
                               bench::median(makingTimes.firstOutput) * 1000,
                               bench::median(javaTimes.firstOutput) * 1000, bench::median(first),
                               bench::iqr(first)),
                        format("<= %.2f x java's", firstOutputTarget),
                        bench::verdict(bench::median(first) <= firstOutputTarget));
        ratioRow("after a class-path jar changed, the next start", changedTimes, changedTarget);
        ratioRow("after a class-path jar changed, the start after it", afterChangeTimes,
                 currentTarget);
    }

private:
    std::string launcher(const std::string& name) const { return image + "/bin/" + name; }
    std::string jar() const { return image + "/lib/app/compile.jar"; }
    std::string cache() const { return work + "/cache"; }
    std::string archive() const { return cache() + "/quorvel-bench/compile.jsa"; }

    void writeCfg(const std::string& name, const std::string& classPath,
                  const std::string& archivePath, const std::vector<std::string>& options) const {
        std::string cfg =
            "[Application]\napp.classpath=" + classPath + "\napp.mainclass=" + mainClass + "\n";
        if (!archivePath.empty()) {
            cfg += "app.class-data-archive=" + archivePath + "\n";
        }
        cfg += "[JavaOptions]\n";
        for (const std::string& option : options) {
            cfg += "java-options=" + option + "\n";
        }
        bench::writeFile(image + "/lib/app/" + name + ".cfg", cfg);
    }

    // The archive in a folder of its own below the cache folder.
    void writeArchiveCfg(const std::string& name, const std::string& folder,
                         const std::vector<std::string>& options = {}) const {
        writeCfg(name, "$APPDIR/compile.jar", "$USERCACHEDIR/" + folder + "/compile.jsa", options);
    }

    // The same bytes in a new file of a new time, as an update of the application leaves it.
    void rewriteJar() const {
        const std::string next = jar() + ".next";
        fs::copy_file(jar(), next, fs::copy_options::overwrite_existing);
        fs::rename(next, jar());
    }

    bench::Finished run(const Program& program, bool showErrors) const {
        const bench::Finished finished =
            bench::runProgram(program.args[0], program.args, environment, true, !showErrors);
        if (!finished.succeeded()) {
            throw std::runtime_error(program.name + " ended with " + finished.describe());
        }
        if (!expected.empty() && finished.output != expected) {
            throw std::runtime_error(program.name + " printed '" + finished.output + "', java '" +
                                     expected + "'");
        }
        return finished;
    }

    void timed(const Program& program, Series* series) const {
        const bench::Finished finished = run(program, false);
        if (series != nullptr) {
            series->add(finished);
        }
    }

    static std::string timeFigure(const Series& s) {
        return format("median %.1f ms, IQR %.1f ms", bench::median(s.seconds) * 1000,
                      bench::iqr(s.seconds) * 1000);
    }

    static double medianRatio(const std::vector<double>& a, const std::vector<double>& b) {
        return bench::median(bench::perRound(a, b));
    }

    std::string ratioFigure(const std::vector<double>& seconds, const char* what) const {
        const std::vector<double> r = bench::perRound(seconds, javaTimes.seconds);
        return format("per-round ratio to %s median %.3f (IQR %.3f)", what, bench::median(r),
                      bench::iqr(r));
    }

    void ratioRow(const std::string& name, const Series& s, double target) const {
        const double ratio = medianRatio(s.seconds, javaTimes.seconds);
        bench::printRow(title + name, timeFigure(s) + "; " + ratioFigure(s.seconds, "java"),
                        format("<= %.2f x java", target), bench::verdict(ratio <= target));
    }

    std::string image, work;
    std::vector<std::string> environment;
    Program java, withArchive, check, byHandArchive;
    std::string expected;
    std::unique_ptr<ClassLoads> loads;
    double archiveBytes = 0;
    Series javaTimes, byHandTimes, currentTimes, makingTimes, changedTimes, afterChangeTimes;
};

int run(int argc, char** argv) {
    if (argc < 3) {
        bench::progress(
            "usage: linux-archive-driver <image dir> <work dir> [rounds] [warm-up rounds]");
        return 2;
    }
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 30);
    const int warmUp = std::max(0, argc > 4 ? std::atoi(argv[4]) : 2);
    ArchiveBench archiveBench(argv[1], argv[2]);
    archiveBench.prepare();
    bench::progress(
        format("class-data archive: %d rounds after %d warm-up rounds", rounds, warmUp));
    archiveBench.measure(rounds, warmUp);
    archiveBench.report();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return bench::runReportingFailure("linux-archive-driver", run, argc, argv);
}
