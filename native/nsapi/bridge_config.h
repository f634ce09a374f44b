// The bridge's configuration record, server entries, and the two text forms
// in which server lists arrive: the administrator's "host:port,host:port"
// list and the servers' "JVMID|JVMID" list.
#ifndef TW_BRIDGE_CONFIG_H
#define TW_BRIDGE_CONFIG_H

#include <cstdint>

// One server. `host` is a dotted IPv4 address or a host name; empty means
// "no server" and fails at once when connected to.
struct ServerEntry {
  char host[260];
  int32_t load;
  uint16_t port;
  int isGood;
  int skipCount;
};

// Capacity of the `host` field, terminating NUL included.
constexpr int TW_HOST_SIZE = 260;
// A configured host name is copied into a working buffer of this size.
constexpr int TW_HOST_WORK_SIZE = 258;
// Configured lists and session values longer than this are cut or refused.
constexpr int TW_MAX_LIST_TEXT = 4094;

// The settings of one configured location, parsed into typed values once:
// when Apache reads its configuration (and merges nested sections), when
// isapibridge.ini is loaded, and for NSAPI from the Service directive's
// parameters. Every setting is named once in the directive table
// (bridge_directives.h); texts belong to the web server's configuration
// memory. A record is never written while requests use it, so one record
// serves many threads.
struct ConfigInfo {
  const char* cluster;   // the configured "host:port,..." list, or null
  const char* host;      // the single server, or null
  const char* portText;  // TarnwickPort as given (null: not given)
  uint16_t port;         // its value; 0 when not given or not usable
  const char* pathTrim;
  const char* pathPrepend;
  int32_t connectTimeoutSecs;
  int32_t connectRetrySecs;
  int32_t statPath;  // -1 not given, 0 false, 1 true
  const char* cookieName;
  const char* errorPage;
  // DebugConfigInfo: -1 not given, 0 any other text, 1 "ON" in any case
  // (the status page is offered).
  int32_t debugConfigInfo;
  // TarnwickKeepAlive: -1 not given (off), 0 off, 1 keep idle back-end
  // connections and reuse them.
  int32_t keepAlive;
  // TarnwickStats: -1 not given (off), 0 off, 1 count the live figures and
  // answer the "__TarnwickBridgeStats" query with them.
  int32_t stats;
};

// The state of one request's attempt to reach a server: written only by
// the thread serving the request, against settings it does not change.
struct BridgeAttempt {
  const ConfigInfo* settings;
  // The session's primary (0) and secondary (1), from the client's cookie,
  // or the single server.
  ServerEntry sessionServers[2];
  // The general list may be used when the session servers fail.
  int useServerList;
  // The request does not (or did not) go to the session's primary first.
  int forceCookie;
  char* postData;    // the client body, kept for a retry
  long postDataLen;  // bytes held in postData
  // The cluster whose general list, round-robin and hash the request uses;
  // null: the process's own (BridgeState::instance()).
  class BridgeState* state;
  // 1: the cluster headers of a response are passed to the client rather
  // than taken as the cluster's state (a binding's single-server mode).
  int passClusterHeaders;
};

// A fresh attempt for `settings`: no session, no body, nothing forced.
void initAttempt(BridgeAttempt* attempt, const ConfigInfo* settings);

// Reads a decimal number: optional sign, then leading digits; stops at the
// first other character; no digits gives 0. Saturates instead of
// overflowing.
long tw_atol(const char* text);

// A configured port: read as tw_atol does, and only 1 to 65535 accepted
// (a larger or negative number is a configuration error, never another
// port). False when refused.
bool tw_parse_port(const char* text, uint16_t* out);

// Parses "host:port,host:port". Writes terminators into `text` (pass a
// copy). Returns an array of (entries + 1) zeroed-then-filled elements;
// *count gets the number of entries. Never null except on allocation
// failure.
ServerEntry* parseServerList(char* text, int* count);

// Parses "JVMID|JVMID|...". *count is at least 1 (a trailing marked-down
// entry stands for an empty or invalid remainder).
ServerEntry* parseClusterServerList(const char* text, int* count);

// Parses the one JVMID at the start of `text` into *entry. Returns entry,
// or null when the text is not a valid JVMID.
ServerEntry* parseJVMID(const char* text, ServerEntry* entry);

void freeServerList(ServerEntry* list, int count);

// 1 when some element has the same port and the same host text.
int isServerInList(const ServerEntry* list, int count, const ServerEntry* entry);

// True when some entry names a server one can connect to (marked good,
// with a host and a port).
bool hasUsableServer(const ServerEntry* list, int count);

// Writes the dotted form of a host-order IPv4 address into out (16 bytes).
void tw_format_ipv4(uint32_t addr, char out[16]);

// True when `text` is a dotted-decimal IPv4 address.
bool tw_is_dotted_ipv4(const char* text);

// Resolves a configured host name to a dotted address (out: 16 bytes);
// false when it cannot be resolved. Replaceable for tests and fuzzing.
typedef bool (*TwResolver)(const char* name, char out[16]);
void tw_set_resolver(TwResolver resolver);

// Copies src into a bounded field, cutting what does not fit.
void tw_copy_bounded(char* dst, int size, const char* src);

#endif  // TW_BRIDGE_CONFIG_H
