// Hosting a Java runtime in the launcher's process through the JNI
// invocation interface, with the Java 2 start record (JavaVMInitArgs and
// option strings): current runtimes refuse the JDK 1.1 record.
#include "SunVM.h"

#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "EnvironmentNatives.h"
#include "debug.h"
#include "sys_md.h"

namespace {

// Unit name used in the trace and error texts.
const char kUnit[] = "SunVM";

using CreateJavaVMFn = jint(JNICALL*)(JavaVM**, void**, void*);
using GetDefaultArgsFn = jint(JNICALL*)(void*);

// The runtime ends the process through these hooks: System.exit and a
// fatal error. No C++ exception may leave them.
extern "C" void JNICALL nebJvmExitHook(jint code) {
  neb_trace("JNI exit hook invoked, code=%d\n", static_cast<int>(code));
  // std::_Exit runs no atexit handlers and flushes no streams, so every C stream is flushed first.
  fflush(nullptr);
  if (code == kNebRestartStatus) {
    neb_trace("restarting process\n");
    sysRestartAndExit();
  }
  std::_Exit(code);
}

extern "C" void JNICALL nebJvmAbortHook() {
  neb_trace("JNI VM aborted line %d of %s\n", __LINE__, kUnit);
  fflush(nullptr);
  std::abort();
}

// An entry point under its plain name, else under the decorated name the
// 32-bit Windows runtimes export it by.
void* resolve(NativeLibrary& lib, const char* plain, const char* decorated) {
  // The plain name is tried first; the decorated form carries the stdcall argument size, for
  // example "@12".
  void* p = lib.symbol(plain);
  if (!p) p = lib.symbol(decorated);
  if (!p) throw NebError(util_sprintf("cannot link VM symbol '%s'", plain));
  return p;
}

// Heap size in megabytes from a property; absent, 0 or not a number gives
// the default.
long heapMegabytes(Properties* props, const char* key, long fallback) {
  const char* text = props->getProp(key);
  if (!text) return fallback;
  // strtol takes the leading digits: "64m" gives 64, while "abc" gives 0 and a negative number
  // gives a value below 1; both of these fall back.
  long mb = strtol(text, nullptr, 10);
  return mb > 0 ? mb : fallback;
}

// A local reference deleted when the scope ends.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject obj) : env_(env), obj_(obj) {}
  ~LocalRef() {
    if (obj_) env_->DeleteLocalRef(obj_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return obj_; }

 private:
  JNIEnv* env_;
  jobject obj_;
};

// Detaches the calling thread from the runtime when the scope ends.
class AttachedThread {
 public:
  explicit AttachedThread(JavaVM* vm) : vm_(vm) {}
  ~AttachedThread() { vm_->DetachCurrentThread(); }
  AttachedThread(const AttachedThread&) = delete;
  AttachedThread& operator=(const AttachedThread&) = delete;

 private:
  JavaVM* vm_;
};

// The main class's String[] argument; an element whose string cannot be
// made stays null.
jobjectArray javaArguments(JNIEnv* env, StringList* args) {
  // The class reference is released when the function returns; only the array leaves it.
  LocalRef stringClass(env, env->FindClass("java/lang/String"));
  if (!stringClass.get()) {
    env->ExceptionClear();
    throw NebError(util_sprintf("out of memory at %d of %s", __LINE__, kUnit));
  }
  jsize n = static_cast<jsize>(args->getCount());
  // Every element starts as null, so skipped arguments stay null.
  jobjectArray array = env->NewObjectArray(n, static_cast<jclass>(stringClass.get()), nullptr);
  if (!array) {
    env->ExceptionClear();
    throw NebError(util_sprintf("out of memory at %d of %s", __LINE__, kUnit));
  }
  for (jsize i = 0; i < n; ++i) {
    const char* a = args->getElement(i);
    if (!a) continue;
    // Each string's local reference is released on every round, so a long argument list does not
    // pile up local references. The text is converted by sysTextToJava before NewStringUTF.
    LocalRef s(env, env->NewStringUTF(sysTextToJava(a).c_str()));
    if (!s.get()) {
      // The pending exception is cleared so the later JNI calls in the loop may run.
      env->ExceptionClear();
      continue;
    }
    env->SetObjectArrayElement(array, i, s.get());
  }
  return array;
}

}  // namespace

