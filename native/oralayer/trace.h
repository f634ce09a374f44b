// The bridge's trace facility: progress lines written to standard output when
// the Java side switched tracing on, plus the few lines that are always written.
#ifndef TARNWICK_ORALAYER_TRACE_H_
#define TARNWICK_ORALAYER_TRACE_H_

#include <atomic>
#include <cstdint>
#include <cstdio>

// 1 once the first OciConnection.native_initialize asked for tracing; never cleared.
extern std::atomic<int> oci_debug;

namespace tw {

// Where trace and always-written lines go (standard output unless a test
// redirects it). Each line is flushed at once.
FILE* traceStream();
void setTraceStream(FILE* f);

// printf-style line(s), written only when tracing is on.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf-style text written whether tracing is on or not.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline bool tracing() { return oci_debug.load(std::memory_order_relaxed) != 0; }

}  // namespace tw

// Hex and text dump of len bytes at p (p may be null). Writes unconditionally:
// callers check tw::tracing() first.
void dump_bytes(const char* label, const unsigned char* p, int len);
// The same for len 16-bit characters at p.
void dump_utext(const char* label, const uint16_t* p, int len);
// Name of an OCI piece code (0 to 3), "UNKNOWN PIECE TYPE" otherwise.
const char* pieceName(int piece);

#endif  // TARNWICK_ORALAYER_TRACE_H_
