#pragma once

#include <windows.h>

// Owns one kernel handle for which only null is invalid (process, thread, job, event).
// INVALID_HANDLE_VALUE is the current-process pseudo-handle here, not "no handle".
class OwnedHandle {
public:
    OwnedHandle() noexcept = default;
    explicit OwnedHandle(HANDLE handle) noexcept : handle(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const noexcept { return handle; }
    explicit operator bool() const noexcept { return handle != nullptr; }

    HANDLE release() noexcept {
        const HANDLE value = handle;
        handle = nullptr;
        return value;
    }

    // Keeps GetLastError() intact, so a failure raised right after a reset still reads its code.
    void reset(HANDLE value = nullptr) noexcept {
        if (value == handle) {
            return;
        }
        if (handle != nullptr) {
            const DWORD lastError = GetLastError();
            CloseHandle(handle);
            SetLastError(lastError);
        }
        handle = value;
    }

private:
    HANDLE handle = nullptr;
};
