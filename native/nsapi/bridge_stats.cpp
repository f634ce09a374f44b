// The bridge's live figures (see bridge_stats.h).
#include "bridge_stats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "load_utils.h"

namespace {

constexpr uint64_t kMagic = 0x5457425354415453ULL;  // "TWBSTATS"
// Row states: a free row is swapped to kClaiming, filled with host and port, then published as
// kInUse. Rows never go back to free here.
constexpr uint32_t kFree = 0, kClaiming = 1, kInUse = 2;
// How long a reader waits for a row another process is claiming. A claimer
// killed in the middle leaves its row claiming for ever: after this many
// turns the row is passed by (the server may then get a second row, and
// the figures of both are shown together).
constexpr int kClaimWaitTurns = 1000;

// Acquire pairs with the release store in rowFor, so a reader that sees kInUse also sees the host
// and port written before it.
uint32_t loadState(const StatRow& row) { return __atomic_load_n(&row.state, __ATOMIC_ACQUIRE); }

bool sameServer(const StatRow& row, const char* host, uint16_t port) {
  // Compares at most 259 characters, which is all a row's host holds. A longer name therefore
  // matches the row made from its cut copy.
  return row.port == port && std::strncmp(row.host, host, TW_HOST_SIZE - 1) == 0;
}

// Reads a figure the other processes update.
uint64_t load(const uint64_t& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

// A server's figures summed over its rows.
struct Figures {
  // Indexed by StatField. overflow marks figures taken from the spare row after the last regular
  // one.
  uint64_t v[kStatFieldCount] = {};
  bool overflow = false;
};

struct FieldInfo {
  StatField field;
  const char* name;
  const char* type;  // "counter" or "gauge"
  const char* help;
};

// Each of these fields becomes one metric with one sample per server. Answer classes, failure age
// and the up state are written separately in prometheusText.
const FieldInfo kServerFields[] = {
    {kStatSent, "tarnwick_bridge_server_requests_total", "counter",
     "Requests the bridge sent to the server."},
    {kStatConnectFailed, "tarnwick_bridge_server_connect_failures_total", "counter",
     "Connections to the server that could not be made."},
    {kStatFailover, "tarnwick_bridge_server_failovers_total", "counter",
     "Requests that went on to another server after this one failed."},
    {kStatRefused, "tarnwick_bridge_server_refused_total", "counter",
     "Requests the server refused with 999 (session not accepted)."},
    {kStatTruncated, "tarnwick_bridge_server_truncated_total", "counter",
     "Answers of the server whose body ended early."},
    {kStatPoolReuse, "tarnwick_bridge_server_pool_reuses_total", "counter",
     "Requests sent on a kept connection."},
    {kStatFreshConnect, "tarnwick_bridge_server_fresh_connects_total", "counter",
     "New connections made to the server."},
    {kStatBytesSent, "tarnwick_bridge_server_sent_bytes_total", "counter",
     "Request body bytes sent to the server."},
    {kStatBytesReceived, "tarnwick_bridge_server_received_bytes_total", "counter",
     "Response body bytes received from the server."},
    {kStatIdle, "tarnwick_bridge_server_idle_connections", "gauge",
     "Kept connections to the server idle now."},
};

const struct {
  BridgeStatField field;
  const char* name;
  const char* help;
} kBridgeFields[] = {
    {kBridgeRequests, "tarnwick_bridge_requests_total", "Requests the bridge took."},
    {kBridgeErrorPages, "tarnwick_bridge_error_pages_total",
     "Error pages (or ErrorPage redirects) the bridge gave."},
    {kBridgeNonMembers, "tarnwick_bridge_non_member_refused_total",
     "Session servers not followed because they are not of the cluster."},
};

std::string serverName(const StatRow& row) {
  char port[8];
  std::snprintf(port, sizeof port, "%u", row.port);
  return std::string(row.host, strnlen(row.host, TW_HOST_SIZE)) + ":" + port;
}

// The rows in use, summed per server, in the order of their rows; the
// overflow row last when it counted anything.
std::vector<std::pair<std::string, Figures>> collect(const StatRow* rows, uint32_t capacity) {
  std::vector<std::pair<std::string, Figures>> out;
  std::map<std::string, size_t> index;
  // Rows 0 to capacity - 1 count only once published as kInUse. Row capacity is the overflow row:
  // it is always read and dropped only when all its figures are zero.
  for (uint32_t i = 0; i <= capacity; ++i) {
    const StatRow& row = rows[i];
    const bool overflow = i == capacity;
    if (!overflow && loadState(row) != kInUse) continue;
    Figures f;
    f.overflow = overflow;
    bool any = false;
    for (int k = 0; k < kStatFieldCount; ++k) {
      f.v[k] = load(row.v[k]);
      any = any || f.v[k] != 0;
    }
    if (overflow && !any) continue;
    std::string name = overflow ? "overflow" : serverName(row);
    // Rows with the same host:port, for example a server that got a second row after a stalled
    // claim, are merged into the first one's entry.
    auto it = index.find(name);
    if (it == index.end()) {
      index.emplace(name, out.size());
      out.emplace_back(name, f);
      continue;
    }
    Figures& into = out[it->second].second;
    // Counts add, and the last failure time is the later of the two. The up state follows the row
    // whose failure is no older, when that row has a state. Example: A failed at 100 with state 2
    // and B never failed with state 1 gives state 2, down.
    for (int k = 0; k < kStatFieldCount; ++k)
      if (k == kStatLastFailure)
        into.v[k] = into.v[k] > f.v[k] ? into.v[k] : f.v[k];
      else if (k == kStatLastOk)
        into.v[k] =
            f.v[kStatLastFailure] >= into.v[kStatLastFailure] && f.v[k] != 0 ? f.v[k] : into.v[k];
      else
        into.v[k] += f.v[k];
  }
  return out;
}

void header(std::string* out, const char* name, const char* type, const char* help) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

void sample(std::string* out, const char* name, const std::string& labels, const std::string& v) {
  *out += name;
  // Empty labels write "name value" with no braces.
  if (!labels.empty()) *out += "{" + labels + "}";
  *out += ' ';
  *out += v;
  *out += '\n';
}

std::string number(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  return buf;
}

std::string signedNumber(uint64_t v) {
  char buf[24];
  // The bits are read as signed: add takes signed amounts, so a gauge lowered below zero prints as
  // a negative number rather than a value near 2^64.
  std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(v));
  return buf;
}

std::string serverLabel(const std::string& name) {
  return "server=\"" + promLabelEscape(name.c_str()) + "\"";
}

BridgeStats* g_installed;
std::once_flag g_processOnce;
BridgeStats* g_process;

}  // namespace