std::vector<std::string> jvmStartOptions(const std::string& runtimeHome, Classpath* cp,
                                         Properties* props) {
  // flatten joins the class path entries into one text; a null result is treated as out of memory.
  std::unique_ptr<char[]> flat = cp->flatten();
  if (!flat) throw NebError(util_sprintf("out of memory error at line %d of %s", __LINE__, kUnit));
  std::vector<std::string> options;
  const char sep[] = {SYS_CLASSPATH_SEPARATOR, '\0'};
  const char dirsep[] = {SYS_PATH_SEPARATOR, '\0'};
  std::string lib = runtimeHome + dirsep + "lib" + dirsep;
  // For example, with runtimeHome "/jre", '/' and ':' give
  // "/jre/lib/classes.zip:/jre/lib/rt.jar:/jre/lib/i18n.jar:" followed by the flattened path.
  std::string classpath =
      lib + "classes.zip" + sep + lib + "rt.jar" + sep + lib + "i18n.jar" + sep + flat.get();
  neb_trace("invoking SUN VM with classpath: %s\n", classpath.c_str());
  options.push_back("-Djava.class.path=" + classpath);
  long minMb = heapMegabytes(props, "neb.heap.min", 4);
  long maxMb = heapMegabytes(props, "neb.heap.max", 48);
  // Shifting by 20 turns megabytes into bytes: 4 gives 4194304.
  neb_trace("using initial JDK heap of %ld bytes\n", minMb << 20);
  neb_trace("using max JDK heap of %ld bytes\n", maxMb << 20);
  options.push_back("-Xms" + std::to_string(minMb) + "m");
  options.push_back("-Xmx" + std::to_string(maxMb) + "m");
  if (getenv("NEB_VERBOSE_CLASSLOAD")) options.push_back("-verbose:class");
  // The loop walks the whole capacity and skips empty slots. Each entry is "name=value", giving
  // "-Dname=value"; the heap properties are passed this way too.
  for (int i = 0; i < props->getCapacity(); ++i) {
    const char* entry = props->getProp(i);
    if (entry) options.push_back(std::string("-D") + entry);
  }
  return options;
}

void SunVM::load(Properties*) {
  if (home_.empty()) {
    home_ = sysFindInstalledRuntimeHome();
    neb_trace("found JAVA_HOME for JavaSoft VM: %s\n", home_.c_str());
  }
  const char dirsep[] = {SYS_PATH_SEPARATOR, '\0'};
  const JvmLibraryLayout* found = nullptr;
  std::string tried;
  // Layouts are tried in order and the first existing file wins. `tried` keeps the last path
  // checked, which the error text reports when none exists.
  for (const JvmLibraryLayout& layout : sysJvmLibraryLayouts()) {
    tried = home_ + layout.relativePath;
    if (sysFileExists(tried.c_str())) {
      found = &layout;
      break;
    }
  }
  // Noted whether or not a library was found.
  VM::noteSearched("runtime library under " + home_);
  if (!found) {
    throw NebError(util_sprintf("Sun VM libraries do not exist/cannot be loaded in JAVA_HOME %s",
                                tried.c_str()));
  }
  library_ = sysLoadLibrary(tried.c_str());
  if (!library_) throw NebError(util_sprintf("cannot load Java library '%s'", tried.c_str()));
  libraryPath_ = tried;
  runtimeHome_ = home_ + found->homeSuffix;
  java2_ = found->java2;
  if (java2_) {
    // The directory part of the library path; with no separator, find_last_of gives npos and the
    // whole path is kept.
    std::string dir = libraryPath_.substr(0, libraryPath_.find_last_of(SYS_PATH_SEPARATOR));
    if (const char* companion = sysJavaCompanionLibrary())
      companion_ = sysLoadLibrary((dir + dirsep + companion).c_str());
    // This changes the working directory of the whole process, which affects every relative path
    // opened later.
    sysSetCurrentDir(dir.c_str());
  }
  createJavaVM_ = resolve(*library_, "JNI_CreateJavaVM", "_JNI_CreateJavaVM@12");
  getDefaultArgs_ =
      resolve(*library_, "JNI_GetDefaultJavaVMInitArgs", "_JNI_GetDefaultJavaVMInitArgs@4");
  getCreatedVMs_ = resolve(*library_, "JNI_GetCreatedJavaVMs", "_JNI_GetCreatedJavaVMs@12");
  sysInstallThreadDumpKey(*library_);
}

