#pragma once

#include "Bytes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

// A resource type, name or language: a number or a string. Kept in the order the directory
// needs: strings first, then numbers, each ascending.
struct ResourceKey {
    std::u16string name;
    std::uint16_t id = 0;

    static ResourceKey number(std::uint16_t id) { return {u"", id}; }
    bool isNumber() const { return name.empty(); }
    bool operator<(const ResourceKey& other) const;
    bool operator==(const ResourceKey& other) const { return name == other.name && id == other.id; }
};

struct Resource {
    Bytes data;
    std::uint32_t codePage = 0;
    bool operator==(const Resource& other) const {
        return data == other.data && codePage == other.codePage;
    }
};

// The three levels of a resource section (type, name, language), read from its bytes and laid out
// again in one fixed order, without time stamps.
class ResourceTree {
public:
    using Languages = std::map<ResourceKey, Resource>;
    using Names = std::map<ResourceKey, Languages>;
    using Types = std::map<ResourceKey, Names>;

    // `section` is mapped at `rva`, which its data entries' addresses count from.
    static ResourceTree parse(const Bytes& section, std::uint32_t rva);
    Bytes layOut(std::uint32_t rva) const;

    Types types;

private:
    struct Reader;
};
