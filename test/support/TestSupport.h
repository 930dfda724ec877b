#pragma once

// Helpers shared by the Windows-side test programs: temporary folders with non-ASCII names,
// whole-file I/O and running a child process with a controlled environment and captured output.

#include <windows.h>

#include <sddl.h>
#include <tlhelp32.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the platform's C library writes for "\n" on a standard stream (text mode).
constexpr const char* lineBreak = "\r\n";
// The errno of opening a directory as a file for reading.
constexpr int directoryOpenErrno = EACCES;
// msvcrt's abort() ends the process with 3 and may add a line of its own.
constexpr std::uint32_t abortExitCode = 3;
// The system call that sets an environment variable, as error texts name it.
constexpr const char* setEnvCall = "SetEnvironmentVariable";
// The suffix of an executable's file name.
constexpr const wchar_t* exeSuffix = L".exe";
constexpr wchar_t dirSeparator = L'\\';

// The system's folders, as a PATH that lists nothing else.
inline std::wstring systemPath() {
    wchar_t system[MAX_PATH];
    wchar_t windows[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(system) + L";" + windows;
}

inline std::wstring envValue(const std::wstring& name, const std::wstring& def = L"") {
    const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0) {
        return def;
    }
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name.c_str(), &value[0], n));
    return value;
}

// nullopt removes the variable.
inline void setEnv(const std::wstring& name, const std::optional<std::wstring>& value) {
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

// A variable as the C run-time library's getenv sees it (on Windows a copy of its own); nullopt
// removes it.
inline void setRuntimeLibraryEnv(const std::string& name, const std::optional<std::string>& value) {
    // "NAME=" removes the variable.
    _putenv((name + "=" + value.value_or("")).c_str());
}

// nullopt when the variable is not set.
inline std::optional<std::wstring> envIfSet(const std::wstring& name) {
    // An empty variable gives 0 and leaves the last error as it was.
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
    }
    return envValue(name);
}

// What SysInfo::getUserConfigDir reads; the first names the folder itself.
const wchar_t* const userConfigDirVariables[] = {L"APPDATA"};

inline std::uint32_t currentProcessId() {
    return GetCurrentProcessId();
}

inline std::uint32_t currentThreadId() {
    return GetCurrentThreadId();
}

inline void removeTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring path = dir + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

// A fresh folder under %TEMP% whose name holds non-ASCII characters (by default a mix that no one
// ANSI code page holds); removed with its content.
class TempDir {
public:
    explicit TempDir(const std::wstring& tag = L"t",
                     const std::wstring& prefix = L"quorvel-\u00c4\u00f6\u0436-") {
        static unsigned counter = 0;
        std::wstring base = envValue(L"TEMP", L"C:\\windows\\temp");
        for (;;) {
            dir = base + L"\\" + prefix + tag + L"-" + std::to_wstring(GetCurrentProcessId()) +
                  L"-" + std::to_wstring(++counter);
            if (CreateDirectoryW(dir.c_str(), nullptr)) {
                break;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS) {
                throw std::runtime_error("cannot create a temporary folder");
            }
        }
    }
    ~TempDir() { removeTree(dir); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& path() const { return dir; }
    std::wstring operator/(const std::wstring& name) const { return dir + L"\\" + name; }

private:
    std::wstring dir;
};

// One handle of each kind that writes go through, a console aside: a file, NUL (a character
// device) and both ends of a pipe; all closed at the end.
class NonConsoleHandles {
public:
    NonConsoleHandles() {
        file = CreateFileW((dir / L"out.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
        if (file == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE ||
            !CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
            close();
            throw std::runtime_error("cannot open the test handles");
        }
    }
    ~NonConsoleHandles() { close(); }
    NonConsoleHandles(const NonConsoleHandles&) = delete;
    NonConsoleHandles& operator=(const NonConsoleHandles&) = delete;

private:
    TempDir dir;

    void close() {
        for (const HANDLE h : {file, nul, readEnd, writeEnd}) {
            if (h != nullptr && h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
    }

public:
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE nul = INVALID_HANDLE_VALUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
};

inline void makeDirs(const std::wstring& path) {
    for (std::size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
        }
    }
}

inline void writeFile(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a test file");
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != bytes.size()) {
        throw std::runtime_error("cannot write a test file");
    }
}

inline std::optional<std::string> readFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    CloseHandle(h);
    return bytes;
}

inline void copyFileOrThrow(const std::wstring& from, const std::wstring& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy a test file");
    }
}

// A copy of a library whose header names another machine, as one built for it would: the loader
// refuses it the same way.
inline void copyForMachine(const std::wstring& from, const std::wstring& to, WORD machine) {
    std::string bytes = readFile(from).value_or("");
    std::uint32_t peHeader = 0;
    if (bytes.size() < 0x40) {
        throw std::runtime_error("not a library to copy");
    }
    std::memcpy(&peHeader, &bytes[0x3C], sizeof peHeader);
    if (bytes.size() < peHeader + 6 || bytes.compare(peHeader, 4, std::string("PE\0\0", 4)) != 0) {
        throw std::runtime_error("not a library to copy");
    }
    std::memcpy(&bytes[peHeader + 4], &machine, sizeof machine);
    writeFile(to, bytes);
}

inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &w[0], n);
    return w;
}

