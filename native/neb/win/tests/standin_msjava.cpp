// A stand-in for the Microsoft VM's msjava.dll, for testing the launcher's
// 'M' runtime under wine where no such VM exists. It exports the ten entry
// points the launcher resolves and is the in-process COM server of the VM's
// execution object (the test registers it under HKCU). It writes what it
// receives to the file named by NEB_STANDIN_LOG: the system properties read
// back through the launcher's enumerator (with the results of Next, Skip,
// Reset and Clone), the class looked up, main's arguments and CLASSPATH.
// Its execute_java_static_method plays the program; the system property
// "probe.mode" chooses what it does:
//   exit (default)  ends the process with "probe.status" (0 if unset), as
//                   System.exit does under this VM
//   return          main returns
//   throw           main ends with an uncaught exception
//   noarray         the String[] cannot be allocated
//   noprops         the execution object refuses the properties
// The class "probe/Missing" does not exist.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "msjava_api.h"

namespace {

FILE* logFile() {
  static FILE* f = [] {
    const char* path = getenv("NEB_STANDIN_LOG");
    return path ? fopen(path, "ab") : nullptr;
  }();
  return f;
}

void record(const char* fmt, ...) {
  FILE* f = logFile();
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fputc('\n', f);
  fflush(f);
}

std::string utf8(const wchar_t* w) {
  if (!w) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The system properties as the VM read them, in the enumerator's order.
std::vector<std::pair<std::string, std::string>> properties;

std::string property(const char* name, const char* fallback) {
  for (const auto& p : properties)
    if (p.first == name) return p.second;
  return fallback;
}

bool exceptionPending = false;

// --- reading the properties through the launcher's enumerator ---------------

void freeRecords(msjava::PropertyRecord* r, ULONG n) {
  for (ULONG i = 0; i < n; ++i) {
    CoTaskMemFree(r[i].name);
    CoTaskMemFree(r[i].value);
  }
}

void readProperties(msjava::IPropertyEnum* e) {
  void* same = nullptr;
  void* other = nullptr;
  HRESULT own = e->QueryInterface(msjava::kIID_PropertyEnum, &same);
  HRESULT unknown = e->QueryInterface(IID_IClassFactory, &other);
  record("enum qi own=0x%lx other=0x%lx", static_cast<unsigned long>(own),
         static_cast<unsigned long>(unknown));
  if (same) static_cast<IUnknown*>(same)->Release();
  // The launcher holds one reference; QueryInterface's was given back.
  ULONG refs = e->AddRef();
  e->Release();
  record("enum refs=%lu", refs);

  properties.clear();
  msjava::PropertyRecord r{};
  ULONG got = 0;
  HRESULT hr;
  while ((hr = e->Next(1, &r, &got)) == S_OK && got == 1) {
    properties.emplace_back(utf8(r.name), utf8(r.value));
    freeRecords(&r, 1);
  }
  record("enum count=%zu last hr=0x%lx fetched=%lu", properties.size(),
         static_cast<unsigned long>(hr), got);
  for (const auto& p : properties) record("prop %s=%s", p.first.c_str(), p.second.c_str());

  size_t n = properties.size();
  std::vector<msjava::PropertyRecord> many(n + 5);
  e->Reset();
  hr = e->Next(2, many.data(), &got);
  record("enum next2 hr=0x%lx fetched=%lu first=%s", static_cast<unsigned long>(hr), got,
         got > 0 ? utf8(many[0].name).c_str() : "-");
  freeRecords(many.data(), got);

  e->Reset();
  HRESULT skip = e->Skip(1);
  hr = e->Next(static_cast<ULONG>(many.size()), many.data(), &got);
  bool same_rest = got + 1 == n;
  for (ULONG i = 0; same_rest && i < got; ++i)
    same_rest = utf8(many[i].name) == properties[i + 1].first &&
                utf8(many[i].value) == properties[i + 1].second;
  freeRecords(many.data(), got);
  record("enum skip1 hr=0x%lx rest hr=0x%lx fetched=%lu same=%s", static_cast<unsigned long>(skip),
         static_cast<unsigned long>(hr), got, same_rest ? "yes" : "no");
  record("enum skip at end hr=0x%lx", static_cast<unsigned long>(e->Skip(1)));
  hr = e->Next(1, &r, &got);
  record("enum next at end hr=0x%lx fetched=%lu", static_cast<unsigned long>(hr), got);
  e->Reset();
  record("enum skip all hr=0x%lx", static_cast<unsigned long>(e->Skip(static_cast<ULONG>(n))));
  msjava::IPropertyEnum* copy = reinterpret_cast<msjava::IPropertyEnum*>(1);
  hr = e->Clone(&copy);
  record("enum clone hr=0x%lx copy=%s", static_cast<unsigned long>(hr), copy ? "set" : "null");
}

// --- the execution object and its class factory ----------------------------

class Execution final : public msjava::IVmExecution {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, msjava::kIID_VmExecution)) {
      *out = static_cast<msjava::IVmExecution*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Unused4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unused5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSystemProperties(msjava::IPropertyEnum* e) override {
    record("system properties");
    readProperties(e);
    return property("probe.mode", "") == "noprops" ? E_FAIL : S_OK;
  }

