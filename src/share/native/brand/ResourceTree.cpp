/*
 * Reads a resource section into nested maps (type, name, language) and writes such maps back as a
 * section. Reading follows offsets from the section's start through three levels of tables, and
 * limits the total work by refusing repeated tables and more data than the section holds. Writing
 * takes two passes: the first assigns an offset to each table, data entry and name, the second
 * appends them in the same order. The two passes must agree, because nothing is patched
 * afterwards. Empty tables are dropped in both directions.
 */
#include "ResourceTree.h"

#include "ErrorHandling.h"

#include <iterator>
#include <vector>

namespace {

constexpr std::uint32_t kHighBit = 0x80000000;
constexpr std::size_t kTableSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;

[[noreturn]] void refuseMalformed(const char* problem, const SourcePosition& pos) {
    throw makeError(std::string("malformed resource section: ") + problem, pos);
}

// emplace leaves the map alone when the key is already there, so a duplicate is reported instead
// of silently losing one of the two entries.
template <class Map, class Value> void insertOnce(Map& map, const ResourceKey& key, Value value) {
    if (!map.emplace(key, std::move(value)).second) {
        refuseMalformed("an entry appears twice in one table", QV_SOURCE_POS);
    }
}

// Tables that hold no resource say nothing; without them a tree has one layout.
ResourceTree pruned(ResourceTree::Types types) {
    // Works from the inside out: a type whose names were all removed is itself empty by the time
    // it is tested. erase returns the next iterator, so the loops advance only when nothing was
    // erased.
    for (auto type = types.begin(); type != types.end();) {
        for (auto name = type->second.begin(); name != type->second.end();) {
            name = name->second.empty() ? type->second.erase(name) : std::next(name);
        }
        type = type->second.empty() ? types.erase(type) : std::next(type);
    }
    ResourceTree tree;
    tree.types = std::move(types);
    return tree;
}

} // namespace

// Names sort before numbers, each group ascending, which is the order the format requires within a
// table. Since the maps are ordered by this, writing a table is a plain walk over its map.
bool ResourceKey::operator<(const ResourceKey& other) const {
    if (isNumber() != other.isNumber()) {
        return !isNumber();
    }
    return isNumber() ? id < other.id : name < other.name;
}

struct ResourceTree::Reader {
    const Bytes& section;
    std::uint32_t rva;
    // A table reached twice would let a small section describe a huge tree.
    std::set<std::size_t> tablesSeen;
    // Resources of a real section share no bytes: entries pointing at the same bytes again and
    // again would make a small section read as a huge tree.
    std::size_t dataTotal = 0;

    // The high bit decides the kind of key. If it is clear, the field is the number itself; if it
    // is set, the other 31 bits are an offset from the section's start to a 16-bit length and that
    // many UTF-16 units.
    ResourceKey keyAt(std::uint32_t field) const {
        if (!(field & kHighBit)) {
            if (field > 0xffff) {
                refuseMalformed("an entry's number exceeds 65535", QV_SOURCE_POS);
            }
            return ResourceKey::number(static_cast<std::uint16_t>(field));
        }
        const std::size_t at = field & ~kHighBit;
        const std::size_t length = bytes::u16(section, at, "a resource name");
        // The length is checked against the section before the loop builds the string; it counts
        // units, so the bytes are twice as many.
        bytes::require(section, at + 2, length * 2, "a resource name");
        if (length == 0) {
            refuseMalformed("a resource name is empty", QV_SOURCE_POS);
        }
        std::u16string name;
        for (std::size_t i = 0; i != length; ++i) {
            name += static_cast<char16_t>(bytes::u16(section, at + 2 + i * 2, "a resource name"));
        }
        return {name, 0};
    }

    // visit(key, offset field) for each entry of the table at `at`, which no other entry reaches.
    template <class Visit> void forEachEntry(std::size_t at, Visit visit) {
        if (!tablesSeen.insert(at).second) {
            refuseMalformed("a directory table is reached twice", QV_SOURCE_POS);
        }
        // A table's header counts named and numbered entries separately. Both kinds have the same
        // 8-byte form and follow each other, so one loop over the sum reads them all.
        const std::size_t count = std::size_t{bytes::u16(section, at + 12, "a resource table")} +
                                  bytes::u16(section, at + 14, "a resource table");
        bytes::require(section, at, kTableSize + count * kEntrySize, "a resource table");
        for (std::size_t i = 0; i != count; ++i) {
            const std::size_t entry = at + kTableSize + i * kEntrySize;
            visit(keyAt(bytes::u32(section, entry, "a resource entry")),
                  bytes::u32(section, entry + 4, "a resource entry"));
        }
    }

