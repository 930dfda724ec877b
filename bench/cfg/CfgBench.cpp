// Loads, expands and assembles the JVM arguments of large configurations as the launcher does,
// against the limit of reading the same file and splitting it into lines. Peak memory is measured
// in fresh processes of this program, so that a peak belongs to one case alone.
//
// usage: cfg-bench <work dir>                                  writes the files, runs every case
//        cfg-bench --memory <full|limit> <file> <warm-up file>  peak growth of one run
//        cfg-bench --time <file>...                             both operations' times by round
#include "BenchSupport.h"
#include "CfgBenchPlatform.h"
#include "HeapCount.h"

#include "CfgFile.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "TextFileReader.h"

#include <sstream>

namespace {

using bench::format;

constexpr double timeTarget = 3;
constexpr double growthTarget = 12;
constexpr double memoryTarget = 6;
constexpr std::size_t oneLineBytes = 10 * 1024 * 1024;

const char* const header = "[Application]\napp.mainclass=org.quorvel.bench.Main\n";

// "$APPDIR" roughly doubles each entry.
std::string classPathEntry(int i) {
    const char sep = char(FileUtils::dirSeparator);
    return format("$APPDIR%clib%cmodule-%06d.jar", sep, sep, i);
}

std::string linesConfig(int lines) {
    std::string text = header;
    for (int i = 1; i <= lines; ++i) {
        text += "app.classpath=" + classPathEntry(i) + "\n";
    }
    return text;
}

std::string oneLineConfig(std::size_t bytes) {
    std::string text = std::string(header) + "app.classpath=" + classPathEntry(1);
    for (int i = 2; text.size() + 1 < bytes; ++i) {
        text += char(FileUtils::pathListSeparator) + classPathEntry(i);
    }
    return text + "\n";
}

// What the launcher does with its configuration before the launch.
std::size_t loadExpandAssemble(const tstring& file) {
    const CfgFile::MacroMap macros = {
        {QV_T("$APPDIR"), cfgbench::appDir},
        {QV_T("$BINDIR"), cfgbench::binDir},
        {QV_T("$ROOTDIR"), cfgbench::rootDir},
    };
    Jvm jvm;
    jvm.addArgument(cfgbench::launcherPath);
    jvm.initFromConfigFile(CfgFile::load(file).expandMacrosJoining(macros, CfgFile::secApplication,
                                                                   CfgFile::propAppClasspath));
    std::size_t chars = 0;
    for (const tstring& arg : jvm.getArguments()) {
        chars += arg.size();
    }
    return chars;
}

// The limit: the file read whole through CfgFile::load's own reader, then split at LF.
std::size_t readAndSplit(const tstring& file) {
    TextFileReader reader(file);
    std::string bytes;
    std::vector<char> buffer(1 << 16);
    for (std::size_t got; (got = reader.read(buffer.data(), buffer.size())) != 0;) {
        bytes.append(buffer.data(), got);
    }
    if (!reader.isOpen() || reader.failed()) {
        throw std::runtime_error("cannot read a configuration file");
    }
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
        lines.push_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    std::size_t chars = 0;
    for (const std::string& line : lines) {
        chars += line.size();
    }
    return chars;
}

typedef std::size_t (*Operation)(const tstring& file);

Operation operationNamed(const tstring& name) {
    return name == QV_T("full") ? loadExpandAssemble : readAndSplit;
}

void quietLogger() {
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(&quiet);
}

// How far one run on the file raises the peaks of this fresh process, after a run on a one-line
// configuration has brought in start-up, the C++ runtime and the code pages.
int printMemoryGrowth(const tstring& operation, const tstring& file, const tstring& warmUpFile) {
    quietLogger();
    const Operation work = operationNamed(operation);
    work(warmUpFile);
    const cfgbench::Peaks before = cfgbench::ownPeaks();
    heapcount::start();
    const std::size_t chars = work(file);
    const std::size_t heap = heapcount::stop();
    const cfgbench::Peaks after = cfgbench::ownPeaks();
    std::printf("%.0f %.0f %zu %zu\n", after.resident - before.resident,
                after.privateBytes - before.privateBytes, heap, chars);
    return 0;
}

// A back-to-back series of runs long enough to time well; 0 when a result changes.
double timeRuns(Operation operation, const tstring& file, int runs, std::size_t check) {
    const double start = bench::now();
    for (int i = 0; i < runs; ++i) {
        if (operation(file) != check) {
            return 0;
        }
    }
    return (bench::now() - start) / runs;
}

// Every operation on every file once per round, so that a change of machine load hits all
// alike; prints one line per round: the full and the limit time of each file.
int printTimes(const std::vector<tstring>& files) {
    constexpr int rounds = 11;
    constexpr double minSeries = 0.02;
    struct Series {
        Operation operation;
        const tstring* file;
        std::size_t check;
        int runs;
    };
    quietLogger();
    std::vector<Series> series;
    for (const tstring& file : files) {
        for (Operation operation : {loadExpandAssemble, readAndSplit}) {
            const double start = bench::now();
            const std::size_t check = operation(file);
            const double once = bench::now() - start;
            series.push_back({operation, &file, check, std::max(1, int(minSeries / once))});
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (const Series& s : series) {
            const double seconds = timeRuns(s.operation, *s.file, s.runs, s.check);
            if (seconds == 0) {
                throw std::runtime_error("an operation is not deterministic");
            }
            std::printf("%.9f ", seconds);
        }
        std::printf("\n");
    }
    return 0;
}

// Growth of the peaks over one run.
struct Memory {
    double resident = 0; // the working set, the resident set
    double privateBytes = 0;
    double heap = 0;        // the blocks held through operator new
    double resultBytes = 0; // the text of the assembled arguments

    // Each is a lower bound of the true peak, so the largest counts.
    double peak() const { return std::max({resident, privateBytes, heap}); }
};

// The resident figure varies by some 100 KB between processes: the median of a few.
Memory memoryInChildren(const tstring& operation, const tstring& file, const tstring& warmUpFile) {
    constexpr int processes = 5;
    std::vector<double> resident, privateBytes;
    double heap = 0, chars = 0;
    for (int i = 0; i < processes; ++i) {
        const std::string out = cfgbench::runSelf({QV_T("--memory"), operation, file, warmUpFile});
        double ws = 0, pb = 0;
        if (std::sscanf(out.c_str(), "%lf %lf %lf %lf", &ws, &pb, &heap, &chars) != 4) {
            throw std::runtime_error("unreadable memory figures: " + out);
        }
        resident.push_back(ws);
        privateBytes.push_back(pb);
    }
    return {bench::median(resident), bench::median(privateBytes), heap, chars * sizeof(tchar)};
}

// Seconds by round.
struct Times {
    std::vector<double> full;
    std::vector<double> limit;
};

std::vector<Times> timesInChild(const std::vector<tstring>& files) {
    tstring_array arguments = {QV_T("--time")};
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::istringstream out(cfgbench::runSelf(arguments));
    std::vector<Times> times(files.size());
    for (std::string line; std::getline(out, line) && line.size() > 1;) {
        std::istringstream fields(line);
        for (Times& t : times) {
            double full = 0, limit = 0;
            if (!(fields >> full >> limit)) {
                throw std::runtime_error("unreadable times: " + line);
            }
            t.full.push_back(full);
            t.limit.push_back(limit);
        }
    }
    if (times[0].full.empty()) {
        throw std::runtime_error("no times measured");
    }
    return times;
}

struct Case {
    std::string name;
    tstring file;
    double bytes = 0;
    // The smallest file, whose peak the platform's own page mapping may outweigh.
    bool small = false;
    Memory full;
    Memory limit;
    Times times;
};

void reportCase(const Case& c) {
    const Times& t = c.times;
    const double ratio = bench::median(bench::perRound(t.full, t.limit));
    bench::printRow(std::string(cfgbench::rowHead) + " " + c.name + " (" +
                        bench::fileSize(c.bytes) + "): time",
                    format("%.2f ms, limit %.2f ms; per-round ratio median %.2f x",
                           bench::median(t.full) * 1000, bench::median(t.limit) * 1000, ratio),
                    format("<= %.0f x limit", timeTarget), bench::verdict(ratio <= timeTarget));
    const Memory& m = c.full;
    const bool againstLimit = c.small && cfgbench::smallFileAgainstLimit;
    const double allowed = againstLimit ? c.limit.peak() : memoryTarget * c.bytes;
    bench::printRow(
        std::string(cfgbench::rowHead) + " " + c.name + ": peak memory",
        format(
            "+%s: %.1f x file (%s %.1f x, heap %.1f x); limit %.1f x; the arguments alone %.1f x",
            bench::megabytes(m.peak()).c_str(), m.peak() / c.bytes, cfgbench::residentName,
            m.resident / c.bytes, m.heap / c.bytes, c.limit.peak() / c.bytes,
            m.resultBytes / c.bytes),
        againstLimit ? std::string("<= the read-and-split limit's peak")
                     : format("<= %.0f x file", memoryTarget),
        bench::verdict(m.peak() <= allowed));
}

void reportGrowth(const Case& small, const Case& large) {
    const double growth = bench::median(bench::perRound(large.times.full, small.times.full));
    bench::printRow(
        std::string(cfgbench::rowHead) + " " + small.name + " -> " + large.name + ": time growth",
        format("per-round median %.1f x for %.0f x the input", growth, large.bytes / small.bytes),
        format("<= %.0f x", growthTarget), bench::verdict(growth <= growthTarget));
}

Case makeCase(const tstring& dir, const std::string& name, const tchar* stem,
              const std::string& text) {
    Case c;
    c.name = name;
    c.file = FileUtils::joinPath(dir, tstring(stem) + QV_T(".cfg"));
    c.bytes = double(text.size());
    cfgbench::writeFile(c.file, text);
    return c;
}

int runAll(const tstring& dir) {
    cfgbench::makeDirectory(dir);
    const Case warmUp = makeCase(dir, "1 line", QV_T("lines-1"), linesConfig(1));
    std::vector<Case> cases = {
        makeCase(dir, "1,000 lines", QV_T("lines-1000"), linesConfig(1000)),
        makeCase(dir, "10,000 lines", QV_T("lines-10000"), linesConfig(10000)),
        makeCase(dir, "100,000 lines", QV_T("lines-100000"), linesConfig(100000)),
        makeCase(dir, "one 10 MB line", QV_T("one-line-10mb"), oneLineConfig(oneLineBytes)),
    };
    cases.front().small = true;
    std::vector<tstring> files;
    for (Case& c : cases) {
        bench::progress("config: peak memory, " + c.name);
        c.full = memoryInChildren(QV_T("full"), c.file, warmUp.file);
        c.limit = memoryInChildren(QV_T("limit"), c.file, warmUp.file);
        files.push_back(c.file);
    }
    bench::progress("config: times");
    const std::vector<Times> times = timesInChild(files);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].times = times[i];
        reportCase(cases[i]);
    }
    reportGrowth(cases[0], cases[1]);
    reportGrowth(cases[1], cases[2]);
    return 0;
}

} // namespace

namespace cfgbench {

int run(const tstring_array& args) {
    try {
        const tstring mode = args.empty() ? QV_T("") : args[0];
        if (args.size() == 4 && mode == QV_T("--memory")) {
            return printMemoryGrowth(args[1], args[2], args[3]);
        }
        if (args.size() > 1 && mode == QV_T("--time")) {
            return printTimes(tstring_array(args.begin() + 1, args.end()));
        }
        if (args.size() == 1) {
            return runAll(args[0]);
        }
        bench::progress("usage: cfg-bench <work dir> | --memory <full|limit> <file> <warm-up file>"
                        " | --time <file>...");
        return 2;
    } catch (const std::exception& e) {
        bench::progress(std::string("cfg-bench: ") + e.what());
        return 1;
    }
}

} // namespace cfgbench
