#pragma once

#include "ErrorHandling.h"

#include <utility>

// Runs a clean-up action when the scope ends. The action's failure is reported, never thrown,
// since the guard may run while another exception unwinds the stack.
template <class Action> class AtEndOfScope {
public:
    explicit AtEndOfScope(Action action) : action(std::move(action)) {}
    AtEndOfScope(const AtEndOfScope&) = delete;
    AtEndOfScope& operator=(const AtEndOfScope&) = delete;
    ~AtEndOfScope() {
        try {
            action();
        } catch (const std::runtime_error& e) {
            reportError(QV_SOURCE_POS, e);
        } catch (...) {
            reportUnknownError(QV_SOURCE_POS);
        }
    }

private:
    Action action;
};

template <class Action> AtEndOfScope<Action> atEndOfScope(Action action) {
    return AtEndOfScope<Action>(std::move(action));
}
