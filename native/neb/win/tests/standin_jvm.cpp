// A stand-in for a Java runtime's jvm.dll, for testing the launcher's
// in-process hosting under wine where no Windows runtime exists. It exports
// the three JNI invocation functions, writes every option and call it
// receives to the file named by NEB_STANDIN_LOG, and plays the Java
// program through a small JNIEnv of its own: its main() calls the
// launcher's registered Environment natives and ends through the exit hook
// as a runtime does when the program calls System.exit. The program's first
// argument chooses what it does:
//   return      main returns; the runtime is destroyed normally
//   exit90      replaces the saved command line (adding "--second") and
//               exits with 90; the run with "--second" exits with 3
//   restart     the same through exitRestart
//   cases       the natives' failure cases, then exit 0
#include <jni.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Every Java object of the stand-in: a class, a string or an array.
struct Obj {
  enum Kind { kClass, kString, kArray } kind;
  std::string text;  // class name or string value
  std::vector<Obj*> elements;
};

FILE* logFile() {
  // Opened once, in append mode, so the first run and a restarted run add to the same log; with
  // NEB_STANDIN_LOG unset nothing is written.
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
  // Each entry is flushed at once, so the log is complete even when the process ends through the
  // exit hook.
  fflush(f);
}

Obj* cls(const char* name) {
  // One object per class name, so repeated FindClass calls for the same name give the same jclass.
  static std::map<std::string, Obj*> classes;
  Obj*& c = classes[name];
  if (!c) c = new Obj{Obj::kClass, name, {}};
  return c;
}

Obj* str(const char* s) { return new Obj{Obj::kString, s, {}}; }

// The single pending exception that ThrowNew sets, ExceptionCheck reports and ExceptionClear or
// outcome resets.
struct Pending {
  bool set = false;
  std::string cls, msg;
} pending;

// Natives are kept by method name alone; the class is only logged, and a later registration of the
// same name replaces the earlier one.
std::map<std::string, void*> natives;
// Taken from the "exit" option at creation; the program ends every mode except "return" through
// it.
void(JNICALL* exitHook)(jint) = nullptr;
JNINativeInterface_ functions;
JNIEnv_ env;
JNIInvokeInterface_ invoke;
JavaVM_ vm;

// --- the JNIEnv the launcher and its natives call --------------------------

jclass JNICALL FindClass(JNIEnv*, const char* name) { return reinterpret_cast<jclass>(cls(name)); }
jboolean JNICALL ExceptionCheck(JNIEnv*) { return pending.set ? JNI_TRUE : JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) { pending = Pending(); }
void JNICALL ExceptionDescribe(JNIEnv*) {
  fprintf(stderr, "Exception %s: %s\n", pending.cls.c_str(), pending.msg.c_str());
}
jint JNICALL ThrowNew(JNIEnv*, jclass c, const char* msg) {
  pending.set = true;
  pending.cls = reinterpret_cast<Obj*>(c)->text;
  pending.msg = msg ? msg : "(null)";
  return 0;
}
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jint JNICALL RegisterNatives(JNIEnv*, jclass c, const JNINativeMethod* m, jint n) {
  for (jint i = 0; i < n; ++i) {
    record("register %s.%s %s", reinterpret_cast<Obj*>(c)->text.c_str(), m[i].name, m[i].signature);
    natives[m[i].name] = m[i].fnPtr;
  }
  return 0;
}
jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass c, const char* name, const char* sig) {
  record("method %s.%s %s", reinterpret_cast<Obj*>(c)->text.c_str(), name, sig);
  return reinterpret_cast<jmethodID>(cls("method"));
}
jstring JNICALL NewStringUTF(JNIEnv*, const char* s) { return reinterpret_cast<jstring>(str(s)); }
// The pointer points into the object's own string, so it stays valid as long as the object does;
// nothing is copied.
const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean* copy) {
  if (copy) *copy = JNI_FALSE;
  return reinterpret_cast<Obj*>(s)->text.c_str();
}
void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}
// The initial element is ignored: every slot starts null.
jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize n, jclass, jobject) {
  Obj* a = new Obj{Obj::kArray, "", {}};
  a->elements.resize(static_cast<size_t>(n), nullptr);
  return reinterpret_cast<jobjectArray>(a);
}
jsize JNICALL GetArrayLength(JNIEnv*, jarray a) {
  return static_cast<jsize>(reinterpret_cast<Obj*>(a)->elements.size());
}
jobject JNICALL GetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i) {
  // at throws std::out_of_range for a bad index instead of raising a Java exception.
  return reinterpret_cast<jobject>(reinterpret_cast<Obj*>(a)->elements.at(static_cast<size_t>(i)));
}
void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray a, jsize i, jobject v) {
  reinterpret_cast<Obj*>(a)->elements.at(static_cast<size_t>(i)) = reinterpret_cast<Obj*>(v);
}