void SunVM::invokeMain(const char* mainClass, Classpath* cp, Properties* props, StringList* args) {
  // Only load() sets the entry points, so it must run before this.
  if (!createJavaVM_) throw NebError("VM not initialized");
  std::vector<std::string> texts = jvmStartOptions(runtimeHome_, cp, props);
  std::vector<JavaVMOption> options;
  // Each option points into the buffer of its text in `texts`. That vector is not changed after
  // this point, so the pointers stay valid through creation.
  for (std::string& t : texts) options.push_back({&t[0], nullptr});
  // The JNI invocation interface takes the "exit" and "abort" hooks as options, with the function
  // in extraInfo.
  options.push_back({const_cast<char*>("exit"), reinterpret_cast<void*>(&nebJvmExitHook)});
  options.push_back({const_cast<char*>("abort"), reinterpret_cast<void*>(&nebJvmAbortHook)});

  JavaVMInitArgs init{};
  init.version = JNI_VERSION_1_2;
  reinterpret_cast<GetDefaultArgsFn>(getDefaultArgs_)(&init);
  // The version is set again because the default-args call may overwrite the record; its return
  // value is not checked.
  init.version = JNI_VERSION_1_2;
  init.nOptions = static_cast<jint>(options.size());
  init.options = options.data();
  // An option the runtime does not know makes creation fail, which ends in the NebError below.
  init.ignoreUnrecognized = JNI_FALSE;

  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint rc =
      reinterpret_cast<CreateJavaVMFn>(createJavaVM_)(&vm, reinterpret_cast<void**>(&env), &init);
  if (rc != 0 || !vm)
    throw NebError(util_sprintf("cannot create JavaVM at %d of %s", __LINE__, kUnit));
  // Kept for waitForDeath.
  jvmobj = vm;

  registerEnvironmentNatives(env);

  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != 0)
    throw NebError(util_sprintf("cannot create JavaVM at %d of %s", __LINE__, kUnit));
  // The thread is detached when this scope ends, on the normal return and on each throw below.
  AttachedThread attached(vm);

  // The binary name becomes the internal one: "com.x.Main" gives "com/x/Main".
  std::string internal = mainClass;
  for (char& c : internal)
    if (c == '.') c = '/';
  LocalRef cls(env, env->FindClass(internal.c_str()));
  if (!cls.get()) {
    env->ExceptionClear();
    throw NebError(util_sprintf("class not found: '%s'", mainClass));
  }
  jmethodID main =
      env->GetStaticMethodID(static_cast<jclass>(cls.get()), "main", "([Ljava/lang/String;)V");
  if (!main) {
    env->ExceptionClear();
    throw NebError(
        util_sprintf("public static void main(String[]) not defined in class: %s", mainClass));
  }
  neb_trace("calling method '%s' signature '%s' on class '%s'\n", "main", "([Ljava/lang/String;)V",
            mainClass);
  LocalRef argv(env, javaArguments(env, args));
  // The call blocks until main returns or throws.
  env->CallStaticVoidMethod(static_cast<jclass>(cls.get()), main, argv.get());
  if (env->ExceptionCheck()) {
    tell_dbg("uncaught exception in class: %s.main(String[]):", mainClass);
    // ExceptionDescribe prints the exception and its stack trace before it is cleared.
    env->ExceptionDescribe();
    env->ExceptionClear();
    throw NebError(util_sprintf("uncaught exception in class: %s.main(String[])", mainClass));
  }
}

void SunVM::waitForDeath() {
  auto* vm = static_cast<JavaVM*>(jvmobj);
  // DestroyJavaVM waits for the application's last non-daemon thread, as
  // the runtime's own launcher does; without it a program that returns
  // from main would leave the launcher waiting for ever.
  if (vm && vm->DestroyJavaVM() == JNI_OK) {
    jvmobj = nullptr;
    return;
  }
  // Reached when there is no runtime or it could not be destroyed, and also on a second call,
  // since jvmobj was cleared. The thread then sleeps in 100-second steps.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(100));
}
