// The bridge's live figures: per back-end server and for the bridge as a
// whole, counted by the request path and shown on request as Prometheus
// text or as an HTML table.
//
// The figures live in one flat block of memory with no pointers in it, so
// that the block may be shared by processes: Apache's children all count
// into one block the parent maps when it reads its configuration; the
// single-process hosts (NSAPI, ISAPI) use process memory. Every update is
// one atomic operation on the block; a server's row is claimed once, by
// compare-and-swap, and never given back. When every row is taken, further
// servers are counted together in the overflow row.
#ifndef TW_BRIDGE_STATS_H
#define TW_BRIDGE_STATS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge_config.h"

// The figures of one server.
enum StatField : int {
  kStatSent,       // requests sent
  kStatAnswer1xx,  // answers by class (kStatAnswer1xx + class - 1)
  kStatAnswer2xx,
  kStatAnswer3xx,
  kStatAnswer4xx,
  kStatAnswer5xx,
  kStatConnectFailed,  // connections that could not be made
  kStatFailover,       // requests that went on to another server after this one failed
  kStatRefused,        // 999: the server refused the session
  kStatTruncated,      // answers whose body ended early
  kStatPoolReuse,      // requests sent on a kept connection
  kStatFreshConnect,   // new connections made
  kStatIdle,           // kept connections idle now (a gauge; may go up and down)
  kStatBytesSent,      // request body bytes sent
  kStatBytesReceived,  // response body bytes received
  kStatLastFailure,    // when the last failure was, seconds since the epoch (0: never)
  kStatLastOk,         // 1: the last attempt succeeded, 2: it failed, 0: none yet
  kStatFieldCount
};

// The figures of the bridge as a whole.
enum BridgeStatField : int {
  kBridgeRequests,    // requests the bridge took (the figures' own requests aside)
  kBridgeErrorPages,  // error pages (or ErrorPage redirects) given
  kBridgeNonMembers,  // session servers refused because not of the cluster
  kBridgeFieldCount
};

// One server's row. `state`: 0 free, 1 being claimed, 2 in use.
struct StatRow {
  uint32_t state;
  uint16_t port;
  char host[TW_HOST_SIZE];
  uint64_t v[kStatFieldCount];
};

struct StatBlockHeader {
  uint64_t magic;
  uint32_t capacity;  // rows for servers; one overflow row follows them
  uint32_t reserved;
  int64_t created;  // seconds since the epoch
  uint64_t bridge[kBridgeFieldCount];
};

class BridgeStats {
 public:
  // Bytes a block with `capacity` server rows (and the overflow row) needs.
  static size_t bytesFor(uint32_t capacity);
  // Lays out a fresh block in `memory` (zeroed or not) of bytesFor(capacity)
  // bytes, created at `now`.
  static BridgeStats* create(void* memory, uint32_t capacity, int64_t now);
  // The block already laid out in `memory`, or null when it holds none.
  static BridgeStats* attach(void* memory);

  uint32_t capacity() const { return header_.capacity; }
  int64_t created() const { return header_.created; }

  // Adds `n` to a server's figure (a negative n lowers a gauge).
  void add(const char* host, uint16_t port, StatField field, int64_t n = 1);
  void set(const char* host, uint16_t port, StatField field, uint64_t value);
  void addBridge(BridgeStatField field, uint64_t n = 1);
  // An answer with `status` (its class is counted) or a refusal (999).
  void answered(const char* host, uint16_t port, int status);
  // A failed attempt on the server at `now`.
  void failed(const char* host, uint16_t port, int64_t now);

  // The figures read at `now`: the Prometheus text exposition format
  // (version 0.0.4), or an HTML page with a table.
  std::string prometheusText(int64_t now) const;
  std::string htmlPage(int64_t now) const;

  // For tests: a figure of the row for host:port ("overflow" for the
  // overflow row), or of the bridge.
  uint64_t value(const char* host, uint16_t port, StatField field) const;
  uint64_t bridgeValue(BridgeStatField field) const;

 private:
  BridgeStats() = delete;
  StatRow* rows() { return reinterpret_cast<StatRow*>(this + 1); }
  const StatRow* rows() const { return reinterpret_cast<const StatRow*>(this + 1); }
  StatRow* rowFor(const char* host, uint16_t port);

  StatBlockHeader header_;
};

// The figures the request path counts into: those a binding installed (the
// Apache module's shared block), else a block in process memory made on
// first use.
BridgeStats& bridgeStats();
void installBridgeStats(BridgeStats* stats);

// Seconds since the epoch.
int64_t statsNow();

// Prometheus label value escaping (backslash, double quote, line feed).
std::string promLabelEscape(const char* text);

#endif  // TW_BRIDGE_STATS_H
