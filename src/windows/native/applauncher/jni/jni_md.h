/* The platform half of JNI's types for 64-bit Windows, where long is 32 bits. */
#ifndef QV_JNI_MD_H
#define QV_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
