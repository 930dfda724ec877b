// An instance on Windows: a named mutex in the login session's namespace (Local\), owned for the
// life of the process and abandoned by a process that dies; a named pipe that later starts
// connect to, local clients only. Both names hold the user's SID, both objects' DACL admits that
// SID alone. On the restart road the parent holds the mutex and the child makes and serves the
// pipe.
#include "InstanceChannel.h"

#include "ErrorHandling.h"
#include "LastError.h"
#include "Log.h"
#include "ManualResetEvent.h"
#include "OwnedHandle.h"
#include "SysInfo.h"
#include "Thread.h"

#include <windows.h>

#include <sddl.h>

#include <new>
#include <utility>

namespace instancechannel {

namespace {

// The id, for the restarted child only: its parent holds the instance.
const wchar_t handOverName[] = L"QUORVEL_LAUNCHER_INSTANCE";
const DWORD pipeBufferSize = 4096;

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

OwnedHandle fromFileHandle(HANDLE handle) {
    return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

tstring decimal(std::uint64_t value) {
    return (tstrings::TextBuilder() << value).str();
}

tstring userSid() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        throwLastError(GetLastError(), "OpenProcessToken() failed", apiAddress(OpenProcessToken),
                       QV_SOURCE_POS);
    }
    const OwnedHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token.get(), TokenUser, &buffer[0], size, &size)) {
        throwLastError(GetLastError(), "GetTokenInformation() failed",
                       apiAddress(GetTokenInformation), QV_SOURCE_POS);
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(&buffer[0])->User.Sid, &text)) {
        throwLastError(GetLastError(), "ConvertSidToStringSid() failed",
                       apiAddress(ConvertSidToStringSidW), QV_SOURCE_POS);
    }
    const std::unique_ptr<wchar_t, LocalFreeDeleter> owner(text);
    return tstring(text);
}

// The user's SID, and its DACL admitting that SID alone. Made where needed rather than kept in a
// function-local static, whose first-use guard would bring the C++ library's into the launchers.
struct UserSecurity {
    tstring sid;
    std::unique_ptr<void, LocalFreeDeleter> descriptor;
    SECURITY_ATTRIBUTES attributes{};

    UserSecurity() : sid(userSid()) {
        const tstring sddl = L"D:P(A;;GA;;;" + sid + L")";
        PSECURITY_DESCRIPTOR made = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &made, nullptr)) {
            throwLastError(
                GetLastError(), "ConvertStringSecurityDescriptorToSecurityDescriptor() failed",
                apiAddress(ConvertStringSecurityDescriptorToSecurityDescriptorW), QV_SOURCE_POS);
        }
        descriptor.reset(made);
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = made;
        attributes.bInheritHandle = FALSE;
    }
};

tstring mutexName(const tstring& id) {
    return L"Local\\quorvel-" + userSid() + L"-" + id;
}

// The pipe namespace spans the machine: the session's number keeps two logins of one user apart.
tstring pipeName(const tstring& id) {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\quorvel-" + userSid() + L"-" + decimal(session) + L"-" + id;
}

OwnedHandle createPipeInstance(const tstring& name, bool first) {
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    UserSecurity security;
    OwnedHandle pipe = fromFileHandle(CreateNamedPipeW(
        name.c_str(), openMode,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, pipeBufferSize, pipeBufferSize, 0, &security.attributes));
    if (!pipe) {
        throwLastError(GetLastError(),
                       tstrings::TextBuilder() << "CreateNamedPipe(" << name << ") failed",
                       apiAddress(CreateNamedPipeW), QV_SOURCE_POS);
    }
    return pipe;
}

// Waits for an overlapped call on `handle`; false when the deadline passed (the call is then
// cancelled) or it failed.
bool finish(HANDLE handle, OVERLAPPED& overlapped, DWORD& transferred, DWORD timeoutMs) {
    if (WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) {
        CancelIo(handle);
        GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
        return false;
    }
    return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) != FALSE;
}

DWORD millisecondsUntil(Deadline deadline) {
    const Deadline now = Thread::nowMilliseconds();
    return deadline <= now ? 0 : static_cast<DWORD>(deadline - now);
}

BOOL CALLBACK bringForwardIfOurs(HWND window, LPARAM) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) ||
        GetWindow(window, GW_OWNER) != nullptr) {
        return TRUE;
    }
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    }
    SetForegroundWindow(window);
    return FALSE;
}

} // namespace

struct Link::Impl {
    OwnedHandle pipe;
    OwnedHandle event = createManualResetEvent();
    bool serverEnd = false;

    // Whole transfers, each within the deadline.
    template <class Call> bool transfer(std::size_t size, Deadline deadline, Call call) {
        std::size_t done = 0;
        while (done < size) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = event.get();
            ResetEvent(event.get());
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1 << 20));
            DWORD moved = 0;
            if (!call(done, chunk, overlapped) && GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            if (!finish(pipe.get(), overlapped, moved, millisecondsUntil(deadline)) || moved == 0) {
                return false;
            }
            done += moved;
        }
        return true;
    }
};

struct Hold::Impl {
    tstring id;
    OwnedHandle mutex;
    // The instance that waits for the next start.
    OwnedHandle pipe;
    OwnedHandle stopEvent = createManualResetEvent();
};

