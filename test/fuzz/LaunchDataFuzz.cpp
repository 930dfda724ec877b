// Any library path, argument list and environment, laid out as the launch data block and read
// back field by field through its offsets, gives the same lists; a buffer one byte too small is
// refused and left untouched. The bridge hands the runtime an argument array it may index as
// pointers. Input: items separated by zero bytes, the first the library path; an item that
// starts with byte 1 is a variable "name=value", every other one an argument. Every text is the
// item's bytes, and the block and the runtime get them unchanged.
#include "FuzzSupport.h"
#include "JvmLauncher.h"
#include "JvmLauncherLib.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzzsupport::require;

struct Expected {
    std::string libPath;
    std::vector<std::string> args;
    tstring_array names;
    tstring_array values;
};

// Reads the block as its user would, trusting no offset: every pointer must lie inside it.
class BlockReader {
public:
    BlockReader(const unsigned char* block, std::size_t size) : block(block), size(size) {}

    template <class T> T field(std::size_t offset) const {
        require(offset + sizeof(T) <= size, "a field lies inside the block");
        T value;
        std::memcpy(&value, block + offset, sizeof value);
        return value;
    }

    std::size_t offsetOf(const void* pointer) const {
        const auto address = reinterpret_cast<std::uintptr_t>(pointer);
        const auto base = reinterpret_cast<std::uintptr_t>(block);
        require(address >= base && address < base + size, "a pointer points into the block");
        return static_cast<std::size_t>(address - base);
    }

    template <class Char> std::basic_string<Char> text(const Char* at) const {
        std::basic_string<Char> result;
        for (std::size_t offset = offsetOf(at);; offset += sizeof(Char)) {
            const Char c = field<Char>(offset);
            if (c == 0) {
                return result;
            }
            result += c;
        }
    }

    template <class Char>
    std::vector<std::basic_string<Char>> texts(Char* const* array, std::int32_t count) const {
        std::vector<std::basic_string<Char>> result;
        const std::size_t at = count == 0 ? 0 : offsetOf(array);
        for (std::int32_t i = 0; i != count; ++i) {
            result.push_back(text(field<const Char*>(at + i * sizeof(Char*))));
        }
        return result;
    }

private:
    const unsigned char* block;
    std::size_t size;
};

std::size_t expectedSize(const Expected& e) {
    std::size_t size = sizeof(JvmlLauncherData) + e.libPath.size() + 1;
    size += (e.args.size() + 1) * sizeof(char*);
    for (const std::string& arg : e.args) {
        size += arg.size() + 1;
    }
    for (const tstring_array* list : {&e.names, &e.values}) {
        for (const tstring& text : *list) {
            size += sizeof(tchar*) + (text.size() + 1) * sizeof(tchar);
        }
    }
    return size;
}

void checkBlock(const Jvm& jvm, const Expected& expected) {
    const JvmlLauncherAPI* api = jvmLauncherGetAPI();
    const std::unique_ptr<void, void (*)(JvmlLauncherHandle)> handle(jvm.exportLauncher(),
                                                                     api->closeHandle);
    const std::int32_t size = api->getJvmlLauncherDataSize(handle.get());
    require(size > 0 && static_cast<std::size_t>(size) == expectedSize(expected),
            "the size is the header and every text with its terminator and pointer");

    // Heap blocks of the exact sizes: AddressSanitizer sees any write past them.
    std::vector<unsigned char> tooSmall(static_cast<std::size_t>(size) - 1, 0xA5);
    require(api->initJvmlLauncherData(handle.get(), tooSmall.data(), size - 1) == nullptr,
            "a buffer one byte too small is refused");
    require(tooSmall == std::vector<unsigned char>(tooSmall.size(), 0xA5),
            "a refused buffer is left untouched");

    std::vector<unsigned char> buffer(static_cast<std::size_t>(size));
    require(api->initJvmlLauncherData(handle.get(), buffer.data(), size) ==
                static_cast<void*>(buffer.data()),
            "a buffer of the exact size is filled");

    const BlockReader reader(buffer.data(), buffer.size());
    const auto header = reader.field<JvmlLauncherData>(0);
    require(reader.offsetOf(header.jliLibPath) == sizeof(JvmlLauncherData),
            "the library path follows the header");
    require(reader.text(header.jliLibPath) == expected.libPath, "the library path reads back");
    require(header.jliLaunchArgc == static_cast<std::int32_t>(expected.args.size()),
            "argc is the number of arguments");
    require(reader.texts(header.jliLaunchArgv, header.jliLaunchArgc) == expected.args,
            "every argument reads back");
    require(reader.field<const char*>(reader.offsetOf(header.jliLaunchArgv) +
                                      expected.args.size() * sizeof(char*)) == nullptr,
            "the argument array ends with a null entry");
    require(header.envVarCount == static_cast<std::int32_t>(expected.names.size()),
            "the variable count is the number of names");
    require(reader.texts(header.envVarNames, header.envVarCount) == expected.names,
            "every variable name reads back");
    require(reader.texts(header.envVarValues, header.envVarCount) == expected.values,
            "every variable value reads back");
}

// What the runtime's JLI_Launch got, read the way a runtime reads it: as an array of pointers,
// which under -fsanitize=alignment is itself a report when the array is misaligned.
std::vector<std::string> launchedArgs;

int recordingLaunch(int argc, char** argv, int, const char**, int, const char**, const char*,
                    const char*, const char*, const char*, unsigned char, unsigned char,
                    unsigned char, int) {
    for (int i = 0; i < argc; ++i) {
        launchedArgs.push_back(argv[i]);
    }
    require(argv[argc] == nullptr, "the runtime's argument array ends with a null entry");
    require(reinterpret_cast<std::uintptr_t>(argv) % alignof(char*) == 0,
            "the runtime's argument array is aligned");
    return 0;
}

// Without variables: the bridge would set fuzzed names in this process's environment.
void checkBridge(const Jvm& jvm, const Expected& expected) {
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    const std::unique_ptr<JvmlLauncherData, Free> block(
        createJvmlLauncherData(jvmLauncherGetAPI(), jvm.exportLauncher(), nullptr, nullptr));
    require(block != nullptr, "the bridge makes the block");
    launchedArgs.clear();
    require(startJvm(block.get(), recordingLaunch, LaunchOptions()) == 0,
            "the bridge returns the runtime's result");
    require(launchedArgs == expected.args, "the runtime gets every argument");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> items = fuzzsupport::splitAtZero(data, size);
    Jvm jvm;
    Jvm withoutVariables;
    Expected expected;
    const tstring libPath = fuzzsupport::textOf(items.front());
    jvm.setJvmLibPath(libPath);
    withoutVariables.setJvmLibPath(libPath);
    expected.libPath = items.front();
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (!items[i].empty() && items[i][0] == '\x01') {
            const tstring variable = fuzzsupport::textOf(items[i].substr(1));
            const std::size_t equals = variable.find(QV_T('='));
            const tstring name = variable.substr(0, equals);
            const tstring value = equals == tstring::npos ? tstring() : variable.substr(equals + 1);
            jvm.addEnvVariable(name, value);
            expected.names.push_back(name);
            expected.values.push_back(value);
            continue;
        }
        const tstring arg = fuzzsupport::textOf(items[i]);
        jvm.addArgument(arg);
        withoutVariables.addArgument(arg);
        expected.args.push_back(items[i]);
    }
    checkBlock(jvm, expected);
    checkBridge(withoutVariables, expected);
    return 0;
}
