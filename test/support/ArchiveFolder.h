#pragma once

// What the Windows tests of the class-data archive look at in the archive's folder.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace archivefolder {

// The names in `folder`, sorted; none when it does not exist.
inline std::vector<std::wstring> files(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (found.cFileName[0] != L'.') {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

inline bool endsWith(const std::wstring& name, const std::wstring& end) {
    return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Until no process makes an archive there: none holds a job or the lock.
inline void waitForMaking(const std::wstring& folder, int seconds) {
    for (int waited = 0; waited < seconds * 10; ++waited) {
        const std::vector<std::wstring> names = files(folder);
        if (std::none_of(names.begin(), names.end(), [](const std::wstring& name) {
                return endsWith(name, L".job") || endsWith(name, L".lock");
            })) {
            return;
        }
        Sleep(100);
    }
    ADD_FAILURE() << "no archive made within " << seconds << " s";
}

// The state file's text: how the last making went.
inline std::string state(const std::wstring& folder) {
    for (const std::wstring& name : files(folder)) {
        if (endsWith(name, L".state")) {
            return testsupport::readFile(folder + L"\\" + name).value_or("");
        }
    }
    return "";
}

} // namespace archivefolder
