/*
 * Makes an unnamed event that stays signalled until it is reset, and raises the system's error
 * when that fails.
 */
#include "ManualResetEvent.h"

#include "ErrorHandling.h"
#include "LastError.h"

OwnedHandle createManualResetEvent() {
    OwnedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        throwLastError(GetLastError(), "CreateEvent() failed", apiAddress(CreateEventW),
                       QV_SOURCE_POS);
    }
    return event;
}
