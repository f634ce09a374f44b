// What the bridge core needs from a web server: the request's accessors,
// its header tables, its body, the response output and the server's own
// time-outs, plus the texts in which the bindings differ. Each binding
// implements this once over its server's interface.
#ifndef TW_BRIDGE_BINDING_H
#define TW_BRIDGE_BINDING_H

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

class URL;
class BridgeState;
struct BridgeAttempt;

// Per-binding texts and rules.
struct BridgePolicy {
  const char* preamble;  // heads the error page
  const char* badMsg;    // the internal-failure text
  const char* noHost;
  const char* noPort;
  const char* buildDate;  // "Mar  8 2000"
  const char* buildTime;  // "10:12:34"

  // Rules in which the bindings differ; zero is the Apache module's rule.
  // No floor of two attempts on the general list (timeout / retry may be 0).
  int noAttemptFloor = 0;
  // "Location" is passed on like any header instead of ending in 302.
  int passLocation = 0;
  // Methods other than POST and PUT go to the server as GET.
  int otherMethodsAsGet = 0;
  // "If-Modified-Since" is forwarded.
  int forwardIfModifiedSince = 0;
  // A session server that fails while answering is marked down and the
  // whole attempt starts over (the kept body is sent again).
  int retrySessionReadFailure = 0;
  // A 999 on the first run always gets a second run, even after failover.
  int alwaysRetryRefusal = 0;
  // The page text when no server accepts the session (null: the default).
  const char* noSessionMsg = nullptr;
  // The core starts a thread that closes expired kept connections. Apache's
  // children sweep from a thread of their own instead, started and stopped
  // with the child and deaf to the MPM's signals.
  int poolSweepThread = 0;

  // Settings are used as given: PathTrim is "" and StatPath false when not
  // given, and time-outs are not brought into the Apache module's limits
  // (a ConnectTimeoutSecs of 0 stays 0).
  int rawSettings = 0;
  // The lowest ConnectTimeoutSecs accepted; a lower value gives 10.
  int connectTimeoutFloor = 0;
  // PathTrim is compared with the path exactly as given (case and its
  // leading "/" included) instead of without case and with an optional "/".
  int exactPathTrim = 0;
  // The binding builds the general list itself (one per cluster, or the one
  // of the process) and has chosen it before the request starts: in
  // single-server mode too the server is reached through that list, and a
  // session is followed only to servers of it.
  int listFromBinding = 0;
  // Without TarnwickCluster, the session cookie is not read at all.
  int sessionInClusterModeOnly = 0;
  // The session is read from the start of the first Cookie header that
  // names the cookie (not from the name on), and the query string is
  // searched when that gave no server.
  int sessionFromCookieValue = 0;
  // The status page needs no DebugConfigInfo: the query string alone asks
  // for it.
  int statusPageAlways = 0;
  // The page text when the forwarded target is too long (null: badMsg).
  const char* targetTooLongMsg = nullptr;
};

class BridgeRequest {
 public:
  virtual ~BridgeRequest() = default;

  virtual const BridgePolicy& policy() const = 0;

  // The request as the client sent it.
  virtual const char* requestLine() = 0;
  virtual const char* method() = 0;
  virtual const char* queryString() = 0;  // null when there is none
  // First incoming header of that name (any case), or null.
  virtual const char* headerIn(const char* name) = 0;
  // Every incoming header in the server's order.
  virtual void forEachHeaderIn(const std::function<void(const char*, const char*)>& fn) = 0;
  virtual const char* clientIp() = 0;    // null when unknown
  virtual const char* remoteUser() = 0;  // null when none
  virtual const char* authType() = 0;    // null when none
  // The client certificate as the web server itself verified it, or null.
  virtual const char* clientCert() = 0;
  // The translated path of the request and its document root, forwarded as
  // Proxy-Path-Translated(-Base) by the bindings whose server knows them.
  virtual const char* pathTranslated() { return nullptr; }
  virtual const char* pathTranslatedBase() { return nullptr; }
  // Seconds a back-end read or write may block (the server's own time-out).
  virtual int ioTimeoutSecs() = 0;

  // Request memory, zeroed, released with the request.
  virtual void* allocate(size_t size) = 0;

  // The client body: set up (0, or the server's error code; a chunked body
  // is read de-chunked), whether there is one, its declared length (when
  // not chunked), and blocks.
  virtual int setupBody() = 0;
  virtual bool shouldReadBody() = 0;
  virtual long bodyLength() = 0;
  virtual bool bodyChunked() { return false; }
  virtual long readBody(char* buf, long size) = 0;  // >0, 0 at the end, <0 error

  // The response.
  virtual void clearHeadersOut() = 0;
  virtual void setHeaderOut(const char* name, const char* value) = 0;  // replaces
  virtual void addHeaderOut(const char* name, const char* value) = 0;  // keeps others
  virtual void unsetHeaderOut(const char* name) = 0;
  virtual void setContentType(const char* type) = 0;
  virtual void setStatus(int status) = 0;
  virtual void sendHeader() = 0;
  virtual int write(const char* data, size_t len) = 0;  // <0 when the client is gone
  int puts(const char* text) { return write(text, std::strlen(text)); }

  // One line in the web server's error log.
  virtual void logError(const char* text) = 0;
  // The response cannot be completed (its body ended early): nothing more
  // reaches the client and its connection ends, so that the client sees a
  // failed response rather than a shorter one that looks whole. Every
  // binding must provide it: without it a short body passes for a whole one.
  virtual void abortResponse() = 0;

  // The server's hard time-out around a step (no-ops where the server
  // bounds client I/O by itself).
  virtual void hardTimeout(const char* /*name*/) {}
  virtual void resetTimeout() {}
  virtual void killTimeout() {}

  // Pause between failed connection attempts.
  virtual void sleepSecs(int secs);

  // Whether the request carries a body to forward (by default: it has a
  // length or a transfer coding).
  virtual bool hasBody();
  // Keeps the client body for the request (and a retry): true when kept;
  // otherwise *err may hold the page text. By default it is held in memory
  // (attempt->postData).
  virtual bool storeBody(BridgeAttempt* attempt, std::string* err);
  // True when the body is already kept from an earlier run.
  virtual bool bodyStored(const BridgeAttempt* attempt);
  // Sends the kept body to the server: true when it all went; otherwise
  // *err may hold the page text.
  virtual bool sendStoredBody(URL* url, BridgeAttempt* attempt, std::string* err);

  // Writes the error response for `message`; `line` and `file` identify the
  // place that found the failure. Returns -1 for a page, 302 for a redirect the
  // server is to send. The default is the Apache module's page.
  virtual int errorPage(const char* message, const BridgeAttempt* attempt, int line,
                        const char* file);
  // The page text when no server could be reached.
  virtual std::string noServerMessage(const BridgeAttempt* attempt, BridgeState& state);
};

#endif  // TW_BRIDGE_BINDING_H
