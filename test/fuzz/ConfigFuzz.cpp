// Any bytes as a configuration file: loading, expansion of the three macros and JVM argument
// assembly either succeed or raise the launcher's error, and agree with the tests' own reading of
// the rules (ConfigModel.h); expansion ends within its limits; the same bytes give the same
// arguments twice. The same bytes as a JVM options file: read as the rules say. And the options
// files of the configuration: each of its java-options-file values names, in place of the path it
// gave (a fuzzer reads no file it did not write), one file that holds the expanded java-options,
// one a line, so that their options follow the configuration's own once per value.
//
// Input: three lines with the texts of $APPDIR, $BINDIR and $ROOTDIR (a folder may be named
// anything, "$APPDIR" included), a fourth line that, when it starts with "+", puts a 64 KiB
// comment line before the file so that the reader's first read ends as many bytes into the rest
// as the line is long, then the file's bytes.
#include "CfgFile.h"
#include "ConfigModel.h"
#include "ErrorHandling.h"
#include "FuzzSupport.h"
#include "JvmLauncher.h"
#include "JvmOptionsFile.h"
#include "SysInfo.h"
#include "TextFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using fuzzsupport::require;

const tstring launcherPath = QV_T("/opt/app/bin/app");
std::string cfgPath;
std::string optionsPath;

void removeFiles() {
    std::remove(cfgPath.c_str());
    std::remove(optionsPath.c_str());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr, "the file can be written");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    require(std::fclose(file) == 0 && written, "the file is written whole");
}

// The options file that stands for every java-options-file value.
std::string optionsFileBytes(const configmodel::Properties& javaOptions) {
    std::string bytes;
    const auto own = javaOptions.find(QV_T("java-options"));
    if (own != javaOptions.end()) {
        for (const tstring& value : own->second) {
            bytes += tstrings::toUtf8(value) + "\n";
        }
    }
    return bytes;
}

std::size_t optionsFileCount(const configmodel::Sections& expanded) {
    const auto javaOptions = expanded.find(QV_T("JavaOptions"));
    if (javaOptions == expanded.end()) {
        return 0;
    }
    const auto files = javaOptions->second.find(QV_T("java-options-file"));
    return files == javaOptions->second.end() ? 0 : files->second.size();
}

// Everything the launcher made of the file: the loaded sections, then the JVM arguments, or the
// plain message of the error that stopped it.
struct Outcome {
    configmodel::Sections loaded;
    configmodel::Sections expanded;
    tstring_array args;
    std::string error;
    configmodel::OptionsFile asOptionsFile;
    bool operator==(const Outcome& o) const {
        return loaded == o.loaded && expanded == o.expanded && args == o.args && error == o.error &&
               asOptionsFile.options == o.asOptionsFile.options &&
               asOptionsFile.error == o.asOptionsFile.error;
    }
};

void describe(const char* whose, const Outcome& outcome) {
    std::fprintf(stderr, "%s: error \"%s\"\n", whose, outcome.error.c_str());
    std::fprintf(stderr, "  as options file: error \"%s\"\n", outcome.asOptionsFile.error.c_str());
    for (const tstring& option : outcome.asOptionsFile.options) {
        std::fprintf(stderr, "  option %s\n", tstrings::toUtf8(option).c_str());
    }
    for (const auto* stage : {&outcome.loaded, &outcome.expanded}) {
        for (const auto& section : *stage) {
            for (const auto& property : section.second) {
                for (const tstring& value : property.second) {
                    std::fprintf(stderr, "  %s [%s] %s=%s\n",
                                 stage == &outcome.loaded ? "loaded" : "expanded",
                                 tstrings::toUtf8(section.first).c_str(),
                                 tstrings::toUtf8(property.first).c_str(),
                                 tstrings::toUtf8(value).c_str());
                }
            }
        }
    }
    for (const tstring& arg : outcome.args) {
        std::fprintf(stderr, "  arg %s\n", tstrings::toUtf8(arg).c_str());
    }
}

configmodel::Sections contentOf(const CfgFile& cfg) {
    configmodel::Sections sections;
    for (const tchar* section : configmodel::sectionNames) {
        const CfgFile::PropertyMap& properties =
            cfg.sectionProperties(CfgFile::findSectionKey(section).value());
        std::size_t found = 0;
        for (const tchar* property : configmodel::propertyNames) {
            const auto it = properties.find(CfgFile::findPropertyKey(property).value());
            if (it != properties.end()) {
                require(!it->second.empty(), "a stored property has a value");
                sections[section][property] = it->second;
                ++found;
            }
        }
        require(found == properties.size(), "only recognised properties are stored");
    }
    return sections;
}

configmodel::OptionsFile readAsOptionsFile() {
    configmodel::OptionsFile result;
    try {
        result.options = JvmOptionsFile::read(tstrings::fromUtf8(cfgPath));
    } catch (const QvErrorBase& e) {
        result.error = e.rawMessage();
    }
    return result;
}

