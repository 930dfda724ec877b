#pragma once

#include "tstrings.h"

#include <memory>

class ActivationServer;
class CfgFile;
namespace instancechannel {
class Hold;
}

// One instance per user of an application id: the first start becomes the instance, every later
// one hands it its arguments and working directory and ends.
class SingleInstance {
public:
    // The id of the configuration's app.single-instance; empty without the property. Raises for a
    // value that is not 1 to 100 letters, digits, '.', '-' and '_'.
    static tstring idFrom(const CfgFile& cfgFile);

    // The instance, when this start is the first of the id; null when the running instance took
    // this start's arguments. Raises with the line this start prints when they did not reach it.
    static std::unique_ptr<SingleInstance> enter(const tstring& id, const tstring& appName);
    // The instance a parent handed to this process, its restarted child; null for any other start.
    static std::unique_ptr<SingleInstance> takeFromParent(const tstring& id);

    explicit SingleInstance(std::unique_ptr<instancechannel::Hold> hold);
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    // Opens the endpoint and takes activations for the JVM this process runs, from now on;
    // until then later starts wait for it.
    void serve();
    // Lets the child this process restarts serve in its place; this process keeps the hold and
    // opens no endpoint.
    void handToChild();

    // A second start waits this long for the instance's answer.
    static constexpr int answerSeconds = 10;

private:
    std::unique_ptr<instancechannel::Hold> hold;
    std::unique_ptr<ActivationServer> server;
};
