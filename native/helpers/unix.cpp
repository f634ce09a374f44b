// twunix: the native methods of tarnwick.platform.Unix that switch the
// process's user or group id, given by name or by number.
//
// A privileged process that changes its identity also replaces its
// supplementary groups, before the id changes: with the user's own groups
// when it becomes a user, with none when it changes its group. Otherwise a
// server that started as root would keep root's groups (and what they may
// write) after becoming someone else. If the groups cannot be set, the id is
// not changed either. glibc applies setgroups, setgid and setuid to every
// thread of the process.
#include <grp.h>
#include <jni.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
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

// A user database entry, looked up by name (name != null) or by id, with
// the reentrant call, growing the buffer as asked. False when the user is
// unknown or the lookup fails.
bool findUser(const char* name, uid_t uid, uid_t* id, std::string* user_name, gid_t* gid) {
  std::vector<char> buf(1024);
  for (;;) {
    struct passwd pw, *result = nullptr;
    int rc = name != nullptr ? getpwnam_r(name, &pw, buf.data(), buf.size(), &result)
                             : getpwuid_r(uid, &pw, buf.data(), buf.size(), &result);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) return false;
    *id = pw.pw_uid;
    *user_name = pw.pw_name;
    *gid = pw.pw_gid;
    return true;
  }
}

bool lookupUid(const char* name, uid_t* id) {
  std::string ignored_name;
  gid_t ignored_gid;
  return findUser(name, 0, id, &ignored_name, &ignored_gid);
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

// The supplementary groups a process takes with user `uid`: the user's own
// (the primary group and every group listing the user as a member), or none
// when the user database has no entry for the id. False when the list
// cannot be had.
bool groupsOfUser(unsigned uid, std::vector<gid_t>* groups) {
  groups->clear();
  uid_t found;
  std::string name;
  gid_t primary;
  if (!findUser(nullptr, static_cast<uid_t>(uid), &found, &name, &primary)) return true;
  int n = 32;
  for (int tries = 0; tries < 8; ++tries) {
    groups->resize(static_cast<size_t>(n));
    int want = n;
    if (getgrouplist(name.c_str(), primary, groups->data(), &want) >= 0) {
      groups->resize(static_cast<size_t>(want));
      return true;
    }
    if (want <= n) return false;
    n = want;
  }
  return false;
}

bool noGroups(unsigned, std::vector<gid_t>* groups) {
  groups->clear();
  return true;
}

// True when the effective capability set holds `cap`: the process may then
// switch to ids other than its own. When the set cannot be read, assume it
// does, so that the groups are replaced (or the switch refused).
bool holdsCapability(int cap) {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return true;
  return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

// The process's supplementary groups, put back when the id switch that
// replaced them fails, so that a refused switch changes nothing.
class SavedGroups {
 public:
  bool save() {
    int n = getgroups(0, nullptr);
    if (n < 0) return false;
    groups_.resize(static_cast<size_t>(n));
    n = getgroups(n, groups_.data());
    if (n < 0) return false;
    groups_.resize(static_cast<size_t>(n));
    return true;
  }
  void restore() const { (void)setgroups(groups_.size(), groups_.data()); }

 private:
  std::vector<gid_t> groups_;
};

// The texts and calls that differ between the user and the group switch.
struct IdSwitch {
  const char* null_message;
  const char* call;          // "setuid" or "setgid"
  const char* no_such_id;    // format with the text
  const char* no_such_name;  // format with the text
  bool (*lookup)(const char* name, unsigned* id);
  int (*set)(unsigned id);
  int capability;  // what lets the process take ids other than its own
  // The supplementary groups that go with the new id.
  bool (*groups_for)(unsigned id, std::vector<gid_t>* groups);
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

const IdSwitch kUser = {"null user string",
                        "setuid",
                        "setuid: No such user id: '%s'",
                        "setuid: no such user: '%s'",
                        lookupUser,
                        setUser,
                        CAP_SETUID,
                        groupsOfUser};
const IdSwitch kGroup = {"null group string",
                         "setgid",
                         "setgid: No such group id: '%s'",
                         "setgid: no such group: '%s'",
                         lookupGroup,
                         setGroup,
                         CAP_SETGID,
                         noGroups};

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

// Sets the id, after replacing the supplementary groups when the process is
// privileged. Returns 0, or -1 with errno set; *groups_failed tells whether
// the groups were what could not be set. Nothing is changed on failure.
int setIdentity(const IdSwitch& sw, unsigned id, bool* groups_failed) {
  *groups_failed = false;
  if (!holdsCapability(sw.capability)) return sw.set(id);  // only its own ids: nothing to drop
  SavedGroups saved;
  std::vector<gid_t> groups;
  errno = 0;
  if (!saved.save() || !sw.groups_for(id, &groups) ||
      setgroups(groups.size(), groups.data()) != 0) {
    // Nothing has changed yet.
    if (errno == 0) errno = EINVAL;
    *groups_failed = true;
    return -1;
  }
  if (sw.set(id) != 0) {
    int err = errno;
    saved.restore();
    errno = err;
    return -1;
  }
  return 0;
}

void throwGroupsError(JNIEnv* env, const IdSwitch& sw, const char* text, int err) {
  char msg[kMessageSize];
  snprintf(msg, sizeof msg, "Cannot set the groups for %s(\"%s\"), system error: '%s'", sw.call,
           text, strerror(err));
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
    bool groups_failed = false;
    errno = 0;
    if (setIdentity(sw, id, &groups_failed) != 0) {
      int err = errno;
      if (groups_failed) {
        throwGroupsError(env, sw, t, err);
      } else if (err == EINVAL) {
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
  bool groups_failed = false;
  errno = 0;
  if (setIdentity(sw, id, &groups_failed) != 0) {
    int err = errno;
    if (groups_failed) {
      throwGroupsError(env, sw, t, err);
    } else {
      throwSystemError(env, sw, t, err);
    }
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
