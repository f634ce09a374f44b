// Exception raising for the helper native libraries.
#include "jni_util.h"

extern "C" void Util_ThrowNew(JNIEnv* env, const char* class_name, const char* message) {
  // Clear first: looking up a class with an exception pending is not allowed.
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass cls = env->FindClass(class_name);
  if (cls == nullptr) return;  // FindClass has raised its own exception
  env->ThrowNew(cls, message != nullptr ? message : "Failure in native code");
  env->DeleteLocalRef(cls);
}
