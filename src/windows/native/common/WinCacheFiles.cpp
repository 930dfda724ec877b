/*
 * Reads, writes, lists and claims files for a cache kept under the user's local application data.
 * Most failures go through raise, which reads the last error, so nothing that changes it may come
 * between the failed call and raise. Functions that accept only the user's own files check the
 * opened handle, not the path, so the file that was checked is the one that is read. A Claim is a
 * file held open without sharing: create makes it, take tries once, await tries until it succeeds
 * or the file is gone, and closing the handle ends the claim.
 */
#include "CacheFiles.h"

#include "ErrorHandling.h"
#include "FileTrust.h"
#include "FileUtils.h"
#include "LastError.h"
#include "Log.h"
#include "SysInfo.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cwchar>
#include <new>
#include <utility>
#include <vector>

namespace CacheFiles {

namespace {

// For file handles INVALID_HANDLE_VALUE means none; keeps the last error for a raise after it.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (handle != INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            SetLastError(error);
        }
    }
    HANDLE get() const { return handle; }
    explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};

// A search handle has to be closed with FindClose, not CloseHandle.
struct FindCloser {
    void operator()(HANDLE find) const { FindClose(find); }
};

[[noreturn]] void raise(const tchar* call, const tstring& path, const void* api) {
    // Read before the message is built, since building it may allocate memory and change the code.
    const DWORD error = GetLastError();
    throwLastError(error, tstrings::TextBuilder() << call << QV_T("(") << path << QV_T(") failed"),
                   api, QV_SOURCE_POS);
}

void writeAll(HANDLE file, const std::string& bytes, const tstring& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile counts in a DWORD, so larger content goes out in chunks of at most 1 GB: 2.5
        // GB takes at least three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        // A write of 0 bytes counts as a failure, or the loop would not end.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            raise(QV_T("WriteFile"), path, apiAddress(WriteFile));
        }
        done += written;
    }
}

// One read of at most 1 GB; 0 at the end.
std::size_t readSome(HANDLE file, char* into, std::uint64_t size, const tstring& path) {
    DWORD got = 0;
    // The limit is applied before the cast: a size of exactly 4 GB would otherwise become 0, and
    // the result would look like the end of the file.
    if (!ReadFile(file, into, static_cast<DWORD>(std::min<std::uint64_t>(size, 1 << 30)), &got,
                  nullptr)) {
        raise(QV_T("ReadFile"), path, apiAddress(ReadFile));
    }
    return got;
}

// Allocates maxBytes at once and then shrinks to what was read, so the limit should stay modest. A
// short read does not end the loop, only a read of 0 bytes or a full buffer; `got` starts at 1
// just to enter it.
std::string readAll(HANDLE file, std::size_t maxBytes, const tstring& path) {
    std::string bytes(maxBytes, '\0');
    std::size_t done = 0;
    for (std::size_t got = 1; done < maxBytes && got != 0; done += got) {
        got = readSome(file, &bytes[done], maxBytes - done, path);
    }
    bytes.resize(done);
    return bytes;
}

// The runtime makes its archives read-only, which would keep them from being replaced or removed.
void makeWritable(const tstring& path) {
    // Failures are not reported here; the move or delete that follows fails in its turn and tells
    // the caller.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
}

[[noreturn]] void refuse(const tstring& path, const tstring& problem) {
    throw makeError(tstrings::TextBuilder() << QV_T("\"") << path << QV_T("\" ") << problem,
                    QV_SOURCE_POS);
}

// What a handle opened without following a reparse point is, when it is no plain file on a disk.
tstring kindProblem(HANDLE file, bool folder) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return (tstrings::TextBuilder()
                << QV_T("cannot be asked about (error ") << GetLastError() << QV_T(")"))
            .str();
    }
    const bool isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder) {
        return isFolder ? tstring() : tstring(QV_T("is not a folder"));
    }
    // Tested before the folder bit, because a junction or a link to a folder carries both
    // attributes and is to be named as a link.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return QV_T("is a symbolic link or another reparse point");
    }
    if (isFolder) {
        return QV_T("is a folder");
    }
    // Pipes and devices such as the console can be opened by path too, but are not of the disk
    // type.
    return GetFileType(file) == FILE_TYPE_DISK ? tstring() : tstring(QV_T("is not a regular file"));
}

// The kind comes first, so the security is asked about only for something of the right kind. The
// handle needs READ_CONTROL, which GENERIC_READ includes.
void requireOwn(HANDLE file, const tstring& path, bool folder) {
    tstring problem = kindProblem(file, folder);
    if (problem.empty()) {
        problem = FileTrust::problemOfOpen(file);
    }
    if (!problem.empty()) {
        refuse(path, problem);
    }
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

} // namespace

struct Claim::Handle {
    explicit Handle(HANDLE file) : file(file) {}
    FileHandle file;
};

