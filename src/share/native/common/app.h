#pragma once

#include "Log.h"
#include "TextOutput.h"

#include <memory>
#include <new>
#include <string>

namespace app {

// Runs the launch routine with the logger chosen from QUORVEL_DEBUG. A failure becomes one
// plain line on the standard error stream (written through lastErrorLogAppender, or the
// process-wide last-error sink when it is null) and the result 1; a routine that returns gives 0.
// The debug trace goes to traceOutput, or to the standard error stream when it is null.
int launch(const std::nothrow_t&, void (*launchFunc)(), LogAppender* lastErrorLogAppender,
           TextOutput* traceOutput = nullptr);

// True exactly when QUORVEL_DEBUG is "true" (case-sensitive, untrimmed).
bool debugLoggingRequested();

// The plain text of the failure being reported; empty at all other times.
std::string lastErrorMessage();

// While it lives, the logger writes to the sink it had before and to one more.
class WithExtraLogAppender {
public:
    explicit WithExtraLogAppender(LogAppender& extra);
    virtual ~WithExtraLogAppender();
    WithExtraLogAppender(const WithExtraLogAppender&) = delete;
    WithExtraLogAppender& operator=(const WithExtraLogAppender&) = delete;

private:
    LogAppender* previous;
    TeeLogAppender tee;
};

class ResetLastErrorMsgAtEndOfScope {
public:
    ~ResetLastErrorMsgAtEndOfScope();
};

// Installs the extra sink when the guarded region ends, also while an exception unwinds it, so
// that the handler's report reaches the extra sink too.
class SetLoggerAtEndOfScope {
public:
    SetLoggerAtEndOfScope(std::unique_ptr<WithExtraLogAppender>& slot, LogAppender* extra)
        : slot(slot), extra(extra) {}
    ~SetLoggerAtEndOfScope();
    SetLoggerAtEndOfScope(const SetLoggerAtEndOfScope&) = delete;
    SetLoggerAtEndOfScope& operator=(const SetLoggerAtEndOfScope&) = delete;

private:
    std::unique_ptr<WithExtraLogAppender>& slot;
    LogAppender* extra;
};

} // namespace app
