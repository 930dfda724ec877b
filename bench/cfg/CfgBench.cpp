// Loads, expands and assembles the JVM arguments of large configurations as the launcher does,
// against the limit of reading the same file and splitting it into lines. Every measurement runs
// in a fresh process of this program, so that its peak memory belongs to that case alone.
//
// usage: cfg-bench <work dir>                      writes the configurations, runs every case
//        cfg-bench --memory <full|limit> <file>    peak memory of one run, on stdout
//        cfg-bench --time <file>                   median times of both operations, on stdout
#include "BenchSupport.h"

#include "CfgFile.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "TextFileReader.h"

#include <fstream>

namespace {

using bench::format;

constexpr double timeTarget = 3;
constexpr double growthTarget = 12;
constexpr double memoryTarget = 6;
constexpr std::size_t oneLineBytes = 10 * 1024 * 1024;

// A typical installation folder; "$APPDIR" roughly doubles each class path entry.
const wchar_t* const appDir = L"C:\\Program Files\\Quorvel Bench\\app";
const wchar_t* const rootDir = L"C:\\Program Files\\Quorvel Bench";
const wchar_t* const launcherPath = L"C:\\Program Files\\Quorvel Bench\\Quorvel Bench.exe";

const char* const header = "[Application]\napp.mainclass=org.quorvel.bench.Main\n";

std::string classPathEntry(int i) {
    return format("$APPDIR\\lib\\module-%06d.jar", i);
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
        text += ";" + classPathEntry(i);
    }
    return text + "\n";
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write a configuration file");
    }
}

// What the launcher does with its configuration before the launch.
std::size_t loadExpandAssemble(const std::wstring& file) {
    const CfgFile::MacroMap macros = {
        {L"$APPDIR", appDir},
        {L"$BINDIR", rootDir},
        {L"$ROOTDIR", rootDir},
    };
    const CfgFile cfgFile = CfgFile::load(file).expandMacros(macros);
    Jvm jvm;
    jvm.addArgument(launcherPath);
    jvm.initFromConfigFile(cfgFile);
    std::size_t chars = 0;
    for (const tstring& arg : jvm.getArguments()) {
        chars += arg.size();
    }
    return chars;
}

// The limit: the file read whole through CfgFile::load's own reader, then split at LF.
std::size_t readAndSplit(const std::wstring& file) {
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
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        lines.push_back(bytes.substr(from, end - from));
        from = end + 1;
    }
    std::size_t chars = 0;
    for (const std::string& line : lines) {
        chars += line.size();
    }
    return chars;
}

typedef std::size_t (*Operation)(const std::wstring& file);

Operation operationNamed(const std::wstring& name) {
    return name == L"full" ? loadExpandAssemble : readAndSplit;
}

void quietLogger() {
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(&quiet);
}

// The peak of one run in this fresh process.
int measureMemory(const std::wstring& operation, const std::wstring& file) {
    quietLogger();
    const std::size_t chars = operationNamed(operation)(file);
    bench::MemoryPeak peak;
    peak.add(GetCurrentProcess());
    std::printf("%.0f %.0f %zu\n", peak.workingSet, peak.pagefile, chars);
    return 0;
}

// Both operations alternately, so that a change of machine load hits both alike.
int measureTime(const std::wstring& file) {
    quietLogger();
    const std::size_t fullCheck = loadExpandAssemble(file);
    const std::size_t limitCheck = readAndSplit(file);
    std::vector<double> full, limit, ratio;
    double total = 0;
    while (full.size() < 5 || (total < 1.0 && full.size() < 200)) {
        const double t0 = bench::now();
        const bool same = loadExpandAssemble(file) == fullCheck;
        const double t1 = bench::now();
        if (!same || readAndSplit(file) != limitCheck) {
            throw std::runtime_error("an operation is not deterministic");
        }
        const double t2 = bench::now();
        full.push_back(t1 - t0);
        limit.push_back(t2 - t1);
        ratio.push_back(full.back() / limit.back());
        total += t2 - t0;
    }
    std::printf("%.9f %.9f %.6f\n", bench::median(full), bench::median(limit),
                bench::median(ratio));
    return 0;
}

std::wstring selfPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Runs this program with the arguments and returns what it printed on stdout.
std::string runSelf(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        throw bench::systemFailure("CreatePipe");
    }
    const bench::OwnedHandle reader(readEnd);
    bench::OwnedHandle writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring self = selfPath();
    std::wstring commandLine = L"\"" + self + L"\" " + arguments;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi)) {
        throw bench::systemFailure("CreateProcessW");
    }
    const bench::OwnedHandle process(pi.hProcess);
    const bench::OwnedHandle thread(pi.hThread);
    // Only the child may hold the write end, or the read below never sees the end.
    writer.reset();

    std::string out;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        out.append(buffer, got);
    }
    WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.get(), &exitCode);
    if (exitCode != 0) {
        throw std::runtime_error(
            format("cfg-bench %ls failed (exit code %lu)", arguments.c_str(), exitCode));
    }
    return out;
}

std::wstring quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