// Backslash, double quote and newline are escaped for a Prometheus label value. Example: a"b
// becomes a\"b.
std::string promLabelEscape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\')
      out += "\\\\";
    else if (*p == '"')
      out += "\\\"";
    else if (*p == '\n')
      out += "\\n";
    else
      out += *p;
  }
  return out;
}

int64_t statsNow() { return static_cast<int64_t>(std::time(nullptr)); }

size_t BridgeStats::bytesFor(uint32_t capacity) {
  // The header first, then capacity regular rows and one overflow row.
  return sizeof(BridgeStats) + (static_cast<size_t>(capacity) + 1) * sizeof(StatRow);
}

BridgeStats* BridgeStats::create(void* memory, uint32_t capacity, int64_t now) {
  // Zeroing makes every row free with zero figures.
  std::memset(memory, 0, bytesFor(capacity));
  auto* s = static_cast<BridgeStats*>(memory);
  s->header_.capacity = capacity;
  s->header_.created = now;
  StatRow& overflow = s->rows()[capacity];
  tw_copy_bounded(overflow.host, TW_HOST_SIZE, "overflow");
  // The magic is stored last with release ordering, so an attach that sees it also sees the zeroed
  // rows and the overflow row's name.
  __atomic_store_n(&s->header_.magic, kMagic, __ATOMIC_RELEASE);
  return s;
}

BridgeStats* BridgeStats::attach(void* memory) {
  auto* s = static_cast<BridgeStats*>(memory);
  // Null when the magic is absent, for example when memory was never passed to create.
  return __atomic_load_n(&s->header_.magic, __ATOMIC_ACQUIRE) == kMagic ? s : nullptr;
}

StatRow* BridgeStats::rowFor(const char* host, uint16_t port) {
  StatRow* r = rows();
  const uint32_t n = header_.capacity;
  // Scans from row 0: a free row is claimed for this server, and a row in use for the same host
  // and port is reused.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t state = loadState(r[i]);
    if (state == kFree) {
      uint32_t expected = kFree;
      // Only one claimer wins the swap. A loser finds the row's current state in expected and
      // waits below like any reader.
      if (__atomic_compare_exchange_n(&r[i].state, &expected, kClaiming, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
        tw_copy_bounded(r[i].host, TW_HOST_SIZE, host);
        r[i].port = port;
        __atomic_store_n(&r[i].state, kInUse, __ATOMIC_RELEASE);
        return &r[i];
      }
      state = expected;
    }
    // Waits while someone else fills the row. After kClaimWaitTurns yields the row is passed by,
    // still unread.
    for (int turn = 0; state == kClaiming && turn < kClaimWaitTurns; ++turn) {
      std::this_thread::yield();
      state = loadState(r[i]);
    }
    if (state == kInUse && sameServer(r[i], host, port)) return &r[i];
  }
  // Every row is held by another server, so the figures go to the overflow row at index capacity.
  return &r[n];  // every row taken: the overflow row
}

