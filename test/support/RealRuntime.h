#pragma once

// Application images on the real Windows runtime (the build's copy of QV_WINDOWS_JDK), for tests
// that start a JVM under Wine through the launchers. A test program links qv-real-runtime (which
// builds the runtime's copy and the Java fixtures first) and derives its fixtures from
// realruntime::RuntimeTest, which skips them in a build without the runtime.

#include "MessageBoxWatcher.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace realruntime {

const std::wstring runtimeCopy = QV_TEST_BINARY_DIR L"\\fixtures\\windows-jdk";
const std::wstring javaFixtures = QV_TEST_BINARY_DIR L"\\fixtures\\java";
const std::wstring consoleLauncher = QV_TEST_BINARY_DIR L"\\bin\\quorvel-launcher.exe";
const std::wstring windowlessLauncher = QV_TEST_BINARY_DIR L"\\bin\\quorvel-launcherw.exe";
// The runtime's own launcher, for comparisons.
const std::wstring javaExe = runtimeCopy + L"\\bin\\java.exe";

// A launcher with the ANSI or the UTF-8 process code page, whichever this build's own have
// (targets qv-test-launcher-{ansi,utf8} and qv-test-launcherw-{ansi,utf8}).
inline std::wstring codePageLauncher(bool utf8, bool windowless) {
    return QV_TEST_BINARY_DIR L"\\tests\\code-page\\" + std::wstring(utf8 ? L"UTF8" : L"ANSI") +
           L"\\quorvel-launcher" + (windowless ? L"w" : L"") + L".exe";
}

// The base of every fixture that needs the runtime.
class RuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        if (!QV_TEST_WINDOWS_JDK) {
            GTEST_SKIP()
                << "no Windows runtime in this build (configure with -DQV_WINDOWS_JDK=...)";
        }
    }
};

