#pragma once

#include "ErrorHandling.h"

#include <string>

namespace testsupport {

// What `action` returns, or the plain message of the launcher's error it raised instead.
template <class Action> std::string textOrError(Action action) {
    try {
        return action();
    } catch (const QvErrorBase& e) {
        return e.rawMessage();
    }
}

} // namespace testsupport
