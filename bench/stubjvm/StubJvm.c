/* A libjvm.so that ends the process where a JVM would begin: JNI_CreateJavaVM. With it, the
   instructions a program runs until then are the work of starting a JVM, without the JVM. */
#include <unistd.h>

int JNI_GetDefaultJavaVMInitArgs(void* args) {
    (void)args;
    return 0;
}

int JNI_GetCreatedJavaVMs(void** vms, int size, int* count) {
    (void)vms;
    (void)size;
    *count = 0;
    return 0;
}

int JNI_CreateJavaVM(void** vm, void** env, void* args) {
    (void)vm;
    (void)env;
    (void)args;
    _exit(0);
}
