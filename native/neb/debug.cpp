// Message formatting and failure reports of the launcher.
#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
// One per thread: files fetched at once format their failures at once.
thread_local char errbuf[NEB_ERRBUF_SIZE];
}  // namespace

bool neb_trace_enabled = false;

char* util_sprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf never writes past the buffer and always terminates it.
  vsnprintf(errbuf, sizeof errbuf, fmt, ap);
  va_end(ap);
  return errbuf;
}

void tell_dbg(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fflush(stderr);
}

void neb_trace(const char* fmt, ...) {
  if (!neb_trace_enabled) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fflush(stderr);
}

void neb_report_failure(const char* what, int line, const char* unit) {
  tell_dbg("FAILURE: %s at %d of %s\n", what, line, unit);
}

void neb_report_failure2(const char* what, const char* detail, int line, const char* unit) {
  tell_dbg("FAILURE: '%s' '%s' at %d of %s\n", what, detail, line, unit);
}

void neb_assertion_failure(int line, const char* unit) {
  tell_dbg("ASSERTION FAILURE AT %d of %s\n", line, unit);
  throw NebExit{1};
}
