#pragma once

#include "InstanceChannel.h"
#include "Thread.h"

#include <memory>


// Takes the activations later starts send to this instance, one at a time in order of arrival, on
// a thread of its own, and answers each. A message that is not one is dropped with a trace line;
// nothing a peer sends stops the thread.
class ActivationServer {
public:
    explicit ActivationServer(std::unique_ptr<instancechannel::Hold> hold);
    ActivationServer(const ActivationServer&) = delete;
    ActivationServer& operator=(const ActivationServer&) = delete;
    // Stops the thread: for a JVM launch that returns instead of ending the process.
    ~ActivationServer();

    // How long one start may take to send its message.
    static constexpr unsigned readMilliseconds = 2000;

private:
    void run();

    std::unique_ptr<instancechannel::Hold> hold;
    Thread thread;
};
