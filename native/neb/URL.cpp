// The launcher's HTTP/1.0 client over the platform's transport (net.h).
#include "URL.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "debug.h"
#include "net.h"

namespace {

// Unit name passed to the failure reports of this file.
const char kUnit[] = "URL";

// Process-wide settings shared by every URL object: setProxy, setAuthenticationInfo and
// setTimeouts write them, and connectSocket, sendHeaders and connect read them.
std::string proxyHost;
bool proxySet = false;
unsigned short proxyPort = 0;
std::string authHeader;
bool authSet = false;
int connectTimeoutSeconds = URL::kDefaultConnectTimeout;
int readTimeoutSeconds = URL::kDefaultReadTimeout;

// Every failure in this file leaves by a NebError, so callers catch one type.
[[noreturn]] void fail(const char* text) { throw NebError(text); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// atoi over [p, end): optional blanks and sign, then digits.
int leadingInt(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Clamping at INT_MAX keeps the later negation and int cast in range: "99999999999" gives
    // 2147483647 and "-99999999999" gives -2147483647.
    if (v > 0x7fffffffL) v = 0x7fffffffL;
  }
  // Text without digits, such as "abc", gives 0.
  return static_cast<int>(neg ? -v : v);
}

}  // namespace

char* util_url_encode(const char* text) {
  static const char hex[] = "0123456789ABCDEF";
  size_t len = strlen(text);
  // Worst case: each byte becomes three ("%XX"), plus the NUL.
  size_t size = 3 * len + 1;
  char* out = static_cast<char*>(malloc(size));
  if (out == nullptr)
    fail(util_sprintf("allocation failure: cannot malloc %d bytes at %d of %s",
                      static_cast<int>(size), __LINE__, kUnit));
  char* o = out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    // Bytes are read as unsigned so that c >> 4 indexes hex within 0..15 for bytes above 0x7f.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '*' || c == '/') {
      *o++ = static_cast<char>(c);
    } else if (c == ' ') {
      *o++ = '+';
    } else {
      *o++ = '%';
      *o++ = hex[c >> 4];
      *o++ = hex[c & 0xf];
    }
  }
  *o = '\0';
  int exactSize = static_cast<int>(o - out + 1);
  // strdup shrinks the result to its exact size and keeps it malloc-allocated, so the caller's
  // free matches.
  char* exact = strdup(out);
  free(out);
  if (exact == nullptr)
    fail(util_sprintf("allocation failure: cannot malloc %d bytes at %d of %s", exactSize, __LINE__,
                      kUnit));
  return exact;
}

static int systemResolver(const char* name, unsigned int* addr) {
  return sysNetResolve(name, addr);
}

// The resolver connectSocket calls; neb_set_resolver replaces it.
static NebResolver resolver = systemResolver;

// A null argument restores systemResolver instead of leaving a null pointer to be called.
void neb_set_resolver(NebResolver r) { resolver = r ? r : systemResolver; }

int connectSocket(URL* u, int* err) {
  int dummy = 0;
  if (err == nullptr) err = &dummy;
  *err = 0;
  const char* target = u->getHost();
  unsigned short port = u->getPort();
  // With a proxy set, the TCP connection goes to the proxy, not to the URL's own host and port.
  if (URL::getProxyHost() != nullptr) {
    target = URL::getProxyHost();
    port = URL::getProxyPort();
  }
  unsigned int addr = 0;
  // A dotted IPv4 address is parsed directly and never reaches the resolver.
  if (!sysNetParseIPv4(target, &addr)) {
    int rc = resolver(target, &addr);
    // The resolver's nonzero code is handed back in *err as the "system error".
    if (rc != 0) {
      *err = rc;
      tell_dbg("Unknown host: %s (system error %d)\n", target, *err);
      return -1;
    }
  }
  // sysNetConnect fills *err itself on failure; both time-outs are the process-wide values current
  // at this moment.
  int fd = sysNetConnect(addr, port, connectTimeoutSeconds, readTimeoutSeconds, err);
  if (fd < 0) {
    neb_trace("failed to connect to host %s/%s port %d\n", target, sysNetDotted(addr).c_str(),
              port);
    return -1;
  }
  return fd;
}

// --- construction --------------------------------------------------------

URL::URL(const char* text) { parseFromString(text); }

URL::URL(const char* h, const char* path, unsigned short p) : host(h), port(p) {
  setEncodedFile(path);
}

