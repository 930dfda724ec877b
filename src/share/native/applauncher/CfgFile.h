#pragma once

#include "tstrings.h"

#include <map>
#include <optional>

// The launcher's configuration: recognised sections of recognised properties, each property
// holding every value the file gave it, in file order.
class CfgFile {
public:
    template <class Tag> class Key {
    public:
        explicit constexpr Key(const tchar* name) : name(name) {}
        const tchar* text() const { return name; }
        // Ordinal comparison of the texts, without building strings on every map lookup.
        bool operator==(const Key& other) const { return compare(name, other.name) == 0; }
        bool operator!=(const Key& other) const { return !(*this == other); }
        bool operator<(const Key& other) const { return compare(name, other.name) < 0; }

    private:
        // The keys are the class's constants: the same key is the same text.
        static int compare(const tchar* a, const tchar* b) {
            if (a == b) {
                return 0;
            }
            for (; *a != QV_T('\0') && *a == *b; ++a, ++b) {
            }
            return tstring::traits_type::lt(*a, *b) ? -1 : tstring::traits_type::lt(*b, *a);
        }

        const tchar* name;
    };
    typedef Key<struct SectionTag> SectionKey;
    typedef Key<struct PropertyTag> PropertyKey;

    typedef std::map<PropertyKey, tstring_array> PropertyMap;
    typedef std::map<SectionKey, PropertyMap> SectionMap;
    typedef std::map<tstring, tstring> MacroMap;

    static const SectionKey secNone;
    static const SectionKey secApplication;
    static const SectionKey secJavaOptions;
    static const SectionKey secAppCdsJavaOptions;
    static const SectionKey secAppCdsGenerateCacheJavaOptions;
    static const SectionKey secArgOptions;

    static const PropertyKey propAppVersion;
    static const PropertyKey propAppMainJar;
    static const PropertyKey propAppMainModule;
    static const PropertyKey propAppMainClass;
    static const PropertyKey propAppClasspath;
    static const PropertyKey propAppModulePath;
    static const PropertyKey propAppRuntime;
    static const PropertyKey propAppSplash;
    static const PropertyKey propAppMemory;
    static const PropertyKey propAppClassDataArchive;
    static const PropertyKey propAppSingleInstance;
    static const PropertyKey propArguments;
    static const PropertyKey propJavaOptions;
    static const PropertyKey propJavaOptionsFile;

    static CfgFile load(const tstring& path);
    static std::optional<SectionKey> findSectionKey(const tstring& text);
    static std::optional<PropertyKey> findPropertyKey(const tstring& text);

    // Position of the "=" that ends a property name: the first one not preceded by a backslash;
    // npos when the line has none.
    static std::size_t findSeparator(const tstring& line);

    const PropertyMap& sectionProperties(const SectionKey& section) const;
    // Moves a section's properties out (an empty map when the file gave none), for a
    // configuration about to be dropped: its values are never copied.
    PropertyMap takeSectionProperties(const SectionKey& section);
    static tstring lastValue(const PropertyMap::value_type& property);
    static tstring lastValue(PropertyMap::value_type&& property);
    static tstring joinedValues(const PropertyMap::value_type& property);
    static tstring joinedValues(PropertyMap::value_type&& property);
    // Whether some value of some section holds `text`, say a macro name.
    bool anyValueHolds(const tstring& text) const;
    void setValues(const SectionKey& section, const PropertyKey& property,
                   const tstring_array& values);
    // Fails when a value has not settled after maxExpansionPasses passes that change it, or when
    // a pass after the first grows it past its length after the first pass plus the larger of
    // that length and maxExpansionGrowth characters: only replacement texts that hold macro names
    // get that far, and they would grow the value without end. On a temporary it expands in place,
    // so the values are never held twice.
    CfgFile expandMacros(const MacroMap& macros) const&;
    CfgFile expandMacros(const MacroMap& macros) &&;
    // As expandMacros, but `property` of `section` comes back as one value, the joinedValues of
    // its expanded values, built as they expand: a reader that needs only that never holds a long
    // list twice.
    CfgFile expandMacrosJoining(const MacroMap& macros, const SectionKey& section,
                                const PropertyKey& property) &&;
    static constexpr int maxExpansionPasses = 16;
    static constexpr std::size_t maxExpansionGrowth = 1 << 20;

private:
    void expandMacros(const MacroMap& macros, const tstring_array* joined);

    SectionMap content;
    PropertyMap emptyProperties;
};
