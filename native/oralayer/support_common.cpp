// Exception helpers, TW_FindClass, the Java contract lookup and NLS_LANG.
#include "support_common.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "jni_util.h"
#include "trace.h"

namespace {

// A lookup the library cannot work without: the VM itself is broken.
void fatal(JNIEnv* env, const char* what) {
  // snprintf truncates to 159 characters plus the terminator, so a long what cannot overrun msg.
  char msg[160];
  snprintf(msg, sizeof msg, "ASSERTION FAILURE: %s in support_common", what);
  // FatalError does not return: the VM aborts.
  env->FatalError(msg);
}

jmethodID methodOf(JNIEnv* env, const char* cls, const char* name, const char* sig,
                   const char* classAssert, const char* methodAssert) {
  // A failed class or method lookup here ends the VM instead of throwing, since the callers only
  // name java.lang classes.
  tw::LocalRef<jclass> c(env, env->FindClass(cls));
  if (!c) fatal(env, classAssert);
  jmethodID m = env->GetMethodID(c.get(), name, sig);
  if (m == nullptr) fatal(env, methodAssert);
  return m;
}

enum class Lookup { kField, kStaticField, kMethod, kClass };
// Slot values double as indexes into the locals array, and slotOf maps them to the class members
// of TwJavaIds.
enum Slot { kConn, kColumn, kCursor, kSchema, kLob };

// tw_init_fid processes rows in order; a kClass row fills its slot's class, so the member rows
// after it are looked up in that class.
struct ContractRow {
  Lookup how;
  Slot cls;          // class the member belongs to, or the slot a class fills
  const char* name;  // member name, or class name in slash form
  const char* sig;
  // Written as a jfieldID or jmethodID according to how; kClass rows leave it null and write into
  // the locals array instead.
  void* target;  // where the result is cached
  const char* exception;
  const char* message;
};

constexpr const char* kNSFE = "java/lang/NoSuchFieldException";
constexpr const char* kNSME = "java/lang/NoSuchMethodError";
constexpr const char* kCNFE = "java/lang/ClassNotFoundException";

// Returns the TwJavaIds member that receives the slot's global class reference; null only for a
// value outside the enum.
jclass* slotOf(TwJavaIds& ids, Slot s) {
  switch (s) {
    case kConn:
      return &ids.OciConnectionClass;
    case kColumn:
      return &ids.OciColumnClass;
    case kCursor:
      return &ids.OciCursorClass;
    case kSchema:
      return &ids.OciSchemaClass;
    case kLob:
      return &ids.OciLobClass;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void TW_ThrowByName(JNIEnv* env, const char* name, const char* msg) {
  // A pending exception is cleared first because FindClass and ThrowNew must not be called while
  // one is pending; the new exception replaces it.
  if (env->ExceptionCheck()) env->ExceptionClear();
  jclass cls = env->FindClass(name);
  // If the named class cannot be found, FindClass leaves its own error pending instead of the
  // requested exception.
  if (cls != nullptr) env->ThrowNew(cls, msg);
  // DeleteLocalRef accepts null, so a failed FindClass needs no check here.
  env->DeleteLocalRef(cls);
}

void TW_ThrowNullPointerException(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/NullPointerException", msg);
}
void TW_ThrowNoSuchFieldException(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/NoSuchFieldException", msg);
}
void TW_ThrowClassNotFoundException(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/ClassNotFoundException", msg);
}
void TW_ThrowNoSuchMethodError(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/NoSuchMethodError", msg);
}
void TW_ThrowInternalError(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/InternalError", msg);
}
void TW_ThrowOutOfMemoryError(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/lang/OutOfMemoryError", msg);
}
void TW_ThrowSQLException(JNIEnv* env, const char* msg) {
  TW_ThrowByName(env, "java/sql/SQLException", msg);
}

jclass TW_FindClass(JNIEnv* env, jobject obj, const char* name) {
  tw::BridgeState& state = tw::BridgeState::instance();
  // The three method IDs are looked up on first use and cached in BridgeState; two threads may
  // both look one up, and both store the same ID.
  if (state.getClassMID.load() == nullptr) {
    state.getClassMID = methodOf(env, "java/lang/Object", "getClass", "()Ljava/lang/Class;",
                                 "classObject != NULL", "getClassMID != NULL");
  }
  if (state.getClassLoaderMID.load() == nullptr) {
    state.getClassLoaderMID =
        methodOf(env, "java/lang/Class", "getClassLoader", "()Ljava/lang/ClassLoader;",
                 "classClass != NULL", "getClassLoaderMID != NULL");
  }
  // The class of obj and then its loader are fetched, so the name resolves through the loader that
  // loaded obj's class.
  tw::LocalRef<jobject> cls(env, env->CallObjectMethod(obj, state.getClassMID.load()));
  if (env->ExceptionCheck()) return nullptr;
  tw::LocalRef<jobject> loader(env,
                               env->CallObjectMethod(cls.get(), state.getClassLoaderMID.load()));
  if (env->ExceptionCheck()) return nullptr;
  // A null loader stands for the bootstrap loader, for which FindClass with the slash-form name is
  // used.
  if (!loader) return env->FindClass(name);
  if (state.loadClassMID.load() == nullptr) {
    state.loadClassMID =
        methodOf(env, "java/lang/ClassLoader", "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;",
                 "classClassLoader != NULL", "loadClassMID != NULL");
  }
  // ClassLoader.loadClass takes binary names ("a.b.C"); a slash-form name
  // would never be found through a class loader.
  std::string binary(name);
  // For example tarnwick/db/oci/OciColumn becomes tarnwick.db.oci.OciColumn.
  for (char& ch : binary) {
    if (ch == '/') ch = '.';
  }
  tw::LocalRef<jstring> jname(env, env->NewStringUTF(binary.c_str()));
  // When NewStringUTF fails it leaves an OutOfMemoryError pending, and null is returned.
  if (!jname) return nullptr;
  jobject c = env->CallObjectMethod(loader.get(), state.loadClassMID.load(), jname.get());
  // An exception thrown by loadClass stays pending for the caller, and null is returned.
  if (env->ExceptionCheck()) {
    if (c != nullptr) env->DeleteLocalRef(c);
    return nullptr;
  }
  // The class is a local reference that the caller must delete or promote.
  return static_cast<jclass>(c);
}

}  // extern "C"

void twPublishIds() { tw::BridgeState::instance().publishIds(); }

int tw_init_fid(JNIEnv* env, jobject conn) {
  tw::trace("*** tw_init_fid: initializing JNI IDs and Handles\n");
  // IDs are gathered in a local struct and published with setIds only after every lookup and
  // global reference has succeeded, so a failure leaves the shared IDs untouched.
  TwJavaIds ids{};
  // Local references to the five classes until they become global ones.
  jclass locals[5] = {};
  auto dropLocals = [&]() {
    for (jclass& c : locals) {
      if (c != nullptr) env->DeleteLocalRef(c);
      c = nullptr;
    }
  };

  // The connection's own class fills the kConn slot before the table runs, since no row looks it
  // up by name.
  locals[kConn] = env->GetObjectClass(conn);
  if (locals[kConn] == nullptr) {
    TW_ThrowNullPointerException(env, "OciConnectionClass");
    return -1;
  }

  // Row order matters: each class row must precede the rows of its slot. A failing row throws its
  // own exception class with its own message.
  const ContractRow rows[] = {
      {Lookup::kField, kConn, "logondata64", "J", &ids.logondata64iD, kNSFE, "logondata64iD"},
      {Lookup::kField, kConn, "logondata32", "I", &ids.logondata32iD, kNSFE, "logondata32iD"},
      {Lookup::kField, kConn, "ldaerrcode", "I", &ids.ldaerrcodeiD, kNSFE, "ldaerrcodeiD"},
      {Lookup::kField, kConn, "oserrcode", "I", &ids.oserrcodeiDconn, kNSFE, "oserrcodeiDconn"},
      {Lookup::kClass, kColumn, "tarnwick/db/oci/OciColumn", nullptr, nullptr, kCNFE,
       "tarnwick.db.oci.OciColumn"},
      {Lookup::kField, kColumn, "input_stream_type", "I", &ids.inputStreamTypeID, kNSFE,
       "input_stream_type"},
      {Lookup::kMethod, kColumn, "<init>", "(ILjava/lang/String;)V", &ids.OciColumnCons, kNSME,
       "OciColumnClass"},
      {Lookup::kField, kColumn, "coldata32", "I", &ids.coldata32iD, kNSFE, "columndata32"},
      {Lookup::kField, kColumn, "coldata64", "J", &ids.coldata64iD, kNSFE, "columndata64"},
      {Lookup::kClass, kCursor, "tarnwick/db/oci/OciCursor", nullptr, nullptr, kCNFE,
       "tarnwick.db.OciCursor"},
      {Lookup::kMethod, kCursor, "<init>",
       "(Ltarnwick/db/oci/OciConnection;IIZLjava/lang/String;)V", &ids.OciCursorCons, kNSME,
       "tarnwick.db.OciCursor"},
      {Lookup::kMethod, kCursor, "getNextStreamBuffer", "([BIII)I", &ids.getNextStreamBuffer, kNSME,
       "tarnwick.db.OciCursor"},
      {Lookup::kMethod, kCursor, "hasBlobColumn", "()Z", &ids.hasBlobColumn, kNSME,
       "tarnwick.db.OciCursor"},
      {Lookup::kStaticField, kCursor, "ASCII_STREAM", "I", &ids.AsciiStreamID, kNSFE,
       "ASCII_STREAM"},
      {Lookup::kStaticField, kCursor, "UNICODE_STREAM", "I", &ids.UnicodeStreamID, kNSFE,
       "UNICODE_STREAM"},
      {Lookup::kStaticField, kCursor, "BINARY_STREAM", "I", &ids.BinaryStreamID, kNSFE,
       "BINARY_STREAM"},
      {Lookup::kStaticField, kCursor, "CHARACTER_STREAM", "I", &ids.CharacterStreamID, kNSFE,
       "CHARACTER_STREAM"},
      {Lookup::kField, kCursor, "selPieceLength", "I", &ids.selPieceLengthID, kNSFE,
       "selPieceLengthID"},
      {Lookup::kField, kCursor, "cursordata32", "I", &ids.cdadata32iD, kNSFE, "cdadata32iD"},
      {Lookup::kField, kCursor, "cursordata64", "J", &ids.cdadata64iD, kNSFE, "cdadata64iD"},
      {Lookup::kField, kCursor, "cdaerrorcode", "I", &ids.cdaerrorcodeiD, kNSFE, "cdaerrorcodeiD"},
      {Lookup::kField, kCursor, "rowsprocessed", "I", &ids.rowsprocessediD, kNSFE,
       "rowsprocessediD"},
      {Lookup::kField, kCursor, "parsererroffset", "I", &ids.parsererroffsetiD, kNSFE,
       "parsererroffsetiD"},
      {Lookup::kField, kCursor, "sqlfunccode", "I", &ids.sqlfunccodeiD, kNSFE, "sqlfunccodeiD"},
      {Lookup::kField, kCursor, "ocifunccode", "I", &ids.ocifunccodeiD, kNSFE, "ocifunccodeiD"},
      {Lookup::kField, kCursor, "oserrcode", "I", &ids.oserrcodeiD, kNSFE, "oserrcodeiD"},
      {Lookup::kField, kCursor, "warnflags", "I", &ids.warnflagsiD, kNSFE, "warnflagsiD"},
      {Lookup::kClass, kSchema, "tarnwick/db/oci/OciSchema", nullptr, nullptr, kCNFE,
       "tarnwick.db.oci.OciSchema"},
      {Lookup::kMethod, kSchema, "addColumn",
       "(Ltarnwick/db/oci/OciColumn;)Ltarnwick/db/oci/OciSchema;", &ids.addColumn, kNSME,
       "tarnwick.db.OciSchema.addColumn"},
      {Lookup::kClass, kLob, "tarnwick/db/oci/OciLob", nullptr, nullptr, kCNFE,
       "tarnwick.db.oci.OciLob"},
      {Lookup::kField, kLob, "lobdata32", "I", &ids.lobdata32iD, kNSFE, "lobdata32iD"},
      {Lookup::kField, kLob, "lobdata64", "J", &ids.lobdata64iD, kNSFE, "lobdata64iD"},
      {Lookup::kField, kLob, "loberrcode", "I", &ids.loberrcodeiD, kNSFE, "loberrcodeiD"},
  };

  for (const ContractRow& r : rows) {
    bool found = false;
    // c is the slot's class as filled so far; a kClass row ignores it and replaces the slot.
    jclass c = locals[r.cls];
    switch (r.how) {
      case Lookup::kClass:
        // Classes are resolved through conn's class loader, so they come from the same loader as
        // the connection's class.
        locals[r.cls] = TW_FindClass(env, conn, r.name);
        found = locals[r.cls] != nullptr;
        break;
      case Lookup::kField: {
        jfieldID f = env->GetFieldID(c, r.name, r.sig);
        *static_cast<jfieldID*>(r.target) = f;
        found = f != nullptr;
        break;
      }
      case Lookup::kStaticField: {
        jfieldID f = env->GetStaticFieldID(c, r.name, r.sig);
        *static_cast<jfieldID*>(r.target) = f;
        found = f != nullptr;
        break;
      }
      case Lookup::kMethod: {
        jmethodID m = env->GetMethodID(c, r.name, r.sig);
        *static_cast<jmethodID*>(r.target) = m;
        found = m != nullptr;
        break;
      }
    }
    if (!found) {
      // The VM's own NoSuchFieldError or ClassNotFoundException is replaced
      // by the driver's exception for the row.
      dropLocals();
      TW_ThrowByName(env, r.exception, r.message);
      // Returns -1 with the row's exception pending and nothing published.
      return -1;
    }
  }

  const Slot order[] = {kConn, kColumn, kCursor, kSchema, kLob};
  for (Slot s : order) {
    // Local references die when the native call returns, so each class is kept as a global
    // reference in its TwJavaIds slot.
    jclass g = static_cast<jclass>(env->NewGlobalRef(locals[s]));
    if (g == nullptr) {
      dropLocals();
      TW_ThrowInternalError(env, "!NewGlobalRef");
      return -1;
    }
    *slotOf(ids, s) = g;
  }
  dropLocals();
  // Publishes the complete set in one call.
  tw::BridgeState::instance().setIds(ids);
  return 0;
}

void tw_init_nls(JNIEnv* env, jobject /*obj*/, jbyteArray nls) {
  // putenv keeps this storage as part of the environment for the process's life.
  static char nlsEnv[81];
  // A null array only traces the current NLS_LANG and leaves the environment unchanged.
  if (nls == nullptr) {
    const char* v = getenv("NLS_LANG");
    tw::trace("+++ NLS_LANG=%s\n", v != nullptr ? v : "null");
    return;
  }
  jsize n = env->GetArrayLength(nls);
  // The prefix takes 9 bytes and the buffer holds 80 characters plus the terminator: n = 71 fits
  // exactly, and n = 72 is rejected.
  if (n + 9 > 80) {
    TW_ThrowInternalError(env, "NLS_LANG setting is too long");
    return;
  }
  char text[81];
  memcpy(text, "NLS_LANG=", 9);
  env->GetByteArrayRegion(nls, 0, n, reinterpret_cast<jbyte*>(text + 9));
  text[9 + n] = '\0';
  // The text is built in a local buffer and then copied whole into the static one that putenv
  // keeps.
  memcpy(nlsEnv, text, sizeof text);
  tw::trace("set %s\n", nlsEnv);
  // putenv is handed nlsEnv itself, so a later call that rewrites nlsEnv changes the variable's
  // value in place.
  putenv(nlsEnv);
}
