#pragma once

// The fuzz targets' own reading of UTF-8 (RFC 3629): the shortest form only, no surrogates,
// nothing past U+10FFFF. Deliberately plain, so that it shares no shortcut with the launcher's.

#include <string>

namespace utf8model {

struct Decoded {
    bool valid = true;
    std::u32string text; // the code points read, up to the first invalid byte
};

inline bool isScalar(unsigned long c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

inline Decoded decode(const std::string& bytes) {
    Decoded out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        unsigned long c;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07u;
        } else {
            out.valid = false;
            return out;
        }
        if (bytes.size() - i < length) {
            out.valid = false;
            return out;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                out.valid = false;
                return out;
            }
            c = (c << 6) | (next & 0x3Fu);
        }
        const unsigned long shortest = length == 1   ? 0
                                       : length == 2 ? 0x80
                                       : length == 3 ? 0x800
                                                     : 0x10000;
        if (c < shortest || !isScalar(c)) {
            out.valid = false;
            return out;
        }
        out.text += static_cast<char32_t>(c);
        i += length;
    }
    return out;
}

} // namespace utf8model
