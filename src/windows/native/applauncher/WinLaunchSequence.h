#pragma once

// Made by the windowless entry point before the launch: its restarted child shares no console
// with it, so the child gets this process's standard handles explicitly.
void handStdHandlesToRestartedChild();
