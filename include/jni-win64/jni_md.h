/* Machine-dependent JNI types and linkage for 64-bit Windows, used with a
 * JDK's portable jni.h when the library is built for Windows on another
 * system. On win64 `long` has 32 bits, so jlong is `long long`; __stdcall is
 * accepted and ignored by x64 compilers, the JVM's own convention there. */
#ifndef VTFMU_JNI_MD_WIN64_H
#define VTFMU_JNI_MD_WIN64_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
