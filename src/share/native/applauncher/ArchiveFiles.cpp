/*
 * Names the files that belong to one configured archive path and one hash of inputs, and clears
 * away those no longer needed. parse turns a file name back into its hash, start id and kind, and
 * both tidy and requireRoom rely on it to leave foreign files alone. tidy first collects the
 * folder's names into groups by hash, then removes the files of ended starts, then the archives
 * over the limit. Claims decide what may go: a file whose claim is held by a live process stays.
 */
#include "ArchiveFiles.h"

#include "ArchiveText.h"
#include "CacheFiles.h"
#include "FileUtils.h"
#include "Log.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

const tchar ArchiveFiles::claimKind[] = QV_T("claim");
const tchar ArchiveFiles::jobKind[] = QV_T("job");
const tchar ArchiveFiles::listKind[] = QV_T("list");
const tchar ArchiveFiles::tmpKind[] = QV_T("tmp");

namespace {

// A 64-bit hash written in hexadecimal.
const std::size_t hashDigits = 16;

// Lower case only: a name with "AB" in the hash's place is taken for a foreign file.
bool isHexDigit(tchar c) {
    return (c >= QV_T('0') && c <= QV_T('9')) || (c >= QV_T('a') && c <= QV_T('f'));
}

// An id holds no dot, so the last dot of a start's file name is the one before its kind.
bool isIdChar(tchar c) {
    return (c >= QV_T('0') && c <= QV_T('9')) || c == QV_T('-');
}

// "<A>.<h><rest>" taken apart; h empty for any other name.
struct ParsedName {
    tstring hash;
    // "", ".rec", ".state", ".lock", or the id and kind of a start's file.
    tstring rest;
    tstring id;
    // A bit of `kinds`; 0 for none.
    unsigned kind = 0;
};

// In the order of their names, the order in which a start's files go.
const tchar* const kinds[] = {ArchiveFiles::claimKind, ArchiveFiles::jobKind,
                              ArchiveFiles::listKind, ArchiveFiles::tmpKind};
// The bit of kinds[0]. The removal loop in tidyStarts starts at index 1 for the same reason, so
// the claim kind must stay first in the table.
const unsigned claimBit = 1;

unsigned kindBit(const tstring& kind) {
    for (std::size_t i = 0; i != sizeof kinds / sizeof kinds[0]; ++i) {
        if (kind == kinds[i]) {
            return 1u << i;
        }
    }
    return 0;
}

// For the archive name "app.jsa", "app.jsa.0123456789abcdef.12-34.job" has its hash at 8 to 23 and
// the rest ".12-34.job"; the last dot there is at 6, so the id is "12-34" and the kind "job", bit
// 2. The hash is filled in only once the whole name has matched, which lets callers test it alone.
ParsedName parse(const tstring& name, const tstring& archiveName) {
    ParsedName parsed;
    const std::size_t hashAt = archiveName.size() + 1;
    // The length is tested first: the index and the iterators after it would otherwise run past a
    // short name.
    if (name.size() < hashAt + hashDigits ||
        name.compare(0, archiveName.size(), archiveName) != 0 ||
        name[archiveName.size()] != QV_T('.') ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(hashAt),
                     name.begin() + static_cast<std::ptrdiff_t>(hashAt + hashDigits), isHexDigit)) {
        return parsed;
    }
    const tstring rest = name.substr(hashAt + hashDigits);
    if (rest.empty() || rest == QV_T(".rec") || rest == QV_T(".state") || rest == QV_T(".lock")) {
        parsed.hash = name.substr(hashAt, hashDigits);
        parsed.rest = rest;
        return parsed;
    }
    const std::size_t kindAt = rest.rfind(QV_T('.'));
    // Position 1 or less means there is no id, as in ".job" or "..job". The test of the first
    // character also keeps a rest without any dot from reaching the iterator arithmetic.
    if (rest[0] != QV_T('.') || kindAt <= 1 ||
        !std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(kindAt),
                     isIdChar)) {
        return parsed;
    }
    parsed.kind = kindBit(rest.substr(kindAt + 1));
    if (parsed.kind == 0) {
        return parsed;
    }
    parsed.hash = name.substr(hashAt, hashDigits);
    parsed.rest = rest;
    parsed.id = rest.substr(1, kindAt - 1);
    return parsed;
}

void removeFile(const tstring& path) {
    if (CacheFiles::remove(path)) {
        QV_TRACE("Class-data archive: removed \"" << path << "\"");
    }
}

// Null also for a file the launcher would not trust, which stays as it is.
std::unique_ptr<CacheFiles::Claim> takeClaim(const tstring& path) {
    try {
        return CacheFiles::Claim::take(path);
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive: left alone: " << archivetext::reasonOf(e));
    }
    return nullptr;
}