void BridgeStats::add(const char* host, uint16_t port, StatField field, int64_t n) {
  // A negative n wraps to a large unsigned amount, so the modular addition subtracts; that is how
  // a gauge goes down.
  __atomic_fetch_add(&rowFor(host, port)->v[field], static_cast<uint64_t>(n), __ATOMIC_RELAXED);
}

void BridgeStats::set(const char* host, uint16_t port, StatField field, uint64_t value) {
  __atomic_store_n(&rowFor(host, port)->v[field], value, __ATOMIC_RELAXED);
}

void BridgeStats::addBridge(BridgeStatField field, uint64_t n) {
  __atomic_fetch_add(&header_.bridge[field], n, __ATOMIC_RELAXED);
}

void BridgeStats::answered(const char* host, uint16_t port, int status) {
  StatRow* row = rowFor(host, port);
  // 999 counts as refused, and 100 to 599 go to their class. Example: 404 adds to kStatAnswer1xx +
  // 3. Any other status counts nowhere, yet every call still marks the server up (state 1).
  if (status == 999)
    __atomic_fetch_add(&row->v[kStatRefused], 1, __ATOMIC_RELAXED);
  else if (status >= 100 && status <= 599)
    __atomic_fetch_add(&row->v[kStatAnswer1xx + status / 100 - 1], 1, __ATOMIC_RELAXED);
  __atomic_store_n(&row->v[kStatLastOk], 1, __ATOMIC_RELAXED);
}

void BridgeStats::failed(const char* host, uint16_t port, int64_t now) {
  StatRow* row = rowFor(host, port);
  // Stores the failure time, then state 2, which the up gauge shows as 0.
  __atomic_store_n(&row->v[kStatLastFailure], static_cast<uint64_t>(now), __ATOMIC_RELAXED);
  __atomic_store_n(&row->v[kStatLastOk], 2, __ATOMIC_RELAXED);
}

uint64_t BridgeStats::value(const char* host, uint16_t port, StatField field) const {
  // The answer is summed over all of the server's rows, as collect merges them. Host "overflow"
  // selects the overflow row, and the port is then ignored.
  for (const auto& s : collect(rows(), header_.capacity)) {
    std::string want = std::strcmp(host, "overflow") == 0
                           ? std::string("overflow")
                           : std::string(host) + ":" + std::to_string(port);
    if (s.first == want) return s.second.v[field];
  }
  return 0;
}

uint64_t BridgeStats::bridgeValue(BridgeStatField field) const {
  return load(header_.bridge[field]);
}

std::string BridgeStats::prometheusText(int64_t now) const {
  // Collected once, so all metrics of one page come from the same reading of the rows.
  const auto servers = collect(rows(), header_.capacity);
  const std::string created = number(static_cast<uint64_t>(header_.created));
  std::string out;
  for (const auto& b : kBridgeFields) {
    header(&out, b.name, "counter", b.help);
    sample(&out, b.name, "", number(bridgeValue(b.field)));
  }
  header(&out, "tarnwick_bridge_server_answers_total", "counter",
         "Answers of the server, by status class.");
  // Five samples per server, one for each class, labelled from 1xx to 5xx.
  for (const auto& s : servers)
    for (int c = 1; c <= 5; ++c)
      sample(&out, "tarnwick_bridge_server_answers_total",
             serverLabel(s.first) + ",class=\"" + std::to_string(c) + "xx\"",
             number(s.second.v[kStatAnswer1xx + c - 1]));
  for (const FieldInfo& f : kServerFields) {
    header(&out, f.name, f.type, f.help);
    for (const auto& s : servers)
      sample(
          &out, f.name, serverLabel(s.first),
          f.field == kStatIdle ? signedNumber(s.second.v[f.field]) : number(s.second.v[f.field]));
  }
  header(&out, "tarnwick_bridge_server_seconds_since_failure", "gauge",
         "Seconds since the last failure of the server (only servers that failed).");
  // Only servers that have failed get a sample. A failure time later than now, for example after
  // the clock was set back, shows as 0.
  for (const auto& s : servers)
    if (s.second.v[kStatLastFailure] != 0) {
      int64_t ago = now - static_cast<int64_t>(s.second.v[kStatLastFailure]);
      sample(&out, "tarnwick_bridge_server_seconds_since_failure", serverLabel(s.first),
             signedNumber(static_cast<uint64_t>(ago < 0 ? 0 : ago)));
    }
  header(&out, "tarnwick_bridge_server_up", "gauge",
         "1 when the last attempt on the server succeeded, 0 when it failed.");
  // Servers with no attempt recorded (state 0) get no up sample.
  for (const auto& s : servers)
    if (s.second.v[kStatLastOk] != 0)
      sample(&out, "tarnwick_bridge_server_up", serverLabel(s.first),
             s.second.v[kStatLastOk] == 1 ? "1" : "0");
  // When the figures started from zero: the counters are not reset while
  // the web server runs (Apache's graceful restarts included).
  header(&out, "tarnwick_bridge_requests_created", "gauge",
         "When the bridge's counters started, seconds since the epoch.");
  sample(&out, "tarnwick_bridge_requests_created", "", created);
  return out;
}

