// Creates one message-only window and exits: 0 when it got one, 1 when it never did. With
// "--hold" it keeps the window until it is ended.
//
// Wine starts its desktop process (explorer.exe /desktop) when the first program creates a
// window; programs that create their first window while it is starting fail CreateWindowExW with
// error 0. The end-to-end tests run this before any launcher, so that the launchers' message-only
// windows find the desktop up. Retrying within one process works once the desktop is up.
//
// The desktop process ends about a second after the last process with a window, and the next
// window starts it again, handing it that program's standard error: a test's output pipe then stays
// open, and its run waits, until the desktop ends. Held, the desktop lives while the tests run.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
    const int attempts = 100;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        if (window != nullptr) {
            if (hold) {
                Sleep(INFINITE);
            }
            DestroyWindow(window);
            if (attempt > 1) {
                std::fprintf(stderr, "desktop up after %d attempts\n", attempt);
            }
            return 0;
        }
        Sleep(50);
    }
    std::fprintf(stderr, "no window after %d attempts\n", attempts);
    return 1;
}
