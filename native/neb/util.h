// Path and string utilities of the launcher. Paths live in caller buffers of
// NEB_MAX_PATH bytes; a result that would not fit is refused with a NebError
// naming the path, so no buffer is ever overrun.
#ifndef NEB_UTIL_H
#define NEB_UTIL_H

#include <cstddef>

// Capacity of every path buffer of the launcher, terminating NUL included
// (Linux PATH_MAX).
constexpr std::size_t NEB_MAX_PATH = 4096;

// Appends "/" (unless dst already ends with one, or on Windows with '\\')
// and name to dst.
// REQUIRES: dst is a buffer of NEB_MAX_PATH bytes.
// Throws NebError("path too long: ...") when the result would not fit; dst
// is then unchanged.
char* util_path_append(char* dst, const char* name);

// Removes one step from the end of path: "/a" -> "/", "a/b/" -> "a/b",
// "a/b/c" -> "a/b/"; a text without "/" is unchanged. On Windows '\\'
// separates too, and a drive root ("C:\\") stays as it is.
char* util_path_trim(char* path);

// Turns every '\\' into '/' and folds each run of separators into one '/'.
void util_path_cleanup(char* path);

// Copies src into a NEB_MAX_PATH buffer; throws NebError when it does not fit.
char* util_path_copy(char* dst, const char* src);

// Writes the Base64 text (RFC 2045 alphabet, '=' padding, no line breaks) of
// len bytes at src + offset to dst, NUL-terminated.
// REQUIRES: dst holds at least 4 * ((len + 2) / 3) + 1 bytes.
void B64Encode(const char* src, int offset, int len, char* dst);

#endif  // NEB_UTIL_H
