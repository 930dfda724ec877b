#include "ArchiveRecord.h"

#include "ArchiveText.h"
#include "CacheFiles.h"

#include <algorithm>

namespace {

// A static archive's header alone takes more.
const std::uint64_t headerBytes = 4096;

} // namespace

namespace ArchiveRecord {

bool isFinishedArchive(const std::string& start) {
    // 0xf00baba2, little-endian, as every static archive and AOT cache begins; the runtime
    // writes the header last.
    return start.size() >= 4 && start.compare(0, 4, "\xa2\xab\x0b\xf0", 4) == 0;
}

std::string text(const std::string& inputs, std::uint64_t size, std::int64_t modified,
                 std::uint64_t hash) {
    std::string record = inputs;
    record += "archive ";
    archivetext::appendDecimal(record, size);
    record += ' ';
    archivetext::appendDecimal(record, modified);
    record += ' ';
    archivetext::appendHex(record, hash);
    record += '\n';
    return record;
}

namespace {

// What an archive file holds, as far as the record tells it apart: read in pieces, so that a start
// never holds the whole archive in memory.
struct Content {
    std::uint64_t size = 0;
    bool finished = false;
    std::uint64_t hash = 0;
};

Content contentOf(const tstring& path, std::uint64_t expectedSize) {
    archivetext::ContentHash hash;
    std::string start;
    Content content;
    content.size = CacheFiles::readOwnInPieces(
        path, expectedSize + 1, [&hash, &start](const char* bytes, std::size_t size) {
            if (start.size() < 4) {
                start.append(bytes, std::min<std::size_t>(size, 4 - start.size()));
            }
            hash.add(bytes, size);
        });
    content.finished = isFinishedArchive(start);
    content.hash = hash.value();
    return content;
}

} // namespace

// The runtime trusts an archive's content: 4 KB of changed bytes inside one, its size and time
// kept, end it with SIGABRT. So the content is checked too, once the rest matched.
bool isCurrent(const tstring& archive, const tstring& record, const std::string& inputs) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(archive);
    if (stamp.kind != CacheFiles::Stamp::File || stamp.size <= headerBytes ||
        CacheFiles::stamp(record).kind != CacheFiles::Stamp::File) {
        return false;
    }
    const std::string recorded = CacheFiles::readOwn(record, inputs.size() + 256);
    const std::string expectedStart = text(inputs, stamp.size, stamp.modified, 0);
    const std::size_t hashAt = expectedStart.rfind(' ') + 1;
    if (recorded.compare(0, hashAt, expectedStart, 0, hashAt) != 0) {
        return false;
    }
    const Content content = contentOf(archive, stamp.size);
    return content.size == stamp.size && content.finished &&
           recorded == text(inputs, stamp.size, stamp.modified, content.hash);
}

// The archive first: a reader between the two steps finds a record that does not describe it.
void publish(const tstring& made, const tstring& archive, const tstring& record,
             const std::string& inputs) {
    const CacheFiles::Stamp stamp = CacheFiles::stamp(made);
    const Content content = contentOf(made, stamp.size);
    if (stamp.size <= headerBytes || content.size != stamp.size || !content.finished) {
        archivetext::standAside("the runtime left no finished archive in ", made, "");
    }
    CacheFiles::rename(made, archive);
    CacheFiles::writeAtomically(record, text(inputs, stamp.size, stamp.modified, content.hash));
}

} // namespace ArchiveRecord