const tchar* const runtimeJvmLibrary = QV_T("bin\\server\\jvm.dll");
const tchar* const runtimeBaseArchive = QV_T("bin\\server\\classes.jsa");

// Does not raise: when the attributes cannot be read, the result keeps its default values.
Stamp stamp(const tstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    Stamp result;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
        return result;
    }
    result.kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Stamp::Folder : Stamp::File;
    // The system gives size and time as two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
    // The time counts steps of 100 ns since 1601, in UTC.
    result.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    result.modified = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    return result;
}

// Gives bare names, of files and folders alike, in the order the file system returns them.
tstring_array list(const tstring& folder) {
    WIN32_FIND_DATAW found;
    const tstring pattern = FileUtils::joinPath(folder, QV_T("*"));
    const HANDLE first = FindFirstFileW(pattern.c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) {
        raise(QV_T("FindFirstFile"), folder, apiAddress(FindFirstFileW));
    }
    const std::unique_ptr<void, FindCloser> find(first);
    tstring_array names;
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(first, &found));
    return names;
}

// Follows links and checks neither kind nor security, unlike readOwn. Sharing everything lets
// others write, replace or delete the file meanwhile, but a file held by a Claim cannot be opened
// here, as the claim's handle shares nothing.
std::string readStart(const tstring& path, std::size_t maxBytes) {
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        raise(QV_T("CreateFile"), path, apiAddress(CreateFileW));
    }
    return readAll(file.get(), maxBytes, path);
}

std::string readOwn(const tstring& path, std::size_t maxBytes) {
    std::string bytes;
    // The text grows with what is read, so a large maxBytes costs nothing for a small file.
    readOwnInPieces(path, maxBytes,
                    [&bytes](const char* piece, std::size_t size) { bytes.append(piece, size); });
    return bytes;
}

std::uint64_t readOwnInPieces(const tstring& path, std::uint64_t maxBytes,
                              const std::function<void(const char*, std::size_t)>& take) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target, and
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened, so that requireOwn can refuse either one
    // by name.
    const FileHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        raise(QV_T("CreateFile"), path, apiAddress(CreateFileW));
    }
    requireOwn(file.get(), path, false);
    std::vector<char> piece(64 << 10);
    std::uint64_t done = 0;
    for (std::size_t got = 1; done < maxBytes && got != 0; done += got) {
        got = readSome(file.get(), piece.data(),
                       std::min<std::uint64_t>(piece.size(), maxBytes - done), path);
        // The buffer is reused, so `take` has to copy what it wants to keep. It is also called
        // with size 0 when the file ends before maxBytes: with full reads, 100 KB arrive as 65536,
        // 36864 and 0 bytes.
        take(piece.data(), got);
    }
    return done;
}

void requireOwnFolder(const tstring& folder) {
    // A folder can be opened only with FILE_FLAG_BACKUP_SEMANTICS. Links are followed here, so the
    // checks apply to the folder a link leads to.
    const FileHandle handle(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
    if (!handle) {
        raise(QV_T("CreateFile"), folder, apiAddress(CreateFileW));
    }
    requireOwn(handle.get(), folder, true);
}

void writeNew(const tstring& path, const std::string& bytes) {
    // CREATE_NEW fails when the name is taken, so an existing file is not overwritten. Sharing
    // nothing keeps others from opening the file while it is half written.
    const FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        raise(QV_T("CreateFile"), path, apiAddress(CreateFileW));
    }
    try {
        writeAll(file.get(), bytes, path);
    } catch (...) {
        DeleteFileW(path.c_str());
        throw;
    }
}

void rename(const tstring& from, const tstring& to) {
    // Windows does not replace a read-only file, so clearing the attribute now also lets a later
    // rename replace this file at `to`.
    makeWritable(from);
    // Copying is not allowed for, so a move to another volume fails.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        raise(QV_T("MoveFileEx"), from, apiAddress(MoveFileExW));
    }
}

// False also when there was no such file; nothing is raised.
bool remove(const tstring& path) {
    makeWritable(path);
    return DeleteFileW(path.c_str()) != 0;
}

// Only the user and the system's accounts get in, whatever the folder above lets others do.
void makeFolder(const tstring& path) {
    // D:P keeps out entries inherited from the folder above. Each of the three entries grants full
    // access (FA), to SYSTEM, the Administrators group and the user, and OICI passes it on to
    // files and folders made inside.
    const tstring sddl = QV_T("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;") +
                         FileTrust::userSidText() + QV_T(")");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        raise(QV_T("ConvertStringSecurityDescriptorToSecurityDescriptor"), path,
              apiAddress(ConvertStringSecurityDescriptorToSecurityDescriptorW));
    }
    // The conversion allocates the descriptor, which has to be released with LocalFree and must
    // last until CreateDirectoryW has used it.
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (CreateDirectoryW(path.c_str(), &attributes)) {
        return;
    }
    // Made by another start meanwhile, or a file of that name.
    const DWORD error = GetLastError();
    // An existing folder is accepted with the security it has; requireOwnFolder is what judges
    // that.
    if (error == ERROR_ALREADY_EXISTS && stamp(path).kind == Stamp::Folder) {
        return;
    }
    // stamp calls the system as well and may have changed the code that raise reads.
    SetLastError(error);
    raise(QV_T("CreateDirectory"), path, apiAddress(CreateDirectoryW));
}

