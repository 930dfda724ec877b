/*
 * Supplies the log with the local wall-clock time, in which Sunday is day 0, and with the current
 * process and thread ids.
 */
#include "Log.h"

#include <windows.h>

namespace logplatform {

LogTime localTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return LogTime{now.wYear, now.wMonth,  now.wDayOfWeek, now.wDay,
                   now.wHour, now.wMinute, now.wSecond,    now.wMilliseconds};
}

std::uint32_t processId() {
    return GetCurrentProcessId();
}

std::uint32_t threadId() {
    return GetCurrentThreadId();
}

} // namespace logplatform