 private:
  LONG refs_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives as long as the library
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* e = new (std::nothrow) Execution();
    if (!e) return E_OUTOFMEMORY;
    HRESULT hr = e->QueryInterface(iid, out);
    e->Release();
    record("execution object created hr=0x%lx", static_cast<unsigned long>(hr));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

// --- Java objects ------------------------------------------------------------

struct Array {
  msjava::ObjectArray handle;
  std::vector<void*> slots;
};
// Every array handed out, by its handle.
std::map<msjava::ObjectArray*, Array*> arrays;

std::string text(void* javaString) {
  return javaString ? *static_cast<std::string*>(javaString) : "null";
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, msjava::kCLSID_VmExecution)) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory.QueryInterface(iid, out);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

__declspec(dllexport) void* __cdecl ArrayAlloc(int, int) { return nullptr; }

__declspec(dllexport) msjava::ObjectArray* __cdecl ClassArrayAlloc(int length,
                                                                   const char* elementClass) {
  record("array of %d %s", length, elementClass);
  if (property("probe.mode", "") == "noarray") return nullptr;
  auto* a = new Array();
  a->slots.assign(static_cast<size_t>(length), nullptr);
  a->handle.elements = a->slots.data();
  arrays[&a->handle] = a;
  return &a->handle;
}

__declspec(dllexport) void* __cdecl FindClass(void*, const char* name, BOOL) {
  record("find class %s", name);
  if (strcmp(name, "probe/Missing") == 0) return nullptr;
  return new std::string(name);
}

__declspec(dllexport) void* __cdecl makeJavaStringFromUtf8(const char* s) {
  return new std::string(s);
}

__declspec(dllexport) long __cdecl execute_java_static_method(void*, void* cls, const char* method,
                                                              const char* signature, ...) {
  va_list ap;
  va_start(ap, signature);
  auto* argv = va_arg(ap, msjava::ObjectArray*);
  va_end(ap);
  Array* array = arrays.at(argv);
  std::string joined;
  for (size_t i = 0; i < array->slots.size(); ++i) joined += (i ? "|" : "") + text(array->slots[i]);
  char classpath[4096] = "";
  DWORD n = GetEnvironmentVariableA("CLASSPATH", classpath, sizeof classpath);
  record("call %s.%s %s", text(cls).c_str(), method, signature);
  record("args %s", joined.c_str());
  record("CLASSPATH %s", n > 0 && n < sizeof classpath ? classpath : "(unset)");
  std::string mode = property("probe.mode", "exit");
  if (mode == "throw") {
    exceptionPending = true;
  } else if (mode == "exit") {
    int status = atoi(property("probe.status", "0").c_str());
    record("exit %d", status);
    fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
  }
  record("main returned");
  return 0;
}

__declspec(dllexport) BOOL __cdecl PrepareThreadForJava(void*) {
  record("prepare thread");
  return TRUE;
}

__declspec(dllexport) void __cdecl UnprepareThreadForJava(void*) { record("unprepare thread"); }

__declspec(dllexport) BOOL __cdecl exceptionOccurred(void*) { return exceptionPending; }

__declspec(dllexport) void __cdecl exceptionDescribe(void*) {
  record("describe");
  fprintf(stderr, "java.lang.RuntimeException: thrown by the program\n");
  fflush(stderr);
}

__declspec(dllexport) void __cdecl exceptionClear(void*) {
  record("clear");
  exceptionPending = false;
}

}  // extern "C"
