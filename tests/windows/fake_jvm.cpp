// Stands in for jvm.dll: exports JNI_GetCreatedJavaVMs and reports that no
// Java VM has been created. Its trace line proves the call reached it.
#include <windows.h>

// jni.h declares the VM's own functions as imports unless told they are ours.
#define _JNI_IMPLEMENTATION_
#include <jni.h>

extern "C" JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** vms, jsize capacity,
                                                                   jsize* count) {
    OutputDebugStringA("jvm.dll stand-in: JNI_GetCreatedJavaVMs");
    (void)vms;
    (void)capacity;
    if (count != nullptr) *count = 0;
    return JNI_OK;
}
