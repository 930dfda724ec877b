// The least a launcher must do to start the runtime: the launch sequence's first shell and window
// calls, then runtime\bin\jli.dll loaded by full path and JLI_Launch called with a fixed argument
// list. Linked against the same system DLLs as the launcher, since Wine charges per DLL imported.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

typedef int (*JliLaunchFunc)(int, char**, int, const char**, int, const char**, const char*,
                             const char*, const char*, const char*, unsigned char, unsigned char,
                             unsigned char, int);

enum { EXIT_NO_JLI = 90, EXIT_NO_ENTRY = 91 };

std::wstring exeDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path.substr(0, path.find_last_of(L"\\/"));
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

int main() {
    AllowSetForegroundWindow(ASFW_ANY);
    int argc = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &argc));

    // jli.dll's own dependency lies only in its folder.
    const std::wstring binDir = exeDir() + L"\\runtime\\bin";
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
                                 "org.quorvel.bench.Main",
                                 nullptr};
    const int result = jliLaunch(int(sizeof args / sizeof args[0]) - 1, const_cast<char**>(args), 0,
                                 nullptr, 0, nullptr, "", "", "java", "java", 0, 0, 0, 0);
    FreeLibrary(jli);
    return result;
}
