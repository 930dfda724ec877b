#include "LoadFailure.h"

#include "FileUtils.h"
#include "Log.h"
#include "SysInfo.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace loadfailure {

namespace {

struct FreeLibraryDeleter {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

typedef std::unique_ptr<std::remove_pointer<HMODULE>::type, FreeLibraryDeleter> MappedLibrary;

// A library the loader maps without running it: as the file's bytes (any machine), or laid out
// as an image whose addresses hold (this machine only). The handle's low bits say which.
const unsigned char* baseOf(HMODULE mapped) {
    return reinterpret_cast<const unsigned char*>(reinterpret_cast<ULONG_PTR>(mapped) &
                                                  ~ULONG_PTR(3));
}

// Either way the headers lie in the first page.
const IMAGE_NT_HEADERS* headersOf(const unsigned char* base) {
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (base == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        dos->e_lfanew > LONG(4096 - sizeof(IMAGE_NT_HEADERS))) {
        return nullptr;
    }
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

// Appended to UTF-8 text, which is what the error message is made of.
void appendMachineName(std::string& text, std::uint16_t machine) {
    static const struct {
        std::uint16_t machine;
        const char* name;
    } names[] = {
        {IMAGE_FILE_MACHINE_I386, "32-bit x86"},
        {IMAGE_FILE_MACHINE_AMD64, "x64"},
        {IMAGE_FILE_MACHINE_ARM64, "ARM64"},
        {IMAGE_FILE_MACHINE_ARMNT, "32-bit ARM"},
    };
    for (const auto& known : names) {
        if (known.machine == machine) {
            text += known.name;
            return;
        }
    }
    // Not snprintf: in C++ mode it is MinGW's own formatter, most of a launcher's size again.
    text += "machine type 0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        text += "0123456789ABCDEF"[(machine >> shift) & 0xF];
    }
}

std::string wrongMachine(const tstring& path) {
    const MappedLibrary file(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    const IMAGE_NT_HEADERS* const headers = headersOf(baseOf(file.get()));
    const std::uint16_t own = headersOf(baseOf(GetModuleHandleW(nullptr)))->FileHeader.Machine;
    if (headers == nullptr || headers->FileHeader.Machine == own) {
        return std::string();
    }
    std::string why = tstrings::toUtf8(FileUtils::basename(path));
    why += " is built for ";
    appendMachineName(why, headers->FileHeader.Machine);
    why += ", this launcher for ";
    appendMachineName(why, own);
    return why;
}

// Loaded already, resolved by the system to whatever implements the set, or in a folder.
bool isAvailable(const char* name, const tstring& folders) {
    // Only whether it is found counts: a longer path gives its length, which is not 0 either.
    wchar_t found[MAX_PATH];
    return _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0 ||
           GetModuleHandleA(name) != nullptr ||
           SearchPathW(folders.c_str(), tstrings::fromUtf8(name).c_str(), nullptr, MAX_PATH, found,
                       nullptr) != 0;
}

// Null when every import is there or the image cannot be read.
const char* missingImport(const unsigned char* image, const IMAGE_NT_HEADERS& headers,
                          const tstring& folders) {
    const DWORD size = headers.OptionalHeader.SizeOfImage;
    if (headers.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC ||
        headers.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return nullptr;
    }
    for (DWORD at =
             headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
         at != 0 && at < size && size - at >= sizeof(IMAGE_IMPORT_DESCRIPTOR);
         at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const DWORD name = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + at)->Name;
        if (name == 0 || name >= size) {
            return nullptr;
        }
        const char* const text = reinterpret_cast<const char*>(image + name);
        if (strnlen(text, size - name) == size - name) {
            return nullptr;
        }
        if (!isAvailable(text, folders)) {
            return text;
        }
    }
    return nullptr;
}

std::string missingLibrary(const tstring& path) {
    const MappedLibrary image(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    const IMAGE_NT_HEADERS* const headers = headersOf(baseOf(image.get()));
    if (headers == nullptr) {
        return std::string();
    }
    const tstring folders = searchedFolders();
    QV_TRACE("Folders searched for the libraries " << path << " needs: " << folders);
    const char* const missing = missingImport(baseOf(image.get()), *headers, folders);
    if (missing == nullptr) {
        return std::string();
    }
    std::string why = tstrings::toUtf8(FileUtils::basename(path));
    why += " needs ";
    why += missing;
    why += ", which none of the folders searched holds";
    return why;
}

typedef DWORD(WINAPI* FolderQuery)(DWORD size, wchar_t* buffer);

// Empty when the system has none or the call fails.
tstring queried(FolderQuery query) {
    std::wstring buffer(260, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD count = query(static_cast<DWORD>(buffer.size()), &buffer[0]);
        if (count < buffer.size()) {
            buffer.resize(count);
            return buffer;
        }
        buffer.assign(count + 1, L'\0');
    }
    return tstring();
}

} // namespace

tstring searchedFolders() {
    const tstring dllDirectory = queried(GetDllDirectoryW);
    const tstring system = SysInfo::getSystemDir();
    // The system folder is the Windows folder's System32.
    const tstring windows = FileUtils::dirname(system);
    const tstring system16 = windows + L"\\System";
    // A DLL directory takes the current directory's place.
    const tstring current = dllDirectory.empty() ? queried(GetCurrentDirectoryW) : tstring();
    const tstring path = SysInfo::getEnvVariable(std::nothrow, L"PATH", tstring());
    tstring folders = FileUtils::dirname(SysInfo::getProcessModulePath());
    for (const tstring* folder : {&dllDirectory, &system, &system16, &windows, &current, &path}) {
        if (!folder->empty()) {
            folders += L';';
            folders += *folder;
        }
    }
    return folders;
}

std::string explain(const tstring& path, unsigned long error) {
    switch (error) {
    case ERROR_BAD_EXE_FORMAT:
        return wrongMachine(path);
    case ERROR_MOD_NOT_FOUND:
        return missingLibrary(path);
    default:
        return std::string();
    }
}

} // namespace loadfailure
