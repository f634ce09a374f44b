// twenv: the native methods of tarnwick.servlet.Env that read, set and list
// the environment of the server process itself.
#include <jni.h>

#include <cstring>
#include <string>

#include "jni/jni_util.h"
#include "process_env.h"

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
    std::string value;
    return twenv::envGet(small, &value) ? env->NewStringUTF(value.c_str()) : nullptr;
  }
  twjni::UtfChars name(env, jname);
  if (name.get() == nullptr) {
    Util_ThrowNew(env, kOutOfMemory, "native malloc() failure");
    return nullptr;
  }
  std::string value;
  return twenv::envGet(name.get(), &value) ? env->NewStringUTF(value.c_str()) : nullptr;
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
  if (!twenv::envPut(assignment.get())) Util_ThrowNew(env, kOutOfMemory, "native malloc() failure");
}

extern "C" JNIEXPORT jstring JNICALL Java_tarnwick_servlet_Env_getenvIndex(JNIEnv* env, jclass,
                                                                           jint index) {
  std::string entry;
  return twenv::envEntryAt(index, &entry) ? env->NewStringUTF(entry.c_str()) : nullptr;
}