// Every file of `from` in `to`: as a hard link, as a copy where the file system refuses links or
// where `copied` names the file (relative to `from`).
inline void linkTree(const std::wstring& from, const std::wstring& to,
                     const std::set<std::wstring>& copied, const std::wstring& relative = L"") {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot list the runtime to link");
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring source = from + L"\\" + name;
        const std::wstring target = to + L"\\" + name;
        const std::wstring path = relative.empty() ? name : relative + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            linkTree(source, target, copied, path);
        } else if (copied.count(path) != 0 ||
                   !CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) {
            testsupport::copyFileOrThrow(source, target);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

const wchar_t* const imagePrefix = L"quorvel-\u00c4\u00f6 jvm-";

// Wine checks sharing by file, not by name: deleting a link opens its file for deletion, and a
// JVM of another test that opens the same file through its own link meanwhile fails with a
// sharing violation. So no linked runtime is deleted from the Windows side: an image's runtime
// folder is moved into this folder of TEMP when the image goes (a rename touches no file in it),
// and ./dev removes the folder from the Unix side before the next Windows leg.
const wchar_t* const retiredRuntimes = L"quorvel-jvm-retired";

inline void retireRuntime(const std::wstring& runtime) {
    const std::wstring yard =
        testsupport::envValue(L"TEMP", L"C:\\windows\\temp") + L"\\" + retiredRuntimes;
    CreateDirectoryW(yard.c_str(), nullptr);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::wstring target = yard + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(now.QuadPart);
    // Where the move fails the folder stays in the image, whose removal then deletes it.
    MoveFileExW(runtime.c_str(), target.c_str(), 0);
}

// <root>\<name>.exe (a copy of a launcher), <root>\app\<name>.cfg, <root>\app\probe.jar and the
// runtime in <root>\runtime, linked file by file to the build's copy but for the files `copied`
// names. Only those may be changed, through replaceRuntimeFile or removeRuntimeFile: a link's
// file is the build's copy, which other tests' JVMs have open. The root's folder name holds
// non-ASCII letters of the ANSI code page (1252); `rootPrefix` chooses others.
class Image {
public:
    explicit Image(const std::wstring& name = L"Probe",
                   const std::wstring& launcherFrom = consoleLauncher,
                   const std::wstring& rootPrefix = imagePrefix,
                   const std::set<std::wstring>& copied = {})
        : dir(L"img", rootPrefix), root(dir.path()), appDir(root + L"\\app"),
          launcher(root + L"\\" + name + L".exe"), cfg(appDir + L"\\" + name + L".cfg"),
          runtime(root + L"\\runtime"), copied(copied) {
        testsupport::makeDirs(appDir);
        testsupport::copyFileOrThrow(launcherFrom, launcher);
        testsupport::copyFileOrThrow(javaFixtures + L"\\probe.jar", appDir + L"\\probe.jar");
        linkTree(runtimeCopy, runtime, copied);
    }
    ~Image() { retireRuntime(runtime); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void writeCfg(const std::string& utf8) const { testsupport::writeFile(cfg, utf8); }

    // `relative` to the runtime folder, e.g. L"bin\\server\\jvm.dll": one of the copied files.
    void removeRuntimeFile(const std::wstring& relative) const {
        if (copied.count(relative) == 0) {
            throw std::logic_error("only a copied runtime file may be changed");
        }
        if (!DeleteFileW((runtime + L"\\" + relative).c_str())) {
            throw std::runtime_error("cannot remove a runtime file");
        }
    }
    void replaceRuntimeFile(const std::wstring& relative, const std::string& bytes) const {
        removeRuntimeFile(relative);
        testsupport::writeFile(runtime + L"\\" + relative, bytes);
    }

private:
    testsupport::TempDir dir;

public:
    const std::wstring root;
    const std::wstring appDir;
    const std::wstring launcher;
    const std::wstring cfg;
    const std::wstring runtime;

private:
    const std::set<std::wstring> copied;
};

// The probe application's configurations (test/fixtures/java).
const char* const classPathCfg = "[Application]\n"
                                 "app.classpath=$APPDIR\\probe.jar\n"
                                 "app.mainclass=org.quorvel.probe.Probe\n";
const char* const mainJarCfg = "[Application]\napp.mainjar=$APPDIR\\probe.jar\n";
const char* const moduleCfg = "[Application]\n"
                              "app.modulepath=$APPDIR\n"
                              "app.mainmodule=org.quorvel.probe/org.quorvel.probe.Probe\n";

enum class Road { InProcess, Restart };

inline const char* roadName(Road road) {
    return road == Road::InProcess ? "InProcess" : "Restart";
}

using testsupport::systemPath;

// PATH that makes the launcher take `road`: the in-process road needs the application folder on
// it, the restart road must lack it.
inline std::wstring pathFor(const Image& image, Road road) {
    return road == Road::InProcess ? systemPath() + L";" + image.appDir : systemPath();
}

// Lines without their line ends (CR LF or LF).
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// The warnings JDK 25 prints on standard error at every start under Wine 8, which implements
// neither processor group affinities nor a job's processor group information (the restart road
// runs the JVM in a job): Wine's, not the launcher's.
inline bool isWineGapWarning(const std::string& line) {
    static const char* const warnings[] = {
        "OpenJDK 64-Bit Server VM warning: Attempt to get process group affinity failed: Call not "
        "implemented",
        "OpenJDK 64-Bit Server VM warning: Attempt to query job object information failed: "
        "Invalid parameter",
    };
    for (const char* warning : warnings) {
        if (line == warning) {
            return true;
        }
    }
    return false;
}

// Standard error without those warnings, with LF line ends.
inline std::string withoutWineGapWarnings(const std::string& err) {
    std::string kept;
    for (const std::string& line : linesOf(err)) {
        if (!isWineGapWarning(line)) {
            kept += line + "\n";
        }
    }
    return kept;
}

struct JvmRun {
    testsupport::ProcessResult process;
    std::vector<std::string> lines;          // of standard output
    std::string err;                         // standard error without the Wine gap warnings
    std::vector<testsupport::SeenBox> boxes; // with Start::watchBoxes

    // The values of the probe's "key=value" lines, in order.
    std::vector<std::string> all(const std::string& key) const {
        return testsupport::valuesOf(lines, key);
    }
    std::string one(const std::string& key) const { return testsupport::oneValueOf(lines, key); }
};

struct Start {
    Start() = default;
    Start(std::vector<std::wstring> args, testsupport::EnvChanges env = {})
        : args(std::move(args)), env(std::move(env)) {}

    std::vector<std::wstring> args;
    testsupport::EnvChanges env;      // over the defaults of run(); PATH here replaces the road's
    std::wstring cwd;                 // empty: the test program's
    std::optional<std::string> input; // standard input through a pipe; none: this process's
    bool watchBoxes = false;          // record and dismiss the message boxes of the program
    DWORD creationFlags = 0;          // such as CREATE_NEW_CONSOLE
    // Runs once the program has started; the run waits for the program when it returns.
    std::function<void(testsupport::ChildProcess&)> whileRunning;
    DWORD timeoutMs = 120000;
};

// The pipe's reading end holds `input` and then ends; closed with the object.
class InputPipe {
public:
    explicit InputPipe(const std::string& input) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &sa, DWORD(input.size() + 4096))) {
            throw std::runtime_error("CreatePipe failed");
        }
        DWORD written = 0;
        WriteFile(writeEnd, input.data(), DWORD(input.size()), &written, nullptr);
        CloseHandle(writeEnd);
    }
    ~InputPipe() { CloseHandle(readEnd); }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;

    HANDLE handle() const { return readEnd; }