// --- the program ------------------------------------------------------------

Obj* array(const std::vector<const char*>& items) {
  Obj* a = new Obj{Obj::kArray, "", {}};
  for (const char* s : items) a->elements.push_back(s ? str(s) : nullptr);
  return a;
}

std::string joined(Obj* a) {
  if (!a) return "null";
  std::string out;
  // Element 0 (the program) is left out and the rest joined with '|': {"prog", "x y", "z"} gives
  // "x y|z".
  for (size_t i = 1; i < a->elements.size(); ++i) out += (i > 1 ? "|" : "") + a->elements[i]->text;
  return out;
}

JNIEnv* envp() { return &env; }
jclass environmentClass() { return FindClass(envp(), "tarnwick/neb/internal/Environment"); }

Obj* getArgv() {
  // The program reaches the launcher only through the natives it registered, called with the
  // Environment class as Java would call them.
  auto fn = reinterpret_cast<jobjectArray(JNICALL*)(JNIEnv*, jclass)>(natives["getBootstrapArgv"]);
  return reinterpret_cast<Obj*>(fn(envp(), environmentClass()));
}
void setArgv(Obj* a) {
  auto fn =
      reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jobjectArray)>(natives["setBootstrapArgv"]);
  fn(envp(), environmentClass(), reinterpret_cast<jobjectArray>(a));
}
Obj* getenvJ(Obj* name) {
  auto fn = reinterpret_cast<jstring(JNICALL*)(JNIEnv*, jclass, jstring)>(natives["getenv"]);
  return reinterpret_cast<Obj*>(fn(envp(), environmentClass(), reinterpret_cast<jstring>(name)));
}
void putenvJ(Obj* text) {
  auto fn = reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass, jstring)>(natives["putenv"]);
  fn(envp(), environmentClass(), reinterpret_cast<jstring>(text));
}

// What the last native call raised, then cleared.
std::string outcome() {
  // A raised exception reads as its class and message; no exception reads as "ok".
  std::string o = pending.set ? pending.cls + ": " + pending.msg : "ok";
  pending = Pending();
  return o;
}

void withSecond(Obj* argv) {
  // The added "--second" makes the restarted process take the second-run branch of runProgram.
  argv->elements.push_back(str("--second"));
  setArgv(argv);
}

void runProgram(Obj* args) {
  // The mode is the first argument; "--second" may stand anywhere among the arguments.
  std::string mode = args->elements.empty() ? "" : args->elements[0]->text;
  bool second = false;
  for (Obj* e : args->elements) second = second || (e && e->text == "--second");
  record("main mode=%s argv=%s", mode.c_str(), joined(getArgv()).c_str());
  Obj* var = getenvJ(str("NEB_STANDIN_VAR"));
  record("getenv NEB_STANDIN_VAR=%s", var ? var->text.c_str() : "null");
  if (second) {
    record("second run");
    // The second run ends with status 3 through the hook, as System.exit(3) would.
    exitHook(3);
  }
  if (mode == "exit90" || mode == "restart") {
    putenvJ(str("NEB_STANDIN_VAR=from first run"));
    Obj* argv = getArgv();
    // An argument with quotes and a trailing backslash and an empty argument exercise the quoting
    // of the restart command line.
    argv->elements.push_back(str("a \"quoted\" b\\"));
    argv->elements.push_back(str(""));
    withSecond(argv);
    if (mode == "exit90") exitHook(90);
    reinterpret_cast<void(JNICALL*)(JNIEnv*, jclass)>(natives["exitRestart"])(envp(),
                                                                              environmentClass());
    // Reached only if exitRestart comes back, so this entry in the log shows the restart did not
    // end the process.
    record("exitRestart returned");
  } else if (mode == "cases") {
    // The vector is captured so the log can show that the rejected setArgv calls below left it
    // unchanged.
    std::string before = joined(getArgv());
    setArgv(nullptr);
    record("null array: %s", outcome().c_str());
    setArgv(array({}));
    record("empty array: %s", outcome().c_str());
    setArgv(array({"x", nullptr, "y"}));
    record("null element: %s", outcome().c_str());
    record("kept: %s", before == joined(getArgv()) ? "true" : "false");
    getenvJ(nullptr);
    record("getenv null: %s", outcome().c_str());
    putenvJ(str("NEB_STANDIN_NOEQ"));
    record("putenv no '=': %s", outcome().c_str());
    record("after no '=': %s", getenvJ(str("NEB_STANDIN_NOEQ")) ? "set" : "null");
    putenvJ(str("NEB_STANDIN_SET=v=1"));
    record("set: %s", getenvJ(str("NEB_STANDIN_SET"))->text.c_str());
    // An argument of bytes above 0x7F checks that non-ASCII text is stored and read back
    // unchanged.
    setArgv(array({"prog", "x y", "\xc3\xa9"}));
    record("replaced: %s", joined(getArgv()).c_str());
    exitHook(0);
  }
}

