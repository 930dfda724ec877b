#include "LoadFailure.h"

#include "FileUtils.h"
#include "Log.h"
#include "PeFile.h"
#include "SysInfo.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace loadfailure {

namespace {

// A dependency's own dependencies are looked into this deep at the most.
const int deepestImport = 8;

// Empty when the system has none or the call fails; `query` takes a buffer and its size.
template <class Query> tstring queried(Query query) {
    std::wstring buffer(260, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD count = query(&buffer[0], static_cast<DWORD>(buffer.size()));
        if (count < buffer.size()) {
            buffer.resize(count);
            return buffer;
        }
        buffer.assign(count + 1, L'\0');
    }
    return tstring();
}

tstring windowsDir() {
    return queried([](wchar_t* buffer, DWORD size) { return GetWindowsDirectoryW(buffer, size); });
}

std::uint16_t launcherMachine() {
    const auto* const image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image, sizeof dos);
    IMAGE_NT_HEADERS nt;
    std::memcpy(&nt, image + dos.e_lfanew, sizeof nt);
    return nt.FileHeader.Machine;
}

tstring machineName(std::uint16_t machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return L"32-bit x86";
    case IMAGE_FILE_MACHINE_AMD64:
        return L"x64";
    case IMAGE_FILE_MACHINE_ARM64:
        return L"ARM64";
    case IMAGE_FILE_MACHINE_ARMNT:
        return L"32-bit ARM";
    case IMAGE_FILE_MACHINE_IA64:
        return L"Itanium";
    default:
        break;
    }
    const wchar_t digits[] = L"0123456789ABCDEF";
    tstring name = L"machine type 0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        name += digits[(machine >> shift) & 0xF];
    }
    return name;
}

std::string wrongMachine(const tstring& path) {
    const std::optional<PeFile> pe = PeFile::read(path);
    const std::uint16_t own = launcherMachine();
    if (!pe || pe->machine() == own) {
        return std::string();
    }
    return (tstrings::TextBuilder()
            << FileUtils::basename(path) << " is built for " << machineName(pe->machine())
            << ", this launcher for " << machineName(own))
        .utf8();
}

// Names the loader resolves to whatever implements the set on this system, not to a file.
bool isApiSet(const tstring& name) {
    const tstring lower = tstrings::toLower(name);
    return tstrings::startsWith(lower, L"api-ms-") || tstrings::startsWith(lower, L"ext-ms-");
}

bool isFile(const tstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class ImportSearch {
public:
    explicit ImportSearch(tstring_array folders) : folders(std::move(folders)) {
        const tstring windows = tstrings::toLower(windowsDir());
        systemFolders = {tstrings::toLower(SysInfo::getSystemDir()), windows};
    }

    // The libraries from one that `path` imports to the first that no folder holds; empty when
    // every one is there.
    tstring_array missingFrom(const tstring& path, int depth) {
        const std::optional<PeFile> pe = PeFile::read(path);
        if (!pe || depth > deepestImport) {
            return tstring_array();
        }
        tstring_array present;
        for (const std::string& import : pe->imports()) {
            const tstring name = tstrings::fromUtf8(import);
            if (isApiSet(name) || GetModuleHandleW(name.c_str()) != nullptr) {
                continue;
            }
            const tstring found = find(name);
            if (found.empty()) {
                return {name};
            }
            present.push_back(found);
        }
        for (const tstring& dependency : present) {
            if (!lookInto(dependency)) {
                continue;
            }
            tstring_array chain = missingFrom(dependency, depth + 1);
            if (!chain.empty()) {
                chain.insert(chain.begin(), FileUtils::basename(dependency));
                return chain;
            }
        }
        return tstring_array();
    }

private:
    tstring find(const tstring& name) const {
        for (const tstring& folder : folders) {
            const tstring candidate = FileUtils::joinPath(folder, name);
            if (isFile(candidate)) {
                return candidate;
            }
        }
        return tstring();
    }

    // The system's own libraries find theirs; each other one is looked into once.
    bool lookInto(const tstring& library) {
        const tstring lower = tstrings::toLower(library);
        const tstring folder = FileUtils::dirname(lower);
        if (std::find(systemFolders.begin(), systemFolders.end(), folder) != systemFolders.end() ||
            std::find(seen.begin(), seen.end(), lower) != seen.end()) {
            return false;
        }
        seen.push_back(lower);
        return true;
    }

    tstring_array folders;
    tstring_array systemFolders;
    tstring_array seen;
};

std::string missingImport(const tstring& path) {
    if (!isFile(path)) {
        return std::string();
    }
    const tstring_array folders = searchedFolders();
    QV_TRACE("Folders searched for the libraries " << path
                                                   << " needs: " << tstrings::join(folders, L";"));
    const tstring_array chain = ImportSearch(folders).missingFrom(path, 0);
    if (chain.empty()) {
        return std::string();
    }
    tstrings::TextBuilder why;
    why << FileUtils::basename(path) << " needs " << chain.front();
    for (std::size_t i = 1; i < chain.size(); ++i) {
        why << ", which needs " << chain[i];
    }
    why << ", which none of the folders searched holds";
    return why.utf8();
}

} // namespace

tstring_array searchedFolders() {
    tstring_array folders = {FileUtils::dirname(SysInfo::getProcessModulePath())};
    const tstring dllDirectory =
        queried([](wchar_t* buffer, DWORD size) { return GetDllDirectoryW(size, buffer); });
    if (!dllDirectory.empty()) {
        folders.push_back(dllDirectory);
    }
    const tstring windows = windowsDir();
    folders.push_back(SysInfo::getSystemDir());
    folders.push_back(FileUtils::joinPath(windows, L"System"));
    folders.push_back(windows);
    // A DLL directory takes the current directory's place.
    if (dllDirectory.empty()) {
        folders.push_back(queried(
            [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); }));
    }
    for (const tstring& entry :
         tstrings::split(SysInfo::getEnvVariable(std::nothrow, L"PATH", tstring()), L";")) {
        if (!entry.empty()) {
            folders.push_back(entry);
        }
    }
    return folders;
}

std::string explain(const tstring& path, unsigned long error) {
    switch (error) {
    case ERROR_BAD_EXE_FORMAT:
        return wrongMachine(path);
    case ERROR_MOD_NOT_FOUND:
        return missingImport(path);
    default:
        return std::string();
    }
}

} // namespace loadfailure
