// twdump: the native methods of tarnwick.platform.SunVM that write a dump of
// the Java VM's threads to standard error, to a named file or to an open
// descriptor. Standard error is redirected around the dump.
//
// The dump comes from the VM's own diagnostic command "Thread.print" (the
// DiagnosticCommand MBean's threadPrint operation). Built with
// TW_DUMP_MONITORS it passes "-l", which adds the locks and monitors each
// thread holds.
//
// Dumps are taken one at a time: two redirections of standard error that
// overlap would restore each other's targets, and leave standard error
// pointing into a dump file.
#include <fcntl.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "jni/jni_util.h"

namespace {

#ifdef TW_DUMP_MONITORS
constexpr bool kWithMonitors = true;
#else
constexpr bool kWithMonitors = false;
#endif

const char kHeading[] = "THREAD DUMP FROM JVM:\n\n\n";

// The one lock every dump holds from before standard error is touched until
// it is back in place.
class DumpLock {
 public:
  static std::mutex& get() {
    static std::mutex m;
    return m;
  }
};

// Writes all of `data` to descriptor 2, retrying short and interrupted writes.
void writeAllToStderr(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// True (with the exception cleared and reported) when the last call failed.
bool failed(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  fprintf(stderr, "DumpStackServlet: !%s\n", what);
  return true;
}

// Asks the VM for its thread dump as UTF-8 bytes. Empty on failure, which is
// reported on standard error.
std::vector<char> fetchThreadDump(JNIEnv* env) {
  std::vector<char> out;
  twjni::LocalFrame frame(env, 32);
  if (!frame.ok()) {
    failed(env, "threadPrint");
    return out;
  }
  jclass factory = env->FindClass("java/lang/management/ManagementFactory");
  if (failed(env, "threadPrint")) return out;
  jmethodID get_server =
      env->GetStaticMethodID(factory, "getPlatformMBeanServer", "()Ljavax/management/MBeanServer;");
  if (failed(env, "threadPrint")) return out;
  jobject server = env->CallStaticObjectMethod(factory, get_server);
  if (failed(env, "threadPrint")) return out;

  jclass object_name = env->FindClass("javax/management/ObjectName");
  if (failed(env, "threadPrint")) return out;
  jmethodID object_name_init = env->GetMethodID(object_name, "<init>", "(Ljava/lang/String;)V");
  if (failed(env, "threadPrint")) return out;
  jstring bean_name = env->NewStringUTF("com.sun.management:type=DiagnosticCommand");
  if (failed(env, "threadPrint")) return out;
  jobject bean = env->NewObject(object_name, object_name_init, bean_name);
  if (failed(env, "threadPrint")) return out;

  jclass string_class = env->FindClass("java/lang/String");
  if (failed(env, "threadPrint")) return out;
  jobjectArray dcmd_args = env->NewObjectArray(kWithMonitors ? 1 : 0, string_class, nullptr);
  if (failed(env, "threadPrint")) return out;
  if (kWithMonitors) {
    jstring lock_option = env->NewStringUTF("-l");
    if (failed(env, "threadPrint")) return out;
    env->SetObjectArrayElement(dcmd_args, 0, lock_option);
    if (failed(env, "threadPrint")) return out;
  }
  jclass object_class = env->FindClass("java/lang/Object");
  if (failed(env, "threadPrint")) return out;
  jobjectArray params = env->NewObjectArray(1, object_class, dcmd_args);
  if (failed(env, "threadPrint")) return out;
  jstring signature_entry = env->NewStringUTF("[Ljava.lang.String;");
  if (failed(env, "threadPrint")) return out;
  jobjectArray signature = env->NewObjectArray(1, string_class, signature_entry);
  if (failed(env, "threadPrint")) return out;
  jstring operation = env->NewStringUTF("threadPrint");
  if (failed(env, "threadPrint")) return out;

  jclass server_class = env->FindClass("javax/management/MBeanServer");
  if (failed(env, "threadPrint")) return out;
  jmethodID invoke = env->GetMethodID(
      server_class, "invoke",
      "(Ljavax/management/ObjectName;Ljava/lang/String;[Ljava/lang/Object;[Ljava/lang/String;)"
      "Ljava/lang/Object;");
  if (failed(env, "threadPrint")) return out;
  jobject result = env->CallObjectMethod(server, invoke, bean, operation, params, signature);
  if (failed(env, "threadPrint")) return out;
  if (result == nullptr || !env->IsInstanceOf(result, string_class)) {
    fprintf(stderr, "DumpStackServlet: !threadPrint\n");
    return out;
  }

  jmethodID get_bytes = env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B");
  if (failed(env, "threadPrint")) return out;
  jstring utf8 = env->NewStringUTF("UTF-8");
  if (failed(env, "threadPrint")) return out;
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(result, get_bytes, utf8));
  if (failed(env, "threadPrint") || bytes == nullptr) return out;
  jsize n = env->GetArrayLength(bytes);
  out.resize(static_cast<size_t>(n));
  if (n > 0) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(out.data()));
  return out;
}

// The dump step: the VM's thread dump onto standard error, then a flush.
void dumpStep(JNIEnv* env) {
  fflush(stderr);
  std::vector<char> dump = fetchThreadDump(env);
  fflush(stderr);
  writeAllToStderr(dump.data(), dump.size());
  fflush(stderr);
}

// Makes `fd` standard error for one dump with its heading, then puts the old
// standard error back. Messages name what failed.
void dumpInto(JNIEnv* env, int fd) {
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  if (saved < 0) {
    perror("DumpStackServlet: !dup");
    return;
  }
  if (dup2(fd, STDERR_FILENO) < 0) {
    perror("DumpSTackServlet: !dup2");
    close(saved);
    return;
  }
  fputs(kHeading, stderr);
  dumpStep(env);
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_tarnwick_platform_SunVM_threadDump0(JNIEnv* env, jclass) {
  std::lock_guard<std::mutex> lock(DumpLock::get());
  dumpStep(env);
}

extern "C" JNIEXPORT void JNICALL Java_tarnwick_platform_SunVM_fileThreadDump0(JNIEnv* env, jclass,
                                                                               jstring jpath) {
  if (jpath == nullptr) {
    perror("NULL arg");
    return;
  }
  twjni::UtfChars path(env, jpath);
  if (path.get() == nullptr) {
    if (env->ExceptionCheck()) env->ExceptionClear();
    return;
  }
  int fd = open(path.get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror("DumpStackServlet: !open");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(DumpLock::get());
    dumpInto(env, fd);
  }
  close(fd);
}

extern "C" JNIEXPORT void JNICALL Java_tarnwick_platform_SunVM_fdThreadDump0(JNIEnv* env, jclass,
                                                                             jobject descriptor) {
  if (descriptor == nullptr) {
    perror("NULL arg");
    return;
  }
  twjni::LocalFrame frame(env, 4);
  if (!frame.ok()) {
    env->ExceptionClear();
    return;
  }
  jclass fd_class = env->FindClass("java/io/FileDescriptor");
  if (fd_class == nullptr) {
    env->ExceptionClear();
    return;
  }
  jfieldID fd_field = env->GetFieldID(fd_class, "fd", "I");
  if (fd_field == nullptr) {
    env->ExceptionClear();
    return;
  }
  // Current runtimes keep the descriptor itself in the field (-1: none).
  // The descriptor stays open: it belongs to the caller's object.
  jint fd = env->GetIntField(descriptor, fd_field);
  if (fd == -1) return;
  std::lock_guard<std::mutex> lock(DumpLock::get());
  dumpInto(env, fd);
}