URL::URL(const URL& base, const char* text) {
  // An absolute text ignores base entirely.
  if (strncmp(text, "http://", 7) == 0 || strncmp(text, "https://", 8) == 0) {
    parseFromString(text);
    return;
  }
  host = base.host;
  port = base.port;
  tls = base.tls;
  if (text[0] == '/') {
    setEncodedFile(text);
    return;
  }
  // The directory of base's path is kept with its trailing slash: base "/a/b/c.xml" and "d.xml"
  // give "/a/b/d.xml"; a path without '/' gives "/d.xml".
  size_t slash = base.file.rfind('/');
  std::string joined = slash == std::string::npos ? "/" : base.file.substr(0, slash + 1);
  joined += text;
  setEncodedFile(joined.c_str());
}

URL::~URL() { close(); }

void URL::setEncodedFile(const char* path) {
  // util_url_encode returns malloc memory, so the guard frees with free after file has copied the
  // text.
  std::unique_ptr<char, decltype(&free)> enc(util_url_encode(path), free);
  file = enc.get();
}

void URL::parseFromString(const char* text) {
  // The length check comes first, so the prefix failure message below never formats an overlong
  // text.
  if (strlen(text) > static_cast<size_t>(kMaxUrl)) {
    neb_report_failure2("MalformedURL: too long:", text, __LINE__, kUnit);
    fail("Malformed URL: too long");
  }
  tls = strncmp(text, "https://", 8) == 0;
  if (!tls && strncmp(text, "http://", 7) != 0)
    fail(util_sprintf("MalformedURL: must start w/ 'http', not: '%s'", text));
  const char* rest = text + (tls ? 8 : 7);
  const unsigned short defaultPort = tls ? 443 : 80;
  // The colon search covers all of rest, not only the host part.
  const char* colon = strchr(rest, ':');
  const char* path;
  if (colon != nullptr) {
    host.assign(rest, colon - rest);
    const char* digits = colon + 1;
    // The decimal number truncated to 16 bits, computed modulo 2^16.
    unsigned p = 0;
    while (*digits >= '0' && *digits <= '9') p = (p * 10 + (*digits++ - '0')) & 0xffff;
    port = static_cast<unsigned short>(p);
    if (port == 0) port = defaultPort;
    path = strchr(colon, '/');
  } else {
    path = strchr(rest, '/');
    // Without a slash the whole rest is the host and the path becomes "/".
    host = path ? std::string(rest, path - rest) : std::string(rest);
    port = defaultPort;
  }
  setEncodedFile(path ? path : "/");
}

// --- process-wide settings -----------------------------------------------

void URL::setProxy(const char* h, unsigned short p) {
  proxySet = h != nullptr;
  proxyHost = h ? h : "";
  // A null host keeps the old port, so a later setProxy(h, p) is needed to change it.
  if (h) proxyPort = p;
}

void URL::setTimeouts(int connectSeconds, int readSeconds) {
  connectTimeoutSeconds = connectSeconds;
  readTimeoutSeconds = readSeconds;
}

int URL::getConnectTimeout() { return connectTimeoutSeconds; }

int URL::getReadTimeout() { return readTimeoutSeconds; }

// The pointer is into proxyHost and stays valid only until the next setProxy.
char* URL::getProxyHost() { return proxySet ? &proxyHost[0] : nullptr; }

unsigned short URL::getProxyPort() { return proxyPort; }

void URL::setAuthenticationInfo(const char* user, const char* password) {
  // Cleared first, so a call that throws or gets a null user or password leaves no credentials
  // behind.
  authSet = false;
  authHeader.clear();
  if (!user || !password) return;
  std::string cred = std::string(user) + ":" + password;
  if (cred.size() > static_cast<size_t>(kMaxCredentials))
    fail(util_sprintf("credentials too long: %d bytes, at most %d allowed",
                      static_cast<int>(cred.size()), kMaxCredentials));
  // Base64 takes 4 characters per 3 bytes, rounded up, plus the NUL: 762 bytes give 1016, and with
  // "Basic " 1022 characters.
  std::vector<char> b64(4 * ((cred.size() + 2) / 3) + 1);
  B64Encode(cred.data(), 0, static_cast<int>(cred.size()), b64.data());
  authHeader = std::string("Basic ") + b64.data();
  authSet = true;
}

const char* URL::getAuthHeader() { return authSet ? authHeader.c_str() : nullptr; }

void URL::setTlsCaFile(const char* caFile) { sysTlsSetCaFile(caFile); }

void URL::setTls(bool on) {
  // An open connection was set up for the old mode, so it is dropped before switching.
  close();
  tls = on;
}

void URL::startTls() {
  // Over a proxy the TLS handshake is refused with NebError before it starts.
  if (getProxyHost() != nullptr)
    fail(util_sprintf("TLS: https://%s:%d%s cannot be reached through the HTTP proxy %s:%d",
                      host.c_str(), port, file.c_str(), getProxyHost(), getProxyPort()));
  ssl = sysTlsStart(s, host, port);
}

