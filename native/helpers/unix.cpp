// twunix: the native methods of tarnwick.platform.Unix that switch the
// process's user or group id, given by name or by number.
#include <grp.h>
#include <jni.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "jni/jni_util.h"

namespace {

constexpr size_t kMessageSize = 1024;  // every message is cut to fit
const char* const kIllegalArgument = "java/lang/IllegalArgumentException";

// Reads the decimal digits at the start of `text`, as far as the first
// non-digit. False when the number is too large for an id: wrapping it
// around could turn a large number into a small id such as 0.
template <typename Id>
bool leadingId(const char* text, Id* id) {
  unsigned long long v = 0;
  const unsigned long long max = std::numeric_limits<Id>::max();
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<unsigned long long>(*p - '0');
    if (v > max) return false;
  }
  *id = static_cast<Id>(v);
  return true;
}

// Looks a user or group name up with the reentrant database call, growing
// the buffer as asked. False when the name is unknown or the lookup fails.
bool lookupUid(const char* name, uid_t* id) {
  std::vector<char> buf(1024);
  for (;;) {
    struct passwd pw, *result = nullptr;
    int rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) return false;
    *id = pw.pw_uid;
    return true;
  }
}

bool lookupGid(const char* name, gid_t* id) {
  std::vector<char> buf(1024);
  for (;;) {
    struct group gr, *result = nullptr;
    int rc = getgrnam_r(name, &gr, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) return false;
    *id = gr.gr_gid;
    return true;
  }
}

// The texts and calls that differ between the user and the group switch.
struct IdSwitch {
  const char* null_message;
  const char* call;             // "setuid" or "setgid"
  const char* no_such_id;       // format with the text
  const char* no_such_name;     // format with the text
  bool (*lookup)(const char* name, unsigned* id);
  int (*set)(unsigned id);
};

bool lookupUser(const char* name, unsigned* id) {
  uid_t u;
  if (!lookupUid(name, &u)) return false;
  *id = u;
  return true;
}
bool lookupGroup(const char* name, unsigned* id) {
  gid_t g;
  if (!lookupGid(name, &g)) return false;
  *id = g;
  return true;
}
int setUser(unsigned id) { return setuid(static_cast<uid_t>(id)); }
int setGroup(unsigned id) { return setgid(static_cast<gid_t>(id)); }

const IdSwitch kUser = {"null user string", "setuid", "setuid: No such user id: '%s'",
                        "setuid: no such user: '%s'", lookupUser, setUser};
const IdSwitch kGroup = {"null group string", "setgid", "setgid: No such group id: '%s'",
                         "setgid: no such group: '%s'", lookupGroup, setGroup};

static_assert(sizeof(uid_t) <= sizeof(unsigned) && sizeof(gid_t) <= sizeof(unsigned),
              "ids fit in unsigned");

void throwSystemError(JNIEnv* env, const IdSwitch& sw, const char* text, int err) {
  char msg[kMessageSize];
  snprintf(msg, sizeof msg, "Cannot %s(\"%s\"), system error: '%s'", sw.call, text, strerror(err));
  Util_ThrowNew(env, kIllegalArgument, msg);
}

void throwFormatted(JNIEnv* env, const char* format, const char* text) {
  char msg[kMessageSize];
  snprintf(msg, sizeof msg, format, text);
  Util_ThrowNew(env, kIllegalArgument, msg);
}

jboolean switchId(JNIEnv* env, jstring jtext, const IdSwitch& sw) {
  if (jtext == nullptr) {
    Util_ThrowNew(env, "java/lang/NullPointerException", sw.null_message);
    return JNI_FALSE;
  }
  twjni::UtfChars text(env, jtext);
  if (text.get() == nullptr) {
    Util_ThrowNew(env, "java/lang/OutOfMemoryError", "native malloc failure");
    return JNI_FALSE;
  }
  const char* t = text.get();
  if (isdigit(static_cast<unsigned char>(t[0]))) {
    unsigned id = 0;
    if (!leadingId(t, &id) || id == std::numeric_limits<unsigned>::max()) {
      throwFormatted(env, sw.no_such_id, t);
      return JNI_FALSE;
    }
    if (sw.set(id) != 0) {
      int err = errno;
      if (err == EINVAL) {
        throwFormatted(env, sw.no_such_id, t);
      } else {
        throwSystemError(env, sw, t, err);
      }
      return JNI_FALSE;
    }
    return JNI_TRUE;
  }
  unsigned id = 0;
  if (!sw.lookup(t, &id)) {
    throwFormatted(env, sw.no_such_name, t);
    return JNI_FALSE;
  }
  if (sw.set(id) != 0) {
    throwSystemError(env, sw, t, errno);
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL Java_tarnwick_platform_Unix_setUser0(JNIEnv* env, jclass,
                                                                           jstring user) {
  return switchId(env, user, kUser);
}

extern "C" JNIEXPORT jboolean JNICALL Java_tarnwick_platform_Unix_setGroup0(JNIEnv* env, jclass,
                                                                            jstring group) {
  return switchId(env, group, kGroup);
}
