// Text conversions on any bytes. UTF-8 to wide to UTF-8 gives back every valid input, and invalid
// input gives empty text; the system's bytes (arguments, paths) decode without loss and go to the
// runtime byte for byte; any wide text becomes valid UTF-8 that reads back as that text, with what
// UTF-8 cannot hold replaced. libFuzzer's input buffer is exactly as long as the input, so a read
// past its end is an AddressSanitizer report.
#include "FuzzSupport.h"
#include "LinuxStrings.h"
#include "Utf8Model.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    const char* const bytes = reinterpret_cast<const char*>(data);
    const std::string input(bytes, size);
    const utf8model::Decoded model = utf8model::decode(input);

    const tstring text = tstrings::fromUtf8(bytes, size);
    if (model.valid) {
        require(text == model.text, "valid UTF-8 decodes to its code points");
        require(tstrings::toUtf8(text) == input, "valid UTF-8 comes back byte for byte");
    } else {
        require(text.empty(), "invalid UTF-8 gives empty text");
    }
    require(tstrings::fromUtf8(input) == text, "both forms of fromUtf8 agree");

    const tstring system = tstrings::fromSystemBytes(bytes, size);
    require(tstrings::toSystemBytes(system) == input, "the system's bytes decode without loss");
    require(tstrings::toRuntimeEncoding(system) == input,
            "the runtime gets the bytes as they came");
    if (model.valid) {
        require(system == text, "valid UTF-8 reads the same either way");
    }

    // The same bytes as wide code units, of any value.
    tstring wide;
    for (std::size_t i = 0; i + sizeof(tchar) <= size; i += sizeof(tchar)) {
        tchar unit;
        std::memcpy(&unit, data + i, sizeof unit);
        wide += unit;
    }
    const std::string utf8 = tstrings::toUtf8(wide);
    const utf8model::Decoded back = utf8model::decode(utf8);
    require(back.valid, "any wide text becomes valid UTF-8");
    require(back.text == utf8model::scalarsOf(wide),
            "UTF-8 of wide text reads back as its scalars");
    require(tstrings::fromUtf8(utf8) == back.text, "fromUtf8 reads toUtf8's output back");
    return 0;
}
