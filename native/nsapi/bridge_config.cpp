// The attempt record, number and port reading, and the server-list parsers.
#include "bridge_config.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "twnet.h"

// A null text reads as 0. Digits are added left to right, and a sign with no digits after it gives
// 0, so "-" and "+x" both read as 0.
long tw_atol(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = (*p++ == '-');
  long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int d = *p - '0';
    // Since (LONG_MAX - d) / 10 rounds down, v equal to it still fits and only a larger v would
    // overflow. Example: v = LONG_MAX / 10 and d = 8 saturates, because 7 is LONG_MAX's last
    // digit.
    if (v > (LONG_MAX - d) / 10) {
      v = LONG_MAX;  // saturate; the callers range-check anyway
      while (*p >= '0' && *p <= '9') ++p;
      break;
    }
    v = v * 10 + d;
  }
  // A saturated negative number becomes -LONG_MAX, not LONG_MIN.
  return neg ? -v : v;
}

void initAttempt(BridgeAttempt* attempt, const ConfigInfo* settings) {
  // Zeroing leaves both session servers with an empty host, port 0 and not good, no body, a null
  // cluster pointer and every flag off.
  std::memset(attempt, 0, sizeof *attempt);
  attempt->settings = settings;
}

// Copies at most size - 1 characters and then writes the NUL. A size of 0 or less writes nothing
// at all. Example: size 4 and "abcdef" give "abc".
void tw_copy_bounded(char* dst, int size, const char* src) {
  if (size <= 0) return;
  int i = 0;
  for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = '\0';
}

void tw_format_ipv4(uint32_t a, char out[16]) {
  std::snprintf(out, 16, "%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u,
                a & 255u);
}

bool tw_is_dotted_ipv4(const char* text) {
  uint32_t a;
  return twnet::parseIPv4(text, &a);
}

static bool systemResolver(const char* name, char out[16]) {
  uint32_t a;
  if (!twnet::resolveIPv4(name, &a)) return false;
  tw_format_ipv4(a, out);
  return true;
}

static TwResolver g_resolver = systemResolver;

// Null restores the system resolver, so g_resolver is never null when resolveInto calls it.
void tw_set_resolver(TwResolver resolver) { g_resolver = resolver ? resolver : systemResolver; }

// Resolves a configured host into the dotted form; leaves `out` empty when
// the name cannot be resolved (or is too long for the working buffer).
static void resolveInto(const char* name, char* out) {
  // Cleared first, so every early return leaves an empty host, which hasUsableServer treats as no
  // server.
  out[0] = '\0';
  if (std::strcmp(name, "255.255.255.255") == 0) return;
  // Dotted text is copied as given, without calling the resolver.
  if (tw_is_dotted_ipv4(name)) {
    tw_copy_bounded(out, TW_HOST_SIZE, name);
    return;
  }
  if (std::strlen(name) >= static_cast<size_t>(TW_HOST_WORK_SIZE)) return;
  char dotted[16];
  if (g_resolver(name, dotted)) tw_copy_bounded(out, TW_HOST_SIZE, dotted);
}

