// The Environment natives: argument checks with their Java exceptions, and
// the saved command line and environment behind one lock each.
#include "EnvironmentNatives.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "debug.h"
#include "jvmhost.h"
#include "savedargv.h"

namespace {

// This is the internal name with slashes, the form FindClass expects.
const char kClass[] = "tarnwick/neb/internal/Environment";
const char kNpe[] = "java/lang/NullPointerException";
const char kIae[] = "java/lang/IllegalArgumentException";
const char kOom[] = "java/lang/OutOfMemoryError";

// getenv and putenv of the C library are not safe against each other.
std::mutex& environmentMutex() {
  // It is built on first use, and C++ runs that construction once even when threads race to it.
  static std::mutex mu;
  return mu;
}

// Raises className(message) in the calling thread; a pending exception is
// cleared first, and nothing is raised when the class cannot be found.
void throwJava(JNIEnv* env, const char* className, const char* message) {
  // JNI calls such as FindClass must not run while an exception is pending, so any earlier one is
  // dropped in favour of this one.
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass cls = env->FindClass(className);
  if (!cls) {
    // A failed FindClass leaves its own error pending; clearing it means the caller returns with
    // no exception at all.
    env->ExceptionClear();
    return;
  }
  env->ThrowNew(cls, message ? message : "Failure in native code");
  env->DeleteLocalRef(cls);
}

// The UTF-8 text of a Java string, released when the scope ends.
class UtfChars {
 public:
  // chars_ is null when the VM could not supply the text. Callers test get(), and the destructor
  // releases only text it actually got.
  UtfChars(JNIEnv* env, jstring s) : env_(env), s_(s), chars_(env->GetStringUTFChars(s, nullptr)) {}
  ~UtfChars() {
    if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
  }
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_;
};

struct NativeEntry {
  const char* name;
  const char* signature;
  void* function;
};

// The names and signatures must match the Java declarations exactly, or RegisterNatives rejects
// that entry.
const NativeEntry kNatives[] = {
    {"getBootstrapArgv", "()[Ljava/lang/String;",
     reinterpret_cast<void*>(&Java_tarnwick_neb_internal_Environment_getBootstrapArgv)},
    {"setBootstrapArgv", "([Ljava/lang/String;)V",
     reinterpret_cast<void*>(&Java_tarnwick_neb_internal_Environment_setBootstrapArgv)},
    {"getenv", "(Ljava/lang/String;)Ljava/lang/String;",
     reinterpret_cast<void*>(&Java_tarnwick_neb_internal_Environment_getenv)},
    {"putenv", "(Ljava/lang/String;)V",
     reinterpret_cast<void*>(&Java_tarnwick_neb_internal_Environment_putenv)},
    {"exitRestart", "()V",
     reinterpret_cast<void*>(&Java_tarnwick_neb_internal_Environment_exitRestart)},
};

}  // namespace

void registerEnvironmentNatives(JNIEnv* env) {
  // Methods are registered one per call, so a single bad name or signature skips only that method
  // instead of the whole batch.
  for (const NativeEntry& n : kNatives) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    jclass cls = env->FindClass(kClass);
    if (!cls) {
      env->ExceptionClear();
      neb_trace("CANNOT find native method class %s\n", kClass);
      continue;
    }
    JNINativeMethod method{const_cast<char*>(n.name), const_cast<char*>(n.signature), n.function};
    if (env->RegisterNatives(cls, &method, 1) != 0) {
      // A failed RegisterNatives leaves an error pending. It is cleared so the next FindClass can
      // run.
      env->ExceptionClear();
      neb_trace("CANNOT register native method class %s name %s\n", kClass, n.name);
    }
    env->DeleteLocalRef(cls);
  }
}

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_tarnwick_neb_internal_Environment_getBootstrapArgv(JNIEnv* env,
                                                                                       jclass) {
  // With nothing saved, Java gets null and no exception is raised.
  if (!savedArgvPresent()) return nullptr;
  // The list comes back by value, so a concurrent setBootstrapArgv cannot change it while the
  // array is filled.
  std::vector<std::string> args = savedArgvSnapshot();
  jclass stringClass = env->FindClass("java/lang/String");
  // On these early null returns, the exception the VM raised stays pending for the Java caller.
  if (!stringClass) return nullptr;
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(args.size()), stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (!array) return nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    // A null string means the VM has an OutOfMemoryError pending. throwJava replaces it with one
    // carrying this message.
    jstring s = env->NewStringUTF(sysTextToJava(args[i]).c_str());
    if (!s) {
      env->DeleteLocalRef(array);
      throwJava(env, kOom, "native malloc failure");
      return nullptr;
    }
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    // Each element's local reference is freed at once, so a long argument list cannot exhaust the
    // local reference table.
    env->DeleteLocalRef(s);
  }
  return array;
}

