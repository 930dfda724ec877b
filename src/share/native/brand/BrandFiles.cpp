/*
 * Holds the file steps that need nothing of the platform: wording an error, replacing a file
 * through Replacement, and reading an opened stream to its end.
 */
#include "BrandFiles.h"

#include "ErrorHandling.h"

namespace brandfiles {

void refuseFile(const char* doing, const tstring& path, const SourcePosition& pos) {
    throw makeError(
        std::string("cannot ") + doing + " " + tstrings::toUtf8(path) + ": " + lastCRTError(), pos);
}

void replace(const tstring& path, const Bytes& content) {
    Replacement replacement(path);
    replacement.write(content);
    replacement.commit();
}

Bytes readOpened(std::FILE* opened, const tstring& path) {
    const File file(opened);
    if (!file) {
        refuseFile("read", path, QV_SOURCE_POS);
    }
    Bytes content;
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file.get())) != 0;) {
        content.insert(content.end(), buffer, buffer + n);
    }
    // fread() gives 0 both at the end and on an error; without this check a partly read file would
    // pass as whole.
    if (std::ferror(file.get())) {
        refuseFile("read", path, QV_SOURCE_POS);
    }
    return content;
}

} // namespace brandfiles
