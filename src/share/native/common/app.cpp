#include "app.h"

#include "ErrorHandling.h"
#include "SysInfo.h"
#include "TextOutput.h"

namespace app {

namespace {

// Chosen by the entry point; null: standard error.
TextOutput* traceOutput = nullptr;

// Debug mode: every record as "[LEVEL] file:line: message", in one write, so that the lines of
// a restarted child and its parent, which share the stream, do not interleave.
class StandardLogAppender : public LogAppender {
public:
    void append(const LogRecord& record) override {
        (traceOutput != nullptr ? *traceOutput : stdstreams::error())
            .write("[" + tstrings::toUtf8(record.levelName) + "] " +
                   tstrings::toUtf8(record.fileName) + ":" + std::to_string(record.line) + ": " +
                   tstrings::toUtf8(record.message) + "\n");
    }
};

// Ignores the record: the user sees the failure's plain text, never the report.
class LastErrorLogAppender : public LogAppender {
public:
    void append(const LogRecord&) override { stdstreams::error().write(lastErrorMessage() + "\n"); }
};

StandardLogAppender standardLogAppender;
NopLogAppender silentLogAppender;
LastErrorLogAppender lastErrorLogAppender;

const std::string* lastErrorMsgPtr = nullptr;

} // namespace

bool debugLoggingRequested() {
    return SysInfo::getEnvVariable(std::nothrow, QV_T("QUORVEL_DEBUG"), tstring()) == QV_T("true");
}

std::string lastErrorMessage() {
    return lastErrorMsgPtr != nullptr ? *lastErrorMsgPtr : std::string();
}

WithExtraLogAppender::WithExtraLogAppender(LogAppender& extra)
    : previous(Logger::defaultLogger().appender()), tee(previous, &extra) {
    Logger::defaultLogger().setAppender(&tee);
}

WithExtraLogAppender::~WithExtraLogAppender() {
    Logger::defaultLogger().setAppender(previous);
}

ResetLastErrorMsgAtEndOfScope::~ResetLastErrorMsgAtEndOfScope() {
    lastErrorMsgPtr = nullptr;
}

SetLoggerAtEndOfScope::~SetLoggerAtEndOfScope() {
    try {
        slot = std::make_unique<WithExtraLogAppender>(*extra);
    } catch (const std::runtime_error& e) {
        reportError(QV_SOURCE_POS, e);
    } catch (...) {
        reportUnknownError(QV_SOURCE_POS);
    }
}

int launch(const std::nothrow_t&, void (*launchFunc)(), LogAppender* lastErrorAppender,
           TextOutput* trace) {
    traceOutput = trace;
    Logger::defaultLogger().setAppender(debugLoggingRequested()
                                            ? static_cast<LogAppender*>(&standardLogAppender)
                                            : &silentLogAppender);
    QV_SCOPE_TRACE();
    if (lastErrorAppender == nullptr) {
        lastErrorAppender = &lastErrorLogAppender;
    }
    // Destroyed in reverse order: the message pointer first, the tee (restoring the sink chosen
    // above) last, so the scope trace's exit record goes to that sink.
    std::unique_ptr<WithExtraLogAppender> withLastError;
    std::string failureText;
    ResetLastErrorMsgAtEndOfScope resetLastErrorMsg;
    try {
        SetLoggerAtEndOfScope setLogger(withLastError, lastErrorAppender);
        launchFunc();
    } catch (const QvErrorBase& e) {
        // Already UTF-8: widening it byte by byte would garble every non-ASCII path.
        failureText = e.rawMessage();
        lastErrorMsgPtr = &failureText;
        // Every QvErrorBase is a std::runtime_error; report it through that view.
        try {
            throw;
        } catch (const std::runtime_error& runtimeError) {
            reportError(QV_SOURCE_POS, runtimeError);
        }
        return 1;
    } catch (const std::runtime_error& e) {
        // A plain runtime error comes from the C++ library; errno says more than its text.
        failureText = lastCRTError();
        lastErrorMsgPtr = &failureText;
        reportError(QV_SOURCE_POS, e);
        return 1;
    } catch (...) {
        failureText = "Unknown error";
        lastErrorMsgPtr = &failureText;
        reportUnknownError(QV_SOURCE_POS);
        return 1;
    }
    return 0;
}

} // namespace app
