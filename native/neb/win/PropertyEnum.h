// The system properties handed to the Microsoft VM: a COM enumerator of
// (name, value) pairs in UTF-16 that the VM reads through Next/Skip/Reset.
#ifndef NEB_PROPERTYENUM_H
#define NEB_PROPERTYENUM_H

#include "msjava_api.h"

class PropertyEnum final : public msjava::IPropertyEnum {
 public:
  // A new, empty enumerator holding one reference for the caller, or null
  // when memory runs out.
  static PropertyEnum* create();

  // Puts the pair at the head of the list, so pairs come out in the reverse
  // order of their adding. False when memory runs out.
  bool add(const wchar_t* name, const wchar_t* value);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, msjava::PropertyRecord* records,
                                 ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(msjava::IPropertyEnum** copy) override;

 private:
  struct Pair {
    wchar_t* name;
    wchar_t* value;
    Pair* next;
  };

  PropertyEnum() = default;
  ~PropertyEnum();

  LONG refs_ = 1;
  Pair* head_ = nullptr;
  Pair* cursor_ = nullptr;  // the next pair Next hands out
};

#endif  // NEB_PROPERTYENUM_H