private:
    HANDLE readEnd = nullptr;
};

// Runs `program` (a launcher copy or java.exe) with the probe's variables cleared.
inline JvmRun runProgram(const std::wstring& program, const std::wstring& path,
                         const Start& start) {
    testsupport::EnvChanges env = {
        {L"PATH", path},
        {L"QUORVEL_DEBUG", std::nullopt},
        {L"QUORVEL_LAUNCHER_RESTARTED", std::nullopt},
        {L"PROBE_ACTION", std::nullopt},
        {L"PROBE_PROPS", std::nullopt},
        {L"JAVA_TOOL_OPTIONS", std::nullopt},
        {L"JDK_JAVA_OPTIONS", std::nullopt},
        {L"_JAVA_OPTIONS", std::nullopt},
        {L"CLASSPATH", std::nullopt},
    };
    for (const auto& change : start.env) {
        env[change.first] = change.second;
    }
    std::wstring commandLine = testsupport::quoteForCommandLine(program);
    for (const std::wstring& arg : start.args) {
        commandLine += L" " + testsupport::quoteForCommandLine(arg);
    }
    std::optional<InputPipe> input;
    testsupport::StartOptions options;
    options.creationFlags = start.creationFlags;
    if (start.input) {
        input.emplace(*start.input);
        options.stdInput = input->handle();
    }
    JvmRun run;
    testsupport::ChildProcess child(program, commandLine, env, start.cwd, options);
    std::optional<testsupport::MessageBoxWatcher> boxes;
    if (start.watchBoxes) {
        boxes.emplace(child.pid());
    }
    if (start.whileRunning) {
        start.whileRunning(child);
    }
    run.process = child.wait(start.timeoutMs);
    if (boxes) {
        run.boxes = boxes->stop();
    }
    run.lines = linesOf(run.process.out);
    run.err = withoutWineGapWarnings(run.process.err);
    return run;
}

inline JvmRun run(const Image& image, Road road, const Start& start = {}) {
    return runProgram(image.launcher, pathFor(image, road), start);
}

// The probe's form of a text: the hexadecimal code points of the Java string.
inline std::string codePoints(const std::wstring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        char hex[16];
        snprintf(hex, sizeof hex, "%s%x", out.empty() ? "" : " ", unsigned(c));
        out += hex;
    }
    return out;
}

} // namespace realruntime
