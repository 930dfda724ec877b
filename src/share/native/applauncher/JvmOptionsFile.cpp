#include "JvmOptionsFile.h"

#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "Log.h"
#include "TextFileReader.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The options that choose what the JVM starts or from where; the launcher's configuration alone
// sets them. The system properties too that the runtime takes for them: a later
// "-Djava.class.path" replaces the class path of "-classpath", "-Djdk.module.main" names another
// main module.
const tchar* const refusedNames[] = {QV_T("-jar"),
                                     QV_T("-m"),
                                     QV_T("--module"),
                                     QV_T("-cp"),
                                     QV_T("-classpath"),
                                     QV_T("--class-path"),
                                     QV_T("-p"),
                                     QV_T("--module-path"),
                                     QV_T("--upgrade-module-path"),
                                     QV_T("-Djava.class.path"),
                                     QV_T("-Djdk.module.main"),
                                     QV_T("-Djdk.module.main.class"),
                                     QV_T("-Dquorvel.app-path")};
const tchar* const refusedPrefixes[] = {QV_T("-splash:")};

const tchar* const blanks = QV_T(" \t\r");

tstring trimmed(const tstring& line) {
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == tstring::npos) {
        return tstring();
    }
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

// A line is one argument, so "-cp x" names "-cp" as "-cp=x" would.
bool isRefused(const tstring& option) {
    const tstring name = option.substr(0, option.find_first_of(QV_T("= \t")));
    for (const tchar* refused : refusedNames) {
        if (name == refused) {
            return true;
        }
    }
    for (const tchar* prefix : refusedPrefixes) {
        if (tstrings::startsWith(option, prefix)) {
            return true;
        }
    }
    return false;
}

class OptionsParser {
public:
    explicit OptionsParser(const tstring& path) : path(path) {}

    void addLine(const char* data, std::size_t size) {
        ++lineNumber;
        if (std::memchr(data, 0, size) != nullptr) {
            throw readError("holds a zero byte");
        }
        const tstring text = tstrings::fromUtf8(data, size);
        if (text.empty() && size != 0) {
            throw readError("is not UTF-8");
        }
        tstring option = trimmed(text);
        if (option.empty() || option[0] == QV_T('#')) {
            return;
        }
        if (option[0] != QV_T('-')) {
            throw lineError(option, "does not start with \"-\"");
        }
        if (isRefused(option)) {
            throw lineError(option, "cannot be given in an options file");
        }
        QV_TRACE("Option \"" << option << "\" from line " << lineNumber << " of JVM options file \""
                             << path << "\"");
        options.push_back(std::move(option));
    }

    tstring_array take() { return std::move(options); }

private:
    QvError<std::runtime_error> readError(const char* what) const {
        return makeError(tstrings::TextBuilder() << "Error reading \"" << path << "\" file: line "
                                                 << lineNumber << " " << what,
                         QV_SOURCE_POS);
    }

    QvError<std::runtime_error> lineError(const tstring& option, const char* what) const {
        return makeError(tstrings::TextBuilder()
                             << "Error in JVM options file \"" << path << "\" at line "
                             << lineNumber << ": \"" << option << "\" " << what,
                         QV_SOURCE_POS);
    }

    const tstring& path;
    tstring_array options;
    int lineNumber = 0;
};

QvError<std::runtime_error> tooLarge(const tstring& path) {
    return makeError(tstrings::TextBuilder()
                         << "Error reading \"" << path << "\" file: it is larger than 1 MB ("
                         << JvmOptionsFile::maxSize << " bytes)",
                     QV_SOURCE_POS);
}

std::string readAll(TextFileReader& reader, const tstring& path) {
    if (reader.sizeHint() > JvmOptionsFile::maxSize) {
        throw tooLarge(path);
    }
    std::string bytes;
    std::vector<char> buffer(1 << 14);
    // Also bounds what a pipe or a device gives, which has no size beforehand.
    for (std::size_t got; (got = reader.read(buffer.data(), buffer.size())) != 0;) {
        bytes.append(buffer.data(), got);
        if (bytes.size() > JvmOptionsFile::maxSize) {
            throw tooLarge(path);
        }
    }
    if (reader.failed()) {
        errno = reader.readError();
        const std::string error = lastCRTError();
        throw makeError(tstrings::TextBuilder()
                            << "Failed to read \"" << path << "\" file up to the end: " << error,
                        QV_SOURCE_POS);
    }
    return bytes;
}

tstring_array parse(const std::string& bytes, const tstring& path) {
    std::size_t from = 0;
    const TextFileReader::Start start = TextFileReader::startOf(bytes.data(), bytes.size());
    if (start == TextFileReader::Start::utf16) {
        throw makeError(tstrings::TextBuilder()
                            << "Error reading \"" << path
                            << "\" file: it is UTF-16 text, but it must be UTF-8",
                        QV_SOURCE_POS);
    }
    if (start == TextFileReader::Start::utf8Mark) {
        from = TextFileReader::utf8MarkSize;
    }
    OptionsParser parser(path);
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        parser.addLine(bytes.data() + from, end - from);
        from = end + 1;
    }
    return parser.take();
}

} // namespace

namespace JvmOptionsFile {

tstring_array read(const tstring& path) {
    TextFileReader reader(path);
    if (!reader.isOpen()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            QV_TRACE("Skipped JVM options file \"" << path << "\": it does not exist");
            return tstring_array();
        }
        errno = error;
        const std::string text = lastCRTError();
        throw makeError(tstrings::TextBuilder()
                            << "Error opening \"" << path << "\" file: " << text,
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
        const tstring path = FileUtils::isRelativePath(file)
                                 ? FileUtils::PathBuilder(imageRootDir).append(file).str()
                                 : file;
        tstring_array more = read(path);
        options.insert(options.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    }
    if (options.size() != ownCount) {
        cfgFile.setValues(CfgFile::secJavaOptions, CfgFile::propJavaOptions, options);
    }
}

} // namespace JvmOptionsFile
