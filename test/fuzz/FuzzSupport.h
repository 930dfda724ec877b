#pragma once

// Shared by the fuzz targets: a broken property is reported and aborts, so that libFuzzer keeps
// the input as a crash; inputs are cut into items at zero bytes.

#include "Log.h"
#include "tstrings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzsupport {

inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", property);
        std::abort();
    }
}

// The launcher's records cost time and say nothing here; building them still runs.
inline void silenceLog() {
    static NopLogAppender nop;
    Logger::defaultLogger().setAppender(&nop);
}

inline std::vector<std::string> splitAtZero(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> items(1);
    for (std::size_t i = 0; i != size; ++i) {
        if (data[i] == 0) {
            items.emplace_back();
        } else {
            items.back() += static_cast<char>(data[i]);
        }
    }
    return items;
}

// The text of any bytes, UTF-8 or not: the bytes themselves, as the system hands them over.
inline tstring textOf(const std::string& bytes) {
    return bytes;
}

} // namespace fuzzsupport
