// Times the launcher against the floor program and the runtime's own java, all three starting the
// image's runtime for the same Hello application, with its class-data-sharing archive and once more
// with -Xshare:off; each run from before posix_spawn until it is reaped, all six interleaved in
// shuffled rounds so that drift hits all alike.
//
// usage: linux-startup-driver <image dir> [rounds] [warm-up rounds]
// The image holds bin/floor, bin/hello and bin/hello-xshare-off (two copies of the launcher),
// lib/app/hello.jar and lib/runtime; this program writes the launchers' configurations.
#include "LinuxBenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

namespace {

using bench::format;

constexpr double floorTarget = 1.02;
constexpr double residentMarginBytes = 2 * 1024 * 1024;

const char* const mainClass = "org.quorvel.bench.Hello";
const char* const showVariable = "QUORVEL_BENCH_SHOW";

struct Variant {
    std::string name;
    std::string program;
    std::vector<std::string> args; // argv, argv[0] included
    std::vector<double> seconds;
    std::vector<double> peakResident;
};

// One way of starting the JVM: the three programs with the same JVM arguments.
struct Set {
    std::string title; // row prefix
    Variant floor, java, launcher;
};

// The launcher named name gets a configuration with the options; the floor and the runtime's java
// get the argument list the launcher assembles from it, in its order.
Set makeSet(const std::string& title, const std::string& image, const std::string& name,
            const std::vector<std::string>& options) {
    std::string cfg =
        "[Application]\napp.classpath=$APPDIR/hello.jar\napp.mainclass=" + std::string(mainClass) +
        "\n[JavaOptions]\n";
    for (const std::string& option : options) {
        cfg += "java-options=" + option + "\n";
    }
    bench::writeFile(image + "/lib/app/" + name + ".cfg", cfg);

    const std::string launcher = image + "/bin/" + name;
    std::vector<std::string> jvmArgs = {"-classpath", image + "/lib/app/hello.jar"};
    jvmArgs.insert(jvmArgs.end(), options.begin(), options.end());
    jvmArgs.push_back("-Dquorvel.app-path=" + launcher);
    jvmArgs.push_back(mainClass);

    auto variant = [&](const std::string& label, const std::string& program, bool withArgs) {
        Variant v{label, program, {program}, {}, {}};
        if (withArgs) {
            v.args.insert(v.args.end(), jvmArgs.begin(), jvmArgs.end());
        }
        return v;
    };
    return {title, variant("floor", image + "/bin/floor", true),
            variant("runtime's java", image + "/lib/runtime/bin/java", true),
            variant("launcher", launcher, false)};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        result.push_back(text.substr(from, end - from));
    }
    return result;
}

