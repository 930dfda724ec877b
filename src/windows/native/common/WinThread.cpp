/*
 * Runs a std::function on a Windows thread that the constructor starts and the destructor waits
 * for without limit, so a body that never returns blocks the owner.
 */
#include "Thread.h"

#include "ErrorHandling.h"
#include "LastError.h"
#include "OwnedHandle.h"

#include <windows.h>

#include <utility>

struct Thread::Handle {
    OwnedHandle thread;
};

namespace {

DWORD WINAPI runBody(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

} // namespace

Thread::Thread(std::function<void()> body)
    : body(std::move(body)), handle(std::make_unique<Handle>()) {
    // The thread reads the member, not the parameter, which has been moved from; the object must
    // therefore stay in place until the destructor's wait ends.
    handle->thread.reset(CreateThread(nullptr, 0, runBody, &this->body, 0, nullptr));
    if (!handle->thread) {
        throwLastError(GetLastError(), "CreateThread() failed", apiAddress(CreateThread),
                       QV_SOURCE_POS);
    }
}

Thread::~Thread() {
    WaitForSingleObject(handle->thread.get(), INFINITE);
}

std::uint64_t Thread::nowMilliseconds() {
    return GetTickCount64();
}

void Thread::sleepMilliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}
