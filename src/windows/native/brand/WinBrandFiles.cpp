#include "BrandFiles.h"

#include "ErrorHandling.h"
#include "FileUtils.h"

#include <cstdio>
#include <windows.h>

namespace {

using brandfiles::File;

class TempFile {
public:
    explicit TempFile(tstring path) : path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!kept) {
            DeleteFileW(path.c_str());
        }
    }
    void keep() { kept = true; }
    const tstring path;

private:
    bool kept = false;
};

tstring tempPathBeside(const tstring& path) {
    tstring dir = FileUtils::dirname(path);
    if (dir.empty()) {
        dir = L".";
    }
    wchar_t name[MAX_PATH + 1] = {};
    // The system creates the file, with a name no other run holds.
    if (GetTempFileNameW(dir.c_str(), L"qvb", 0, name) == 0) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "cannot create a file beside " << path,
                                 apiAddress(GetTempFileNameW), error),
                        QV_SOURCE_POS);
    }
    return name;
}

} // namespace

namespace brandfiles {

Bytes read(const tstring& path) {
    return readOpened(_wfopen(path.c_str(), L"rb"), path);
}

void replace(const tstring& path, const Bytes& content) {
    TempFile temp(tempPathBeside(path));
    {
        const File file(_wfopen(temp.path.c_str(), L"wb"));
        if (!file || std::fwrite(content.data(), 1, content.size(), file.get()) != content.size() ||
            std::fflush(file.get()) != 0) {
            refuseFile("write", temp.path, QV_SOURCE_POS);
        }
    }
    if (!MoveFileExW(temp.path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        throw makeError(SysError(tstrings::TextBuilder() << "cannot replace " << path,
                                 apiAddress(MoveFileExW), error),
                        QV_SOURCE_POS);
    }
    temp.keep();
}

} // namespace brandfiles
