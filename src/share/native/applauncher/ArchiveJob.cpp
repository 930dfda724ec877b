/*
 * Turns a job into text and back, and matches a request with the job file it names. serialize
 * writes a header line and then items that carry their own length; parse reads the same keys in
 * the same order, so the two must change together. take splits the request, parses the file it
 * points to and returns the job only when token and launcher agree. A request or text that does
 * not fit is refused by raising through archivetext::standAside.
 */
#include "ArchiveJob.h"

#include "ArchiveText.h"
#include "CacheFiles.h"
#include "FileUtils.h"

#include <cstddef>
#include <cstdint>

const tchar ArchiveJob::requestVariable[] = QV_T("QUORVEL_CLASS_DATA_MAKER");

namespace {

const char header[] = "quorvel class-data job 1\n";
const tchar waitStage[] = QV_T("wait");
const tchar makeStage[] = QV_T("make");

void put(std::string& text, const char* key, const tstring& value) {
    archivetext::appendItem(text, key, tstrings::toUtf8(value));
}

// Writes the count first, then each value under the key "-". Under "make", the values "a" and "bc"
// become "make 1:2", "- 1:a" and "- 2:bc", each ended by a line feed.
void put(std::string& text, const char* key, const tstring_array& values) {
    archivetext::appendItem(text, key, std::to_string(values.size()));
    for (const tstring& value : values) {
        put(text, "-", value);
    }
}

// Reads items strictly in sequence, with `at` on the first byte not yet read. It keeps a reference
// to the text, which must outlive it.
class Reader {
public:
    explicit Reader(const std::string& text) : text(text) {
        if (text.compare(0, sizeof header - 1, header) != 0) {
            archivetext::standAside("not a job file");
        }
        at = sizeof header - 1;
    }

    std::string bytes(const char* key) {
        const std::string expected = std::string(key) + ' ';
        if (text.compare(at, expected.size(), expected) != 0) {
            broken();
        }
        at += expected.size();
        std::size_t length = 0;
        std::size_t digits = 0;
        // Nine digits at most, so the length cannot overflow; a tenth digit then stands where the
        // ":" must be and is refused.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9;
             ++at, ++digits) {
            length = length * 10 + static_cast<std::size_t>(text[at] - '0');
        }
        // The order of the tests matters: `at` is known to lie inside the text before the
        // subtraction, which would wrap otherwise. The value and its closing line feed must both
        // fit.
        if (digits == 0 || at >= text.size() || text[at] != ':' ||
            text.size() - at - 1 < length + 1 || text[at + 1 + length] != '\n') {
            broken();
        }
        const std::string value = text.substr(at + 1, length);
        // Passes the ":", the value and the line feed: for "2:ab" that is 2 + 2 = 4 bytes.
        at += length + 2;
        return value;
    }
    tstring string(const char* key) { return tstrings::fromUtf8(bytes(key)); }
    tstring_array strings(const char* key) {
        const std::string count = bytes(key);
        // Six digits at most and nothing but digits, so std::stoul below cannot raise an error of
        // its own.
        if (count.empty() || count.size() > 6 ||
            count.find_first_not_of("0123456789") != std::string::npos) {
            broken();
        }
        tstring_array values;
        for (std::size_t n = std::stoul(count); n != 0; --n) {
            values.push_back(string("-"));
        }
        return values;
    }
    // Text after the last expected item makes the job as invalid as missing text does.
    void end() const {
        if (at != text.size()) {
            broken();
        }
    }

private:
    [[noreturn]] static void broken() { archivetext::standAside("the job file is not whole"); }

    const std::string& text;
    std::size_t at = 0;
};

} // namespace

std::string ArchiveJob::serialize() const {
    std::string text = header;
    archivetext::appendItem(text, "token", token);
    put(text, "launcher", launcher);
    put(text, "archive", configured);
    archivetext::appendItem(text, "inputs", inputs);
    put(text, "id", id);
    put(text, "jvm", jvmLib);
    put(text, "make", makeArgs);
    return text;
}

ArchiveJob ArchiveJob::parse(const std::string& text) {
    Reader reader(text);
    ArchiveJob job;
    job.token = reader.bytes("token");
    job.launcher = reader.string("launcher");
    job.configured = reader.string("archive");
    job.inputs = reader.bytes("inputs");
    job.id = reader.string("id");
    job.jvmLib = reader.string("jvm");
    job.makeArgs = reader.strings("make");
    reader.end();
    // A count of 0 is well formed for the reader, but a job without arguments has nothing to run.
    if (job.makeArgs.empty()) {
        archivetext::standAside("the job file is not whole");
    }
    return job;
}

tstring ArchiveJob::request(Stage stage, const std::string& token, const tstring& jobPath) {
    return tstring(stage == Wait ? waitStage : makeStage) + QV_T(":") +
           tstring(token.begin(), token.end()) + QV_T(":") + jobPath;
}

ArchiveRequest ArchiveJob::take(const tstring& request, const tstring& launcher) {
    const std::size_t stageEnd = request.find(QV_T(':'));
    // Only the first two colons separate, so the path may hold more of them: "make:ab:C:\x" has
    // them at 4 and 7, and the path is "C:\x".
    const std::size_t tokenEnd =
        stageEnd == tstring::npos ? tstring::npos : request.find(QV_T(':'), stageEnd + 1);
    if (tokenEnd == tstring::npos) {
        archivetext::standAside("the request names no job");
    }
    const tstring stage = request.substr(0, stageEnd);
    if (stage != waitStage && stage != makeStage) {
        archivetext::standAside("the request names no stage");
    }
    ArchiveRequest taken;
    taken.stage = stage == waitStage ? Wait : Make;
    taken.path = request.substr(tokenEnd + 1);
    // Only the user's own file in the user's own folder: nobody else can plant a job.
    CacheFiles::requireOwnFolder(FileUtils::dirname(taken.path));
    taken.job = parse(CacheFiles::readOwn(taken.path, 16 << 20));
    const tstring token = request.substr(stageEnd + 1, tokenEnd - stageEnd - 1);
    // The length is checked first, so that an empty or short token in a job file is refused even
    // when the request repeats it.
    if (taken.job.token.size() < 32 ||
        token != tstring(taken.job.token.begin(), taken.job.token.end())) {
        archivetext::standAside("the job's token is another");
    }
    // Compared as plain text: another spelling of the same path does not match.
    if (taken.job.launcher != launcher) {
        archivetext::standAside("the job is another launcher's");
    }
    return taken;
}
