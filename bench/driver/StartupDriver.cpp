// Times the launcher on its two roads against the floor program and the restart floor, each run
// from CreateProcessW until the process has ended, the four interleaved in shuffled rounds so that
// drift hits all alike. With --jvm the image holds a real runtime: the runtime's own java.exe
// with the floor's JVM arguments runs in the rounds too, all from the image folder (the floor's
// class path is relative) with standard output and error on NUL.
//
// usage: startup-driver <image dir> <launcher exe name> <floor exe name> [rounds] [warm-up rounds]
//        [--jvm]
#include "WinBenchSupport.h"

#include <cwctype>
#include <numeric>
#include <random>

namespace {

using bench::format;

// Each road against the floor that does what the road must: one process, or two.
constexpr double inProcessTarget = 1.05;
constexpr double restartTarget = 1.05;
// The in-process road against the real runtime's own java.exe.
constexpr double javaTarget = 1.02;
// What the floor hands JLI_Launch, for java.exe (floor/Floor.cpp).
const wchar_t* const floorJvmArguments =
    L" -classpath app\\bench-app.jar -Xmx64m -Dquorvel.app-path=floor.exe org.quorvel.bench.Hello";
constexpr DWORD runTimeoutMs = 60000;

struct Variant {
    std::string name;
    std::wstring program;
    std::wstring arguments; // appended to the quoted program
    std::wstring path;      // the PATH it runs with
    std::vector<wchar_t> environment;
    std::vector<double> seconds;
    std::wstring cwd;   // empty: the driver's
    bool quiet = false; // standard output and error on NUL
};

struct Run {
    double seconds = 0;
    DWORD processId = 0;
    bench::MemoryPeak peak;
};

std::wstring upper(std::wstring s) {
    for (auto& c : s) {
        c = wchar_t(std::towupper(c));
    }
    return s;
}

std::wstring envValue(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) {
        return std::wstring();
    }
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, &value[0], n));
    return value;
}

// PATH with every entry naming the application folder removed, so that the launcher restarts.
std::wstring pathWithout(const std::wstring& dir) {
    const std::wstring path = envValue(L"PATH");
    std::wstring result;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t end = path.find(L';', from);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        const std::wstring entry = path.substr(from, end - from);
        if (!entry.empty() && upper(entry) != upper(dir)) {
            result += (result.empty() ? L"" : L";") + entry;
        }
        from = end + 1;
    }
    return result;
}

bool isControlVariable(const std::wstring& upperName) {
    return upperName == L"PATH" || upperName == L"QUORVEL_DEBUG" ||
           upperName.compare(0, 8, L"QV_FAKE_") == 0 || upperName == L"QUORVEL_BENCH_PID_FILE" ||
           upperName == L"JAVA_TOOL_OPTIONS" || upperName == L"JDK_JAVA_OPTIONS" ||
           upperName == L"_JAVA_OPTIONS" || upperName == L"CLASSPATH";
}

// Who names the file in which the process that started the JVM records its id: the substitute
// runtime, or the benchmark's Java application on a real one.
const wchar_t* recordVariable = L"QV_FAKE_JLI_RECORD";

// The driver's environment with the given PATH and without the substitute runtime's switches,
// so that jli.dll returns 0 at once; or, given a record file, records what it was called with.
std::vector<wchar_t> environmentBlock(const std::wstring& path,
                                      const std::wstring& recordFile = L"") {
    std::vector<std::wstring> entries;
    const LPWCH env = GetEnvironmentStringsW();
    for (LPWCH p = env; *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        const std::size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos || !isControlVariable(upper(entry.substr(0, eq)))) {
            entries.push_back(entry);
        }
    }
    FreeEnvironmentStringsW(env);
    entries.push_back(L"PATH=" + path);
    if (!recordFile.empty()) {
        entries.push_back(std::wstring(recordVariable) + L"=" + recordFile);
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::wstring& a, const std::wstring& b) { return upper(a) < upper(b); });
    std::vector<wchar_t> block;
    for (const auto& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

Run runOnce(const Variant& variant, bool watchMemory) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const bench::OwnedHandle nul(variant.quiet ? CreateFileW(L"NUL", GENERIC_WRITE,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                             &inherited, OPEN_EXISTING, 0, nullptr)
                                               : nullptr);
    if (variant.quiet) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = nul.get();
        si.hStdError = nul.get();
    }
    PROCESS_INFORMATION pi{};
    std::wstring commandLine = L"\"" + variant.program + L"\"" + variant.arguments;
    // CreateProcessW only reads the block.
    void* const environment = const_cast<wchar_t*>(variant.environment.data());
    Run run;
    const double start = bench::now();
    if (!CreateProcessW(variant.program.c_str(), &commandLine[0], nullptr, nullptr, variant.quiet,
                        CREATE_UNICODE_ENVIRONMENT, environment,
                        variant.cwd.empty() ? nullptr : variant.cwd.c_str(), &si, &pi)) {
        throw bench::systemFailure("CreateProcessW(" + variant.name + ")");
    }
    const bench::OwnedHandle process(pi.hProcess);
    const bench::OwnedHandle thread(pi.hThread);
    run.processId = pi.dwProcessId;
    DWORD wait = WAIT_TIMEOUT;
    if (watchMemory) {
        // Wine forgets the peak once the process is gone, so watch it while it runs.
        const double deadline = start + runTimeoutMs / 1000.0;
        while ((wait = WaitForSingleObject(process.get(), 1)) == WAIT_TIMEOUT &&
               bench::now() < deadline) {
            run.peak.add(process.get());
        }
    } else {
        wait = WaitForSingleObject(process.get(), runTimeoutMs);
    }
    run.seconds = bench::now() - start;
    if (wait != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        throw std::runtime_error(variant.name + " did not end within 60 s");
    }
    run.peak.add(process.get());
    DWORD exitCode = 0;
    GetExitCodeProcess(process.get(), &exitCode);
    if (exitCode != 0) {
        throw std::runtime_error(format("%s exited with code %lu", variant.name.c_str(), exitCode));
    }
    return run;
}

