#include "WindowlessOutput.h"

#include "ConsoleOutput.h"
#include "FileUtils.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "app.h"

#include <new>
#include <stdexcept>
#include <string>

namespace windowless {

namespace {

// Invalid UTF-8 becomes replacement characters rather than nothing.
std::wstring widened(const char* utf8, std::size_t size) {
    const int length = static_cast<int>(size);
    std::wstring text(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0)), L'\0');
    if (!text.empty()) {
        MultiByteToWideChar(CP_UTF8, 0, utf8, length, &text[0], static_cast<int>(text.size()));
    }
    return text;
}

// Null without one. Already attached (Wine attaches a windowless program to its caller's
// console) counts too.
OwnedHandle openParentConsole() {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
        return OwnedHandle();
    }
    const HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return OwnedHandle(output != INVALID_HANDLE_VALUE ? output : nullptr);
}

class WindowlessTraceOutput : public TextOutput {
public:
    void write(const char* utf8, std::size_t size) noexcept override {
        if (target == Target::Unchosen) {
            choose();
        }
        if (target == Target::StandardError) {
            stdstreams::error().write(utf8, size);
            return;
        }
        if (target == Target::Console) {
            consoleoutput::write(console.get(), utf8, size);
            return;
        }
        try {
            OutputDebugStringW(widened(utf8, size).c_str());
        } catch (const std::bad_alloc&) {
            // Out of memory the trace loses this text; the launch itself goes on.
        }
    }

private:
    enum class Target { Unchosen, StandardError, Console, Debugger };

    void choose() {
        if (isUsable(GetStdHandle(STD_ERROR_HANDLE))) {
            target = Target::StandardError;
            return;
        }
        console = openParentConsole();
        target = console ? Target::Console : Target::Debugger;
    }

    Target target = Target::Unchosen;
    OwnedHandle console;
};

WindowlessTraceOutput windowlessTraceOutput;

} // namespace

TextOutput& traceOutput() {
    return windowlessTraceOutput;
}

bool isUsable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

tstring boxTitle(const tstring& launcherPath) {
    return FileUtils::stripExtension(FileUtils::basename(launcherPath));
}

bool desktopVisible() {
    const HWINSTA station = GetProcessWindowStation();
    USEROBJECTFLAGS flags{};
    DWORD size = 0;
    return station != nullptr &&
           GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &size) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

void FailureLogAppender::append(const LogRecord&) {
    const std::string text = app::lastErrorMessage();
    // With the trace the line follows the full report wherever that went, as on a console.
    if (app::debugLoggingRequested()) {
        traceOutput().write(text + "\n");
    } else if (isUsable(GetStdHandle(STD_ERROR_HANDLE))) {
        stdstreams::error().write(text + "\n");
    }
    if (!desktopVisible()) {
        return;
    }
    tstring title;
    try {
        title = boxTitle(SysInfo::getProcessModulePath());
    } catch (const std::runtime_error&) {
        // The failure itself still reaches the user; the box gets the system's own title.
    }
    // Its result does not matter: the exit code is 1 whether or not the box could be shown.
    MessageBoxW(nullptr, tstrings::fromUtf8(text).c_str(), title.empty() ? nullptr : title.c_str(),
                MB_OK | MB_ICONERROR);
}

} // namespace windowless