    // At the first two levels the high bit marks an offset to another table, and it is masked off
    // to get the position.
    static std::size_t subtable(std::uint32_t field) {
        if (!(field & kHighBit)) {
            refuseMalformed("a type or name entry holds data instead of a table", QV_SOURCE_POS);
        }
        return field & ~kHighBit;
    }

    Resource dataAt(std::uint32_t field) {
        if (field & kHighBit) {
            refuseMalformed("a language entry holds a table instead of data", QV_SOURCE_POS);
        }
        // The data entry's own position is relative to the section, but the address stored in it
        // is relative to the image. Subtracting the section's rva converts it: 0x5060 in a section
        // mapped at 0x5000 is offset 0x60. The check below keeps that subtraction from wrapping.
        const std::uint32_t dataRva = bytes::u32(section, field, "a resource data entry");
        const std::uint32_t size = bytes::u32(section, field + 4, "a resource data entry");
        if (dataRva < rva) {
            refuseMalformed("a resource's data lies outside the section", QV_SOURCE_POS);
        }
        dataTotal += size;
        // Tested before the copy, so the copies of one parse never add up to more than the
        // section's own size.
        if (dataTotal > section.size()) {
            refuseMalformed("its resources' data overlaps", QV_SOURCE_POS);
        }
        return {bytes::slice(section, dataRva - rva, size, "a resource's data"),
                bytes::u32(section, field + 8, "a resource data entry")};
    }
};

// The three nested visits are the three levels, the root table being at offset 0. Each map is
// filled completely before it is moved into its parent, and all visits share one reader so that
// its limits cover the whole section.
ResourceTree ResourceTree::parse(const Bytes& section, std::uint32_t rva) {
    Reader reader{section, rva, {}};
    ResourceTree tree;
    reader.forEachEntry(0, [&](const ResourceKey& type, std::uint32_t typeField) {
        Names names;
        reader.forEachEntry(
            Reader::subtable(typeField), [&](const ResourceKey& name, std::uint32_t nameField) {
                Languages languages;
                reader.forEachEntry(Reader::subtable(nameField),
                                    [&](const ResourceKey& language, std::uint32_t field) {
                                        insertOnce(languages, language, reader.dataAt(field));
                                    });
                insertOnce(names, name, std::move(languages));
            });
        insertOnce(tree.types, type, std::move(names));
    });
    return pruned(std::move(tree.types));
}

namespace {

// Tables first (level by level), then the data entries, the names and the data, each 8-aligned.
class Layout {
public:
    explicit Layout(const ResourceTree::Types& types) : types(types) {}

    // Call it once per object: plan() appends to the offset lists and would double them on a
    // second call.
    Bytes write(std::uint32_t rva) {
        plan();
        Bytes out;
        writeTables(out, rva);
        return out;
    }

private:
    // Assigns every offset without writing anything. For one type, name and language, all
    // numbered, the root is at 0, the name table at 24, the language table at 48, the data entry
    // at 72 and the data at 88.
    void plan() {
        std::size_t at = table(types.size());
        for (const auto& type : types) {
            nameTables.push_back(at);
            at += table(type.second.size());
            noteName(type.first);
        }
        // A second walk over the types, because all name tables come before the first language
        // table.
        for (const auto& type : types) {
            for (const auto& name : type.second) {
                languageTables.push_back(at);
                at += table(name.second.size());
                noteName(name.first);
                for (const auto& language : name.second) {
                    noteName(language.first);
                }
            }
        }
        dataEntriesAt = at;
        std::size_t dataEntries = 0;
        for (const auto& type : types) {
            for (const auto& name : type.second) {
                dataEntries += name.second.size();
            }
        }
        at += dataEntries * kDataEntrySize;
        // The map's order decides where each name goes, and writeTables walks the same map, so the
        // offsets hold. A name takes 2 bytes for its length and 2 for each unit.
        for (auto& name : nameOffsets) {
            name.second = at;
            at += 2 + name.first.size() * 2;
        }
        dataAt = bytes::alignUp(at, 8);
    }

    static std::size_t table(std::size_t entries) { return kTableSize + entries * kEntrySize; }

