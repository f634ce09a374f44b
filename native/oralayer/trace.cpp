// Trace output of the bridge: switchable progress lines and the byte and
// character dumps used when tracing values.
#include "trace.h"

#include <cstdarg>

namespace tw {
namespace {
// Flushes after every write, so each trace line reaches the stream at once instead of waiting in
// the buffer.
void vwrite(const char* fmt, va_list ap) {
  FILE* f = traceStream();
  vfprintf(f, fmt, ap);
  fflush(f);
}

// Gives true for codes 32 through 126. The first four tests all fall inside that range.
bool printable(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
         (c > 32 && c < 127);  // the rest of 33..126 is punctuation
}

// Writes the hex part first, 24 values per line, and then the text part, 70 per line. A value
// outside 32..126 prints as '?', for example a 16-bit character of 300. With len 30, the hex part
// takes two lines: 24 values and then 6.
template <typename T>
void dump(const char* label, const T* p, int len, const char* hexHeading) {
  FILE* f = traceStream();
  fprintf(f, "    %s (%d bytes)\n", label ? label : "", len);
  if (p == nullptr) {
    fputs("    NULL\n", f);
    fflush(f);
    return;
  }
  fputs(hexHeading, f);
  for (int i = 0; i < len; i++) {
    if (i % 24 == 0) fputs("\n    ", f);
    fprintf(f, "%02X ", static_cast<unsigned>(p[i]));
  }
  fputs("\n    text:", f);
  for (int i = 0; i < len; i++) {
    if (i % 70 == 0) fputs("\n    ", f);
    unsigned c = static_cast<unsigned>(p[i]);
    fputc(c < 256 && printable(c) ? static_cast<int>(c) : '?', f);
  }
  fputc('\n', f);
  fflush(f);
}
}  // namespace

// Returns before touching the arguments when tracing is off, so a trace that is switched off costs
// only this check.
void trace(const char* fmt, ...) {
  if (!tracing()) return;
  va_list ap;
  va_start(ap, fmt);
  vwrite(fmt, ap);
  va_end(ap);
}

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vwrite(fmt, ap);
  va_end(ap);
}

}  // namespace tw

// Uses the same layout as dump_utext. Only the heading differs: bytes here, chars there.
void dump_bytes(const char* label, const unsigned char* p, int len) {
  tw::dump(label, p, len, "    bytes:");
}

void dump_utext(const char* label, const uint16_t* p, int len) {
  tw::dump(label, p, len, "    chars:");
}

const char* pieceName(int piece) {
  switch (piece) {
    case 0:
      return "OCI_ONE_PIECE";
    case 1:
      return "OCI_FIRST_PIECE";
    case 2:
      return "OCI_NEXT_PIECE";
    case 3:
      return "OCI_LAST_PIECE";
    default:
      return "UNKNOWN PIECE TYPE";
  }
}
