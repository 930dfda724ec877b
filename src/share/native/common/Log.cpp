/*
 * Turns trace calls into text records. Callers reach the process-wide logger through defaultLogger
 * or defaultFor; log stamps a record with the time, ids and source position and hands it to the
 * current sink, which writes it or forwards it to others. The module name is looked up on the
 * logger's first use, into a shared buffer that records point into. ScopeTrace sends its entry and
 * exit messages along the same path.
 */
#include "Log.h"

#include "FileUtils.h"
#include "SysInfo.h"

#include <stdexcept>

namespace {

constexpr std::size_t kModuleNameSize = 260;
tchar moduleNameBuffer[kModuleNameSize] = QV_T("Unknown");
int moduleNameState = 0; // 0 not done, 1 in progress, 2 done

StreamLogAppender standardOutputAppender;

void fillModuleName() {
    tstring name;
    try {
        name = FileUtils::basename(SysInfo::getCurrentModulePath());
    } catch (const std::runtime_error&) {
        // Set again although the buffer starts with this text, because a record made during the
        // lookup empties the buffer.
        name = QV_T("Unknown");
    }
    // Leaves room for the terminator copied below: a 300-character name is cut to 259.
    if (name.size() > kModuleNameSize - 1) {
        name.resize(kModuleNameSize - 1);
    }
    tstring::traits_type::copy(moduleNameBuffer, name.c_str(), name.size() + 1);
}

} // namespace

tstring logLevelName(LogLevel level) {
    static const tchar* const names[] = {QV_T("TRACE"), QV_T("INFO"), QV_T("WARNING"),
                                         QV_T("ERROR")};
    if (level < LOG_TRACE || level > LOG_ERROR) {
        return QV_T("UNKNOWN");
    }
    return names[level];
}

Logger& Logger::defaultLogger() {
    // Constant-initialized, as is the sink: neither needs a guard, which would bring in the
    // thread library.
    static Logger logger;
    // Checked on each call, so a sink set to null gives way to standard output when the logger is
    // next fetched. log depends on this, as it uses the sink without a null check.
    if (logger.currentAppender == nullptr) {
        logger.currentAppender = &standardOutputAppender;
    }
    if (moduleNameState == 0) {
        // Marked before the lookup, which may log and so re-enter this function; otherwise that
        // call would start the lookup again.
        moduleNameState = 1;
        fillModuleName();
        moduleNameState = 2;
    } else if (moduleNameState == 1) {
        // Called back from inside the filling: records made meanwhile carry no module name.
        moduleNameBuffer[0] = QV_T('\0');
    }
    return logger;
}

// QV_LOG evaluates its message only when this returns a logger, so a refused level costs no
// formatting.
Logger* Logger::defaultFor(LogLevel level) {
    Logger& logger = defaultLogger();
    return logger.isLoggable(level) ? &logger : nullptr;
}

void Logger::log(LogLevel level, const tchar* file, std::int32_t line, const tchar* function,
                 const tstring& message) const {
    LogRecord record;
    record.timestamp = logplatform::localTime();
    record.processId = logplatform::processId();
    record.threadId = logplatform::threadId();
    record.moduleName = moduleNameBuffer;
    record.fileName = sourcepos::fileNameOf(file);
    record.functionName = function;
    record.levelName = logLevelName(level);
    record.line = line;
    record.message = message;
    currentAppender->append(record);
}

void Logger::log(LogLevel level, const tchar* file, std::int32_t line, const tchar* function,
                 const tstrings::TextBuilder& message) const {
    log(level, file, line, function, message.str());
}

void StreamLogAppender::append(const LogRecord& record) {
    const LogTime& t = record.timestamp;
    // Fields are zero-padded to a fixed width: 9 hours, 5 minutes, 0 seconds and 7 milliseconds
    // give "09:05:00.007".
    const tstring prefix =
        tstrings::format(QV_T("%04u/%02u/%02u %02u:%02u:%02u.%03u, %s (PID: %u, TID: %u), "),
                         unsigned(t.year), unsigned(t.month), unsigned(t.day), unsigned(t.hour),
                         unsigned(t.minute), unsigned(t.second), unsigned(t.milliseconds),
                         record.moduleName, record.processId, record.threadId);
    tstrings::TextBuilder text;
    text << QV_T("[") << prefix << record.fileName << QV_T(":") << record.line << QV_T(" (")
         << record.functionName << QV_T(")]\n\t") << record.levelName << QV_T(": ")
         << record.message;
    TextOutput& out = output != nullptr ? *output : stdstreams::output();
    out.write(text.utf8() + "\n");
}

// discardsRecords is not overridden and stays false, so records are built even when both targets
// drop them.
void TeeLogAppender::append(const LogRecord& record) {
    if (first != nullptr) {
        first->append(record);
    }
    if (second != nullptr) {
        second->append(record);
    }
}

ScopeTrace::ScopeTrace(Logger& logger, LogLevel level, const tstring& file, std::int32_t line,
                       const tstring& function, const tstring& scopeName)
    : logger(logger), level(level), file(file), line(line), function(function),
      scopeName(scopeName), active(logger.isLoggable(level)) {
    // Decided once, so the exit is logged exactly when the entry was, even if the sink is swapped
    // in between.
    if (active) {
        logger.log(level, this->file.c_str(), line, this->function.c_str(),
                   tstrings::TextBuilder() << QV_T("Entering ") << scopeName);
    }
}

ScopeTrace::~ScopeTrace() {
    if (!active) {
        return;
    }
    // The record's line is 0; the message carries the entry line instead.
    logger.log(level, file.c_str(), 0, function.c_str(),
               tstrings::TextBuilder()
                   << QV_T("Exiting ") << scopeName << QV_T(" (entered at ")
                   << sourcepos::fileNameOf(file.c_str()) << QV_T(":") << line << QV_T(")"));
}
