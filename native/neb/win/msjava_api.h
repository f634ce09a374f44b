// What the launcher calls in the Microsoft VM: the entry points it resolves
// in msjava.dll and the two COM interfaces it speaks with the VM's
// execution object. These are the launcher's own declarations of the calls
// it makes (argument lists as it uses them), shared with the stand-in
// msjava.dll of the tests.
#ifndef NEB_MSJAVA_API_H
#define NEB_MSJAVA_API_H

#include <objbase.h>

namespace msjava {

// An array of objects as ClassArrayAlloc hands it out: a handle whose first
// field points at the element slots.
struct ObjectArray {
  void** elements;
};

// The entry points, all with the C calling convention. `ee` (the VM's
// per-thread state) is always null: "the current thread".
using ArrayAllocFn = void*(__cdecl*)(int type, int length);
using ClassArrayAllocFn = ObjectArray*(__cdecl*)(int length, const char* elementClass);
using FindClassFn = void*(__cdecl*)(void* ee, const char* name, BOOL resolve);
using MakeJavaStringFromUtf8Fn = void*(__cdecl*)(const char* utf8);
using ExecuteJavaStaticMethodFn = long(__cdecl*)(void* ee, void* cls, const char* method,
                                                 const char* signature, ...);
using PrepareThreadForJavaFn = BOOL(__cdecl*)(void* frame);
using UnprepareThreadForJavaFn = void(__cdecl*)(void* frame);
using ExceptionOccurredFn = BOOL(__cdecl*)(void* ee);
using ExceptionDescribeFn = void(__cdecl*)(void* ee);
using ExceptionClearFn = void(__cdecl*)(void* ee);

// One system property as the VM reads it: both strings allocated with the
// COM task allocator; the reader frees them.
struct PropertyRecord {
  LPOLESTR name;
  LPOLESTR value;
};

// {56E7DF80-F527-11CF-B728-FC8703C10000}: how the VM reads the system
// properties the launcher hands it.
constexpr GUID kIID_PropertyEnum = {
    0x56E7DF80, 0xF527, 0x11CF, {0xB7, 0x28, 0xFC, 0x87, 0x03, 0xC1, 0x00, 0x00}};

struct IPropertyEnum : public IUnknown {
  // Fills up to `count` records; S_OK when all were filled, S_FALSE when
  // the list ended first.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, PropertyRecord* records, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IPropertyEnum** copy) = 0;
};

// {3EFB1800-C2A1-11CF-960C-0080C7C2BA87}: the VM's execution object.
constexpr GUID kCLSID_VmExecution = {
    0x3EFB1800, 0xC2A1, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0xC2, 0xBA, 0x87}};

// {D7658820-01DD-11D0-9746-00AA00342BD8}: the interface of the execution
// object the launcher asks for. Only the sixth method of its table (the
// system properties) is called; the two before it keep their slots.
constexpr GUID kIID_VmExecution = {
    0xD7658820, 0x01DD, 0x11D0, {0x97, 0x46, 0x00, 0xAA, 0x00, 0x34, 0x2B, 0xD8}};

struct IVmExecution : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSystemProperties(IPropertyEnum* properties) = 0;
};

}  // namespace msjava

#endif  // NEB_MSJAVA_API_H
