// The small toolkit shared by the twunix, twenv and twdump native libraries:
// the one routine that raises their Java exceptions, and guards that give
// JNI resources back on every path.
#ifndef TW_HELPERS_JNI_UTIL_H
#define TW_HELPERS_JNI_UTIL_H

#include <jni.h>

// Raises a Java exception of class `class_name` (JNI form, e.g.
// "java/lang/IllegalArgumentException") with `message`, or with
// "Failure in native code" when `message` is null. An exception already
// pending is cleared first. If the class cannot be found, the lookup's own
// exception is left pending instead.
extern "C" void Util_ThrowNew(JNIEnv* env, const char* class_name, const char* message);

namespace twjni {

// The modified UTF-8 characters of a Java string, released on destruction.
// get() is null when the string was null or the VM could not supply them.
class UtfChars {
 public:
  UtfChars(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (s_ != nullptr) chars_ = env_->GetStringUTFChars(s_, nullptr);
  }
  ~UtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
  }
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_ = nullptr;
};

// A frame of local references: every local reference made while it lives is
// deleted when it ends. ok() is false (with OutOfMemoryError pending) when
// the VM could not make room for `capacity` references.
class LocalFrame {
 public:
  LocalFrame(JNIEnv* env, jint capacity) : env_(env), ok_(env->PushLocalFrame(capacity) == 0) {}
  ~LocalFrame() {
    if (ok_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  bool ok() const { return ok_; }

 private:
  JNIEnv* env_;
  bool ok_;
};

}  // namespace twjni

#endif
