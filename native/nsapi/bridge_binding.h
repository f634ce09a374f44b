// What the bridge core needs from a web server: the request's accessors,
// its header tables, its body, the response output and the server's own
// time-outs, plus the texts in which the bindings differ. Each binding
// implements this once over its server's interface.
#ifndef TW_BRIDGE_BINDING_H
#define TW_BRIDGE_BINDING_H

#include <cstddef>
#include <cstring>
#include <functional>

// Per-binding texts and rules.
struct BridgePolicy {
  const char* preamble;  // heads the error page
  const char* badMsg;    // the internal-failure text
  const char* noHost;
  const char* noPort;
  const char* buildDate;  // "Mar  8 2000"
  const char* buildTime;  // "10:12:34"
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
};

#endif  // TW_BRIDGE_BINDING_H
