// The property enumerator handed to the Microsoft VM.
#include "PropertyEnum.h"

#include <cwchar>
#include <new>

namespace {

wchar_t* copyOf(const wchar_t* s) {
  size_t n = wcslen(s) + 1;
  // Returns null when memory runs out instead of throwing, and add checks for that.
  auto* out = new (std::nothrow) wchar_t[n];
  if (out) wmemcpy(out, s, n);
  return out;
}

// A copy the reader frees with CoTaskMemFree, or null.
LPOLESTR taskCopy(const wchar_t* s) {
  size_t n = wcslen(s) + 1;
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(wchar_t)));
  if (out) wmemcpy(out, s, n);
  return out;
}

}  // namespace

PropertyEnum* PropertyEnum::create() { return new (std::nothrow) PropertyEnum(); }

PropertyEnum::~PropertyEnum() {
  while (head_) {
    Pair* p = head_;
    head_ = p->next;
    delete[] p->name;
    delete[] p->value;
    delete p;
  }
}

bool PropertyEnum::add(const wchar_t* name, const wchar_t* value) {
  // The Pair is allocated before its copies are checked, so one cleanup path frees whichever copy
  // succeeded; delete[] on null does nothing.
  auto* p = new (std::nothrow) Pair{copyOf(name), copyOf(value), head_};
  if (!p) return false;
  if (!p->name || !p->value) {
    delete[] p->name;
    delete[] p->value;
    delete p;
    return false;
  }
  head_ = p;
  // Every add moves the cursor back to the head, so an add after Next restarts enumeration from
  // the newest pair.
  cursor_ = head_;
  return true;
}

HRESULT PropertyEnum::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, msjava::kIID_PropertyEnum) || IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<msjava::IPropertyEnum*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG PropertyEnum::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

ULONG PropertyEnum::Release() {
  LONG left = InterlockedDecrement(&refs_);
  // create hands out the first reference, so the last Release deletes the object and its list.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT PropertyEnum::Next(ULONG count, msjava::PropertyRecord* records, ULONG* fetched) {
  if (fetched) *fetched = 0;
  if (count > 0 && !records) return E_POINTER;
  ULONG filled = 0;
  Pair* p = cursor_;
  // Records are filled in list order starting at the cursor, and each string is a separate
  // CoTaskMemAlloc copy for the reader.
  for (; filled < count && p; p = p->next, ++filled) {
    records[filled].name = taskCopy(p->name);
    records[filled].value = taskCopy(p->value);
    if (!records[filled].name || !records[filled].value) {
      // Nothing is handed out of a call that failed.
      for (ULONG i = 0; i <= filled; ++i) {
        CoTaskMemFree(records[i].name);
        CoTaskMemFree(records[i].value);
        records[i] = {nullptr, nullptr};
      }
      return E_OUTOFMEMORY;
    }
  }
  cursor_ = p;
  if (fetched) *fetched = filled;
  // Asking for 3 with 2 pairs left fills 2, returns S_FALSE and leaves the cursor at the end.
  return filled == count ? S_OK : S_FALSE;
}

HRESULT PropertyEnum::Skip(ULONG count) {
  ULONG skipped = 0;
  // Skipping past the end stops at null and reports S_FALSE.
  for (; skipped < count && cursor_; ++skipped) cursor_ = cursor_->next;
  return skipped == count ? S_OK : S_FALSE;
}

HRESULT PropertyEnum::Reset() {
  cursor_ = head_;
  return S_OK;
}

HRESULT PropertyEnum::Clone(msjava::IPropertyEnum** copy) {
  if (copy) *copy = nullptr;
  // Cloning is refused, and the out slot is cleared when one is given.
  return E_NOTIMPL;
}
