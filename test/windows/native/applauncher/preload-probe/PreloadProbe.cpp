// preload-probe <plain|addDllDirectory|alteredPATH|preload> <library path>
// Loads the library with the named method and prints, one "key=value" line each (UTF-8):
// path.before, every log record as "log", result (loaded|error), error (the plain message),
// module and dep (1 when the library and the fixture's dependency are loaded), path.after.
#include "ErrorHandling.h"
#include "Log.h"
#include "PreloadDll.h"
#include "SysInfo.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace {

class PrintingLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override { print("log", record.message); }

    static void print(const char* key, const tstring& value) {
        std::printf("%s=%s\n", key, tstrings::toUtf8(value).c_str());
    }
};

tstring pathValue() {
    const tstring unset = L"!unset";
    return SysInfo::getEnvVariable(std::nothrow, L"PATH", unset);
}

std::unique_ptr<Dll> loadPlain(const tstring& path) {
    return std::make_unique<Dll>(path);
}

} // namespace

int main() {
    const std::map<tstring, std::function<std::unique_ptr<Dll>(const tstring&)>> methods = {
        {L"plain", loadPlain},
        {L"addDllDirectory", [](const tstring& path) { return loadDllWithAddDllDirectory(path); }},
        {L"alteredPATH", loadDllWithAlteredPATH},
        {L"preload", preloadDll},
    };
    const tstring_array args = SysInfo::getCommandArgs();
    if (args.size() != 2 || methods.count(args[0]) == 0) {
        std::fprintf(stderr, "usage: preload-probe <method> <library path>\n");
        return 2;
    }
    const tstring& path = args[1];

    PrintingLogAppender appender;
    Logger::defaultLogger().setAppender(&appender);
    PrintingLogAppender::print("path.before", pathValue());
    std::unique_ptr<Dll> dll;
    try {
        dll = methods.at(args[0])(path);
        PrintingLogAppender::print("result", L"loaded");
    } catch (const std::exception& e) {
        const QvErrorBase* qvError = dynamic_cast<const QvErrorBase*>(&e);
        PrintingLogAppender::print("result", L"error");
        std::printf("error=%s\n", qvError != nullptr ? qvError->rawMessage() : e.what());
    }
    std::printf("module=%d\n", GetModuleHandleW(path.c_str()) != nullptr);
    std::printf("dep=%d\n", GetModuleHandleW(L"qvjlidep.dll") != nullptr);
    PrintingLogAppender::print("path.after", pathValue());
    return 0;
}