std::uint64_t freeBytes(const tstring& folder) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
        raise(QV_T("GetDiskFreeSpaceEx"), folder, apiAddress(GetDiskFreeSpaceExW));
    }
    // This is what the calling user may still use, which a disk quota can make less than the
    // volume's free space.
    return available.QuadPart;
}

tstring uniqueName() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    tstrings::TextBuilder name;
    // The process id tells apart processes running at the same time, the counter the calls within
    // one process, as in 4120-98765432.
    name << static_cast<unsigned long>(GetCurrentProcessId()) << QV_T('-')
         << static_cast<long long>(now.QuadPart);
    return name.str();
}

bool touch(const tstring& path) {
    // The right to write attributes is enough to set times, so this works on a read-only file too.
    const FileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two nulls leave the creation and access times alone; only the last write time moves,
    // which stamp reports as `modified`.
    return SetFileTime(file.get(), nullptr, nullptr, &now) != 0;
}

tstring userCacheDir() {
    const tstring local = SysInfo::getEnvVariable(std::nothrow, QV_T("LOCALAPPDATA"), tstring());
    // "\x" and "C:x" are not relative, yet depend on the current drive or its folder.
    const bool absolute =
        local.size() >= 3 && local[1] == QV_T(':') && FileUtils::isDirSeparator(local[2]);
    const bool unc = local.size() >= 3 && FileUtils::isDirSeparator(local[0]) &&
                     FileUtils::isDirSeparator(local[1]);
    // "C:\x" passes by its colon and separator, "\\server\share" by its two leading separators. An
    // empty value is too short for either and is raised as well.
    if (!absolute && !unc) {
        throw makeError("LOCALAPPDATA names no absolute folder", QV_SOURCE_POS);
    }
    return local;
}

// The handle is complete only here.
Claim::Claim(const tstring& path, std::unique_ptr<Handle> handle, std::string content)
    : path(path), handle(std::move(handle)), text(std::move(content)) {}

// Closes the handle, which lets others open the file or, after remove, makes it disappear.
Claim::~Claim() = default;

// Opened without sharing: nobody else can open it while this process lives. The handle is not
// inheritable, so no process the application starts keeps it beyond this one.
std::unique_ptr<Claim> Claim::create(const tstring& path, const std::string& content) {
    // DELETE is asked for now because remove works through this same handle; a second opening
    // would be refused. An existing file makes CREATE_NEW fail, which is raised.
    auto handle =
        std::make_unique<Handle>(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle->file) {
        raise(QV_T("CreateFile"), path, apiAddress(CreateFileW));
    }
    try {
        writeAll(handle->file.get(), content, path);
    } catch (...) {
        // The handle shares nothing, so it has to be closed before DeleteFileW can open the file.
        handle.reset();
        DeleteFileW(path.c_str());
        throw;
    }
    return std::make_unique<Claim>(path, std::move(handle), content);
}

std::unique_ptr<Claim> Claim::take(const tstring& path) {
    auto handle =
        std::make_unique<Handle>(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle->file) {
        // Null stands for every failure to open: held by another process, missing or access
        // denied. A file that opens but is not the user's own is raised instead.
        return nullptr;
    }
    requireOwn(handle->file.get(), path, false);
    // At most 1 MB is kept as the claim's text.
    std::string content = readAll(handle->file.get(), 1 << 20, path);
    return std::make_unique<Claim>(path, std::move(handle), std::move(content));
}

// Without sharing there is nothing to wait on: the holder's handle is asked about again and again.
std::unique_ptr<Claim> Claim::await(const tstring& path) {
    for (;;) {
        if (auto claim = take(path)) {
            return claim;
        }
        // Attributes can be read even while another handle shares nothing, so failing here means
        // the file is gone or out of reach. If the holder lets go between the two calls, the next
        // round takes the file.
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return nullptr;
        }
        // Tries about 20 times a second for as long as the file exists and cannot be opened.
        Sleep(50);
    }
}

// Deleted when the handle closes: until then no other process can open it.
void Claim::remove() {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    // Needs the DELETE access that create and take ask for. A failure is only traced; the file
    // then outlives the claim, and a later take can open it.
    if (!SetFileInformationByHandle(handle->file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        QV_TRACE("Cannot remove \"" << path << "\" (error " << GetLastError() << ")");
    }
}

} // namespace CacheFiles
