#pragma once

#include "tstrings.h"

#include <cstdint>
#include <string>

// An archive is current when its record holds the inputs it was made for plus the archive's size,
// modification time and a hash of its content, and the archive begins as a finished one does.
namespace ArchiveRecord {

// Whether a file's first bytes are those of an archive the runtime finished: a static archive,
// or an AOT cache, which begins the same way.
bool isFinishedArchive(const std::string& start);
// The record for these inputs and an archive of this size, time and content.
std::string text(const std::string& inputs, std::uint64_t size, std::int64_t modified,
                 std::uint64_t hash);
bool isCurrent(const tstring& archive, const tstring& record, const std::string& inputs);
// Moves `made` into the archive's place, then writes the record. Raises.
void publish(const tstring& made, const tstring& archive, const tstring& record,
             const std::string& inputs);

} // namespace ArchiveRecord
