// Text on any bytes. The text is the system's bytes: whatever comes in goes to the runtime and to
// UTF-8 byte for byte, and the reading of UTF-8 keeps exactly the strictly valid inputs, each as
// it came, and gives empty text for the rest. libFuzzer's input buffer is exactly as long as the
// input, so a read past its end is an AddressSanitizer report.
#include "FuzzSupport.h"
#include "Utf8Model.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzsupport::require;
    const char* const bytes = reinterpret_cast<const char*>(data);
    const std::string input(bytes, size);

    const tstring text = tstrings::fromUtf8(bytes, size);
    if (utf8model::decode(input).valid) {
        require(text == input, "valid UTF-8 is kept byte for byte");
    } else {
        require(text.empty(), "invalid UTF-8 gives empty text");
    }
    require(tstrings::fromUtf8(input) == text, "both forms of fromUtf8 agree");

    const tstring system = fuzzsupport::textOf(input);
    require(tstrings::toRuntimeEncoding(system) == input,
            "the runtime gets the bytes as they came");
    require(tstrings::toUtf8(system) == input, "toUtf8 changes no byte");
    return 0;
}
