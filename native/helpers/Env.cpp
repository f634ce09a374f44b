// twenv: the native methods of tarnwick.servlet.Env that read, set and list
// the environment of the server process itself.
#include <jni.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "jni/jni_util.h"

extern char** environ;

namespace {
const char* const kNullPointer = "java/lang/NullPointerException";
const char* const kOutOfMemory = "java/lang/OutOfMemoryError";
}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_tarnwick_servlet_Env_globalGetenv(JNIEnv* env, jclass,
                                                                            jstring jname) {
  if (jname == nullptr) {
    Util_ThrowNew(env, kNullPointer, "null name");
    return nullptr;
  }
  // Usual names are copied onto the stack: this is a hot path for servlets
  // and spares the VM an allocation per call.
  char small[256] = {};  // zeros end the copied text
  jsize chars = env->GetStringLength(jname);
  if (chars < static_cast<jsize>(sizeof small / 3)) {  // at most 3 bytes per UTF-16 unit
    env->GetStringUTFRegion(jname, 0, chars, small);
    const char* value = getenv(small);
    return value != nullptr ? env->NewStringUTF(value) : nullptr;
  }
  twjni::UtfChars name(env, jname);
  if (name.get() == nullptr) {
    Util_ThrowNew(env, kOutOfMemory, "native malloc() failure");
    return nullptr;
  }
  const char* value = getenv(name.get());
  return value != nullptr ? env->NewStringUTF(value) : nullptr;
}

extern "C" JNIEXPORT void JNICALL Java_tarnwick_servlet_Env_globalPutenv(JNIEnv* env, jclass,
                                                                         jstring jassignment) {
  if (jassignment == nullptr) {
    Util_ThrowNew(env, kNullPointer, "null name");
    return;
  }
  twjni::UtfChars assignment(env, jassignment);
  if (assignment.get() == nullptr) {
    Util_ThrowNew(env, kOutOfMemory, "native malloc() failure");
    return;
  }
  if (strchr(assignment.get(), '=') == nullptr) {
    Util_ThrowNew(env, "java/lang/IllegalArgumentException", "no '=' in putenv String");
    return;
  }
  // putenv keeps the text itself as the entry, so it gets a copy that lives
  // as long as the process (the Java characters are released on return).
  char* entry = strdup(assignment.get());
  if (entry == nullptr || putenv(entry) != 0) {
    free(entry);
    Util_ThrowNew(env, kOutOfMemory, "native malloc() failure");
  }
}

extern "C" JNIEXPORT jstring JNICALL Java_tarnwick_servlet_Env_getenvIndex(JNIEnv* env, jclass,
                                                                           jint index) {
  if (index < 0 || environ == nullptr) return nullptr;
  char** e = environ;
  for (jint i = 0; i < index; ++i) {
    if (*e == nullptr) return nullptr;
    ++e;
  }
  return *e != nullptr ? env->NewStringUTF(*e) : nullptr;
}