ssize_t URL::receive(char* out, int n) {
  // -1 without a connection, the same as a failed socket receive.
  if (!connected) return -1;
  if (ssl) return ssl->read(out, n);
  return sysNetRecv(s, out, n);
}

// --- header table ---------------------------------------------------------

void URL::addHeader(const char* name, const char* value) {
  // Once the response is being parsed the table holds response headers, so caller additions are
  // dropped.
  if (parsedHeaders) return;
  addHeader(name, value, false);
}

void URL::addHeader(const char* name, const char* value, bool lower) {
  // Capacity doubles as the entry count reaches it: the fifth entry raises 4 to 8.
  if (static_cast<int>(headers.size()) == headerlen) headerlen *= 2;
  headers.emplace_back(name);
  if (lower)
    for (char& c : headers.back()) c = lowerAscii(c);
  values.emplace_back(value);
}

const char* URL::getHeader(const char* name) const {
  std::string want(name);
  for (char& c : want) c = lowerAscii(c);
  for (size_t i = 0; i < headers.size(); ++i)
    if (headers[i].compare(0, want.size(), want) == 0) return values[i].c_str();
  return nullptr;
}

const char* URL::getHeader(int i) const {
  if (i < 0 || i >= headerlen || i >= static_cast<int>(headers.size())) return nullptr;
  return headers[i].c_str();
}

const char* URL::getHeaderValue(int i) const {
  if (i < 0 || i >= headerlen || i >= static_cast<int>(values.size())) return nullptr;
  return values[i].c_str();
}

int URL::getContentLength() {
  const char* v = getHeader("content-length");
  // A header that is present but has no leading digits gives 0, not -1.
  return v ? leadingInt(v, v + strlen(v)) : -1;
}

// --- connection -------------------------------------------------------------

int URL::connect() {
  // A second call on a connected object does nothing.
  if (connected) return 0;
  int err = 0;
  int fd = connectSocket(this, &err);
  if (fd < 0) {
    if (getProxyHost() != nullptr)
      fail(util_sprintf(
          "Cannot connect to URL http://%s:%d%s through HTTP proxy %s:%d (system error %d)",
          host.c_str(), port, file.c_str(), getProxyHost(), getProxyPort(), err));
    fail(util_sprintf("Cannot connect to URL http://%s:%d%s (system error %d)", host.c_str(), port,
                      file.c_str(), err));
  }
  s = fd;
  connected = true;
  // TLS starts on the socket just connected; on failure the socket is closed so the object is
  // never left connected without its TLS layer.
  if (tls) {
    try {
      startTls();
    } catch (const NebError&) {
      close();
      throw;
    }
  }
  return 0;
}

void URL::adoptSocket(int fd) {
  // Any previous connection and TLS state are released before taking over fd.
  close();
  s = fd;
  connected = true;
}

void URL::close() {
  // The TLS state is dropped even when the socket is already closed.
  ssl.reset();
  if (!connected) return;
  sysNetClose(s);
  s = -1;
  connected = false;
}

int URL::write(const char* data, int len) {
  if (!connected) return -1;
  if (ssl) return ssl->write(data, len);
  return static_cast<int>(sysNetSend(s, data, len));
}

// Writes all of data; a failed or empty write is reported and gives -1.
int URL::sendPiece(const char* data, int len) {
  // Writes may be partial, so the loop continues from where the last one ended.
  while (len > 0) {
    int n = connected ? write(data, len) : -1;
    if (n <= 0) {
      // A zero-byte write sets no errno, so EPIPE is set for parseHeaders, which reports errno.
      if (n == 0) errno = EPIPE;
      neb_report_failure("SEND of HTTP request failed\n", __LINE__, kUnit);
      return -1;
    }
    data += n;
    len -= n;
  }
  return 0;
}

int URL::sendHeaders() {
  int used;
  // Through a proxy the request line carries the absolute URL; directly, only the path.
  if (getProxyHost() != nullptr)
    used = snprintf(buf, sizeof buf, "%s http://%s:%d%s HTTP/1.0\r\n", meth.c_str(), host.c_str(),
                    port, file.c_str());
  else
    used = snprintf(buf, sizeof buf, "%s %s HTTP/1.0\r\n", meth.c_str(), file.c_str());
  // snprintf returns the length it wanted, so a truncated line shows up as used >
  // kMaxRequestPiece.
  if (used < 0 || used > kMaxRequestPiece)
    fail(util_sprintf("URL failure: request line for http://%s:%d%s is too long", host.c_str(),
                      port, file.c_str()));
  if (getAuthHeader() != nullptr && !parsedHeaders)
    addHeader("Authorization", getAuthHeader(), false);
  for (size_t i = 0; i < headers.size(); ++i) {
    // Four extra bytes: ": " and CRLF.
    int n = static_cast<int>(headers[i].size() + values[i].size() + 4);
    if (n > kMaxRequestPiece)
      fail(util_sprintf("URL failure: request header '%s' for http://%s:%d%s is too long",
                        headers[i].c_str(), host.c_str(), port, file.c_str()));
    // The lines so far are sent when the next one would not fit, then buf is reused from its
    // start.
    if (used + n > kMaxRequestPiece) {
      if (sendPiece(buf, used) != 0) return -1;
      used = 0;
    }
    used += snprintf(buf + used, sizeof buf - used, "%s: %s\r\n", headers[i].c_str(),
                     values[i].c_str());
  }
  memcpy(buf + used, "\r\n", 2);  // used <= 2044, so the blank line fits
  used += 2;
  // Set so parseHeaders does not send the request a second time.
  wroteHeaders = true;
  return sendPiece(buf, used);
}

