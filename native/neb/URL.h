// The launcher's HTTP client: one HTTP/1.0 request per object and per
// connection, optionally through one proxy and with one set of Basic
// credentials that hold for every request of the process. A URL is also a
// Reader, so a response body is read like a local file.
#ifndef NEB_URL_H
#define NEB_URL_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Reader.h"
#include "util.h"  // B64Encode, for the credentials

// Percent-encodes text for a request path: letters, digits and "-_.*/" stay,
// a space becomes '+', every other byte "%XX" (upper-case hex). Returns a new
// string allocated with malloc; the caller frees it. Throws NebError when
// memory is short.
char* util_url_encode(const char* text);

class URL;
class TlsConnection;
// Opens a TCP connection to the URL's server, or to the proxy when one is
// set. Returns the socket, or -1 with the system error number in *err.
int connectSocket(URL* u, int* err = nullptr);

// Looks a host name up for connectSocket (dotted addresses never reach it):
// 0 with the IPv4 address in network byte order in *addr, or a getaddrinfo
// error code (for EAI_SYSTEM, the errno value). The default asks the
// system's name service; tests install their own so that no result depends
// on this machine's names. A null resolver restores the default. Not
// thread-safe, like the rest of the launcher's settings.
typedef int (*NebResolver)(const char* name, unsigned int* addr);
void neb_set_resolver(NebResolver resolver);

// Platform hooks for proxy settings; on Unix both leave everything as it is.
void sysGetProxyInfo();
void getProxyInfoFromUser(char** host, unsigned short* port);

class URL : public Reader {
 public:
  static constexpr int kBufSize = 2048;
  // Longest absolute URL text accepted (characters).
  static constexpr int kMaxUrl = 1023;
  // The response header block must arrive within this many bytes.
  static constexpr int kMaxHeaderBlock = kBufSize - 1;
  // Request text is sent in pieces of at most this many bytes; one header
  // line must fit in one piece.
  static constexpr int kMaxRequestPiece = 2044;
  // Longest credential text (user, ':', password) accepted, so that
  // "Basic " and its Base64 form fit in 1023 characters.
  static constexpr int kMaxCredentials = 762;
  // Time-outs (seconds) of every request unless setTimeouts changes them:
  // establishing the connection, and any one read or write on it.
  static constexpr int kDefaultConnectTimeout = 30;
  static constexpr int kDefaultReadTimeout = 60;

  // Absolute URL "http://host[:port][/path]" or "https://host[:port][/path]"
  // (TLS, port 443 by default). Throws NebError on a text of kMaxUrl + 1
  // characters or more, or one starting with neither.
  explicit URL(const char* text);
  // Server host and port with a path; the path is percent-encoded.
  URL(const char* host, const char* path, unsigned short port);
  // text resolved against base: absolute when it starts with "http://" or
  // "https://",
  // a server path when it starts with '/', else relative to base's
  // directory.
  URL(const URL& base, const char* text);
  ~URL() override;
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  // Process-wide settings (the launcher is single-threaded).
  // A non-null host is copied and port stored; a null host turns the proxy
  // off and leaves the port as it was.
  static void setProxy(const char* host, unsigned short port);
  // Time-outs in seconds for connections made from now on; 0 waits without
  // limit. A connection not made in time fails with ETIMEDOUT; a read or
  // write that waits longer than readSeconds fails (EAGAIN).
  static void setTimeouts(int connectSeconds, int readSeconds);
  static int getConnectTimeout();
  static int getReadTimeout();
  static char* getProxyHost();
  static unsigned short getProxyPort();
  // Authorization value "Basic " + Base64(user ":" password) for every later
  // request; cleared when either is null. Throws NebError (and clears it)
  // when the credential text is longer than kMaxCredentials.
  static void setAuthenticationInfo(const char* user, const char* password);
  static const char* getAuthHeader();
  // TLS settings for "https://" URLs, for connections made from now on:
  // the certificate chain is checked against the CA certificates in caFile
  // (PEM), or the system's trust store when caFile is null or empty, and
  // the certificate must name the URL's host.
  static void setTlsCaFile(const char* caFile);

  // Adds a request header (copies of both); ignored once response parsing
  // has begun.
  void addHeader(const char* name, const char* value);
  // 0 when connected (also when already connected); otherwise throws.
  int connect();
  // Sends the request: 0, or -1 when the socket write failed. Throws when the
  // request line or one header line does not fit in a request piece.
  int sendHeaders();
  // Sends the request if needed, then reads and parses the response header
  // block. 0 on success; throws otherwise.
  int parseHeaders();

  int getStatus() const { return status; }
  // Value of the first header whose lower-case name begins with name
  // (lower-cased), or nullptr.
  const char* getHeader(const char* name) const;
  // i-th header name or value; nullptr for a free slot or i out of range.
  const char* getHeader(int i) const;
  const char* getHeaderValue(int i) const;
  // Current capacity of the header table (4, then doubling).
  int getHeaderCapacity() const { return headerlen; }

  // Reader: the "content-length" value or -1; body bytes held from the
  // header read first, then one socket read per call.
  int getContentLength() override;
  int read(char* buf, int n) override;
  void close() override;

  // Takes over an already connected socket in place of connect() (for
  // tests and fuzzing over a socket pair); the object then owns it.
  void adoptSocket(int fd);

  // One socket write of len bytes; -1 when not connected.
  int write(const char* data, int len);
  void setMethod(const char* m) { meth = m; }

  // Whether requests go over TLS ("https://"); setTls switches it.
  bool isTls() const { return tls; }
  void setTls(bool on);
  const char* getHost() const { return host.c_str(); }
  unsigned short getPort() const { return port; }
  const char* getFile() const { return file.c_str(); }
  bool isConnected() const { return connected; }

 private:
  void parseFromString(const char* text);
  void setEncodedFile(const char* path);
  void addHeader(const char* name, const char* value, bool lower);
  void parseHeaderLine(const char* line, int len, bool first);
  int sendPiece(const char* data, int len);
  [[noreturn]] void throwUnknownResponse(int err);
  // The TLS handshake on the connected socket s; throws NebError saying
  // what failed (the certificate check's reason among them).
  void startTls();
  // One receive from the connection (TLS or not), EINTR retried.
  ssize_t receive(char* out, int n);

  std::string host;
  std::string file;
  char buf[kBufSize];
  unsigned short port = 80;
  bool tls = false;
  std::unique_ptr<TlsConnection> ssl;
  std::string meth = "GET";
  int s = -1;
  bool connected = false;
  bool wroteHeaders = false;
  bool parsedHeaders = false;
  int status = -1;
  // Header table: filled slots are always a prefix; headerlen is the
  // capacity, which doubles when a new entry finds no free slot.
  std::vector<std::string> headers;
  std::vector<std::string> values;
  int headerlen = 4;
  int bufdataoffset = 0;
  int bufdatalen = 0;
};

#endif  // NEB_URL_H
