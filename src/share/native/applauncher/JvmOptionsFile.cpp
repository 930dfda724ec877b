#include "JvmOptionsFile.h"

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "TextFileReader.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace {

// What a line may not do, lest a mistake in a file go unseen; they keep out no other user, the
// file's ownership does. The names are ASCII, so the line's bytes are compared.
const char* const refusedNames[] = {
    // What the JVM starts or from where: the launcher's configuration alone sets them. The system
    // properties too that the runtime takes for them: a later "-Djava.class.path" replaces the
    // class path of "-classpath", "-Djdk.module.main" names another main module.
    "-jar", "-m", "--module", "-cp", "-classpath", "--class-path", "-p", "--module-path",
    "--upgrade-module-path", "-Djava.class.path", "-Djdk.module.main", "-Djdk.module.main.class",
    "-Dquorvel.app-path",
    // Options read from another file, where the refusals would not reach them.
    "-XX:VMOptionsFile", "-XX:Flags",
    // The main class taken as a source file to compile, from wherever the start stands.
    "--source",
    // Ends the launch before main with exit code 0, the application never run: a script that
    // checks the exit code would see success.
    "--dry-run", "-version", "--version", "--list-modules", "--help", "-help", "-h", "-?", "-X",
    "--help-extra", "--describe-module", "-d", "--validate-modules", "-Xshare:dump"};
const char splashPrefix[] = "-splash:";

// A line is one argument, so "-cp x" names "-cp" as "-cp=x" does.
bool isRefused(const std::string& option) {
    const std::string name = option.substr(0, option.find_first_of("= \t"));
    for (const char* refused : refusedNames) {
        if (name == refused) {
            return true;
        }
    }
    return option.compare(0, sizeof splashPrefix - 1, splashPrefix) == 0;
}

// `option` is quoted before `problem` when there is one.
[[noreturn]] void refuseLine(const tstring& path, int line, const tstring& option,
                             const char* problem, const SourcePosition& pos) {
    tstrings::TextBuilder message;
    message << "Error in JVM options file \"" << path << "\" at line " << line << ": ";
    if (!option.empty()) {
        message << "\"" << option << "\" ";
    }
    throw makeError(message << problem, pos);
}

[[noreturn]] void refuseTooLarge(const tstring& path, const SourcePosition& pos) {
    TextFileReader::refuse("Error reading", path, ": ", "it is larger than 1 MB (1048576 bytes)",
                           pos);
}

// The file's size counts, not what text mode makes of it; what is read is counted too, since a
// pipe or a device has no size beforehand.
std::string readAll(TextFileReader& reader, const tstring& path) {
    if (reader.sizeHint() > JvmOptionsFile::maxSize) {
        refuseTooLarge(path, QV_SOURCE_POS);
    }
    std::string bytes;
    std::string buffer(1 << 14, '\0');
    for (std::size_t got; (got = reader.read(&buffer[0], buffer.size())) != 0;) {
        bytes.append(buffer, 0, got);
        if (bytes.size() > JvmOptionsFile::maxSize) {
            refuseTooLarge(path, QV_SOURCE_POS);
        }
    }
    if (reader.failed()) {
        reader.refuseRead(path, QV_SOURCE_POS);
    }
    return bytes;
}

// The option of one line, or empty text for a blank line or a comment.
tstring optionOf(std::string line, const tstring& path, int number) {
    if (line.find('\0') != std::string::npos) {
        refuseLine(path, number, tstring(), "it holds a zero byte", QV_SOURCE_POS);
    }
    const char* const blanks = " \t\r";
    line.erase(0, line.find_first_not_of(blanks));
    line.erase(line.find_last_not_of(blanks) + 1);
    tstring option = tstrings::fromUtf8(line);
    if (option.empty() && !line.empty()) {
        refuseLine(path, number, tstring(), "it is not UTF-8", QV_SOURCE_POS);
    }
    if (line.empty() || line[0] == '#') {
        return tstring();
    }
    if (line[0] != '-') {
        refuseLine(path, number, option, "does not start with \"-\"", QV_SOURCE_POS);
    }
    if (isRefused(line)) {
        refuseLine(path, number, option, "cannot be given in an options file", QV_SOURCE_POS);
    }
    QV_TRACE("Option \"" << option << "\" from line " << number << " of JVM options file \"" << path
                         << "\"");
    return option;
}

tstring_array parse(const std::string& bytes, const tstring& path) {
    std::size_t from = 0;
    const TextFileReader::Start start = TextFileReader::startOf(bytes.data(), bytes.size());
    if (start == TextFileReader::Start::utf16) {
        TextFileReader::refuseUtf16(path, QV_SOURCE_POS);
    }
    if (start == TextFileReader::Start::utf8Mark) {
        from = TextFileReader::utf8MarkSize;
    }
    tstring_array options;
    for (int number = 1; from < bytes.size(); ++number) {
        const std::size_t end = std::min(bytes.find('\n', from), bytes.size());
        tstring option = optionOf(bytes.substr(from, end - from), path, number);
        if (!option.empty()) {
            options.push_back(std::move(option));
        }
        from = end + 1;
    }
    return options;
}

} // namespace

namespace JvmOptionsFile {

tstring_array read(const tstring& path) {
    TextFileReader reader(path);
    if (!reader.isOpen()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            QV_TRACE("Skipped JVM options file \"" << path << "\": it does not exist");
            return tstring_array();
        }
        TextFileReader::refuseOpen(path, QV_SOURCE_POS);
    }
    // Whoever else can write the file could start their code as this user.
    const tstring problem = reader.trustProblem();
    if (!problem.empty()) {
        QV_TRACE("JVM options file \"" << path << "\" " << problem);
        throw makeError(tstrings::TextBuilder() << "Error in JVM options file \"" << path
                                                << "\": other users can change it",
                        QV_SOURCE_POS);
    }
    tstring_array options = parse(readAll(reader, path), path);
    QV_TRACE("Read JVM options file \"" << path << "\": " << options.size()
                                        << (options.size() == 1 ? " option" : " options"));
    return options;
}

void addOptionsTo(CfgFile& cfgFile, const tstring& imageRootDir) {
    const CfgFile::PropertyMap& javaOptions = cfgFile.sectionProperties(CfgFile::secJavaOptions);
    const auto files = javaOptions.find(CfgFile::propJavaOptionsFile);
    if (files == javaOptions.end()) {
        return;
    }
    const auto own = javaOptions.find(CfgFile::propJavaOptions);
    tstring_array options = own == javaOptions.end() ? tstring_array() : own->second;
    const std::size_t ownCount = options.size();
    for (const tstring& file : files->second) {
        const tstring path =
            FileUtils::isRelativePath(file) ? FileUtils::joinPath(imageRootDir, file) : file;
        for (tstring& option : read(path)) {
            options.push_back(std::move(option));
        }
    }
    if (options.size() != ownCount) {
        cfgFile.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptions, options);
    }
}

} // namespace JvmOptionsFile
