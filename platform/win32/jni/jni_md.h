/* Machine-dependent part of the JNI headers for the Windows builds: the
 * JDK's public jni.h includes it for the sizes of the primitive Java types
 * and for the linkage of native methods. Native methods are exported from
 * the DLL and use the stdcall convention, which is what a Windows JVM calls
 * (on x86_64 the compiler ignores it: there is one convention). */
#ifndef TW_WIN32_JNI_MD_H
#define TW_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
/* A library that provides the invocation functions (a runtime, or a test's
 * stand-in for one) defines JNIIMPORT as an export first. */
#ifndef JNIIMPORT
#define JNIIMPORT __declspec(dllimport)
#endif
#define JNICALL __stdcall

/* long is 32 bits on Windows, also in 64-bit builds (LLP64). */
typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif /* TW_WIN32_JNI_MD_H */