std::string BridgeStats::htmlPage(int64_t now) const {
  const auto servers = collect(rows(), header_.capacity);
  std::string out =
      "<!DOCTYPE html>\n<html><head><title>Tarnwick bridge figures</title></head><body>\n"
      "<h1>Tarnwick bridge figures</h1>\n<table border=\"1\">\n<tr><th>Requests</th>"
      "<th>Error pages</th><th>Non-members refused</th><th>Counting for</th></tr>\n<tr>";
  for (const auto& b : kBridgeFields) out += "<td>" + number(bridgeValue(b.field)) + "</td>";
  // Clamped at 0 when now is earlier than the creation time.
  int64_t counting = now - header_.created;
  out += "<td>" + signedNumber(static_cast<uint64_t>(counting < 0 ? 0 : counting)) +
         " seconds</td></tr>\n</table>\n";
  out +=
      "<table border=\"1\">\n<tr><th>Server</th><th>Sent</th><th>1xx</th><th>2xx</th>"
      "<th>3xx</th><th>4xx</th><th>5xx</th><th>Connect failures</th><th>Failovers</th>"
      "<th>Refused (999)</th><th>Truncated</th><th>Pool reuses</th><th>Fresh connects</th>"
      "<th>Idle now</th><th>Bytes sent</th><th>Bytes received</th>"
      "<th>Seconds since failure</th><th>Last attempt</th></tr>\n";
  // In the order of the table headers above, between Server and Seconds since failure.
  static const StatField kColumns[] = {
      kStatSent,      kStatAnswer1xx,     kStatAnswer2xx, kStatAnswer3xx, kStatAnswer4xx,
      kStatAnswer5xx, kStatConnectFailed, kStatFailover,  kStatRefused,   kStatTruncated,
      kStatPoolReuse, kStatFreshConnect,  kStatIdle,      kStatBytesSent, kStatBytesReceived};
  for (const auto& s : servers) {
    out += "<tr><td>" + htmlEscape(s.first.c_str()) + "</td>";
    for (StatField f : kColumns)
      out +=
          "<td>" + (f == kStatIdle ? signedNumber(s.second.v[f]) : number(s.second.v[f])) + "</td>";
    uint64_t last = s.second.v[kStatLastFailure];
    int64_t ago = now - static_cast<int64_t>(last);
    out += "<td>" + (last == 0 ? std::string("-") : signedNumber(ago < 0 ? 0 : ago)) + "</td>";
    uint64_t ok = s.second.v[kStatLastOk];
    // 1 shows "ok", 2 shows "failed", and anything else shows "-".
    out += std::string("<td>") + (ok == 1 ? "ok" : ok == 2 ? "failed" : "-") + "</td></tr>\n";
  }
  out += "</table>\n</body></html>\n";
  return out;
}

void installBridgeStats(BridgeStats* stats) {
  // Release pairs with the acquire in bridgeStats, so a caller that sees the pointer also sees the
  // region create made.
  __atomic_store_n(&g_installed, stats, __ATOMIC_RELEASE);
}

BridgeStats& bridgeStats() {
  // The installed region is checked on every call, so a region installed later takes over from the
  // process-local one.
  if (BridgeStats* s = __atomic_load_n(&g_installed, __ATOMIC_ACQUIRE)) return *s;
  std::call_once(g_processOnce, [] {
    // Made once under call_once, with 256 rows of its own, and kept until the process ends.
    constexpr uint32_t kProcessRows = 256;
    void* memory = ::operator new(BridgeStats::bytesFor(kProcessRows));
    g_process = BridgeStats::create(memory, kProcessRows, statsNow());
  });
  return *g_process;
}