inline std::string narrow(const std::wstring& w) {
    if (w.empty()) {
        return std::string();
    }
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// The full path of the running test program.
inline std::wstring selfPath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, &buffer[0], DWORD(buffer.size())));
    return buffer;
}

// The bytes the runtime receives for an argument, converted independently of the launcher: the
// default character, never a look-alike, for what the code page lacks.
inline std::string runtimeEncoding(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = WideCharToMultiByte(CP_ACP, flags, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, flags, text.data(), int(text.size()), &bytes[0], n, nullptr,
                        nullptr);
    return bytes;
}

// How the bridge's trace shows an argument: the runtime's bytes read back, as UTF-8.
inline std::string tracedArgument(const std::wstring& text) {
    const std::string bytes = runtimeEncoding(text);
    if (bytes.empty()) {
        return std::string();
    }
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), &wide[0], n);
    return narrow(wide);
}

// Whether that encoding substitutes what it cannot hold.
inline bool runtimeEncodingIsLossy() {
    return GetACP() != CP_UTF8;
}

// The address of a function the test program exports by name; null when it exports none.
inline const void* exportedByProgram(const char* name) {
    return reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleW(nullptr), name));
}

// Security attributes that name the system's administrators as the owner, readable by all: Wine
// gives a pipe made without them no owner at all, which no reader would trust.
class OwnedSecurity {
public:
    OwnedSecurity() {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;GR;;;WD)", SDDL_REVISION_1,
            &attributes.lpSecurityDescriptor, nullptr);
    }
    ~OwnedSecurity() { LocalFree(attributes.lpSecurityDescriptor); }
    OwnedSecurity(const OwnedSecurity&) = delete;
    OwnedSecurity& operator=(const OwnedSecurity&) = delete;
    SECURITY_ATTRIBUTES* get() { return &attributes; }

private:
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The writing end of a named pipe that hands `bytes` to one reader and then either closes (the
// reader sees the end of the file) or disconnects the reader (its next read fails).
class PipeWriter {
public:
    enum End { closes, disconnects };

    PipeWriter(const std::string& bytes, End end)
        : name(L"\\\\.\\pipe\\qv-cfg-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter)),
          pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                65536, 65536, 0, OwnedSecurity().get())) {
        if (pipe == INVALID_HANDLE_VALUE) {
            throw std::runtime_error("CreateNamedPipeW failed");
        }
        writer = std::thread([this, bytes, end] {
            ConnectNamedPipe(pipe, nullptr);
            DWORD written = 0;
            WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &written, nullptr);
            if (end == closes) {
                CloseHandle(pipe);
                pipe = INVALID_HANDLE_VALUE;
            } else {
                DisconnectNamedPipe(pipe);
            }
        });
    }
    ~PipeWriter() {
        // Stands in for a reader that never came, so that the writer thread ends.
        HANDLE reader =
            CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        writer.join();
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
        }
        if (pipe != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe);
        }
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    const std::wstring& path() const { return name; }

