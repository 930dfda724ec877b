/*
 * Builds whole-file replacement and recursive folder creation on the platform's single-step file
 * calls.
 */
#include "CacheFiles.h"

#include "FileUtils.h"

namespace CacheFiles {

void writeAtomically(const tstring& path, const std::string& bytes) {
    const tstring temp = path + QV_T(".") + uniqueName() + QV_T(".new");
    writeNew(temp, bytes);
    try {
        rename(temp, path);
    } catch (...) {
        remove(temp);
        throw;
    }
}

void createFolders(const tstring& path) {
    if (stamp(path).kind == Stamp::Folder) {
        return;
    }
    const tstring parent = FileUtils::dirname(path);
    // A bare name has no parent and a root is its own, so both end the recursion.
    if (!parent.empty() && parent != path) {
        createFolders(parent);
    }
    makeFolder(path);
}

} // namespace CacheFiles
