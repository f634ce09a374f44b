// tw-isapi-host: a threaded stand-in for IIS that loads one ISAPI extension
// and maps the requests under a URL prefix to it (the path information is
// the rest of the path). Like IIS it hands the extension the body bytes it
// has already received and lets it read the rest with ReadClient.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "httpext.h"
#include "httphost.h"
#include "twdl.h"

namespace {

// Body bytes IIS reads before calling the extension.
constexpr DWORD kReadAhead = 48 * 1024;

// Per-request state reached by the extension's callbacks through ConnID, which they cast back to
// Conn. headerSent, delimited and failed together decide in handle whether the connection may
// carry another request.
struct Conn {
  httphost::Connection* c;
  httphost::Request* req;
  std::string allRaw, allHttp, contentType;
  bool headerSent = false;
  bool delimited = false;
  bool failed = false;
};

// Set once in main before serve starts, then only read by the worker threads.
PFN_HTTPEXTENSIONPROC gProc = nullptr;
std::string gPrefix;
bool gNoAllRaw = false;  // -n: ALL_RAW is not offered (as on servers without it)

// Maps a header name to its ALL_HTTP form, for example "User-Agent" to "HTTP_USER_AGENT".
std::string upperVar(const std::string& name) {
  std::string out = "HTTP_";
  for (char c : name)
    out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

BOOL WINAPI getServerVariable(HCONN h, LPSTR name, LPVOID buf, LPDWORD size) {
  Conn* c = static_cast<Conn*>(h);
  std::string value;
  if (std::strcmp(name, "ALL_RAW") == 0 && !gNoAllRaw)
    value = c->allRaw;
  else if (std::strcmp(name, "ALL_RAW") == 0) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  } else if (std::strcmp(name, "ALL_HTTP") == 0)
    value = c->allHttp;
  else if (std::strcmp(name, "REMOTE_ADDR") == 0)
    value = c->c->peerIp;
  else if (std::strcmp(name, "REMOTE_USER") == 0 || std::strcmp(name, "AUTH_TYPE") == 0)
    value = "";
  else if (std::strcmp(name, "CONTENT_TYPE") == 0)
    value = c->contentType;
  else {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }
  // With no size pointer the call fails without setting the last error.
  if (size == nullptr) return FALSE;
  if (buf == nullptr || *size < value.size() + 1) {
    *size = static_cast<DWORD>(value.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);  // the size needed is reported
    return FALSE;
  }
  std::memcpy(buf, value.c_str(), value.size() + 1);
  *size = static_cast<DWORD>(value.size() + 1);
  return TRUE;
}

// Sends all *bytes bytes or fails; *bytes is left as given. A failed write marks the request so
// its connection is not reused.
BOOL WINAPI writeClient(HCONN h, LPVOID buf, LPDWORD bytes, DWORD /*reserved*/) {
  Conn* c = static_cast<Conn*>(h);
  if (!c->c->writeAll(static_cast<const char*>(buf), *bytes)) {
    c->failed = true;
    return FALSE;
  }
  return TRUE;
}

// readBody's 0 at the end of the body becomes TRUE with *size 0; only an error returns FALSE.
BOOL WINAPI readClient(HCONN h, LPVOID buf, LPDWORD size) {
  Conn* c = static_cast<Conn*>(h);
  long n = c->c->readBody(static_cast<char*>(buf), static_cast<long>(*size));
  if (n < 0) {
    *size = 0;
    return FALSE;
  }
  *size = static_cast<DWORD>(n);
  return TRUE;
}

// Used only when the extension gives a bare status code; an unlisted code gets an empty reason, so
// "299" becomes "299 ".
const char* reasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

// The status line comes in buf and the header text in the type argument. Only one response header
// may be sent; a second call fails.
BOOL WINAPI serverSupport(HCONN h, DWORD request, LPVOID buf, LPDWORD /*size*/, LPDWORD type) {
  Conn* c = static_cast<Conn*>(h);
  if (request == HSE_REQ_SEND_RESPONSE_HEADER) {
    if (c->headerSent) return FALSE;
    c->headerSent = true;
    std::string status = buf != nullptr ? static_cast<const char*>(buf) : "200 OK";
    // A bare code gains its reason: "404" becomes "404 Not Found".
    if (status.find(' ') == std::string::npos)
      status += std::string(" ") + reasonFor(std::atoi(status.c_str()));
    std::string headers = type != nullptr ? reinterpret_cast<const char*>(type) : "\r\n";
    // The header text ends with an empty line; it must not smuggle a line
    // end into the status line.
    if (status.find_first_of("\r\n") != std::string::npos) return FALSE;
    // Keeps the header lines up to and including the last one's CRLF and drops the blank line and
    // anything after it. "Content-Length: 5\r\n\r\nhello" becomes "Content-Length: 5\r\n".
    size_t end = headers.find("\r\n\r\n");
    headers = end == std::string::npos ? headers + "\r\n" : headers.substr(0, end + 2);
    if (headers == "\r\n") headers.clear();
    for (size_t p = 0; p < headers.size();) {
      size_t e = headers.find("\r\n", p);
      if (e == std::string::npos) break;
      // A Content-Length line at the start of any header line marks the response as delimited.
      if (strncasecmp(headers.c_str() + p, "Content-Length:", 15) == 0) c->delimited = true;
      p = e + 2;
    }
    std::string out = "HTTP/1.1 " + status + "\r\n" + headers;
    // Without a length the client can only find the body's end when the connection closes, so
    // handle will not keep it.
    if (!c->delimited) out += "Connection: close\r\n";
    out += "\r\n";
    if (!c->c->writeAll(out.data(), out.size())) {
      c->failed = true;
      return FALSE;
    }
    return TRUE;
  }
  if (request == HSE_REQ_GET_CERT_INFO_EX) {
    // No TLS here: never a client certificate.
    auto* cert = static_cast<CERT_CONTEXT_EX*>(buf);
    if (cert == nullptr) return FALSE;
    // A zero length and flag bit 0 clear tell the extension that no certificate is present.
    cert->CertContext.cbCertEncoded = 0;
    cert->dwCertificateFlags = 0;
    return TRUE;
  }
  // Every other support request is reported as unsupported.
  return FALSE;
}

bool handle(httphost::Connection& hc, httphost::Request& hr) {
  // The prefix must end at a path boundary: with "/app", "/app" and "/app/x" match but "/apple"
  // does not.
  bool underPrefix = hr.uri.compare(0, gPrefix.size(), gPrefix) == 0 &&
                     (hr.uri.size() == gPrefix.size() || hr.uri[gPrefix.size()] == '/');
  if (!underPrefix) {
    httphost::sendSimple(hc, 404, "Not Found", "<HTML><BODY>Not Found</BODY></HTML>\n");
    return false;
  }
  Conn conn;
  conn.c = &hc;
  conn.req = &hr;
  for (const auto& h : hr.headers) {
    // ALL_RAW keeps the names as sent. ALL_HTTP leaves out Content-Type and Content-Length, which
    // reach the extension through CONTENT_TYPE and cbTotalBytes.
    conn.allRaw += h.first + ": " + h.second + "\r\n";
    if (strcasecmp(h.first.c_str(), "Content-Type") == 0) {
      conn.contentType = h.second;
    } else if (strcasecmp(h.first.c_str(), "Content-Length") != 0) {
      conn.allHttp += upperVar(h.first) + ":" + h.second + "\n";
    }
  }
  // "/app/x/y" gives "/x/y"; "/app" alone gives "/".
  std::string pathInfo = hr.uri.substr(gPrefix.size());
  if (pathInfo.empty()) pathInfo = "/";
  std::string first;
  // A DWORD holds the length (where long is wider than 32 bits).
  constexpr unsigned long long kMaxBody = 0xFFFFFFFEULL;
  // contentLength is never negative here, so this check alone keeps it within a DWORD.
  if (static_cast<unsigned long long>(hr.contentLength) > kMaxBody) {
    httphost::sendSimple(hc, 413, "Request Entity Too Large", "");
    return false;
  }
  DWORD total = static_cast<DWORD>(hr.contentLength);
  // With a 100000-byte body, 49152 bytes are read now and the extension reads the other 50848
  // through ReadClient.
  DWORD ahead = total < kReadAhead ? total : kReadAhead;
  first.resize(ahead);
  DWORD got = 0;
  while (got < ahead) {
    long n = hc.readBody(&first[got], static_cast<long>(ahead - got));
    // A client that stops early leaves got below ahead, and cbAvailable reports only what arrived.
    if (n <= 0) break;
    got += static_cast<DWORD>(n);
  }
  // The control block wants writable char pointers, so these copies are handed over; they live
  // until gProc returns.
  std::string method = hr.method, query = hr.query, ctype = conn.contentType;
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  // Version 4.0 is packed as 0x00040000.
  ecb.dwVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  ecb.ConnID = &conn;
  ecb.dwHttpStatusCode = 200;
  ecb.lpszMethod = &method[0];
  ecb.lpszQueryString = &query[0];
  ecb.lpszPathInfo = &pathInfo[0];
  ecb.lpszPathTranslated = &pathInfo[0];
  ecb.cbTotalBytes = total;
  ecb.cbAvailable = got;
  ecb.lpbData = reinterpret_cast<LPBYTE>(&first[0]);
  ecb.lpszContentType = &ctype[0];
  ecb.GetServerVariable = getServerVariable;
  ecb.WriteClient = writeClient;
  ecb.ReadClient = readClient;
  ecb.ServerSupportFunction = serverSupport;
  // The extension runs synchronously on this worker thread, and conn stays valid for every
  // callback it makes.
  DWORD rc = gProc(&ecb);
  // An extension that never sent a header gets a 500 in its place. The body tells an error return
  // apart from one that just wrote nothing.
  if (!conn.headerSent && rc != HSE_STATUS_ERROR) {
    httphost::sendSimple(hc, 500, "Internal Server Error",
                         "<HTML><BODY>No response</BODY></HTML>\n");
    return false;
  }
  if (!conn.headerSent) {
    httphost::sendSimple(hc, 500, "Internal Server Error",
                         "<HTML><BODY>Extension failed</BODY></HTML>\n");
    return false;
  }
  // The connection is reused only when the extension asked for it, its response carried a
  // Content-Length and every write succeeded.
  return rc == HSE_STATUS_SUCCESS_AND_KEEP_CONN && conn.delimited && !conn.failed;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: tw-isapi-host -l LIBRARY -m /PREFIX -p PORT [-t THREADS] [-P PORTFILE] [-n]\n"
      "  PORT 0 picks a free port; it is printed and written to PORTFILE.\n"
      "  -n: the server variable ALL_RAW is not offered (ALL_HTTP is).\n");
  // Returned as the process's exit status.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lib = nullptr;
  const char* portFile = nullptr;
  int port = -1, threads = 16;
  int opt;
  while ((opt = getopt(argc, argv, "l:m:p:t:P:n")) != -1) {
    switch (opt) {
      case 'l':
        lib = optarg;
        break;
      case 'm':
        gPrefix = optarg;
        break;
      case 'p':
        port = std::atoi(optarg);
        break;
      case 't':
        threads = std::atoi(optarg);
        break;
      case 'P':
        portFile = optarg;
        break;
      case 'n':
        gNoAllRaw = true;
        break;
      default:
        return usage();
    }
  }
  while (gPrefix.size() > 1 && gPrefix.back() == '/') gPrefix.pop_back();
  if (lib == nullptr || gPrefix.empty() || gPrefix[0] != '/' || port < 0 || port > 65535 ||
      threads < 1 || threads > 1024)
    return usage();
  std::string why;
  void* h = twdl::open(lib, &why);
  if (h == nullptr) {
    std::fprintf(stderr, "tw-isapi-host: cannot load %s: %s\n", lib, why.c_str());
    return 1;
  }
  auto getVersion =
      reinterpret_cast<PFN_GETEXTENSIONVERSION>(twdl::symbol(h, "GetExtensionVersion"));
  gProc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(twdl::symbol(h, "HttpExtensionProc"));
  // TerminateExtension is optional; only the other two exports are required.
  auto terminate = reinterpret_cast<PFN_TERMINATEEXTENSION>(twdl::symbol(h, "TerminateExtension"));
  if (getVersion == nullptr || gProc == nullptr) {
    std::fprintf(stderr, "tw-isapi-host: %s is not an ISAPI extension\n", lib);
    return 1;
  }
  HSE_VERSION_INFO info{};
  if (!getVersion(&info)) {
    std::fprintf(stderr, "tw-isapi-host: GetExtensionVersion failed\n");
    return 1;
  }
  // Guards against a description that fills the whole field without a NUL.
  info.lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  std::fprintf(stderr, "tw-isapi-host: loaded \"%s\" (version %u)\n", info.lpszExtensionDesc,
               static_cast<unsigned>(info.dwExtensionVersion));
  int bound = 0;
  int fd = httphost::listenLoopback(port, &bound);
  if (fd < 0) {
    std::fprintf(stderr, "tw-isapi-host: cannot listen on port %d: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  if (!httphost::announcePort(bound, portFile)) return 1;
  // serve returns only once every worker's accept has failed; the extension is then told to
  // terminate.
  httphost::serve(fd, threads, handle);
  if (terminate != nullptr) terminate(0);
  return 0;
}
