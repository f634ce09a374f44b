// The bridge's trace facility: progress lines written to standard output when
// the Java side switched tracing on, plus the few lines that are always written.
#ifndef TARNWICK_ORALAYER_TRACE_H_
#define TARNWICK_ORALAYER_TRACE_H_

#include <cstdint>
#include <cstdio>

#include "bridge_state.h"

namespace tw {

// Where trace and always-written lines go (standard output unless a test
// redirects it). Each line is flushed at once. The switch and the stream are
// part of the bridge state.
inline FILE* traceStream() { return BridgeState::instance().traceStream(); }
inline void setTraceStream(FILE* f) { BridgeState::instance().setTraceStream(f); }

// printf-style line(s), written only when tracing is on.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// printf-style text written whether tracing is on or not.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True once the first OciConnection.native_initialize asked for tracing.
inline bool tracing() { return BridgeState::instance().tracing(); }

}  // namespace tw

// Hex and text dump of len bytes at p (p may be null). Writes unconditionally:
// callers check tw::tracing() first.
void dump_bytes(const char* label, const unsigned char* p, int len);
// The same for len 16-bit characters at p.
void dump_utext(const char* label, const uint16_t* p, int len);
// Name of an OCI piece code (0 to 3), "UNKNOWN PIECE TYPE" otherwise.
const char* pieceName(int piece);

#endif  // TARNWICK_ORALAYER_TRACE_H_