private:
    static inline unsigned counter = 0;
    std::wstring name;
    HANDLE pipe;
    std::thread writer;
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
typedef std::map<std::wstring, std::optional<std::wstring>> EnvChanges;

struct ProcessResult {
    std::uint32_t exitCode = 0;
    std::string out;
    std::string err;
    bool timedOut = false;
    DWORD pid = 0;
};

namespace detail {

inline std::wstring upper(std::wstring s) {
    for (auto& c : s) {
        c = static_cast<wchar_t>(towupper(c));
    }
    return s;
}

// The current environment with the changes applied, as a CreateProcessW block.
inline std::vector<wchar_t> environmentBlock(const EnvChanges& changes) {
    std::map<std::wstring, std::pair<std::wstring, std::wstring>>
        vars; // upper name -> (name, value)
    LPWCH env = GetEnvironmentStringsW();
    for (LPWCH p = env; *p != L'\0'; p += wcslen(p) + 1) {
        const std::wstring entry = p;
        const std::size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) {
            continue;
        }
        vars[upper(entry.substr(0, eq))] = {entry.substr(0, eq), entry.substr(eq + 1)};
    }
    FreeEnvironmentStringsW(env);
    for (const auto& change : changes) {
        if (change.second) {
            vars[upper(change.first)] = {change.first, *change.second};
        } else {
            vars.erase(upper(change.first));
        }
    }
    std::vector<wchar_t> block;
    for (const auto& var : vars) {
        const std::wstring entry = var.second.first + L"=" + var.second.second;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

inline void readToEnd(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        into->append(buffer, got);
    }
}

// Reads until every writer has closed the pipe or, once `process` has ended, until the pipe has
// stayed empty for three seconds: a Wine helper that the process started (the desktop process
// explorer.exe, started by the first program that creates a window) can hold the write end open
// for minutes.
inline void drain(HANDLE pipe, HANDLE process, std::string* into) {
    // Long enough for output still on its way from a process that just ended, under load.
    const DWORD quietMs = 3000;
    char buffer[4096];
    bool ended = false;
    ULONGLONG endedAt = 0;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            // Broken when every writer is gone; whatever else it means, blocking reads decide.
            readToEnd(pipe, into);
            return;
        }
        if (available > 0) {
            DWORD got = 0;
            const DWORD wanted = available < sizeof buffer ? available : DWORD(sizeof buffer);
            if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) {
                return;
            }
            into->append(buffer, got);
            continue;
        }
        if (!ended && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            ended = true;
            endedAt = GetTickCount64();
            // What it wrote just before it ended is in the pipe now: look once more.
            continue;
        }
        if (ended && GetTickCount64() - endedAt >= quietMs) {
            return;
        }
        Sleep(1);
    }
}

} // namespace detail

// How a child starts beyond its command line, environment and folder.
struct StartOptions {
    DWORD creationFlags = 0;   // besides CREATE_UNICODE_ENVIRONMENT
    std::wstring desktop;      // "station\\desktop"; empty: this process's
    bool stdHandles = true;    // false: the child gets none (its output pipes stay unread)
    HANDLE stdInput = nullptr; // an inheritable handle for standard input; null: this process's
    // Runs once the child exists, before it runs (it starts suspended).
    std::function<void()> beforeRun;
};

