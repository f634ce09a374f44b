// The bridge core: the request's prologue (session, cluster membership, the
// status page trigger, the forwarded target), choosing a server with
// failover, forwarding the request, relaying the response, and the error
// page. Written once over BridgeRequest; every binding calls in here.
#ifndef TW_BRIDGE_LOAD_UTILS_H
#define TW_BRIDGE_LOAD_UTILS_H

#include <string>

#include "URL.h"
#include "bridge_binding.h"
#include "bridge_config.h"
#include "bridge_directives.h"
#include "bridge_state.h"

// Capacity of the forwarded-target buffer, terminating NUL included.
constexpr int TW_TARGET_SIZE = 2048;
// sendRequest's result when a kept connection turned out closed before any
// answer: nothing was written to the client, and the request may go again.
constexpr int TW_STALE_CONNECTION = -1000;
// sendRequest's result when a session server failed while answering (under
// the binding's retrySessionReadFailure rule): that server is marked down
// and the attempt starts over.
constexpr int TW_SESSION_READ_FAILED = -1001;

// sendRequest's result when a new connection's server took the request and
// closed before a byte of its answer, and the request may be repeated: the
// caller fails over to another server. Also sendResponse's when the server
// closed after the head of its answer, before any of its body, and nothing
// had gone to the client yet.
constexpr int TW_SERVER_DIED = -1002;

// bridgePrologue's result when the request asks for the status page.
constexpr int TW_STATUS_PAGE = 2;

// The cluster state a request uses (attempt->state, else the process's).
BridgeState& stateOf(const BridgeAttempt* cfg);

// The start of every request, the same for every binding: reads the session
// (cookie or query string) and follows only servers of the cluster, or takes
// the single server; sees whether the status page is asked for; and builds
// the forwarded target from the client's `path` (null or empty: "/"),
// PathTrim, PathPrepend and the query string into `target`
// (TW_TARGET_SIZE). `cfg` is a fresh attempt (initAttempt) whose state the
// binding has chosen. Returns 1 when the request is to be forwarded,
// TW_STATUS_PAGE when the binding is to write its status page, otherwise the
// result of the error response written.
int bridgePrologue(BridgeRequest* r, BridgeAttempt* cfg, const char* path, char* target);

// Reads up to `max` JVMIDs following "|" signs of a session value.
int cookie2Servers(const char* text, ServerEntry* servers, int max);

// Reads the session cookie (or the query-string parameter) into
// cfg->sessionServers; returns how many servers were read.
int readSession(BridgeRequest* r, BridgeAttempt* cfg);

// The forwarded path from the client's path, PathTrim (compared without
// case, its "/" optional) and PathPrepend. False when the result does not
// fit TW_TARGET_SIZE.
bool forwardedTarget(const char* target, const ConfigInfo* cfg, char* out);

// Picks a server, forwards, relays, fails over. 0 relayed, -1 error page,
// 302 redirect.
int attemptConnect(BridgeRequest* r, const char* path, BridgeAttempt* cfg);

void parse_header(BridgeRequest* r, URL* url);
char* fixBASE64(const char* text, char* out, size_t outSize);
int read_postdata(BridgeRequest* r, BridgeAttempt* cfg);
int sendRequest(BridgeRequest* r, URL* url, BridgeAttempt* cfg);
int sendResponse(BridgeRequest* r, URL* url, BridgeAttempt* cfg);
// Writes the binding's error response; `line` identifies the call site.
int sendErrorResponse(BridgeRequest* r, const char* message, const BridgeAttempt* cfg,
                      int line = __builtin_LINE(), const char* file = __builtin_FILE());

// A Content-Length value: decimal digits only, no sign, within a long.
bool parseContentLength(const char* text, long* out);

// The methods whose requests may be sent again without harm (safe methods):
// only these are replayed or travel on a kept connection.
bool isSafeMethod(const char* method);
bool mayReplay(BridgeRequest* r, const URL* url);

// Headers about one connection, never forwarded.
bool isHopByHopHeader(const char* name);

// True for the request headers only the bridge may set.
bool isBridgeOnlyRequestHeader(const char* name);

// HTML-escapes text from the request or the session for a page.
std::string htmlEscape(const char* text);

#endif  // TW_BRIDGE_LOAD_UTILS_H
