#pragma once

// Sinks for tests that look at the launcher's log records.

#include "Log.h"
#include "TextOutput.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Keeps the text written to it, for the sinks that write text.
class StringOutput : public TextOutput {
public:
    void write(const char* utf8, std::size_t size) noexcept override { kept.append(utf8, size); }
    const std::string& text() const { return kept; }

private:
    std::string kept;
};

// Keeps every record it receives; a runner's worker thread may log into it too.
class RecordingLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override {
        const std::lock_guard<std::mutex> lock(mutex);
        kept.push_back(record);
    }

    std::vector<LogRecord> records() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return kept;
    }

    std::vector<tstring> messages(LogLevel level) const {
        std::vector<tstring> out;
        for (const LogRecord& record : records()) {
            if (record.levelName == logLevelName(level)) {
                out.push_back(record.message);
            }
        }
        return out;
    }

    // "{level} {function}: {message}" per record.
    std::vector<tstring> lines() const {
        std::vector<tstring> out;
        for (const LogRecord& r : records()) {
            out.push_back(r.levelName + QV_T(" ") + r.functionName + QV_T(": ") + r.message);
        }
        return out;
    }

private:
    mutable std::mutex mutex;
    std::vector<LogRecord> kept;
};

// Is the process-wide logger's sink while it lives.
class LogCapture : public RecordingLogAppender {
public:
    LogCapture() : previous(Logger::defaultLogger().appender()) {
        Logger::defaultLogger().setAppender(this);
    }
    ~LogCapture() override { Logger::defaultLogger().setAppender(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    LogAppender* previous;
};

} // namespace testsupport
