// Message formatting and failure reports of the launcher.
#include "debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// One per thread: files fetched at once format their failures at once.
thread_local char errbuf[NEB_ERRBUF_SIZE];
}  // namespace

bool neb_trace_enabled = false;

namespace {
// Set once by the program before the run starts; null: standard error.
NebMessageSink messageSink = nullptr;

void emit(const char* fmt, va_list ap) {
  if (!messageSink) {
    vfprintf(stderr, fmt, ap);
    fflush(stderr);
    return;
  }
  va_list measure;
  va_copy(measure, ap);
  int n = vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (n < 0) return;
  std::string text(static_cast<size_t>(n), '\0');
  vsnprintf(&text[0], text.size() + 1, fmt, ap);
  messageSink(text.c_str());
}
}  // namespace

void neb_set_message_sink(NebMessageSink sink) { messageSink = sink; }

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
  emit(fmt, ap);
  va_end(ap);
}

void neb_trace(const char* fmt, ...) {
  if (!neb_trace_enabled) return;
  va_list ap;
  va_start(ap, fmt);
  emit(fmt, ap);
  va_end(ap);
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
