/*
 * Settles whether this process becomes the one instance of an application or passes its command
 * line to the instance already there. The configured id is checked first; enter then alternates
 * between taking the hold for that id and connecting to whoever has it, and gives back an object
 * only if this process got the hold. On a restart the parent passes the hold on with handToChild
 * and the child picks it up with takeFromParent. The process that goes on to run the application
 * calls serve, which gives the hold away to the server, so handToChild must come before it.
 */
#include "SingleInstance.h"

#include "ActivationMessage.h"
#include "ActivationServer.h"
#include "CfgFile.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "InstanceChannel.h"
#include "Log.h"
#include "Thread.h"
#include "SysInfo.h"

#include <utility>

namespace {

using instancechannel::Deadline;

const std::size_t maxIdLength = 100;

// The ranges are spelled out, so the locale has no say and a letter such as "é" is refused.
bool isIdCharacter(tchar c) {
    return (c >= QV_T('a') && c <= QV_T('z')) || (c >= QV_T('A') && c <= QV_T('Z')) ||
           (c >= QV_T('0') && c <= QV_T('9')) || c == QV_T('.') || c == QV_T('-') ||
           c == QV_T('_');
}

// Counted from the call: enter's attempts to connect and forward's wait for an answer each get the
// full answerSeconds.
Deadline answerDeadline() {
    return Thread::nowMilliseconds() + SingleInstance::answerSeconds * 1000u;
}

[[noreturn]] void raiseNoAnswer(const tstring& appName) {
    throw makeError(tstrings::TextBuilder()
                        << "\"" << appName << "\" is already running but did not answer",
                    QV_SOURCE_POS);
}

// The arguments as they would reach main: the command line's, not the configuration's defaults.
ActivationMessage thisStart() {
    ActivationMessage message;
    message.workingDirectory = tstrings::toUtf8(FileUtils::toAbsolutePath(tstring()));
    for (const tstring& arg : SysInfo::getCommandArgs(SysInfo::ExcludeProgramName)) {
        message.arguments.push_back(tstrings::toUtf8(arg));
    }
    return message;
}

// False when the message could not be sent: nobody took it, the caller tries again.
bool forward(instancechannel::Link& link, const ActivationMessage& message,
             const tstring& appName) {
    // Must precede the write, since the peer can act on the message as soon as it arrives.
    link.allowPeerForeground();
    if (!link.write(message.encode())) {
        QV_TRACE("The instance closed the connection before it took the message");
        return false;
    }
    char answer = 0;
    // Once the message is written, a missing answer raises instead of returning false: the
    // instance may already have the arguments, and another try could deliver them twice.
    if (!link.read(&answer, 1, answerDeadline())) {
        raiseNoAnswer(appName);
    }
    switch (static_cast<ActivationAnswer>(answer)) {
    case ActivationAnswer::Accepted:
        QV_TRACE("The running instance took this start's arguments");
        return true;
    case ActivationAnswer::NotTaken:
        // Nothing is dropped silently; but without arguments nothing was asked.
        if (!message.arguments.empty()) {
            throw makeError(tstrings::TextBuilder()
                                << "\"" << appName
                                << "\" is already running and takes no arguments from a second "
                                   "start",
                            QV_SOURCE_POS);
        }
        return true;
    }
    // Reached for an answer byte that matches neither case; the cast logs it as a number, not as a
    // character.
    QV_TRACE("The running instance answered " << static_cast<int>(answer));
    raiseNoAnswer(appName);
}

} // namespace

// Without the property the id is empty, which launchApp takes as no single instance; a property
// that is present but empty raises.
tstring SingleInstance::idFrom(const CfgFile& cfgFile) {
    const CfgFile::PropertyMap& app = cfgFile.sectionProperties(CfgFile::secApplication);
    const auto property = app.find(CfgFile::propAppSingleInstance);
    if (property == app.end()) {
        return tstring();
    }
    const tstring id = CfgFile::lastValue(*property);
    bool valid = !id.empty() && id.size() <= maxIdLength;
    for (const tchar c : id) {
        valid = valid && isIdCharacter(c);
    }
    if (!valid) {
        throw makeError(tstrings::TextBuilder()
                            << "Property \"" << CfgFile::propAppSingleInstance.text()
                            << "\" must be 1 to " << maxIdLength
                            << " letters, digits, '.', '-' or '_', not \"" << id << "\"",
                        QV_SOURCE_POS);
    }
    return id;
}

// Two first starts at once: the hold lets only one through; the other finds it taken and keeps
// trying to connect until the holder listens. A holder that dies meanwhile frees the hold, which
// the next round takes.
std::unique_ptr<SingleInstance> SingleInstance::enter(const tstring& id, const tstring& appName) {
    const Deadline deadline = answerDeadline();
    std::optional<ActivationMessage> message;
    for (;;) {
        if (std::unique_ptr<instancechannel::Hold> hold = instancechannel::Hold::tryTake(id)) {
            QV_TRACE("This start is the instance of \"" << id << "\"");
            return std::make_unique<SingleInstance>(std::move(hold));
        }
        if (!message) {
            // Built once, and only after the hold proved taken; later rounds send the same
            // message.
            message = thisStart();
        }
        if (const std::unique_ptr<instancechannel::Link> link = instancechannel::connect(id)) {
            QV_TRACE("\"" << id << "\" has an instance: handing it this start's arguments");
            if (forward(*link, *message, appName)) {
                return nullptr;
            }
        }
        // Checked after the attempts, so even a late round tries both roads before it gives up.
        if (Thread::nowMilliseconds() >= deadline) {
            raiseNoAnswer(appName);
        }
        Thread::sleepMilliseconds(2);
    }
}

// Null when there is no hold to take over; enterInstance then falls back to enter.
std::unique_ptr<SingleInstance> SingleInstance::takeFromParent(const tstring& id) {
    std::unique_ptr<instancechannel::Hold> hold = instancechannel::Hold::takeFromParent(id);
    if (!hold) {
        return nullptr;
    }
    QV_TRACE("This start serves the instance its parent holds");
    return std::make_unique<SingleInstance>(std::move(hold));
}

SingleInstance::SingleInstance(std::unique_ptr<instancechannel::Hold> hold)
    : hold(std::move(hold)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::serve() {
    if (server) {
        return;
    }
    // Has to happen while the hold is still here, as the next line gives it away.
    hold->listen();
    server = std::make_unique<ActivationServer>(std::move(hold));
}

void SingleInstance::handToChild() {
    hold->handToChild();
}
