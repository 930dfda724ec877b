// The least a launcher must do to start the runtime: the launch sequence's first shell and window
// calls, then runtime\bin\jli.dll loaded by full path and JLI_Launch called with a fixed argument
// list. Linked against the same system DLLs as the launcher, since Wine charges per DLL imported.
//
// With the one argument --restart it is the restart floor instead: the least the restart road
// must do, which is to start one copy of itself (the floor above) suspended in a job that ends
// with this process, resume it, wait for it and return its exit code.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

typedef int (*JliLaunchFunc)(int, char**, int, const char**, int, const char**, const char*,
                             const char*, const char*, const char*, unsigned char, unsigned char,
                             unsigned char, int);

enum { EXIT_NO_JLI = 90, EXIT_NO_ENTRY = 91, EXIT_NO_CHILD = 92 };

std::wstring exePath() {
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

class Handle {
public:
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() {
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h; }

private:
    HANDLE h;
};

int launchRuntime() {
    // jli.dll's own dependency lies only in its folder.
    const std::wstring self = exePath();
    const std::wstring binDir = self.substr(0, self.find_last_of(L"\\/")) + L"\\runtime\\bin";
    SetDllDirectoryW(binDir.c_str());
    const HMODULE jli = LoadLibraryW((binDir + L"\\jli.dll").c_str());
    if (jli == nullptr) {
        return EXIT_NO_JLI;
    }
    const auto jliLaunch =
        reinterpret_cast<JliLaunchFunc>(reinterpret_cast<void*>(GetProcAddress(jli, "JLI_Launch")));
    if (jliLaunch == nullptr) {
        FreeLibrary(jli);
        return EXIT_NO_ENTRY;
    }
    static const char* args[] = {"floor.exe",
                                 "-classpath",
                                 "app\\bench-app.jar",
                                 "-Xmx64m",
                                 "-Dquorvel.app-path=floor.exe",
                                 "org.quorvel.bench.Hello",
                                 nullptr};
    const int result = jliLaunch(int(sizeof args / sizeof args[0]) - 1, const_cast<char**>(args), 0,
                                 nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
    FreeLibrary(jli);
    return result;
}

int restartInChild() {
    const Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (job.get() == nullptr ||
        !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        return EXIT_NO_CHILD;
    }
    const std::wstring self = exePath();
    std::wstring commandLine = L"\"" + self + L"\"";
    STARTUPINFOW startupInfo{};
    startupInfo.cb = sizeof startupInfo;
    PROCESS_INFORMATION info{};
    // As the launcher starts its child: inheriting handles, suspended until it is in the job.
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startupInfo, &info)) {
        return EXIT_NO_CHILD;
    }
    const Handle process(info.hProcess);
    const Handle thread(info.hThread);
    DWORD exitCode = EXIT_NO_CHILD;
    if (!AssignProcessToJobObject(job.get(), process.get()) ||
        ResumeThread(thread.get()) == DWORD(-1) ||
        WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.get(), &exitCode)) {
        TerminateProcess(process.get(), EXIT_NO_CHILD);
        return EXIT_NO_CHILD;
    }
    return int(exitCode);
}

} // namespace

// Imported as the launcher imports it, for its checks of who may change the files it trusts, but
// not called: what counts here is that Wine loads one more DLL for each process.
const void* volatile advapi32Import = reinterpret_cast<const void*>(&OpenProcessToken);

int main() {
    AllowSetForegroundWindow(ASFW_ANY);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool restart = argv != nullptr && argc == 2 && std::wstring(argv[1]) == L"--restart";
    LocalFree(argv);
    return restart ? restartInChild() : launchRuntime();
}
