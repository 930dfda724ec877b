/*
 * Runs one thread that accepts a connection, reads one message from it under a time limit, hands
 * the message to the JVM and writes back at most one byte. Control goes from run to serve, which
 * calls receive, then deliver, then answer. A message that cannot be read or decoded ends in a
 * trace line and gets no answer. The thread and the destructor share the hold: the loop ends when
 * accept yields no link.
 */
#include "ActivationServer.h"

#include "ActivationMessage.h"
#include "JvmActivation.h"
#include "Log.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using instancechannel::Deadline;
using instancechannel::Link;

std::optional<ActivationMessage> receive(Link& link) {
    // One deadline covers header and payload together: a peer that spends 1500 ms on the header
    // has 500 ms left for the payload.
    const Deadline deadline = Thread::nowMilliseconds() + ActivationServer::readMilliseconds;
    char header[ActivationMessage::headerSize];
    if (!link.read(header, sizeof header, deadline)) {
        QV_TRACE("Activation dropped: no message header before the connection ended or timed out");
        return std::nullopt;
    }
    std::string reason;
    const std::optional<std::uint32_t> size = ActivationMessage::payloadSize(header, reason);
    if (!size) {
        QV_TRACE("Activation dropped: " << reason);
        return std::nullopt;
    }
    // The length has passed payloadSize, which bounds this allocation. A length of zero skips the
    // read and goes to decode as an empty text.
    std::string payload(*size, '\0');
    if (*size != 0 && !link.read(&payload[0], payload.size(), deadline)) {
        QV_TRACE("Activation dropped: the payload did not arrive whole");
        return std::nullopt;
    }
    std::optional<ActivationMessage> message = ActivationMessage::decode(payload, reason);
    if (!message) {
        QV_TRACE("Activation dropped: " << reason);
    }
    return message;
}

void answer(Link& link, ActivationAnswer value) {
    if (!link.write(std::string(1, static_cast<char>(value)))) {
        QV_TRACE("Activation: the start that sent it did not wait for the answer");
    }
}

void serve(Link& link, JvmActivation& jvm) {
    const std::optional<ActivationMessage> message = receive(link);
    if (!message) {
        return;
    }
    QV_TRACE("Activation with " << message->arguments.size() << " arguments");
    // A start that stopped waiting has already said that nobody answered: taking its arguments
    // later would act on a start that reported failure.
    const auto wanted = [&link] { return !link.peerClosed(); };
    switch (jvm.deliver(*message, wanted)) {
    case JvmActivation::Result::Accepted:
        instancechannel::bringWindowForward();
        answer(link, ActivationAnswer::Accepted);
        return;
    case JvmActivation::Result::NotTaken:
        answer(link, ActivationAnswer::NotTaken);
        return;
    case JvmActivation::Result::NotWanted:
        QV_TRACE("Activation dropped: the start that sent it stopped waiting");
        return;
    // Unlike NotTaken, this sends no byte: the other start only sees the connection end.
    case JvmActivation::Result::Failed:
        QV_TRACE("Activation: the JVM did not take it; the start that sent it gets no answer");
        return;
    }
}

} // namespace

// The class declares hold before thread, so hold is set by the time run starts. In the other order
// run could call accept through a null pointer.
ActivationServer::ActivationServer(std::unique_ptr<instancechannel::Hold> hold)
    : hold(std::move(hold)), thread([this] { run(); }) {}

// The thread joins as the member goes, after this.
ActivationServer::~ActivationServer() {
    hold->stop();
}

// Errors of one connection end only that connection; they go to the trace, not to the
// application's console.
void ActivationServer::run() {
    // Made on this thread and used for all its connections, one after the other.
    JvmActivation jvm;
    for (;;) {
        try {
            const std::unique_ptr<Link> link = hold->accept();
            if (!link) {
                return;
            }
            serve(*link, jvm);
        } catch (const std::runtime_error& e) {
            QV_TRACE("Activation dropped: " << e.what());
        }
    }
}
