// The Java native methods of tarnwick.neb.internal.Environment that the
// launcher provides to a runtime hosted in its process: the saved command
// line, the process environment and the restart. They may be called from
// any Java thread at any time.
#ifndef NEB_ENVIRONMENTNATIVES_H
#define NEB_ENVIRONMENTNATIVES_H

#include <jni.h>

// Registers the five natives with the runtime. A class or method that
// cannot be registered is reported in traces and skipped; a pending Java
// exception is cleared first.
void registerEnvironmentNatives(JNIEnv* env);

// The natives under their JNI names, exported for runtimes that look them
// up by name.
extern "C" {
JNIEXPORT jobjectArray JNICALL Java_tarnwick_neb_internal_Environment_getBootstrapArgv(JNIEnv*,
                                                                                       jclass);
JNIEXPORT void JNICALL Java_tarnwick_neb_internal_Environment_setBootstrapArgv(JNIEnv*, jclass,
                                                                               jobjectArray);
JNIEXPORT jstring JNICALL Java_tarnwick_neb_internal_Environment_getenv(JNIEnv*, jclass, jstring);
JNIEXPORT void JNICALL Java_tarnwick_neb_internal_Environment_putenv(JNIEnv*, jclass, jstring);
JNIEXPORT void JNICALL Java_tarnwick_neb_internal_Environment_exitRestart(JNIEnv*, jclass);
}

#endif  // NEB_ENVIRONMENTNATIVES_H
