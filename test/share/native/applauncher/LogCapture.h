#pragma once

#include "Log.h"

#include <string>
#include <vector>

namespace testlog {

// Collects every record of the process-wide logger while it lives.
class LogCapture : public LogAppender {
public:
    LogCapture() : previous(Logger::defaultLogger().appender()) {
        Logger::defaultLogger().setAppender(this);
    }
    ~LogCapture() override { Logger::defaultLogger().setAppender(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void append(const LogRecord& record) override { records.push_back(record); }

    // "{level} {function}: {message}" per record, which is what the tests compare.
    std::vector<std::wstring> lines() const {
        std::vector<std::wstring> result;
        for (const LogRecord& r : records) {
            result.push_back(r.levelName + L" " + r.functionName + L": " + r.message);
        }
        return result;
    }

    std::vector<LogRecord> records;

private:
    LogAppender* previous;
};

} // namespace testlog