    // Offsets are still unknown here, so 0 holds the place. A name used by several entries is
    // kept, and later written, just once.
    void noteName(const ResourceKey& key) {
        if (!key.isNumber()) {
            nameOffsets.emplace(key.name, 0);
        }
    }

    std::uint32_t keyField(const ResourceKey& key) const {
        return key.isNumber() ? key.id
                              : static_cast<std::uint32_t>(nameOffsets.at(key.name)) | kHighBit;
    }

    template <class Map> static void writeTable(Bytes& out, const Map& map) {
        std::uint16_t named = 0;
        for (const auto& entry : map) {
            // Named entries are counted for the header. They come first in the map, as the
            // header's split into named and numbered entries implies.
            named += entry.first.isNumber() ? 0 : 1;
        }
        bytes::appendU32(out, 0);
        bytes::appendU32(out, 0);
        bytes::appendU32(out, 0);
        bytes::appendU16(out, named);
        bytes::appendU16(out, static_cast<std::uint16_t>(map.size() - named));
    }

    // Writes one table whose entries take the next offsets from targets. The caller keeps next
    // across the tables of a level, because targets lists the whole level in walking order. The
    // flag is the high bit for offsets to tables and 0 for offsets to data entries.
    template <class Map>
    void writeEntries(Bytes& out, const Map& map, const std::vector<std::size_t>& targets,
                      std::size_t& next, std::uint32_t flag) const {
        writeTable(out, map);
        for (const auto& entry : map) {
            bytes::appendU32(out, keyField(entry.first));
            bytes::appendU32(out, static_cast<std::uint32_t>(targets.at(next++)) | flag);
        }
    }

    void writeTables(Bytes& out, std::uint32_t rva) {
        std::size_t next = 0;
        writeEntries(out, types, nameTables, next, kHighBit);
        next = 0;
        for (const auto& type : types) {
            writeEntries(out, type.second, languageTables, next, kHighBit);
        }
        // Collects the resources in the order of the language tables, so that the data entries and
        // the data itself can follow in that same order. The pointers refer to the tree, which
        // does not change meanwhile.
        std::vector<std::size_t> dataEntries;
        std::vector<const Resource*> resources;
        std::size_t entryAt = dataEntriesAt;
        for (const auto& type : types) {
            for (const auto& name : type.second) {
                for (const auto& language : name.second) {
                    dataEntries.push_back(entryAt);
                    entryAt += kDataEntrySize;
                    resources.push_back(&language.second);
                }
            }
        }
        next = 0;
        for (const auto& type : types) {
            for (const auto& name : type.second) {
                writeEntries(out, name.second, dataEntries, next, 0);
            }
        }
        // Predicts where each resource will land. The rounding must match the padTo calls in the
        // last loop: data of 5 bytes at 88 ends at 93, and the next starts at 96.
        std::size_t at = dataAt;
        for (const Resource* resource : resources) {
            bytes::appendU32(out, static_cast<std::uint32_t>(rva + at));
            bytes::appendU32(out, static_cast<std::uint32_t>(resource->data.size()));
            bytes::appendU32(out, resource->codePage);
            bytes::appendU32(out, 0);
            at = bytes::alignUp(at + resource->data.size(), 8);
        }
        for (const auto& name : nameOffsets) {
            bytes::appendU16(out, static_cast<std::uint16_t>(name.first.size()));
            for (const char16_t c : name.first) {
                bytes::appendU16(out, c);
            }
        }
        for (const Resource* resource : resources) {
            // Padding goes before each resource, so the first one lands on dataAt after the names,
            // and the section ends with the last resource's final byte.
            bytes::padTo(out, 8);
            out.insert(out.end(), resource->data.begin(), resource->data.end());
        }
    }

    const ResourceTree::Types& types;
    std::vector<std::size_t> nameTables;
    std::vector<std::size_t> languageTables;
    std::map<std::u16string, std::size_t> nameOffsets;
    std::size_t dataEntriesAt = 0;
    std::size_t dataAt = 0;
};

} // namespace

Bytes ResourceTree::layOut(std::uint32_t rva) const {
    // Prunes again because the tree may hold empty tables after being changed. Layout keeps only a
    // reference to the pruned copy, a temporary that lives until the end of this statement, so
    // write has to be called in the same expression.
    return Layout(pruned(types).types).write(rva);
}
