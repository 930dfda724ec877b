#pragma once

#include "ActivationMessage.h"

#include <functional>

struct JavaVM_;
struct JNIEnv_;
class _jclass;
struct _jmethodID;

// Hands activations to the JVM of this process, through the library's class
// org.quorvel.launcher.Activation as the application's class loader finds it. One object per
// thread: the thread that first delivers stays attached to the JVM, as a daemon.
class JvmActivation {
public:
    enum class Result { Accepted, NotTaken, NotWanted, Failed };

    JvmActivation() = default;
    JvmActivation(const JvmActivation&) = delete;
    JvmActivation& operator=(const JvmActivation&) = delete;

    // Waits until the JVM is up, for as long as `wanted` says that the activation still is
    // (NotWanted once it is not).
    Result deliver(const ActivationMessage& message, const std::function<bool()>& wanted);

private:
    bool waitForJvm(const std::function<bool()>& wanted);
    bool attach();
    bool findApi();

    JavaVM_* vm = nullptr;
    JNIEnv_* env = nullptr;
    _jclass* activationClass = nullptr; // a global reference
    _jmethodID* deliverMethod = nullptr;
};
