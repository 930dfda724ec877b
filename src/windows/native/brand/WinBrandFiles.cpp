/*
 * Opens files for reading, and replaces a file through a temporary one beside it, so that the
 * target keeps its old content until the final rename. A Replacement is constructed, filled by
 * write() and finished by commit(), all working on one State that holds both paths, the open
 * handle and whether the rename succeeded. Destroying it without a completed commit() leaves the
 * target alone and removes the temporary file. A failure to create, write, flush or rename is
 * thrown by refuseCall() with the system's error.
 */
#include "BrandFiles.h"

#include "ErrorHandling.h"
#include "FileUtils.h"

#include <cstdio>
#include <windows.h>

#include <algorithm>

namespace {

[[noreturn]] void refuseCall(const char* doing, const tstring& path, const void* api) {
    // Read first, because building the message may make calls that replace the last error.
    const DWORD error = GetLastError();
    throw makeError(
        SysError(tstrings::TextBuilder() << "cannot " << doing << " " << path, api, error),
        QV_SOURCE_POS);
}

bool setDeleted(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// The file a link points to, as the system resolves it; the path itself for any other file,
// also one that does not exist yet.
tstring finalPath(const tstring& path) {
    // Access 0 asks for no right to the content, and the backup flag lets a directory be opened
    // too.
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring final(MAX_PATH, L'\0');
    DWORD size = GetFinalPathNameByHandleW(file, &final[0], static_cast<DWORD>(final.size()), 0);
    // On success the call returns the length without the terminating null, on a short buffer the
    // size needed with it: a path of 300 characters gives 301 here, then 300 from the second call.
    if (size >= final.size()) {
        final.resize(size);
        size = GetFinalPathNameByHandleW(file, &final[0], static_cast<DWORD>(final.size()), 0);
    }
    CloseHandle(file);
    if (size == 0 || size >= final.size()) {
        return path;
    }
    final.resize(size);
    // The system's "\\?\C:\..." form, in the form the user gave paths in.
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        // For \\?\UNC\server\share, position 7 is the backslash after UNC, so the result is
        // \\server\share.
        return L"\\" + final.substr(7);
    }
    // Only a drive path loses the prefix; a \\?\Volume{...} name would not work without it.
    if (final.compare(0, 4, L"\\\\?\\") == 0 && final.size() > 5 && final[5] == L':') {
        return final.substr(4);
    }
    return final;
}

} // namespace

namespace brandfiles {

struct Replacement::State {
    tstring target;
    tstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool committed = false;
};

Bytes read(const tstring& path) {
    return readOpened(_wfopen(path.c_str(), L"rb"), path);
}

// Marked for deletion as soon as it exists: the system removes it with the last handle, however
// the process ends, unless commit() takes the mark back first.
Replacement::Replacement(const tstring& path) : state(std::make_unique<State>()) {
    state->target = finalPath(path);
    tstring dir = FileUtils::dirname(state->target);
    if (dir.empty()) {
        dir = L".";
    }
    const DWORD process = GetCurrentProcessId();
    for (unsigned attempt = 0;; ++attempt) {
        state->temporary = FileUtils::joinPath(
            dir,
            (tstrings::TextBuilder() << L"qvb" << process << L"-" << attempt << L".tmp").str());
        // Setting the deletion mark needs the DELETE right. CREATE_NEW fails on a name already
        // taken, and the loop then tries the next number.
        state->file = CreateFileW(state->temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (state->file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS ||
            attempt == 1000) {
            break;
        }
    }
    if (state->file == INVALID_HANDLE_VALUE) {
        refuseCall("create a file beside", state->target, apiAddress(CreateFileW));
    }
    if (!setDeleted(state->file, true)) {
        refuseCall("write", state->temporary, apiAddress(SetFileInformationByHandle));
    }
}

Replacement::~Replacement() {
    if (state->file != INVALID_HANDLE_VALUE) {
        CloseHandle(state->file);
    }
    if (!state->committed) {
        // Needed when commit() took the mark back but the rename failed: closing the handle no
        // longer removes the file then.
        DeleteFileW(state->temporary.c_str());
    }
}

void Replacement::write(const Bytes& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        // WriteFile takes a 32-bit count, so 2.5 GiB go out as 1, 1 and 0.5 GiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 30));
        DWORD written = 0;
        if (!WriteFile(state->file, content.data() + done, chunk, &written, nullptr) ||
            written == 0) {
            refuseCall("write", state->temporary, apiAddress(WriteFile));
        }
        done += written;
    }
}

void Replacement::commit() {
    // The order matters: the content is flushed before it can take the target's name, the mark is
    // cleared before closing would delete the file, and the unshared handle is closed before the
    // rename.
    if (!FlushFileBuffers(state->file) || !setDeleted(state->file, false)) {
        refuseCall("write", state->temporary, apiAddress(FlushFileBuffers));
    }
    CloseHandle(state->file);
    state->file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(state->temporary.c_str(), state->target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        refuseCall("replace", state->target, apiAddress(MoveFileExW));
    }
    state->committed = true;
}

const tstring& Replacement::temporaryPath() const {
    return state->temporary;
}

} // namespace brandfiles
