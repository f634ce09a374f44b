// The machine part of the JNI headers for Windows builds made with
// mingw-w64: the calling convention, the export attribute and the
// integer types that Windows runtimes use (a 32-bit jint, a 64-bit jlong).
#ifndef NEB_WIN_JNI_MD_H
#define NEB_WIN_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
// A library that provides the invocation functions (a runtime, or a
// stand-in for one) defines JNIIMPORT as an export first.
#ifndef JNIIMPORT
#define JNIIMPORT __declspec(dllimport)
#endif
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif  // NEB_WIN_JNI_MD_H