struct Memory {
    double workingSet = 0;
    double pagefile = 0;
    double resultBytes = 0; // the UTF-16 text of the assembled arguments
};

// Peaks vary by some 100 KB between fresh processes: the median of a few.
Memory memoryInChildren(const std::wstring& operation, const std::wstring& file) {
    constexpr int processes = 5;
    std::vector<double> workingSet, pagefile;
    double chars = 0;
    for (int i = 0; i < processes; ++i) {
        const std::string out = runSelf(L"--memory " + operation + L" " + quoted(file));
        double ws = 0, pf = 0;
        if (std::sscanf(out.c_str(), "%lf %lf %lf", &ws, &pf, &chars) != 3) {
            throw std::runtime_error("unreadable memory figures: " + out);
        }
        workingSet.push_back(ws);
        pagefile.push_back(pf);
    }
    return {bench::median(workingSet), bench::median(pagefile), chars * sizeof(wchar_t)};
}

struct Times {
    double full = 0;
    double limit = 0;
    double ratio = 0;
};

Times timesInChild(const std::wstring& file) {
    const std::string out = runSelf(L"--time " + quoted(file));
    Times t;
    if (std::sscanf(out.c_str(), "%lf %lf %lf", &t.full, &t.limit, &t.ratio) != 3) {
        throw std::runtime_error("unreadable times: " + out);
    }
    return t;
}

struct Case {
    std::string name;
    std::wstring file;
    double bytes = 0;
    Memory full;
    Memory limit;
    Times times;
};

// Start-up, the C++ runtime and the code pages of both operations are in the baseline.
double memoryGrowth(const Memory& m, const Memory& baseline) {
    return std::max(m.workingSet - baseline.workingSet, m.pagefile - baseline.pagefile);
}

void reportCase(const Case& c, const Case& baseline) {
    const Times& t = c.times;
    bench::printRow("config " + c.name + " (" + bench::fileSize(c.bytes) + "): time",
                    format("%.2f ms, limit %.2f ms; per-run ratio median %.2f x", t.full * 1000,
                           t.limit * 1000, t.ratio),
                    format("<= %.0f x limit", timeTarget), bench::verdict(t.ratio <= timeTarget));
    const double growth = memoryGrowth(c.full, baseline.full);
    const double limitGrowth = memoryGrowth(c.limit, baseline.limit);
    bench::printRow("config " + c.name + ": peak memory",
                    format("+%s: %.1f x file (limit %.1f x; the arguments alone %.1f x)",
                           bench::megabytes(growth).c_str(), growth / c.bytes,
                           limitGrowth / c.bytes, c.full.resultBytes / c.bytes),
                    format("<= %.0f x file", memoryTarget),
                    bench::verdict(growth <= memoryTarget * c.bytes));
}

void reportGrowth(const Case& small, const Case& large) {
    const double growth = large.times.full / small.times.full;
    bench::printRow("config " + small.name + " -> " + large.name + ": time growth",
                    format("%.1f x for %.0f x the input", growth, large.bytes / small.bytes),
                    format("<= %.0f x", growthTarget), bench::verdict(growth <= growthTarget));
}

Case makeCase(const std::wstring& dir, const std::string& name, const wchar_t* stem,
              const std::string& text) {
    Case c;
    c.name = name;
    c.file = dir + L"\\" + stem + L".cfg";
    c.bytes = double(text.size());
    writeFile(c.file, text);
    return c;
}

void measure(Case& c) {
    bench::progress("config: " + c.name);
    c.full = memoryInChildren(L"full", c.file);
    c.limit = memoryInChildren(L"limit", c.file);
    c.times = timesInChild(c.file);
}

int runAll(const std::wstring& dir) {
    CreateDirectoryW(dir.c_str(), nullptr);
    Case baseline = makeCase(dir, "1 line", L"lines-1", linesConfig(1));
    std::vector<Case> cases = {
        makeCase(dir, "1,000 lines", L"lines-1000", linesConfig(1000)),
        makeCase(dir, "10,000 lines", L"lines-10000", linesConfig(10000)),
        makeCase(dir, "100,000 lines", L"lines-100000", linesConfig(100000)),
        makeCase(dir, "one 10 MB line", L"one-line-10mb", oneLineConfig(oneLineBytes)),
    };
    measure(baseline);
    for (Case& c : cases) {
        measure(c);
        reportCase(c, baseline);
    }
    reportGrowth(cases[0], cases[1]);
    reportGrowth(cases[1], cases[2]);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        const std::wstring mode = argc > 1 ? argv[1] : L"";
        if (argc == 4 && mode == L"--memory") {
            return measureMemory(argv[2], argv[3]);
        }
        if (argc == 3 && mode == L"--time") {
            return measureTime(argv[2]);
        }
        if (argc == 2) {
            return runAll(argv[1]);
        }
        bench::progress(
            "usage: cfg-bench <work dir> | --memory <full|limit> <file> | --time <file>");
        return 2;
    } catch (const std::exception& e) {
        bench::progress(std::string("cfg-bench: ") + e.what());
        return 1;
    }
}
