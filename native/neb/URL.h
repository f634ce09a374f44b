// The launcher's HTTP client. For now this holds the process-wide settings
// every request of the process shares: the HTTP proxy and the Basic
// credentials. The connection itself (request, response, body reads) is
// added to this same class.
#ifndef NEB_URL_H
#define NEB_URL_H

#include <memory>

// Writes the Base64 text (RFC 2045 alphabet, '=' padding, no line breaks) of
// len bytes at src + offset to dst, NUL-terminated.
// REQUIRES: dst holds at least 4 * ((len + 2) / 3) + 1 bytes.
void B64Encode(const char* src, int offset, int len, char* dst);

class URL {
 public:
  // Longest credential text (user, ':', password) accepted, so that
  // "Basic " and its Base64 form fit in 1023 characters.
  static constexpr int kMaxCredentials = 762;

  // Sets the proxy for every later request. A non-null host is copied and
  // port stored; a null host turns the proxy off and leaves the port as it
  // was.
  static void setProxy(const char* host, unsigned short port);
  // The proxy host (nullptr = connect directly) and port.
  static char* getProxyHost();
  static unsigned short getProxyPort();

  // Sets the Authorization header value of every later request to "Basic "
  // and the Base64 text of user ":" password; clears it when either is null.
  // Throws NebError when the credential text is longer than
  // kMaxCredentials; the header is then cleared.
  static void setAuthenticationInfo(const char* user, const char* password);
  // The complete Authorization header value, or nullptr.
  static const char* getAuthHeader();

 private:
  // Process-wide: the launcher is single-threaded.
  static std::unique_ptr<char[]> proxyHost;
  static unsigned short proxyPort;
  static std::unique_ptr<char[]> authHeader;
};

#endif  // NEB_URL_H
