// Small RAII guards for JNI local references and Java array elements, so that
// every native releases what it took on every path.
#ifndef TARNWICK_ORALAYER_JNI_UTIL_H_
#define TARNWICK_ORALAYER_JNI_UTIL_H_

#include <jni.h>

namespace tw {

// Owns one JNI local reference and deletes it when it goes out of scope.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Gives the reference up without deleting it.
  T release() {
    T r = ref_;
    ref_ = nullptr;
    return r;
  }

 private:
  JNIEnv* env_;
  T ref_;
};

// The pinned or copied elements of a Java byte array. Released with JNI_ABORT
// (no copy back) unless commit() was called, which copies back.
// REQUIRES: the array is not null.
class ByteElements {
 public:
  ByteElements(JNIEnv* env, jbyteArray array)
      : env_(env),
        array_(array),
        size_(env->GetArrayLength(array)),
        data_(env->GetByteArrayElements(array, nullptr)) {}
  ~ByteElements() { release(JNI_ABORT); }
  ByteElements(const ByteElements&) = delete;
  ByteElements& operator=(const ByteElements&) = delete;

  jbyte* data() const { return data_; }
  char* chars() const { return reinterpret_cast<char*>(data_); }
  jsize size() const { return size_; }
  // Copies the elements back into the Java array and releases them.
  void commit() { release(0); }

 private:
  void release(jint mode) {
    if (data_ != nullptr) env_->ReleaseByteArrayElements(array_, data_, mode);
    data_ = nullptr;
  }
  JNIEnv* env_;
  jbyteArray array_;
  // The length is read first: no JNI call may follow a failed pin, which
  // leaves an OutOfMemoryError pending.
  jsize size_;
  jbyte* data_;
};

// The pinned or copied elements of a Java char array, released like
// ByteElements: with JNI_ABORT unless commit() was called.
// REQUIRES: the array is not null.
class CharElements {
 public:
  CharElements(JNIEnv* env, jcharArray array)
      : env_(env),
        array_(array),
        size_(env->GetArrayLength(array)),
        data_(env->GetCharArrayElements(array, nullptr)) {}
  ~CharElements() { release(JNI_ABORT); }
  CharElements(const CharElements&) = delete;
  CharElements& operator=(const CharElements&) = delete;

  jchar* data() const { return data_; }
  jsize size() const { return size_; }
  void commit() { release(0); }

 private:
  void release(jint mode) {
    if (data_ != nullptr) env_->ReleaseCharArrayElements(array_, data_, mode);
    data_ = nullptr;
  }
  JNIEnv* env_;
  jcharArray array_;
  // The length is read first: no JNI call may follow a failed pin, which
  // leaves an OutOfMemoryError pending.
  jsize size_;
  jchar* data_;
};

// Holds the exception pending at construction, clears it so that the JNI
// calls that follow are legal, and throws it again when it goes out of scope.
class HeldException {
 public:
  explicit HeldException(JNIEnv* env) : env_(env), ex_(env->ExceptionOccurred()) {
    if (ex_ != nullptr) env_->ExceptionClear();
  }
  ~HeldException() {
    if (ex_ == nullptr) return;
    // A newer exception thrown meanwhile wins; the held one is dropped.
    if (!env_->ExceptionCheck()) env_->Throw(ex_);
    env_->DeleteLocalRef(ex_);
  }
  HeldException(const HeldException&) = delete;
  HeldException& operator=(const HeldException&) = delete;

 private:
  JNIEnv* env_;
  jthrowable ex_;
};

}  // namespace tw

#endif  // TARNWICK_ORALAYER_JNI_UTIL_H_