// Example: "8080x" reads 8080 and is accepted; "0", "70000" and "-1" are refused and leave *out
// unchanged.
bool tw_parse_port(const char* text, uint16_t* out) {
  if (text == nullptr) return false;
  long v = tw_atol(text);
  if (v < 1 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

ServerEntry* parseServerList(char* text, int* count) {
  *count = 0;
  // One piece per comma plus one. The array gets n + 1 value-initialized elements, so the element
  // after the last filled one stays zeroed.
  int n = 1;
  for (const char* c = text; *c; ++c)
    if (*c == ',') ++n;
  auto* list = new (std::nothrow) ServerEntry[n + 1]();
  if (list == nullptr) return nullptr;
  char* pos = text;
  int done = 0;
  // Pieces are taken in order, and the first malformed one ends the list. Example: "a:80,b:0"
  // gives one entry, because port 0 is refused.
  while (done < n && *pos) {
    char* colon = std::strchr(pos, ':');
    if (colon == nullptr) break;
    *colon = '\0';
    char* portText = colon + 1;
    if (*portText == '\0') break;
    char* p = portText;
    while (*p >= '0' && *p <= '9') ++p;
    while (*p && *p != ',') ++p;
    // Trailing text after the port digits is skipped up to the comma, so "80abc" still reads as
    // port 80.
    char* next = p;
    // The comma becomes a NUL so that tw_parse_port sees only this piece. At the end of the text,
    // next stays on the NUL and the loop stops.
    if (*p == ',') {
      *p = '\0';
      next = p + 1;
    }
    uint16_t port = 0;
    // A port outside 1..65535 would wrap to another server's: the entry is
    // malformed and ends the list.
    if (!tw_parse_port(portText, &port)) break;
    ServerEntry& e = list[done];
    e.port = port;
    e.isGood = 1;
    e.skipCount = 0;
    e.load = 0;
    // The host is the text before the colon, ended in place. A name that cannot be resolved still
    // makes an entry, with an empty host.
    resolveInto(pos, e.host);
    ++done;
    pos = next;
  }
  *count = done;
  return list;
}

ServerEntry* parseJVMID(const char* text, ServerEntry* entry) {
  if (*text == '|') ++text;
  // A "NONE" prefix counts as parsed and yields a marked-down entry with no host and port 0.
  if (std::strncmp(text, "NONE", 4) == 0) {
    entry->host[0] = '\0';
    entry->port = 0;
    entry->isGood = 0;
    entry->skipCount = 0;
    entry->load = 0;
    return entry;
  }
  const char* second = std::strchr(text, '/');
  if (second == nullptr) return nullptr;
  ++second;
  const char* third = std::strchr(second, '/');
  if (third == nullptr) return nullptr;
  ++third;
  // tw_atol stops at the '/'. A nonzero number is taken as a host-order address, and otherwise the
  // raw field text up to the next '/' is kept, cut to 259 characters.
  long addr = tw_atol(second);
  if (addr != 0) {
    char dotted[16];
    tw_format_ipv4(static_cast<uint32_t>(addr), dotted);
    tw_copy_bounded(entry->host, TW_HOST_SIZE, dotted);
  } else {
    size_t len = static_cast<size_t>(third - 1 - second);
    if (len > TW_HOST_SIZE - 1) len = TW_HOST_SIZE - 1;
    std::memcpy(entry->host, second, len);
    entry->host[len] = '\0';
  }
  // The host is already written here, so a null return can still leave *entry's host changed.
  const char* fourth = std::strchr(third, '/');
  if (fourth == nullptr) return nullptr;
  ++fourth;
  if (tw_atol(third) <= 0) return nullptr;
  // Only the low 16 bits are kept: 65537 reads as port 1, and a result of 0 is refused.
  uint16_t port = static_cast<uint16_t>(tw_atol(fourth) & 0xFFFF);
  if (port == 0) return nullptr;
  entry->port = port;
  entry->isGood = 1;
  entry->skipCount = 0;
  entry->load = 0;
  return entry;
}

ServerEntry* parseClusterServerList(const char* text, int* count) {
  *count = 0;
  int n = 1;
  for (const char* c = text; *c; ++c)
    if (*c == '|') ++n;
  // One element per '|'-separated piece: "A|B" gives n = 2.
  auto* list = new (std::nothrow) ServerEntry[n]();
  if (list == nullptr) return nullptr;
  const char* p = text;
  int done = 0;
  bool extra = false;
  while (done < n) {
    if (*p == '\0' || parseJVMID(p, &list[done]) == nullptr) {
      extra = true;
      break;
    }
    ++done;
    // A leading '|' of the current piece is stepped over, so it is not taken as the separator
    // after it.
    const char* bar = std::strchr(p + (*p == '|' ? 1 : 0), '|');
    if (bar == nullptr) break;
    p = bar + 1;
  }
  // The placeholder sits at index done, which is below n because this break happens only while
  // done < n. Example: empty text gives count 1, that placeholder alone.
  if (extra) {
    list[done].isGood = 0;
    list[done].port = 0;
    list[done].skipCount = 0;
    ++done;
  }
  *count = done;
  return list;
}

// count is not used. delete[] frees the whole array and accepts null.
void freeServerList(ServerEntry* list, int /*count*/) { delete[] list; }

int isServerInList(const ServerEntry* list, int count, const ServerEntry* entry) {
  if (list == nullptr) return 0;
  for (int i = 0; i < count; ++i)
    if (list[i].port == entry->port && std::strcmp(list[i].host, entry->host) == 0) return 1;
  return 0;
}

bool hasUsableServer(const ServerEntry* list, int count) {
  if (list == nullptr) return false;
  for (int i = 0; i < count; ++i)
    if (list[i].isGood && list[i].host[0] != '\0' && list[i].port != 0) return true;
  return false;
}
