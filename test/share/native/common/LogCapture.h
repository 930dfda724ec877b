#pragma once

// A sink that keeps the records it receives, and a scope that makes it the logger's sink.

#include "Log.h"

#include <vector>

class CapturingLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override { records.push_back(record); }

    std::vector<LogRecord> records;
};

class CaptureLog {
public:
    CaptureLog() : previous(Logger::defaultLogger().appender()) {
        Logger::defaultLogger().setAppender(&sink);
    }
    ~CaptureLog() { Logger::defaultLogger().setAppender(previous); }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    const std::vector<LogRecord>& records() const { return sink.records; }

private:
    CapturingLogAppender sink;
    LogAppender* previous;
};