Outcome launch(const CfgFile::MacroMap& macros) {
    Outcome outcome;
    outcome.asOptionsFile = readAsOptionsFile();
    try {
        CfgFile loaded = CfgFile::load(tstrings::fromUtf8(cfgPath));
        outcome.loaded = contentOf(loaded);
        CfgFile cfg = std::move(loaded).expandMacrosJoining(macros, CfgFile::secApplication,
                                                            CfgFile::propAppClasspath);
        outcome.expanded = contentOf(cfg);
        if (const std::size_t files = optionsFileCount(outcome.expanded)) {
            writeFile(optionsPath, optionsFileBytes(outcome.expanded.at(QV_T("JavaOptions"))));
            cfg.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptionsFile,
                          tstring_array(files, tstrings::fromUtf8(optionsPath)));
            JvmOptionsFile::addOptionsTo(cfg, tstring());
        }
        Jvm jvm;
        jvm.addArgument(launcherPath);
        jvm.initFromConfigFile(std::move(cfg));
        outcome.args = jvm.getArguments();
    } catch (const QvErrorBase& e) {
        outcome.error = e.rawMessage();
    }
    return outcome;
}

// What the rules say the launcher makes of the file.
Outcome expected(const std::string& file, const CfgFile::MacroMap& macros) {
    Outcome outcome;
    outcome.asOptionsFile = configmodel::readOptionsFile(
        file, tstrings::fromUtf8(cfgPath), TextFileReader::endOfFileByte, JvmOptionsFile::maxSize);
    const configmodel::Parsed parsed =
        configmodel::parse(configmodel::textMode(file, TextFileReader::endOfFileByte));
    if (parsed.utf16) {
        outcome.error =
            (tstrings::TextBuilder() << "Error reading \"" << tstrings::fromUtf8(cfgPath)
                                     << "\" file: it is UTF-16 text, but it must be UTF-8")
                .utf8();
        return outcome;
    }
    if (parsed.missingBracketLine != 0) {
        outcome.error = (tstrings::TextBuilder()
                         << "Error parsing [" << tstrings::fromUtf8(cfgPath) << "] file at "
                         << parsed.missingBracketLine << ": Missing ']' character")
                            .utf8();
        return outcome;
    }
    outcome.loaded = parsed.sections;
    for (const auto& section : parsed.sections) {
        for (const auto& property : section.second) {
            std::vector<tstring> values;
            for (const tstring& value : property.second) {
                const auto expansion = configmodel::expand(
                    value, macros, CfgFile::maxExpansionPasses, CfgFile::maxExpansionGrowth);
                if (!expansion) {
                    outcome.error =
                        (tstrings::TextBuilder() << "Macro expansion of \"" << property.first
                                                 << "\" value \"" << value << "\" does not end")
                            .utf8();
                    outcome.expanded.clear();
                    return outcome;
                }
                values.push_back(*expansion);
            }
            if (section.first == QV_T("Application") && property.first == QV_T("app.classpath")) {
                values = {configmodel::joined(values)};
            }
            outcome.expanded[section.first][property.first] = values;
        }
    }
    configmodel::Sections withFiles = outcome.expanded;
    if (const std::size_t files = optionsFileCount(outcome.expanded)) {
        auto& javaOptions = withFiles[QV_T("JavaOptions")];
        const configmodel::OptionsFile fromFile = configmodel::readOptionsFile(
            optionsFileBytes(javaOptions), tstrings::fromUtf8(optionsPath),
            TextFileReader::endOfFileByte, JvmOptionsFile::maxSize);
        if (!fromFile.error.empty()) {
            outcome.error = fromFile.error;
            return outcome;
        }
        auto& own = javaOptions[QV_T("java-options")];
        for (std::size_t i = 0; i != files; ++i) {
            own.insert(own.end(), fromFile.options.begin(), fromFile.options.end());
        }
    }
    outcome.args.push_back(launcherPath);
    for (tstring& arg : configmodel::jvmArguments(withFiles, SysInfo::getProcessModulePath())) {
        outcome.args.push_back(std::move(arg));
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceLog();
    // Memory-backed where there is such a folder: the file is written anew for every input.
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = access("/dev/shm", W_OK) == 0    ? "/dev/shm"
                            : tmp != nullptr && *tmp != '\0' ? tmp
                                                             : "/tmp";
    cfgPath = dir + "/qv-fuzz-config-" + std::to_string(getpid()) + ".cfg";
    optionsPath = dir + "/qv-fuzz-config-" + std::to_string(getpid()) + ".jvmoptions";
    std::atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    std::vector<std::string> header;
    while (header.size() < 4) {
        const std::size_t lf = input.find('\n', from);
        if (lf == std::string::npos) {
            return 0;
        }
        header.push_back(input.substr(from, lf - from));
        from = lf + 1;
    }
    // Folder paths hold no zero byte.
    for (std::string& line : header) {
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    }
    const CfgFile::MacroMap macros = {{QV_T("$APPDIR"), fuzzsupport::textOf(header[0])},
                                      {QV_T("$BINDIR"), fuzzsupport::textOf(header[1])},
                                      {QV_T("$ROOTDIR"), fuzzsupport::textOf(header[2])}};
    std::string file = input.substr(from);
    if (!header[3].empty() && header[3][0] == '+') {
        const std::size_t shift = std::min<std::size_t>(header[3].size(), 1 << 15);
        file = ";" + std::string((1 << 16) - 2 - shift, 'x') + "\n" + file;
    }
    writeFile(cfgPath, file);

    const Outcome first = launch(macros);
    const Outcome rules = expected(file, macros);
    if (!(first == rules)) {
        describe("launcher", first);
        describe("rules", rules);
    }
    require(first == rules, "the launcher reads the file as the rules say");
    if (first.error.empty()) {
        require(launch(macros) == first, "the same bytes give the same arguments twice");
    }
    return 0;
}