unsigned long recordedProcessId(const std::wstring& recordFile) {
    const bench::OwnedHandle file(CreateFileW(recordFile.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    char text[64] = {};
    DWORD got = 0;
    unsigned long pid = 0;
    if (file.get() == INVALID_HANDLE_VALUE ||
        !ReadFile(file.get(), text, sizeof text - 1, &got, nullptr) ||
        std::sscanf(text, "pid=%lu", &pid) != 1) {
        throw std::runtime_error("the runtime left no record of the process that started it");
    }
    return pid;
}

// The substitute runtime (or the application) records which process called JLI_Launch: the one
// started on the in-process road, its child on the restart road.
void checkRoad(const Variant& variant, bool restarts, const std::wstring& recordFile) {
    Variant probe = variant;
    probe.environment = environmentBlock(variant.path, recordFile);
    DeleteFileW(recordFile.c_str());
    const Run run = runOnce(probe, false);
    const bool restarted = recordedProcessId(recordFile) != run.processId;
    DeleteFileW(recordFile.c_str());
    if (restarted != restarts) {
        throw std::runtime_error(variant.name + (restarts ? " did not restart" : " restarted"));
    }
}

std::vector<double> ratios(const Variant& road, const Variant& floor) {
    std::vector<double> result;
    for (std::size_t i = 0; i < road.seconds.size(); ++i) {
        result.push_back(road.seconds[i] / floor.seconds[i]);
    }
    return result;
}

std::string timeFigure(const Variant& v) {
    return format("median %.1f ms, IQR %.1f ms", bench::median(v.seconds) * 1000,
                  bench::iqr(v.seconds) * 1000);
}

std::string ratioFigure(const Variant& road, const Variant& floor, double* median = nullptr) {
    const std::vector<double> r = ratios(road, floor);
    const double ratio = bench::median(r);
    if (median != nullptr) {
        *median = ratio;
    }
    return format("per-round ratio median %.3f (IQR %.3f) x %s", ratio, bench::iqr(r),
                  floor.name.c_str());
}

void reportRoad(const Variant& road, const Variant& floor, double target) {
    double ratio = 0;
    const std::string figure = timeFigure(road) + "; " + ratioFigure(road, floor, &ratio);
    bench::printRow("start-up: " + road.name, figure,
                    format("<= %.2f x %s", target, floor.name.c_str()),
                    bench::verdict(ratio <= target));
}

void reportRatio(const Variant& road, const Variant& floor) {
    bench::printRow("start-up: " + road.name + " against the " + floor.name,
                    ratioFigure(road, floor), "reported", "-");
}

void measure(std::vector<Variant>& variants, int rounds, int warmUp) {
    std::mt19937 random(20261218);
    std::vector<std::size_t> order(variants.size());
    std::iota(order.begin(), order.end(), 0);
    for (int round = 0; round < warmUp + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i : order) {
            const Run run = runOnce(variants[i], false);
            if (round >= warmUp) {
                variants[i].seconds.push_back(run.seconds);
            }
        }
        if ((round + 1) % 10 == 0) {
            bench::progress(format("start-up: round %d of %d", round + 1, warmUp + rounds));
        }
    }
}

void reportPeaks(const std::vector<Variant>& variants) {
    for (const Variant& v : variants) {
        const Run run = runOnce(v, true);
        const bool twoProcesses = v.name == "restart road" || v.name == "restart floor";
        const std::string who = twoProcesses ? v.name + ", parent" : v.name;
        bench::printRow("peak working set, one launch: " + who,
                        bench::megabytes(run.peak.workingSet), "reported", "-");
    }
}

// The rows of a real runtime: the in-process road against the runtime's own java.exe, the restart
// road reported against java.exe and the restart floor.
void reportJvm(const std::vector<Variant>& variants) {
    const Variant& floor = variants[0];
    const Variant& restartFloor = variants[1];
    const Variant& java = variants[4];
    const std::string prefix = "start-up, real runtime: ";
    bench::printRow(prefix + "java.exe", timeFigure(java) + "; " + ratioFigure(java, floor), "-",
                    "-");
    bench::printRow(prefix + "floor", timeFigure(floor), "-", "-");
    bench::printRow(prefix + "restart floor",
                    timeFigure(restartFloor) + "; " + ratioFigure(restartFloor, floor), "-", "-");
    double ratio = 0;
    const std::string figure =
        timeFigure(variants[2]) + "; " + ratioFigure(variants[2], java, &ratio);
    bench::printRow(prefix + variants[2].name, figure, format("<= %.2f x java.exe", javaTarget),
                    bench::verdict(ratio <= javaTarget));
    bench::printRow(prefix + variants[2].name + " against the floor",
                    ratioFigure(variants[2], floor), "reported", "-");
    bench::printRow(prefix + variants[3].name,
                    timeFigure(variants[3]) + "; " + ratioFigure(variants[3], java), "reported",
                    "-");
    bench::printRow(prefix + variants[3].name + " against the restart floor",
                    ratioFigure(variants[3], restartFloor), "reported", "-");
}

int run(int argc, wchar_t** argv) {
    if (argc < 4) {
        bench::progress(
            "usage: startup-driver <image dir> <launcher> <floor> [rounds] [warm-up] [--jvm]");
        return 2;
    }
    const std::wstring image = argv[1];
    const int rounds = std::max(1, argc > 4 ? _wtoi(argv[4]) : 100);
    const int warmUp = std::max(0, argc > 5 ? _wtoi(argv[5]) : 5);
    const bool jvm = argc > 6 && std::wstring(argv[6]) == L"--jvm";
    const std::wstring appDir = image + L"\\app";
    const std::wstring restartPath = pathWithout(appDir);
    const std::wstring inProcessPath = restartPath + L";" + appDir;

    std::vector<Variant> variants = {
        {"floor", image + L"\\" + argv[3], L"", inProcessPath, {}, {}, L"", false},
        {"restart floor",
         image + L"\\" + argv[3],
         L" --restart",
         inProcessPath,
         {},
         {},
         L"",
         false},
        {"in-process road", image + L"\\" + argv[2], L"", inProcessPath, {}, {}, L"", false},
        {"restart road", image + L"\\" + argv[2], L"", restartPath, {}, {}, L"", false},
    };
    if (jvm) {
        recordVariable = L"QUORVEL_BENCH_PID_FILE";
        variants.push_back({"java.exe",
                            image + L"\\runtime\\bin\\java.exe",
                            floorJvmArguments,
                            inProcessPath,
                            {},
                            {},
                            L"",
                            false});
    }
    for (Variant& v : variants) {
        v.environment = environmentBlock(v.path);
        v.cwd = jvm ? image : L"";
        v.quiet = jvm;
    }
    const std::wstring recordFile = image + L"\\road-check.txt";
    checkRoad(variants[0], false, recordFile);
    checkRoad(variants[1], true, recordFile);
    checkRoad(variants[2], false, recordFile);
    checkRoad(variants[3], true, recordFile);
    if (jvm) {
        checkRoad(variants[4], false, recordFile);
    }
    bench::progress(format("start-up: %d rounds after %d warm-up rounds", rounds, warmUp));
    measure(variants, rounds, warmUp);
    if (jvm) {
        reportJvm(variants);
        return 0;
    }

    const Variant& floor = variants[0];
    const Variant& restartFloor = variants[1];
    bench::printRow("start-up: floor", timeFigure(floor), "-", "-");
    bench::printRow("start-up: restart floor",
                    timeFigure(restartFloor) + "; " + ratioFigure(restartFloor, floor), "-", "-");
    reportRoad(variants[2], floor, inProcessTarget);
    reportRoad(variants[3], restartFloor, restartTarget);
    reportRatio(variants[3], floor);
    reportPeaks(variants);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    return bench::runReportingFailure("startup-driver", run, argc, argv);
}
