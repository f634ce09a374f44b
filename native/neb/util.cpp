// Path utilities working in place on fixed-size buffers.
#include "util.h"

#include <cctype>
#include <cstring>

#include "debug.h"
#include "sys_md.h"

namespace {
const char pem_array[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A backslash counts as a separator only where SYS_BACKSLASH_SEPARATES is true, whereas
// util_path_cleanup treats it as one on every platform.
bool isSeparator(char c) { return c == '/' || (SYS_BACKSLASH_SEPARATES && c == '\\'); }

[[noreturn]] void tooLong(const char* head, const char* tail) {
  throw NebError(std::string("path too long: ") + head + tail);
}
}  // namespace

char* util_path_append(char* dst, const char* name) {
  std::size_t len = strlen(dst);
  // An empty dst also gets a separator, so appending "a" to "" gives "/a".
  bool needSep = len == 0 || !isSeparator(dst[len - 1]);
  std::size_t total = len + (needSep ? 1 : 0) + strlen(name);
  // The size check comes before any write, so dst is unchanged when this throws; total excludes
  // the NUL, hence the >= test.
  if (total >= NEB_MAX_PATH) tooLong(dst, name);
  if (needSep) dst[len++] = '/';
  memcpy(dst + len, name, strlen(name) + 1);
  return dst;
}

char* util_path_trim(char* path) {
  // A drive root ("C:\\" or "C:/") is as far up as such a path goes.
  if (SYS_BACKSLASH_SEPARATES && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      isSeparator(path[2]) && path[3] == '\0')
    return path;
  char* last = nullptr;
  for (char* p = path; *p; ++p)
    if (isSeparator(*p)) last = p;
  if (last == nullptr) return path;
  // A lone leading separator is the root: "/a" becomes "/", and "/" stays "/".
  if (last == path) {
    path[1] = '\0';
  } else if (last[1] == '\0') {
    *last = '\0';
  } else {
    // Keeping the separator makes "a/b/c" become "a/b/"; a second trim then drops it to "a/b".
    last[1] = '\0';
  }
  return path;
}

void util_path_cleanup(char* path) {
  char* out = path;
  bool prevSep = false;
  for (const char* in = path; *in; ++in) {
    bool sep = *in == '/' || *in == '\\';
    // Only the first separator of a run is written, so "a\\\\b//c" becomes "a/b/c"; out never
    // passes in, so rewriting in place is sound.
    if (sep && prevSep) continue;
    *out++ = sep ? '/' : *in;
    prevSep = sep;
  }
  *out = '\0';
}

char* util_path_copy(char* dst, const char* src) {
  if (strlen(src) >= NEB_MAX_PATH) tooLong(src, "");
  memcpy(dst, src, strlen(src) + 1);
  return dst;
}

void B64Encode(const char* src, int offset, int len, char* dst) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src + offset);
  int i = 0;
  // Each full group of 3 bytes becomes 4 characters; with len 5 the loop runs once and leaves 2
  // bytes for the padded tail.
  for (; i + 2 < len; i += 3) {
    *dst++ = pem_array[in[i] >> 2];
    *dst++ = pem_array[((in[i] & 0x3) << 4) | (in[i + 1] >> 4)];
    *dst++ = pem_array[((in[i + 1] & 0xf) << 2) | (in[i + 2] >> 6)];
    *dst++ = pem_array[in[i + 2] & 0x3f];
  }
  if (len - i == 2) {
    *dst++ = pem_array[in[i] >> 2];
    *dst++ = pem_array[((in[i] & 0x3) << 4) | (in[i + 1] >> 4)];
    *dst++ = pem_array[(in[i + 1] & 0xf) << 2];
    *dst++ = '=';
  } else if (len - i == 1) {
    *dst++ = pem_array[in[i] >> 2];
    *dst++ = pem_array[(in[i] & 0x3) << 4];
    *dst++ = '=';
    *dst++ = '=';
  }
  *dst = '\0';
}
