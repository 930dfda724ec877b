#pragma once

// Finds the message boxes that a process and its children show, records what each says and
// dismisses it with its OK button, as a user would. Needs a graphics driver that shows boxes: under
// Wine without a display, the tests' prefix uses the null driver (./dev sets it).

#include "TestSupport.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

struct SeenBox {
    DWORD pid = 0;
    std::wstring title;
    std::wstring text;                                 // the static control 0xFFFF
    std::vector<std::pair<int, std::wstring>> buttons; // control id and text
    bool icon = false;                                 // a static control showing an icon
};

class MessageBoxWatcher {
public:
    // Watches the boxes of `root` and of the processes it started.
    explicit MessageBoxWatcher(DWORD root) : root(root), thread([this] { watch(); }) {}
    ~MessageBoxWatcher() { stop(); }
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    // Stops watching; every box seen, in the order seen.
    std::vector<SeenBox> stop() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
        return seen;
    }

private:
    struct Search {
        MessageBoxWatcher* self;
        std::set<DWORD> pids;
    };

    void watch() {
        while (!stopping) {
            Search search{this, watchedPids()};
            EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
            Sleep(10);
        }
    }

    std::set<DWORD> watchedPids() const {
        std::set<DWORD> pids{root};
        for (const auto& p : processSnapshot()) {
            if (p.second.parent == root) {
                pids.insert(p.first);
            }
        }
        return pids;
    }

    static BOOL CALLBACK visit(HWND window, LPARAM param) {
        Search& search = *reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t className[64] = L"";
        GetClassNameW(window, className, 64);
        // A box is found while it is still being filled: take it once it shows.
        if (search.pids.count(pid) == 0 || std::wstring(className) != L"#32770" ||
            !IsWindowVisible(window) || GetDlgItem(window, 0xFFFF) == nullptr ||
            search.self->dismissed.count(window) != 0) {
            return TRUE;
        }
        search.self->dismissed.insert(window);
        search.self->seen.push_back(describe(window, pid));
        PostMessageW(window, WM_COMMAND, IDOK, 0);
        return TRUE;
    }

    static std::wstring textOf(HWND window) {
        std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
        text.resize(GetWindowTextW(window, &text[0], static_cast<int>(text.size())));
        return text;
    }

    static SeenBox describe(HWND box, DWORD pid) {
        SeenBox result;
        result.pid = pid;
        result.title = textOf(box);
        result.text = textOf(GetDlgItem(box, 0xFFFF));
        for (HWND control = GetWindow(box, GW_CHILD); control != nullptr;
             control = GetWindow(control, GW_HWNDNEXT)) {
            wchar_t className[64] = L"";
            GetClassNameW(control, className, 64);
            const std::wstring name = className;
            if (_wcsicmp(name.c_str(), L"Button") == 0) {
                result.buttons.emplace_back(GetDlgCtrlID(control), textOf(control));
            } else if (_wcsicmp(name.c_str(), L"Static") == 0 &&
                       (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                result.icon = true;
            }
        }
        return result;
    }

    const DWORD root;
    std::atomic<bool> stopping{false};
    std::set<HWND> dismissed;
    std::vector<SeenBox> seen;
    std::thread thread;
};

} // namespace testsupport