// The C++ form of CallStaticVoidMethod passes its arguments on as a
// va_list.
void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass c, jmethodID, va_list ap) {
  // The one argument main receives is the String[] args array, taken from the va_list.
  Obj* args = reinterpret_cast<Obj*>(va_arg(ap, jobject));
  record("call %s.main args=%zu", reinterpret_cast<Obj*>(c)->text.c_str(), args->elements.size());
  runProgram(args);
}

// --- the JavaVM ----------------------------------------------------------------

jint JNICALL AttachCurrentThread(JavaVM*, void** penv, void*) {
  *penv = &env;
  // Every thread gets the same single JNIEnv.
  return 0;
}
jint JNICALL DetachCurrentThread(JavaVM*) { return 0; }
jint JNICALL DestroyJavaVM(JavaVM*) {
  record("destroy");
  return 0;
}

void setUp() {
  // Slots left unset stay null, so only the functions listed here can be called.
  memset(&functions, 0, sizeof functions);
  functions.FindClass = FindClass;
  functions.ExceptionCheck = ExceptionCheck;
  functions.ExceptionClear = ExceptionClear;
  functions.ExceptionDescribe = ExceptionDescribe;
  functions.ThrowNew = ThrowNew;
  functions.DeleteLocalRef = DeleteLocalRef;
  functions.RegisterNatives = RegisterNatives;
  functions.GetStaticMethodID = GetStaticMethodID;
  functions.NewStringUTF = NewStringUTF;
  functions.GetStringUTFChars = GetStringUTFChars;
  functions.ReleaseStringUTFChars = ReleaseStringUTFChars;
  functions.NewObjectArray = NewObjectArray;
  functions.GetArrayLength = GetArrayLength;
  functions.GetObjectArrayElement = GetObjectArrayElement;
  functions.SetObjectArrayElement = SetObjectArrayElement;
  functions.CallStaticVoidMethodV = CallStaticVoidMethodV;
  env.functions = &functions;
  memset(&invoke, 0, sizeof invoke);
  invoke.AttachCurrentThread = AttachCurrentThread;
  invoke.DetachCurrentThread = DetachCurrentThread;
  invoke.DestroyJavaVM = DestroyJavaVM;
  vm.functions = &invoke;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
  // The requested version is logged; the arguments are left as they came.
  record("defaults version=0x%lx", static_cast<long>(static_cast<JavaVMInitArgs*>(args)->version));
  return 0;
}

JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* args) {
  auto* init = static_cast<JavaVMInitArgs*>(args);
  char self[MAX_PATH] = "";
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&JNI_CreateJavaVM), &module);
  // The module that holds this function is found by address, so the log names the library the
  // launcher actually loaded.
  GetModuleFileNameA(module, self, sizeof self);
  char cwd[MAX_PATH] = "";
  // The current directory is logged because the launcher changes it before creating the runtime.
  GetCurrentDirectoryA(sizeof cwd, cwd);
  record("library %s", self);
  record("cwd %s", cwd);
  record("create version=0x%lx ignoreUnrecognized=%d", static_cast<long>(init->version),
         init->ignoreUnrecognized);
  for (jint i = 0; i < init->nOptions; ++i) {
    const JavaVMOption& o = init->options[i];
    if (strcmp(o.optionString, "exit") == 0) {
      // The exit hook arrives in extraInfo of the "exit" option; the abort hook is logged but not
      // kept.
      exitHook = reinterpret_cast<void(JNICALL*)(jint)>(o.extraInfo);
      record("option exit hook");
    } else if (strcmp(o.optionString, "abort") == 0) {
      record("option abort hook");
    } else {
      record("option %s", o.optionString);
    }
  }
  if (!exitHook) return -1;
  setUp();
  *pvm = &vm;
  *penv = &env;
  return 0;
}

JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM**, jsize, jsize* n) {
  *n = 0;
  return 0;
}

}  // extern "C"