Link::Link(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

Link::~Link() {
    if (impl->serverEnd) {
        FlushFileBuffers(impl->pipe.get());
        DisconnectNamedPipe(impl->pipe.get());
    }
}

bool Link::write(const std::string& bytes) {
    const Deadline deadline = Thread::nowMilliseconds() + 10000;
    return impl->transfer(bytes.size(), deadline, [&](std::size_t at, DWORD n, OVERLAPPED& o) {
        return WriteFile(impl->pipe.get(), bytes.data() + at, n, nullptr, &o) != FALSE;
    });
}

bool Link::read(char* buffer, std::size_t size, Deadline deadline) {
    return impl->transfer(size, deadline, [&](std::size_t at, DWORD n, OVERLAPPED& o) {
        return ReadFile(impl->pipe.get(), buffer + at, n, nullptr, &o) != FALSE;
    });
}

bool Link::peerClosed() {
    DWORD available = 0;
    return !PeekNamedPipe(impl->pipe.get(), nullptr, 0, nullptr, &available, nullptr) &&
           GetLastError() == ERROR_BROKEN_PIPE;
}

// The instance brings its window forward when it accepts; Windows lets it only with this.
void Link::allowPeerForeground() {
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(impl->pipe.get(), &server)) {
        QV_TRACE("Lets the instance's process " << static_cast<unsigned long>(server)
                                                << " take the foreground");
        AllowSetForegroundWindow(server);
    }
}

std::unique_ptr<Hold> Hold::tryTake(const tstring& id) {
    auto impl = std::make_unique<Impl>();
    impl->id = id;
    const tstring name = mutexName(id);
    UserSecurity security;
    impl->mutex.reset(CreateMutexW(&security.attributes, FALSE, name.c_str()));
    if (!impl->mutex) {
        throwLastError(GetLastError(),
                       tstrings::TextBuilder() << "CreateMutex(" << name << ") failed",
                       apiAddress(CreateMutexW), QV_SOURCE_POS);
    }
    // An abandoned mutex is the hold of a process that died: it passes to this one.
    const DWORD waited = WaitForSingleObject(impl->mutex.get(), 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        return nullptr;
    }
    return std::make_unique<Hold>(std::move(impl));
}

// The parent holds the mutex and made no pipe: this process makes the first instance, so that
// the system names it as the pipe's server when a start lets it take the foreground.
std::unique_ptr<Hold> Hold::takeFromParent(const tstring& id) {
    const tstring value = SysInfo::getEnvVariable(std::nothrow, handOverName, tstring());
    SysInfo::unsetEnvVariable(handOverName);
    if (value != id) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->id = id;
    const tstring name = mutexName(id);
    impl->mutex.reset(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    const DWORD waited =
        impl->mutex ? WaitForSingleObject(impl->mutex.get(), 0) : static_cast<DWORD>(WAIT_FAILED);
    // Held by another process, the parent; or let go by a parent that ended, and now this one's.
    if (waited != WAIT_TIMEOUT && waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        QV_TRACE("The parent's instance of \"" << id << "\" is gone");
        return nullptr;
    }
    return std::make_unique<Hold>(std::move(impl));
}

Hold::Hold(std::unique_ptr<Impl> impl) : impl(std::move(impl)) {}

Hold::~Hold() = default;

// The first instance: a pipe of that name that another process made first fails it.
void Hold::listen() {
    impl->pipe = createPipeInstance(pipeName(impl->id), true);
}

void Hold::handToChild() {
    SysInfo::setEnvVariable(handOverName, impl->id);
}

// The next instance is made as soon as one is connected, so that a start always finds one.
std::unique_ptr<Link> Hold::accept() {
    for (;;) {
        if (!impl->pipe) {
            impl->pipe = createPipeInstance(pipeName(impl->id), false);
        }
        const OwnedHandle connected = createManualResetEvent();
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.get();
        bool ready = ConnectNamedPipe(impl->pipe.get(), &overlapped) != FALSE;
        const DWORD error = GetLastError();
        if (!ready && error == ERROR_PIPE_CONNECTED) {
            ready = true;
        } else if (!ready && error == ERROR_IO_PENDING) {
            const HANDLE waits[2] = {connected.get(), impl->stopEvent.get()};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) {
                CancelIo(impl->pipe.get());
                DWORD ignored = 0;
                GetOverlappedResult(impl->pipe.get(), &overlapped, &ignored, TRUE);
                return nullptr;
            }
            DWORD ignored = 0;
            ready = GetOverlappedResult(impl->pipe.get(), &overlapped, &ignored, FALSE) != FALSE;
        }
        if (WaitForSingleObject(impl->stopEvent.get(), 0) == WAIT_OBJECT_0) {
            return nullptr;
        }
        if (!ready) {
            // A client that came and went at once: the instance is made anew.
            QV_TRACE("ConnectNamedPipe failed (error " << GetLastError() << ")");
            impl->pipe.reset();
            continue;
        }
        auto link = std::make_unique<Link::Impl>();
        link->pipe = std::move(impl->pipe);
        link->serverEnd = true;
        impl->pipe = createPipeInstance(pipeName(impl->id), false);
        return std::make_unique<Link>(std::move(link));
    }
}

void Hold::stop() {
    SetEvent(impl->stopEvent.get());
}

std::unique_ptr<Link> connect(const tstring& id) {
    const tstring name = pipeName(id);
    OwnedHandle pipe = fromFileHandle(CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        const DWORD error = GetLastError();
        // No instance listens yet, or every instance is busy with another start.
        if (error == ERROR_FILE_NOT_FOUND) {
            return nullptr;
        }
        if (error == ERROR_PIPE_BUSY) {
            WaitNamedPipeW(name.c_str(), 20);
            return nullptr;
        }
        throwLastError(error, tstrings::TextBuilder() << "CreateFile(" << name << ") failed",
                       apiAddress(CreateFileW), QV_SOURCE_POS);
    }
    auto link = std::make_unique<Link::Impl>();
    link->pipe = std::move(pipe);
    return std::make_unique<Link>(std::move(link));
}

void bringWindowForward() {
    EnumWindows(bringForwardIfOurs, 0);
}

} // namespace instancechannel