JNIEXPORT void JNICALL Java_tarnwick_neb_internal_Environment_setBootstrapArgv(JNIEnv* env, jclass,
                                                                               jobjectArray argv) {
  if (!argv) return throwJava(env, kNpe, "null array");
  jsize n = env->GetArrayLength(argv);
  // An empty array is rejected, so the saved command line is never set to zero arguments from
  // Java.
  if (n <= 0) return throwJava(env, kIae, "array length must be > 0");
  std::vector<std::string> copy;
  copy.reserve(static_cast<size_t>(n));
  for (jsize i = 0; i < n; ++i) {
    auto s = static_cast<jstring>(env->GetObjectArrayElement(argv, i));
    // An exception such as an index error is left pending for the caller.
    if (env->ExceptionCheck()) return;
    // A null element rejects the whole array; nothing is saved until every element has converted.
    if (!s) return throwJava(env, kIae, "array elements must be non-null");
    {
      UtfChars chars(env, s);
      if (!chars.get()) {
        env->DeleteLocalRef(s);
        return throwJava(env, kOom, "native malloc failure");
      }
      copy.push_back(sysTextFromJava(chars.get()));
    }
    // The element's reference is deleted only after the inner block has released its UTF text,
    // which needs s to be valid.
    env->DeleteLocalRef(s);
  }
  // The saved list is replaced only after every element converted, so a failure part-way leaves
  // the old command line in place.
  savedArgvReplace(std::move(copy));
}

JNIEXPORT jstring JNICALL Java_tarnwick_neb_internal_Environment_getenv(JNIEnv* env, jclass,
                                                                        jstring name) {
  if (!name) {
    throwJava(env, kNpe, "null variable name");
    return nullptr;
  }
  UtfChars chars(env, name);
  if (!chars.get()) {
    throwJava(env, kOom, "native malloc failure");
    return nullptr;
  }
  std::string value;
  {
    std::lock_guard<std::mutex> lock(environmentMutex());
    // An unset variable gives Java null with no exception. The lock covers only the lookup; the
    // Java string is built after it is released.
    if (!sysGetenv(sysTextFromJava(chars.get()).c_str(), &value)) return nullptr;
  }
  return env->NewStringUTF(sysTextToJava(value).c_str());
}

JNIEXPORT void JNICALL Java_tarnwick_neb_internal_Environment_putenv(JNIEnv* env, jclass,
                                                                     jstring text) {
  // A null argument raises NullPointerException; the message is the same one getenv uses.
  if (!text) return throwJava(env, kNpe, "null variable name");
  UtfChars chars(env, text);
  if (!chars.get()) return throwJava(env, kOom, "native malloc failure");
  // Text without '=' is ignored silently, with no exception.
  if (!strchr(chars.get(), '=')) return;
  std::string entry = sysTextFromJava(chars.get());
  // The text is converted before the lock is taken, so only the environment update itself is
  // serialized.
  std::lock_guard<std::mutex> lock(environmentMutex());
  sysPutenv(entry.c_str());
}

JNIEXPORT void JNICALL Java_tarnwick_neb_internal_Environment_exitRestart(JNIEnv*, jclass) {
  neb_trace("NEB NATIVE: restarting current process from win32 NATIVE METHOD\n");
  sysRestartAndExit();
}

}  // extern "C"
