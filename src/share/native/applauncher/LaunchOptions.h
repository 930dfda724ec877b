#pragma once

class TextOutput;

// How an entry point wants its launch made; the defaults serve the console launcher.
struct LaunchOptions {
    // The runtime is told that it runs without a console (JLI_Launch's javaw), so it shows its own
    // start-up errors in a message box instead of writing them to a standard error nobody reads.
    bool windowless = false;
    // Where the runtime bridge's debug lines go; null: standard error.
    TextOutput* debugOutput = nullptr;
    // A restarted child gets this process's standard handles explicitly, as a child that shares
    // no console with its launcher needs.
    bool stdHandlesToChild = false;
};
