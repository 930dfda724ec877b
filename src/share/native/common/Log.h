#pragma once

#include "SourcePosition.h"
#include "TextOutput.h"
#include "tstrings.h"

#include <cstdint>

enum LogLevel : std::int32_t { LOG_TRACE = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

// Local time with the fields of the Win32 SYSTEMTIME, in its order.
struct LogTime {
    std::uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

struct LogRecord {
    LogTime timestamp{};
    std::uint32_t threadId = 0;
    std::uint32_t processId = 0;
    const tchar* moduleName = nullptr; // points into the process-wide module-name buffer
    tstring levelName;
    tstring fileName;
    std::int32_t line = 0;
    tstring functionName;
    tstring message;
};

class LogAppender {
public:
    virtual ~LogAppender() = default;
    virtual void append(const LogRecord& record) = 0;
    // A sink that drops every record spares its callers building one.
    virtual bool discardsRecords() const { return false; }
};

// Writes each record as two lines: a bracketed prefix, then a tab, the level and the message.
class StreamLogAppender : public LogAppender {
public:
    // To standard output.
    constexpr StreamLogAppender() : output(nullptr) {}
    explicit constexpr StreamLogAppender(TextOutput& output) : output(&output) {}
    void append(const LogRecord& record) override;

private:
    TextOutput* output; // null: standard output
};

class TeeLogAppender : public LogAppender {
public:
    TeeLogAppender(LogAppender* first, LogAppender* second) : first(first), second(second) {}
    void append(const LogRecord& record) override;

private:
    LogAppender* first;
    LogAppender* second;
};

class NopLogAppender : public LogAppender {
public:
    void append(const LogRecord&) override {}
    bool discardsRecords() const override { return true; }
};

class Logger {
public:
    static Logger& defaultLogger();
    // The default logger while it takes records of this level, else null: one call at each trace.
    static Logger* defaultFor(LogLevel level);

    // False also while the sink drops everything: a launch without the trace then stamps no
    // records (clock, time zone, process and thread ids) and builds no messages.
    bool isLoggable(LogLevel level) const {
        return level >= minimumLevel &&
               (currentAppender == nullptr || !currentAppender->discardsRecords());
    }
    void log(LogLevel level, const tchar* file, std::int32_t line, const tchar* function,
             const tstring& message) const;
    void log(LogLevel level, const tchar* file, std::int32_t line, const tchar* function,
             const tstrings::TextBuilder& message) const;

    // The current sink; not owned. Callers swap it directly.
    LogAppender* appender() const { return currentAppender; }
    void setAppender(LogAppender* appender) { currentAppender = appender; }

private:
    Logger() = default;

    LogLevel minimumLevel = LOG_TRACE;
    LogAppender* currentAppender = nullptr;
};

tstring logLevelName(LogLevel level);

// Logs "Entering {scope}" now and "Exiting {scope} (entered at {file}:{line})" at scope end.
class ScopeTrace {
public:
    ScopeTrace(Logger& logger, LogLevel level, const tstring& file, std::int32_t line,
               const tstring& function, const tstring& scopeName);
    ~ScopeTrace();
    ScopeTrace(const ScopeTrace&) = delete;
    ScopeTrace& operator=(const ScopeTrace&) = delete;

private:
    Logger& logger;
    LogLevel level;
    tstring file;
    std::int32_t line;
    tstring function;
    tstring scopeName;
    bool active;
};

// Platform seam: what a record is stamped with.
namespace logplatform {
LogTime localTime();
std::uint32_t processId();
std::uint32_t threadId();
} // namespace logplatform

#define QV_LOG(level, message)                                                                     \
    do {                                                                                           \
        if (Logger* qvLogger_ = Logger::defaultFor(level)) {                                       \
            qvLogger_->log(level, QV_WFILE, __LINE__, QV_WFUNCTION_NAME,                           \
                           tstrings::TextBuilder() << message);                                    \
        }                                                                                          \
    } while (false)

#define QV_TRACE(message) QV_LOG(LOG_TRACE, message)
#define QV_WARNING(message) QV_LOG(LOG_WARNING, message)

#define QV_SCOPE_TRACE()                                                                           \
    ScopeTrace qvScopeTrace_(Logger::defaultLogger(), LOG_TRACE, QV_WFILE, __LINE__,               \
                             QV_WFUNCTION_NAME, QV_WFUNCTION_NAME)
