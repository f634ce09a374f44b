// Running a program on the Microsoft VM: msjava.dll's entry points, the
// execution object that takes the system properties, and main(String[]).
#include "MSVM.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "PropertyEnum.h"
#include "debug.h"
#include "jvmhost.h"
#include "winutf8.h"

namespace {

const char kUnit[] = "MSVM";

// In the order they are resolved; the enum indexes the table.
enum Entry {
  kArrayAlloc,
  kClassArrayAlloc,
  kFindClass,
  kMakeJavaStringFromUtf8,
  kExecuteJavaStaticMethod,
  kPrepareThreadForJava,
  kUnprepareThreadForJava,
  kExceptionOccurred,
  kExceptionDescribe,
  kExceptionClear,
  kEntryCount
};

const char* const kEntryNames[kEntryCount] = {
    "ArrayAlloc",
    "ClassArrayAlloc",
    "FindClass",
    "makeJavaStringFromUtf8",
    "execute_java_static_method",
    "PrepareThreadForJava",
    "UnprepareThreadForJava",
    "exceptionOccurred",
    "exceptionDescribe",
    "exceptionClear",
};

// The library and its entry points, resolved once per process.
struct MsJava {
  std::mutex mu;
  bool loaded = false;
  HMODULE module = nullptr;
  FARPROC entry[kEntryCount] = {};
};

MsJava& library() {
  static MsJava m;
  return m;
}

// Loads the library and its entry points in their fixed order; throws the
// message naming the first one missing. REQUIRES: m.mu held.
void resolveEntryPoints(MsJava& m) {
  VM::noteSearched("msjava.dll");
  if (!m.module) m.module = LoadLibraryA("msjava.dll");
  if (!m.module)
    throw NebError(
        util_sprintf("cannot load msjava.dll: error %d", static_cast<int>(GetLastError())));
  for (int i = 0; i < kEntryCount; ++i) {
    m.entry[i] = GetProcAddress(m.module, kEntryNames[i]);
    if (!m.entry[i])
      throw NebError(util_sprintf("missing VM symbol in msjava.dll: '%s'", kEntryNames[i]));
  }
  m.loaded = true;
  neb_trace("loaded all Microsoft VM symbols\n");
}

bool isLoaded() {
  MsJava& m = library();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.loaded;
}

// Entry point e as its function type; only after a successful load.
template <class Fn>
Fn entry(Entry e) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(library().entry[e]));
}

NebError outOfMemory(int line) {
  return NebError(util_sprintf("out of memory at %d of %s", line, kUnit));
}

// The launcher's text (UTF-8) as UTF-16; false when it cannot be converted.
bool wideFromText(const char* text, size_t length, std::wstring* out) {
  *out = wideFromUtf8(std::string(text, length));
  return length == 0 || !out->empty();
}

// Every property entry "name=value" as a (name, value) pair of the
// enumerator; the value is empty when the entry has no '='.
ComRef<msjava::IPropertyEnum> propertyEnumerator(Properties* props) {
  PropertyEnum* created = PropertyEnum::create();
  if (!created) throw outOfMemory(__LINE__);
  ComRef<msjava::IPropertyEnum> ref(created);
  std::wstring name, value;
  for (int i = 0; i < props->getCapacity(); ++i) {
    const char* entryText = props->getProp(i);
    if (!entryText) continue;
    const char* eq = strchr(entryText, '=');
    size_t nameLength = eq ? static_cast<size_t>(eq - entryText) : strlen(entryText);
    const char* valueText = eq ? eq + 1 : "";
    if (!wideFromText(entryText, nameLength, &name) ||
        !wideFromText(valueText, strlen(valueText), &value) ||
        !created->add(name.c_str(), value.c_str()))
      throw outOfMemory(__LINE__);
  }
  return ref;
}

