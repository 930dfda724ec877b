/*
 * Wraps the path lookup in a C export, so a std::exception becomes -1 instead of leaving the DLL.
 */
#include "CommonProbe.h"

#include "SysInfo.h"

#include <cwchar>
#include <stdexcept>

extern "C" __declspec(dllexport) int __cdecl qvProbeCurrentModulePath(wchar_t* buffer, int size) {
    try {
        const tstring path = SysInfo::getCurrentModulePath();
        // The terminator needs room too: a 10-character path requires size 11.
        if (size <= 0 || path.size() >= static_cast<std::size_t>(size)) {
            return -1;
        }
        std::wmemcpy(buffer, path.c_str(), path.size() + 1);
        return static_cast<int>(path.size());
    } catch (const std::exception&) {
        return -1;
    }
}
