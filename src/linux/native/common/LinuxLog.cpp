/*
 * Supplies the local time to the millisecond and the ids of the calling process and thread, as
 * fixed-width integers.
 */
#include "Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace logplatform {

LogTime localTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1; tm_wday stays 0
    // for Sunday.
    return LogTime{static_cast<std::uint16_t>(local.tm_year + 1900),
                   static_cast<std::uint16_t>(local.tm_mon + 1),
                   static_cast<std::uint16_t>(local.tm_wday),
                   static_cast<std::uint16_t>(local.tm_mday),
                   static_cast<std::uint16_t>(local.tm_hour),
                   static_cast<std::uint16_t>(local.tm_min),
                   static_cast<std::uint16_t>(local.tm_sec),
                   static_cast<std::uint16_t>(now.tv_nsec / 1000000)};
}

std::uint32_t processId() {
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t threadId() {
    // The kernel's thread id; in the main thread it equals the process id.
    return static_cast<std::uint32_t>(syscall(SYS_gettid));
}

} // namespace logplatform