// The thread prepared for Java for as long as this lives.
class JavaThread {
 public:
  JavaThread() : prepared_(entry<msjava::PrepareThreadForJavaFn>(kPrepareThreadForJava)(nullptr)) {}
  ~JavaThread() {
    if (prepared_) entry<msjava::UnprepareThreadForJavaFn>(kUnprepareThreadForJava)(nullptr);
  }
  JavaThread(const JavaThread&) = delete;
  JavaThread& operator=(const JavaThread&) = delete;
  bool prepared() const { return prepared_ != FALSE; }

 private:
  BOOL prepared_;
};

// main's String[] of the program's arguments, converted to UTF-8.
msjava::ObjectArray* javaArguments(StringList* args) {
  int count = args ? args->getCount() : 0;
  auto* array = entry<msjava::ClassArrayAllocFn>(kClassArrayAlloc)(count, "java/lang/String");
  if (!array) throw NebError("cannot alloc a java String[]");
  auto makeString = entry<msjava::MakeJavaStringFromUtf8Fn>(kMakeJavaStringFromUtf8);
  for (int i = 0; i < count; ++i) {
    void* s = makeString(sysTextToJava(args->getElement(i)).c_str());
    if (!s) throw NebError("cannot alloc a java String");
    array->elements[i] = s;
  }
  return array;
}

}  // namespace

void MSVM::load(Properties*) {
  MsJava& m = library();
  std::lock_guard<std::mutex> lock(m.mu);
  if (!m.loaded) resolveEntryPoints(m);
}

void MSVM::invokeMain(const char* mainClass, Classpath* cp, Properties* props, StringList* args) {
  if (!isLoaded()) throw NebError("VM not initialized");

  // The VM finds the program's classes through CLASSPATH.
  std::string classpath = std::string("CLASSPATH=") + cp->flatten().get();
  sysPutenv(classpath.c_str());

  ComApartment com;
  HRESULT hr = com.enter();
  if (hr != S_OK && hr != S_FALSE)
    throw NebError(util_sprintf("COM initialization failed at %d of %s", __LINE__, kUnit));

  ComRef<msjava::IPropertyEnum> properties = propertyEnumerator(props);
  ComRef<msjava::IVmExecution> exec;
  hr = CoCreateInstance(msjava::kCLSID_VmExecution, nullptr, CLSCTX_INPROC_SERVER,
                        msjava::kIID_VmExecution, reinterpret_cast<void**>(exec.put()));
  if (FAILED(hr) || !exec) throw NebError("Cannot invoke Microsoft VM com object");
  if (FAILED(exec->SetSystemProperties(properties.get())))
    throw NebError(util_sprintf("Failed to load Microsoft VM at %d of %s", __LINE__, kUnit));
  neb_trace("Loaded Microsoft VM\n");
  // The program's threads go on using the VM after main returns.
  com_ = std::move(com);
  exec_ = std::move(exec);
  jvmobj = exec_.get();

  JavaThread thread;
  if (!thread.prepared())
    throw NebError(
        util_sprintf("cannot prepare this thread for Java at %d of %s", __LINE__, kUnit));
  std::string internal = mainClass;
  for (char& c : internal)
    if (c == '.') c = '/';
  void* cls = entry<msjava::FindClassFn>(kFindClass)(nullptr, internal.c_str(), TRUE);
  if (!cls) throw NebError(util_sprintf("cannot find class: '%s'", mainClass));

  msjava::ObjectArray* argv = javaArguments(args);
  neb_trace("executing public static void main(String[]) in class %s\n", mainClass);
  entry<msjava::ExecuteJavaStaticMethodFn>(kExecuteJavaStaticMethod)(
      nullptr, cls, "main", "([Ljava/lang/String;)V", argv);
  if (entry<msjava::ExceptionOccurredFn>(kExceptionOccurred)(nullptr)) {
    entry<msjava::ExceptionDescribeFn>(kExceptionDescribe)(nullptr);
    entry<msjava::ExceptionClearFn>(kExceptionClear)(nullptr);
    throw NebError(util_sprintf("uncaught exception in java method: %s.main(String[])", mainClass));
  }
}

void MSVM::waitForDeath() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1000));
}