// A child process started with pipes for stdout and stderr and a controlled environment; the
// pipes are drained on threads while it runs. A child still running at destruction is terminated.
class ChildProcess {
public:
    // `commandLine` includes argv[0], already quoted; `program` is the application name.
    ChildProcess(const std::wstring& program, const std::wstring& commandLine,
                 const EnvChanges& env = {}, const std::wstring& currentDir = L"",
                 const StartOptions& options = {}) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE outWrite, errWrite;
        if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        if (!CreatePipe(&errRead, &errWrite, &sa, 0)) {
            CloseHandle(outRead);
            CloseHandle(outWrite);
            throw std::runtime_error("CreatePipe failed");
        }
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = options.stdHandles ? STARTF_USESTDHANDLES : 0;
        si.hStdInput = options.stdInput ? options.stdInput : GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        std::vector<wchar_t> desktop(options.desktop.begin(), options.desktop.end());
        desktop.push_back(L'\0');
        if (!options.desktop.empty()) {
            si.lpDesktop = desktop.data();
        }
        std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
        cmd.push_back(L'\0');
        std::vector<wchar_t> block = detail::environmentBlock(env);
        const DWORD suspended = options.beforeRun ? CREATE_SUSPENDED : 0;
        const BOOL created = CreateProcessW(
            program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | options.creationFlags | suspended, block.data(),
            currentDir.empty() ? nullptr : currentDir.c_str(), &si, &pi);
        const DWORD error = GetLastError();
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (!created) {
            CloseHandle(outRead);
            CloseHandle(errRead);
            throw std::runtime_error("CreateProcessW failed: " + std::to_string(error));
        }
        if (options.beforeRun) {
            try {
                options.beforeRun();
            } catch (...) {
                TerminateProcess(pi.hProcess, 0xDEAD);
                throw;
            }
            ResumeThread(pi.hThread);
        }
        outReader = std::thread(detail::drain, outRead, pi.hProcess, &result.out);
        errReader = std::thread(detail::drain, errRead, pi.hProcess, &result.err);
        result.pid = pi.dwProcessId;
    }
    ~ChildProcess() {
        if (!waited) {
            wait(0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    DWORD pid() const { return pi.dwProcessId; }
    HANDLE handle() const { return pi.hProcess; }

    // Waits up to `timeoutMs`, terminates the child when it is still running then, and returns
    // what it wrote and its full 32-bit exit code. Call once.
    ProcessResult wait(DWORD timeoutMs = 60000) {
        waited = true;
        if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_TIMEOUT) {
            result.timedOut = true;
            TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exitCode = code;
        outReader.join();
        errReader.join();
        CloseHandle(outRead);
        CloseHandle(errRead);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return result;
    }

private:
    HANDLE outRead = nullptr;
    HANDLE errRead = nullptr;
    PROCESS_INFORMATION pi{};
    ProcessResult result;
    std::thread outReader;
    std::thread errReader;
    bool waited = false;
};

// Runs `commandLine` (argv[0] included, already quoted) with `program` as the application name,
// captures stdout and stderr through pipes and returns the full 32-bit exit code.
inline ProcessResult runProcess(const std::wstring& program, const std::wstring& commandLine,
                                const EnvChanges& env = {}, DWORD timeoutMs = 60000,
                                const std::wstring& currentDir = L"") {
    return ChildProcess(program, commandLine, env, currentDir).wait(timeoutMs);
}

struct ProcessEntry {
    DWORD parent = 0;
    std::wstring exeName; // file name without directory
};

// Every process the system lists now, by process id.
inline std::map<DWORD, ProcessEntry> processSnapshot() {
    std::map<DWORD, ProcessEntry> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("CreateToolhelp32Snapshot failed");
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        processes[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
    }
    CloseHandle(snapshot);
    return processes;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
inline std::wstring quoteForCommandLine(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// The run-time library's own text for an errno value.
inline std::string crtText(int error) {
    wchar_t text[2048];
    if (_wcserror_s(text, 2048, error) != 0) {
        return std::string();
    }
    return narrow(text);
}

// Runs `program` with `args`, each quoted so that the child's CommandLineToArgvW gives it back.
inline ProcessResult runProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                                const EnvChanges& env = {}, DWORD timeoutMs = 60000,
                                const std::wstring& currentDir = L"") {
    std::wstring commandLine = quoteForCommandLine(program);
    for (const std::wstring& arg : args) {
        commandLine += L" " + quoteForCommandLine(arg);
    }
    return runProcess(program, commandLine, env, timeoutMs, currentDir);
}

} // namespace testsupport

#include "TestSupportShared.h"

namespace testsupport {

// The system's local time now, independently of the launcher's logger.
inline std::uint64_t localTimeStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return timeStamp(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

} // namespace testsupport