void URL::throwUnknownResponse(int err) {
  fail(util_sprintf(
      "URL failure: the server for http://%s:%d%s returned an unknown response (error code %d)",
      host.c_str(), port, file.c_str(), err));
}

void URL::parseHeaderLine(const char* line, int len, bool first) {
  const char* end = line + len;
  if (first && len >= 6 && memcmp(line, "HTTP/1", 6) == 0)
    status = len > 9 ? leadingInt(line + 9, end) : 0;
  const char* colon = static_cast<const char*>(memchr(line, ':', len));
  // A line without a colon, the status line among them, is kept as a name with an empty value.
  if (colon == nullptr) {
    addHeader(std::string(line, len).c_str(), "", false);
    return;
  }
  // Optional white space after the colon is not part of the value.
  const char* v = colon + 1;
  while (v < end && (*v == ' ' || *v == '\t')) ++v;
  std::string name(line, colon - line);
  std::string value(v, end - v);
  addHeader(name.c_str(), value.c_str(), true);
}

int URL::parseHeaders() {
  // -1 until a status line is parsed, also when parsing throws.
  status = -1;
  if (!wroteHeaders && sendHeaders() == -1) {
    // errno is read at once, before util_sprintf can change it.
    int err = errno;
    fail(util_sprintf(
        "URL failure: the server for http://%s:%d%s terminated the connection (error code %d)",
        host.c_str(), port, file.c_str(), err));
  }
  parsedHeaders = true;
  // Request headers are discarded, so the table holds only response headers from here on.
  headers.clear();
  values.clear();

  int total = 0;  // bytes in buf
  int line = 0;   // start of the first line not yet parsed
  bool first = true;
  buf[0] = '\0';
  for (;;) {
    // Parse every complete line held so far.
    for (;;) {
      const char* p = buf + line;
      int avail = total - line;
      const char* cr = static_cast<const char*>(memchr(p, '\r', avail));
      int lineLen, next;
      if (cr != nullptr) {
        // The byte after CR is dropped, so it must have arrived.
        if (cr + 1 >= buf + total) break;
        lineLen = static_cast<int>(cr - p);
        // CR plus the following byte are skipped; a bare LF line skips one byte.
        next = line + lineLen + 2;
      } else {
        const char* lf = static_cast<const char*>(memchr(p, '\n', avail));
        if (lf == nullptr) break;
        lineLen = static_cast<int>(lf - p);
        next = line + lineLen + 1;
      }
      // The blank line ends the header block; bytes after it are the start of the body and move to
      // the front of buf for read.
      if (lineLen == 0) {
        bufdatalen = total - next;
        memmove(buf, buf + next, bufdatalen);
        buf[bufdatalen] = '\0';
        bufdataoffset = 0;
        return 0;
      }
      parseHeaderLine(p, lineLen, first);
      first = false;
      line = next;
    }
    // The whole header block must fit in buf; a longer one is refused as an unknown response.
    if (total >= kMaxHeaderBlock) throwUnknownResponse(0);
    ssize_t n = receive(buf + total, kMaxHeaderBlock - total);
    // End of stream (0) before the blank line reports error code 0.
    if (n <= 0) throwUnknownResponse(n < 0 ? errno : 0);
    total += static_cast<int>(n);
    buf[total] = '\0';
  }
}

int URL::read(char* out, int n) {
  if (n <= 0) return 0;
  // Body bytes already received with the headers are served before any socket read: with 100 held
  // and n 40, 40 are copied and bufdataoffset becomes 40.
  if (bufdataoffset < bufdatalen) {
    int k = bufdatalen - bufdataoffset;
    if (k > n) k = n;
    memcpy(out, buf + bufdataoffset, k);
    bufdataoffset += k;
    return k;
  }
  // Once the held bytes are used up, each call is one receive, -1 when not connected.
  return static_cast<int>(receive(out, n));
}
