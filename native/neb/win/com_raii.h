// Owning holders for a COM interface reference and for the thread's COM
// apartment, so that every path out of a function gives them back.
#ifndef NEB_COM_RAII_H
#define NEB_COM_RAII_H

#include <objbase.h>

// One reference to a COM interface, released on destruction.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* adopted) : p_(adopted) {}
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The slot a creating call fills; the reference held before is released.
  T** put() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// COM initialised on this thread; uninitialised on destruction when the
// initialisation took (S_OK, or S_FALSE when it was already initialised).
class ComApartment {
 public:
  ComApartment() = default;
  ~ComApartment() { leave(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ComApartment(ComApartment&& other) noexcept : entered_(other.entered_) { other.entered_ = false; }
  ComApartment& operator=(ComApartment&& other) noexcept {
    if (this != &other) {
      leave();
      entered_ = other.entered_;
      other.entered_ = false;
    }
    return *this;
  }
  // The result of CoInitialize.
  HRESULT enter() {
    leave();
    HRESULT hr = CoInitialize(nullptr);
    entered_ = hr == S_OK || hr == S_FALSE;
    return hr;
  }

 private:
  void leave() {
    if (entered_) CoUninitialize();
    entered_ = false;
  }
  bool entered_ = false;
};

#endif  // NEB_COM_RAII_H
