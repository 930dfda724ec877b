/*
 * Checks which action each console control event maps to, then calls the handler itself while a
 * copy of this test program runs as the child: interrupts must return at once, and a close must
 * return only after the child has ended.
 */
#include "ConsoleEvents.h"

#include "../common/ExecutorChild.h"
#include "Executor.h"
#include "OwnedHandle.h"
#include "TestSupport.h"
#include "Toolbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using executorchild::ChildScope;

TEST(ConsoleEventsTest, EachEventHasItsAction) {
    // The named events have the numbers 0, 1, 2, 5 and 6, so 3 and 4 probe the gap between them
    // and 7 the first number past them.
    const struct {
        DWORD event;
        ConsoleEventAction action;
    } cases[] = {
        {CTRL_C_EVENT, ConsoleEventAction::LeaveToChild},
        {CTRL_BREAK_EVENT, ConsoleEventAction::LeaveToChild},
        {CTRL_CLOSE_EVENT, ConsoleEventAction::AwaitChild},
        {CTRL_LOGOFF_EVENT, ConsoleEventAction::AwaitChild},
        {CTRL_SHUTDOWN_EVENT, ConsoleEventAction::AwaitChild},
        {3, ConsoleEventAction::PassOn},
        {4, ConsoleEventAction::PassOn},
        {7, ConsoleEventAction::PassOn},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.action, consoleEventAction(c.event)) << "event " << c.event;
    }
}

// Wine delivers none of the closing events: the handler is called as the system would call it,
// on a running child.
TEST(ConsoleEventsTest, HandlerLeavesInterruptsToTheChildAndOutwaitsItOnClose) {
    const auto removeHandler = atEndOfScope([] { SetConsoleCtrlHandler(onConsoleEvent, FALSE); });
    testsupport::TempDir dir;
    const ChildScope child(dir / L"record");
    // The sleep has to outlast the interrupt calls below: a child that had already ended would
    // turn their WAIT_TIMEOUT into WAIT_OBJECT_0.
    const executorchild::ScopedEnv sleep(executorchild::kSleepMs, L"1000");
    const testsupport::LogCapture quiet;
    const OwnedHandle process = Executor(testsupport::selfPath()).startProcess();
    leaveConsoleEventsToChild(process.get());

    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
        EXPECT_TRUE(onConsoleEvent(event)) << "event " << event << " handled here";
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process.get(), 0))
            << "event " << event << " waited for the child";
    }
    EXPECT_FALSE(onConsoleEvent(7)) << "an unknown event is not this handler's";
    // The close comes last because it uses up the child; the zero-timeout wait after it only
    // polls.
    EXPECT_TRUE(onConsoleEvent(CTRL_CLOSE_EVENT));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.get(), 0))
        << "returned while the child still runs";
}

} // namespace
