// JNI is the JDK's own interface: jni.h is the runtime's header, used as the toolchain's.
#include "JvmActivation.h"

#include "LoadedLibraries.h"
#include "Log.h"
#include "Thread.h"

#include <jni.h>


namespace {

typedef jint(JNICALL* GetCreatedJavaVMsFunc)(JavaVM**, jsize, jsize*);

const char apiClassName[] = "org/quorvel/launcher/Activation";
// The library's entry for the launcher, outside its public API: each text as UTF-8 bytes, the
// working directory first.
const char deliverName[] = "deliverFromLauncher";
const char deliverSignature[] = "([[B)V";
const char threadName[] = "Quorvel activations";

// The runtime lists its JVM only once the JVM is fully created (measured with OpenJDK 17.0.15
// and 25): a thread that attaches then finds the system class loader in place.
JavaVM* createdJvm() {
    static GetCreatedJavaVMsFunc getCreated = nullptr;
    if (getCreated == nullptr) {
        getCreated = reinterpret_cast<GetCreatedJavaVMsFunc>(
            findLoadedLibraryFunction("JNI_GetCreatedJavaVMs"));
        if (getCreated == nullptr) {
            return nullptr;
        }
    }
    JavaVM* vm = nullptr;
    jsize count = 0;
    if (getCreated(&vm, 1, &count) != JNI_OK || count < 1) {
        return nullptr;
    }
    return vm;
}

// Every local reference of a delivery goes with it.
class LocalFrame {
public:
    explicit LocalFrame(JNIEnv* env) : env(env), pushed(env->PushLocalFrame(16) == JNI_OK) {}
    ~LocalFrame() {
        if (pushed) {
            env->PopLocalFrame(nullptr);
        }
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;
    explicit operator bool() const { return pushed; }

private:
    JNIEnv* env;
    bool pushed;
};

// An exception the JVM left pending is reported in the trace and cleared: the thread goes on.
bool clearedException(JNIEnv* env, const char* step) {
    if (!env->ExceptionCheck()) {
        return false;
    }
    env->ExceptionClear();
    QV_TRACE("Activation: " << step << " raised a Java exception");
    return true;
}

jbyteArray bytesOf(JNIEnv* env, const std::string& text) {
    const jsize size = static_cast<jsize>(text.size());
    jbyteArray array = env->NewByteArray(size);
    if (array != nullptr) {
        env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(text.data()));
    }
    return array;
}

} // namespace

bool JvmActivation::waitForJvm(const std::function<bool()>& wanted) {
    while (vm == nullptr) {
        vm = createdJvm();
        if (vm == nullptr && !wanted()) {
            return false;
        }
        if (vm == nullptr) {
            Thread::sleepMilliseconds(5);
        }
    }
    return true;
}

bool JvmActivation::attach() {
    JavaVMAttachArgs args{};
    args.version = JNI_VERSION_1_8;
    args.name = const_cast<char*>(threadName);
    args.group = nullptr;
    void* attached = nullptr;
    if (vm->AttachCurrentThreadAsDaemon(&attached, &args) != JNI_OK) {
        QV_TRACE("Activation: cannot attach to the JVM");
        return false;
    }
    env = static_cast<JNIEnv*>(attached);
    return true;
}

// Looked up again until found: the class path may lack the library, but an application's class
// loader may come to find it.
bool JvmActivation::findApi() {
    if (activationClass != nullptr) {
        return true;
    }
    const LocalFrame frame(env);
    jclass found = env->FindClass(apiClassName);
    if (found == nullptr) {
        // NoClassDefFoundError: the application did not load the library.
        env->ExceptionClear();
        return false;
    }
    jmethodID method = env->GetStaticMethodID(found, deliverName, deliverSignature);
    if (method == nullptr || clearedException(env, "finding the library's entry")) {
        env->ExceptionClear();
        return false;
    }
    activationClass = static_cast<jclass>(env->NewGlobalRef(found));
    deliverMethod = method;
    return activationClass != nullptr;
}

JvmActivation::Result JvmActivation::deliver(const ActivationMessage& message,
                                             const std::function<bool()>& wanted) {
    if (env == nullptr && !waitForJvm(wanted)) {
        return Result::NotWanted;
    }
    if (env == nullptr && !attach()) {
        return Result::Failed;
    }
    // The JVM may have taken long enough for the start to give up.
    if (!wanted()) {
        return Result::NotWanted;
    }
    if (!findApi()) {
        return Result::NotTaken;
    }
    const LocalFrame frame(env);
    if (!frame) {
        clearedException(env, "making room for the activation");
        return Result::Failed;
    }
    jclass bytesClass = env->FindClass("[B");
    if (bytesClass == nullptr) {
        clearedException(env, "finding byte[]");
        return Result::Failed;
    }
    const jsize count = static_cast<jsize>(message.arguments.size() + 1);
    jobjectArray texts = env->NewObjectArray(count, bytesClass, nullptr);
    if (texts == nullptr) {
        clearedException(env, "making the activation's array");
        return Result::Failed;
    }
    for (jsize i = 0; i != count; ++i) {
        const std::string& text =
            i == 0 ? message.workingDirectory : message.arguments[static_cast<std::size_t>(i - 1)];
        jbyteArray bytes = bytesOf(env, text);
        if (bytes == nullptr) {
            clearedException(env, "copying a text of the activation");
            return Result::Failed;
        }
        env->SetObjectArrayElement(texts, i, bytes);
        env->DeleteLocalRef(bytes);
    }
    env->CallStaticVoidMethod(activationClass, deliverMethod, texts);
    if (clearedException(env, "handing over the activation")) {
        return Result::Failed;
    }
    return Result::Accepted;
}
