/*
 * Turns the command line into branding options and two paths, then reads the input, brands it in
 * memory and writes the output. runBrandCommand() looks for --help first; parse() then runs a
 * setter from one shared table for each option that takes a value, and brand() does the file work.
 * Options are checked before any file is read, and the output is written last, so a refusal on the
 * way leaves it untouched.
 */
#include "BrandCommand.h"

#include "BrandFiles.h"
#include "Branding.h"
#include "ErrorHandling.h"
#include "TextOutput.h"

#include <functional>
#include <map>
#include <optional>

namespace {

// A code above 0xFFFF becomes a surrogate pair: for U+1F600 the rest after subtracting 0x10000 is
// 0xF600, whose upper bits give 0xD83D and whose low ten bits give 0xDE00.
void appendUtf16(std::u16string& out, std::uint32_t code) {
    if (code > 0xffff) {
        out += static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10));
        out += static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
        out += static_cast<char16_t>(code);
    }
}

// Through UTF-8, which the text type is on Linux: the arguments were checked to be valid.
std::u16string utf16Of(const tstring& text) {
    const std::string utf8 = tstrings::toUtf8(text);
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
        std::uint32_t code = lead < 0x80 ? lead : lead & (0x7F >> length);
        // The second condition keeps a sequence cut off at the end of the text from reading beyond
        // it.
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        appendUtf16(out, code);
        i += length;
    }
    return out;
}

[[noreturn]] void refuseOption(const std::string& text, const SourcePosition& pos) {
    throw makeError(text, pos);
}

std::u16string requiredText(const std::string& option, const tstring& value) {
    if (value.empty()) {
        refuseOption(option + " needs a value that is not empty", QV_SOURCE_POS);
    }
    return utf16Of(value);
}

struct Command {
    BrandOptions options;
    tstring_array files;
    std::optional<tstring> iconPath;
};

using Setter = std::function<void(Command&, const tstring&)>;

// Both parse() and wantsHelp() use this table to know which options take a value, so a new one
// belongs here and nowhere else. Each setter assigns, so the last of a repeated option wins.
const std::map<std::string, Setter>& valueOptions() {
    static const std::map<std::string, Setter> options = {
        {"--icon",
         [](Command& c, const tstring& v) {
             if (v.empty()) {
                 refuseOption("--icon needs a file", QV_SOURCE_POS);
             }
             c.iconPath = v;
         }},
        {"--name",
         [](Command& c, const tstring& v) { c.options.name = requiredText("--name", v); }},
        {"--description",
         [](Command& c, const tstring& v) {
             c.options.description = requiredText("--description", v);
         }},
        {"--vendor",
         [](Command& c, const tstring& v) { c.options.vendor = requiredText("--vendor", v); }},
        {"--copyright", [](Command& c, const tstring& v) { c.options.copyright = utf16Of(v); }},
        {"--version",
         [](Command& c, const tstring& v) { c.options.version = parseVersion(utf16Of(v)); }},
        {"--exe-name",
         [](Command& c, const tstring& v) { c.options.exeName = requiredText("--exe-name", v); }},
        {"--utf8-code-page",
         [](Command& c, const tstring& v) {
             if (v != QV_T("on") && v != QV_T("off")) {
                 refuseOption("--utf8-code-page takes on or off", QV_SOURCE_POS);
             }
             c.options.utf8CodePage = v == QV_T("on");
         }},
    };
    return options;
}

// What does not start with "--" counts as a file, also "-x". The files keep their order: input
// first, output second.
Command parse(const tstring_array& args) {
    Command command;
    for (std::size_t i = 0; i != args.size(); ++i) {
        const std::string arg = tstrings::toUtf8(args[i]);
        if (arg == "--remove-signature") {
            command.options.removeSignature = true;
            continue;
        }
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            command.files.push_back(args[i]);
            continue;
        }
        const auto option = valueOptions().find(arg);
        if (option == valueOptions().end()) {
            refuseOption("unknown option " + arg + " (see --help)", QV_SOURCE_POS);
        }
        if (i + 1 == args.size()) {
            refuseOption(arg + " needs a value", QV_SOURCE_POS);
        }
        // The next argument is taken as the value whatever it looks like: "--vendor --name" sets
        // the vendor to "--name".
        option->second(command, args[++i]);
    }
    if (command.files.size() != 2) {
        refuseOption("give one INPUT.exe and one OUTPUT.exe (see --help)", QV_SOURCE_POS);
    }
    return command;
}

// Whether --help stands as an option of its own: an option's value is a value, so that
// "--name --help" names the product "--help".
bool wantsHelp(const tstring_array& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg = tstrings::toUtf8(args[i]);
        if (arg == "--help") {
            return true;
        }
        // Only known options skip their value, so an unknown option followed by --help still
        // prints the help.
        if (valueOptions().count(arg) != 0) {
            ++i;
        }
    }
    return false;
}

// What `work` returns; its refusal names the file it is about.
template <class Work> auto about(const tstring& path, Work work) {
    try {
        return work();
    } catch (const QvError<std::runtime_error>& e) {
        throw makeError(tstrings::toUtf8(path) + ": " + e.rawMessage(), QV_SOURCE_POS);
    }
}

// The icon is read and decoded before the launcher, so a bad icon file ends the run before the
// input is opened.
void brand(Command& command) {
    if (command.iconPath) {
        const Bytes ico = brandfiles::read(*command.iconPath);
        command.options.icon = about(*command.iconPath, [&ico] { return readIco(ico); });
    }
    const Bytes input = brandfiles::read(command.files[0]);
    const Bytes output =
        about(command.files[0], [&] { return brandLauncher(input, command.options); });
    // The input is completely in memory by now, so both paths may name the same file.
    brandfiles::replace(command.files[1], output);
}

} // namespace

std::string brandUsage() {
    return "usage: quorvel-brand [--icon FILE.ico] [--name TEXT] [--description TEXT]\n"
           "                     [--vendor TEXT] [--copyright TEXT] [--version N[.N[.N[.N]]]]\n"
           "                     [--exe-name NAME] [--utf8-code-page on|off]\n"
           "                     [--remove-signature] INPUT.exe OUTPUT.exe\n"
           "Writes a copy of a Quorvel launcher with the given icon, version data and code page;\n"
           "what is not given keeps the input's value. --name without --description sets the\n"
           "description too. A signed input needs --remove-signature: sign the output after.\n";
}

// Gives 0 after the help or a finished output, and 1 after a refusal of either caught error type;
// other exceptions pass through to the caller.
int runBrandCommand(const tstring_array& args) {
    if (wantsHelp(args)) {
        stdstreams::output().write(brandUsage());
        return 0;
    }
    try {
        Command command = parse(args);
        brand(command);
        return 0;
    } catch (const QvError<std::runtime_error>& e) {
        stdstreams::error().write(std::string("quorvel-brand: ") + e.rawMessage() + "\n");
    } catch (const QvError<SysError>& e) {
        stdstreams::error().write(std::string("quorvel-brand: ") + e.rawMessage() + "\n");
    }
    return 1;
}