std::string firstDifference(const std::string& a, const std::string& b) {
    const std::vector<std::string> la = lines(a), lb = lines(b);
    for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
        const std::string x = i < la.size() ? la[i] : "(nothing)";
        const std::string y = i < lb.size() ? lb[i] : "(nothing)";
        if (x != y) {
            return "'" + x + "' against '" + y + "'";
        }
    }
    return "";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The arguments, command and properties the JVM itself records in its log (written on request
// through JAVA_TOOL_OPTIONS, which reaches the three alike), or the empty string.
std::string loggedArguments(const std::string& logFile) {
    std::ifstream in(logFile, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t begin = log.find("<vm_arguments>");
    const std::size_t end = log.find("</vm_arguments>");
    return begin == std::string::npos || end == std::string::npos || end < begin
               ? std::string()
               : log.substr(begin, end - begin) + "\n";
}

// What the application prints about its JVM, and what the JVM logs of its arguments, which must be
// the same for the three of a set. Returns the empty string, or the reason they differ.
std::string checkSet(const Set& set, const std::vector<std::string>& environment,
                     const std::string& image, bool sharing, std::size_t& lineCount) {
    const std::string logFile = image + "/jvm-check.log";
    std::vector<std::string> env = environment;
    env.push_back(std::string(showVariable) + "=1");
    env.push_back("JAVA_TOOL_OPTIONS=-XX:+UnlockDiagnosticVMOptions -XX:+LogVMOutput -XX:LogFile=" +
                  logFile);
    std::vector<std::string> outputs;
    for (const Variant* v : {&set.floor, &set.java, &set.launcher}) {
        std::remove(logFile.c_str());
        // stderr only says that JAVA_TOOL_OPTIONS was picked up.
        const bench::Finished run = bench::runProgram(v->program, v->args, env, true, true);
        if (!run.succeeded()) {
            return v->name + " ended with " + run.describe();
        }
        const std::string logged = loggedArguments(logFile);
        if (logged.empty()) {
            return v->name + ": the JVM logged no arguments";
        }
        outputs.push_back(run.output + logged);
    }
    std::remove(logFile.c_str());
    const std::string& shown = outputs[0];
    lineCount = lines(shown).size();
    const char* names[] = {"floor", "runtime's java", "launcher"};
    for (std::size_t i = 1; i < outputs.size(); ++i) {
        if (outputs[i] != outputs[0]) {
            return std::string(names[i]) +
                   " differs from the floor: " + firstDifference(outputs[i], outputs[0]);
        }
    }
    const std::string runtime = image + "/lib/runtime";
    if (!contains(shown, "property java.home=" + runtime + "\n")) {
        return "java.home is not " + runtime;
    }
    if (contains(shown, "property java.vm.info=mixed mode, sharing\n") != sharing) {
        return sharing ? "the archive is not in use" : "the archive is in use";
    }
    return "";
}

void measure(std::vector<Variant*>& variants, const std::vector<std::string>& environment,
             int rounds, int warmUp) {
    std::mt19937 random(20261218);
    std::vector<std::size_t> order(variants.size());
    std::iota(order.begin(), order.end(), 0);
    for (int round = 0; round < warmUp + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i : order) {
            Variant& v = *variants[i];
            const bench::Finished run = bench::runProgram(v.program, v.args, environment, false);
            if (!run.succeeded()) {
                throw std::runtime_error(v.name + " ended with " + run.describe());
            }
            if (round >= warmUp) {
                v.seconds.push_back(run.seconds);
                v.peakResident.push_back(run.peakResident);
            }
        }
        if ((round + 1) % 10 == 0) {
            bench::progress(format("linux start-up: round %d of %d", round + 1, warmUp + rounds));
        }
    }
}

std::string timeFigure(const Variant& v) {
    return format("median %.1f ms, IQR %.1f ms", bench::median(v.seconds) * 1000,
                  bench::iqr(v.seconds) * 1000);
}

// Four places: a target of 1.00 is decided in the fourth.
std::string ratioFigure(const Variant& v, const Variant& against, const char* what) {
    const std::vector<double> r = bench::perRound(v.seconds, against.seconds);
    return format("per-round ratio to %s median %.4f (IQR %.3f)", what, bench::median(r),
                  bench::iqr(r));
}

double medianRatio(const Variant& v, const Variant& against) {
    return bench::median(bench::perRound(v.seconds, against.seconds));
}

void reportTimes(const Set& set) {
    const std::string head = set.title + ": ";
    bench::printRow(head + "floor", timeFigure(set.floor), "-", "-");
    bench::printRow(head + "runtime's java",
                    timeFigure(set.java) + "; " + ratioFigure(set.java, set.floor, "floor"),
                    "reported", "-");
    const double toFloor = medianRatio(set.launcher, set.floor);
    bench::printRow(head + "launcher",
                    timeFigure(set.launcher) + "; " + ratioFigure(set.launcher, set.floor, "floor"),
                    format("<= %.2f x floor", floorTarget), bench::verdict(toFloor <= floorTarget));
    // Moves by some hundredths between runs: the instruction rows decide.
    bench::printRow(head + "launcher against the runtime's java",
                    ratioFigure(set.launcher, set.java, "java"), "reported", "-");
}

// What the archive buys each program: its time without the archive against its time with it.
void reportArchive(const Set& on, const Set& off) {
    const Variant* pairs[][2] = {
        {&on.floor, &off.floor}, {&on.java, &off.java}, {&on.launcher, &off.launcher}};
    for (const auto& pair : pairs) {
        const Variant& with = *pair[0];
        const Variant& without = *pair[1];
        std::string figure = timeFigure(without);
        if (&without != &off.floor) {
            figure += "; " + ratioFigure(without, off.floor, "floor");
        }
        figure += format("; the archive saves %.1f ms (ratio without/with %.2f)",
                         (bench::median(without.seconds) - bench::median(with.seconds)) * 1000,
                         medianRatio(without, with));
        bench::printRow(off.title + ": " + without.name, figure, "reported", "-");
    }
}

void reportResident(const Set& set) {
    const double floor = bench::median(set.floor.peakResident);
    const double java = bench::median(set.java.peakResident);
    const double launcher = bench::median(set.launcher.peakResident);
    const std::string head = "Linux JVM peak resident set, median: ";
    bench::printRow(head + "floor", bench::megabytes(floor), "reported", "-");
    bench::printRow(head + "runtime's java", bench::megabytes(java), "reported", "-");
    bench::printRow(head + "launcher",
                    bench::megabytes(launcher) + ", floor " + bench::megabytes(floor) +
                        format(" (%+.2f MB)", (launcher - floor) / (1024.0 * 1024.0)),
                    "<= floor + 2 MB", bench::verdict(launcher <= floor + residentMarginBytes));
}

int run(int argc, char** argv) {
    if (argc < 2) {
        bench::progress("usage: linux-startup-driver <image dir> [rounds] [warm-up rounds]");
        return 2;
    }
    const std::string image = argv[1];
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 100);
    const int warmUp = std::max(0, argc > 3 ? std::atoi(argv[3]) : 5);
    // Variables that would change what the JVM or the launcher does.
    const std::vector<std::string> environment =
        bench::environmentWithout({"QUORVEL_DEBUG", showVariable, "JDK_JAVA_OPTIONS",
                                   "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH"});
    Set on = makeSet("Linux JVM start-up", image, "hello", {"-Xmx64m"});
    Set off = makeSet("Linux JVM start-up, -Xshare:off", image, "hello-xshare-off",
                      {"-Xmx64m", "-Xshare:off"});

    std::size_t linesOn = 0, linesOff = 0;
    std::string problem = checkSet(on, environment, image, true, linesOn);
    if (problem.empty()) {
        problem = checkSet(off, environment, image, false, linesOff);
    }
    if (!problem.empty()) {
        bench::printRow("Linux JVM start-up: the same JVM and arguments", problem, "same output",
                        "FAIL");
        return 1;
    }
    bench::printRow("Linux JVM start-up: the same JVM and arguments",
                    format("floor, runtime's java and launcher: the same %zu lines (the "
                           "application's properties, heap limit and arguments; the JVM's logged "
                           "options, command and properties), with and without the archive",
                           linesOn),
                    "same output", "PASS");

    std::vector<Variant*> variants = {&on.floor,  &on.java,  &on.launcher,
                                      &off.floor, &off.java, &off.launcher};
    bench::progress(format("linux start-up: %d rounds after %d warm-up rounds", rounds, warmUp));
    measure(variants, environment, rounds, warmUp);
    reportTimes(on);
    reportArchive(on, off);
    reportResident(on);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return bench::runReportingFailure("linux-startup-driver", run, argc, argv);
}