// A start's files go once nothing holds its claim: the start and the process after it are gone.
void tidyStarts(const ArchiveFiles& files, const std::map<tstring, unsigned>& kindsById) {
    for (const auto& entry : kindsById) {
        const tstring& id = entry.first;
        std::unique_ptr<CacheFiles::Claim> claim;
        if ((entry.second & claimBit) != 0) {
            // Null means in use or not to be touched, and then all files of this start stay for a
            // later call.
            claim = takeClaim(files.startFile(id, ArchiveFiles::claimKind));
            if (!claim) {
                continue;
            }
        }
        for (std::size_t i = 1; i != sizeof kinds / sizeof kinds[0]; ++i) {
            if ((entry.second & (1u << i)) != 0) {
                removeFile(files.startFile(id, kinds[i]));
            }
        }
        // The claim goes last, so the other files are covered by it until they are gone. If this
        // process ends midway, the claim file is still there for the next tidy.
        if (claim) {
            claim->remove();
        }
    }
}

struct Group {
    std::int64_t used = 0;
    // The kinds of each start's files, as bits.
    std::map<tstring, unsigned> kindsById;
    bool hasArchive = false;
};

// The digits are plain ASCII, so copying them one by one is right for a wide tstring as well.
tstring hashOf(const std::string& inputs) {
    std::string hash;
    archivetext::appendHex(hash, archivetext::contentHash(inputs));
    return tstring(hash.begin(), hash.end());
}

} // namespace

ArchiveFiles::ArchiveFiles(const tstring& configured, const std::string& inputs)
    : ArchiveFiles(configured, hashOf(inputs), 0) {}

// The unused int keeps this constructor apart from the public one: where tstring is std::string,
// both would have the same parameters. record, state and lock are built from archive, which
// therefore has to be declared before them.
ArchiveFiles::ArchiveFiles(const tstring& configured, const tstring& hash, int)
    : configured(configured), archive(configured + QV_T(".") + hash),
      record(archive + QV_T(".rec")), state(archive + QV_T(".state")),
      lock(archive + QV_T(".lock")) {}

ArchiveFiles ArchiveFiles::withHash(const tstring& configured, const tstring& hash) {
    return ArchiveFiles(configured, hash, 0);
}

tstring ArchiveFiles::startFile(const tstring& id, const tchar* kind) const {
    return archive + QV_T(".") + id + QV_T(".") + kind;
}

void ArchiveFiles::tidy(const tstring& configured) {
    const tstring folder = FileUtils::dirname(configured);
    const tstring archiveName = FileUtils::basename(configured);
    std::map<tstring, Group> groups;
    try {
        for (const tstring& name : CacheFiles::list(folder)) {
            const ParsedName parsed = parse(name, archiveName);
            if (parsed.hash.empty()) {
                continue;
            }
            Group& group = groups[parsed.hash];
            if (parsed.kind != 0) {
                group.kindsById[parsed.id] |= parsed.kind;
            } else if (parsed.rest != QV_T(".lock")) {
                // The newest time among archive, record and state counts as the last use. A lock
                // is not counted, so a group with only a lock or start files takes none of the
                // kept places.
                const CacheFiles::Stamp stamp =
                    CacheFiles::stamp(FileUtils::joinPath(folder, name));
                group.used = std::max(group.used, stamp.modified);
                group.hasArchive = true;
            }
        }
    } catch (const std::runtime_error& e) {
        QV_TRACE("Class-data archive \"" << configured
                                         << "\": not tidied: " << archivetext::reasonOf(e));
        // Nothing has been removed yet: a folder that cannot be listed or stamped in full is left
        // as it was.
        return;
    }
    std::vector<std::pair<std::int64_t, tstring>> byUse;
    for (const auto& entry : groups) {
        tidyStarts(withHash(configured, entry.first), entry.second.kindsById);
        if (entry.second.hasArchive) {
            byUse.emplace_back(entry.second.used, entry.first);
        }
    }
    // Newest first, and by hash where times are equal. With six archives, indexes 4 and 5 are the
    // two oldest, and these go.
    std::sort(byUse.rbegin(), byUse.rend());
    for (std::size_t i = kept; i < byUse.size(); ++i) {
        const ArchiveFiles files = withHash(configured, byUse[i].second);
        // One that is being made stays.
        std::unique_ptr<CacheFiles::Claim> lock;
        // A claim is taken only where a lock file exists. If it cannot be had, the archive stays,
        // even though more than the limit then remain.
        if (CacheFiles::stamp(files.lock).kind != CacheFiles::Stamp::Missing) {
            lock = takeClaim(files.lock);
            if (!lock) {
                continue;
            }
        }
        for (const tstring* path : {&files.archive, &files.record, &files.state}) {
            removeFile(*path);
        }
        if (lock) {
            lock->remove();
        }
    }
}

void ArchiveFiles::requireRoom(const tstring& configured) {
    const tstring folder = FileUtils::dirname(configured);
    const tstring archiveName = FileUtils::basename(configured);
    std::uint64_t largest = 0;
    for (const tstring& name : CacheFiles::list(folder)) {
        const ParsedName parsed = parse(name, archiveName);
        // An empty rest marks an archive itself; records, locks and start files do not count
        // towards the largest.
        if (!parsed.hash.empty() && parsed.rest.empty()) {
            largest = std::max(largest, CacheFiles::stamp(FileUtils::joinPath(folder, name)).size);
        }
    }
    // With a largest archive of 10 MB the floor of 64 MB applies, with one of 30 MB the need is
    // 120 MB.
    if (CacheFiles::freeBytes(folder) < std::max<std::uint64_t>(64ULL << 20, 4 * largest)) {
        archivetext::standAside("too little free space in ", folder, "");
    }
}
