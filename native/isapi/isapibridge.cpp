// isapibridge: the bridge core as an ISAPI extension. One configuration for
// the whole process, read on the first request from isapibridge.ini (beside
// the loaded library first); large request bodies wait in a temporary file;
// a request refused with 999 runs a second time without the primary.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "httpext.h"
#include "load_utils.h"
#include "props.h"
#include "twdl.h"
#include "twinstall.h"
#include "twtemp.h"

namespace {

// The page when the second run is refused as well. The address of the
// request's in-memory body once shown here told every client where the
// extension's heap lies; 0 stands in its place.
const char kNoSession[] = "No server will accept cookie: got999=1 force=0 ptr=0x00000000\n";

// The policy handed to every settings and bridge call from this front end, and returned by
// policy() for each request. Its build date and time come from the compiler's __DATE__ and
// __TIME__ and appear on the error and status pages.
const BridgePolicy kIsPolicy = {
    "",
    "Cannot parse response data",
    "",
    "",
    __DATE__,
    __TIME__,
    /*noAttemptFloor=*/1,
    /*passLocation=*/1,
    /*otherMethodsAsGet=*/0,
    /*forwardIfModifiedSince=*/1,
    /*retrySessionReadFailure=*/0,
    /*alwaysRetryRefusal=*/1,
    kNoSession,
    /*poolSweepThread=*/1,
    /*rawSettings=*/1,
    /*connectTimeoutFloor=*/1,
    /*exactPathTrim=*/0,
    /*listFromBinding=*/1,
    /*sessionInClusterModeOnly=*/0,
    /*sessionFromCookieValue=*/1,
    /*statusPageAlways=*/1,
    "Cannot forward request data",
};

// Client header lines forwarded at most. A request with more is refused:
// dropping the rest could lose the session cookie or any header the
// application relies on, with nobody told.
constexpr int kMaxRequestHeaderLines = 101;
// Bodies up to this size are kept in memory; larger ones in a file.
constexpr DWORD kMemoryBodyMax = 64000;
// Looked for first beside the loaded library, then under each path twinstall::configPaths gives,
// in that order.
const char kIniName[] = "isapibridge.ini";

// The process's settings with the file text they point into. A loaded
// configuration is never changed: a reload publishes a new one, and each
// request keeps the one it started with.
struct LoadedConfig {
  isapiprops::Props props;
  ConfigInfo settings;
  // Stays "NONE" on the status page until some file has loaded; a reload that finds no file keeps
  // the last path that did.
  std::string propsPath = "NONE";
};

// The mutex guards only the pointer. A request copies the shared_ptr under the lock and then reads
// its configuration without the lock, since a published configuration is never changed.
struct Global {
  std::mutex mu;
  std::shared_ptr<const LoadedConfig> config;
};
Global g;

// The configuration, loaded when there is none yet or no general list
// could be built from it. Under g.mu.
std::shared_ptr<const LoadedConfig> loadConfig() {
  BridgeState& state = BridgeState::instance();
  // A reload happens on any request while the bridge state has no list, so a configuration that
  // yielded no list is tried again on the next request rather than kept.
  if (g.config != nullptr && state.hasList()) return g.config;
  auto config = std::make_shared<LoadedConfig>();
  if (g.config != nullptr) config->propsPath = g.config->propsPath;
  // Beside the loaded extension first, then where an installation keeps it.
  std::vector<std::string> sources = {
      twdl::fileBeside(reinterpret_cast<const void*>(&loadConfig), kIniName)};
  for (std::string& path : twinstall::configPaths(kIniName)) sources.push_back(std::move(path));
  bool found = false;
  for (const std::string& path : sources) {
    std::string err;
    std::vector<std::string> skipped;
    // The first source that opens and reads is used and the search stops there; a later file is
    // not merged in.
    if (isapiprops::load(path, &config->props, &err, &skipped)) {
      // A line too long is skipped alone, and said so where the
      // administrator looks: the rest of the file stands.
      for (const std::string& w : skipped)
        std::fprintf(stderr, "isapibridge: %s: %s\n", path.c_str(), w.c_str());
      config->propsPath = path;
      found = true;
      break;
    }
  }
  if (!found) config->props.clear();
  ConfigInfo& settings = config->settings;
  initConfigInfo(&settings, kIsPolicy);
  const isapiprops::Props& props = config->props;
  // Missing keys read as null. The returned pointers point into config->props, which is why the
  // props and the settings are kept together in one LoadedConfig.
  readSettings(
      &settings, kFromIni, kIsPolicy,
      [&props](const char* key) -> const char* {
        auto it = props.find(key);
        return it == props.end() ? nullptr : it->second.c_str();
      },
      nullptr);
  finishConfigInfo(&settings, kIsPolicy);
  // A named cluster builds the shared list through ensureList; otherwise every load replaces the
  // list with a one-entry list for the single server.
  if (settings.cluster != nullptr) {
    state.ensureList(settings.cluster);
  } else {
    // Without a cluster, the one server; localhost:7001 unless named.
    if (settings.host == nullptr) settings.host = "localhost";
    // The default goes through the same directive as a value from the file, so port and portText
    // are both set as if the file had said 7001.
    if (settings.portText == nullptr)
      findBridgeDirective("TarnwickPort")->parse(&settings, "7001", kIsPolicy);
    auto* list = new ServerEntry[2]();
    tw_copy_bounded(list[0].host, TW_HOST_SIZE, settings.host);
    list[0].port = settings.port;
    list[0].isGood = 1;
    // A port of 0 after parsing means the text was not a port; the entry stays in the list but is
    // marked not good.
    if (settings.port == 0) {
      // Not a port: nothing is forwarded (port 0 cannot be connected to),
      // rather than to the port the number would wrap to.
      std::fprintf(stderr, "isapibridge: TarnwickPort '%.64s' is not a port (1 to 65535)\n",
                   settings.portText);
      list[0].isGood = 0;
    }
    state.replaceList(list, 1);
  }
  // Published only once fully built; requests already running keep the configuration they copied.
  g.config = config;
  return config;
}

// A temporary file holding one request's body, with a random name in a
// folder of the temporary directory that belongs to this process's user
// and no one else: created exclusively (a file already at the name is never
// opened), open to the owner only, and removed on every path when the
// request ends. Pages name the file without its folder: where the server
// keeps its files is none of the client's business.
class TempBody {
 public:
  // The spool folder is _tw_proxy under the temporary directory and must pass
  // twtemp::privateDirectory, or nothing is created. The full path goes only to stderr; the page
  // text in *err gives the byte count and, after a failed create, just the file name,
  // HTML-escaped. Up to four random names are tried, because exclusive creation fails on a name
  // already taken.
  bool create(std::string* err, DWORD total) {
    std::string base = twtemp::join(twtemp::directory(), "_tw_proxy");
    char msg[1024];
    std::string why;
    if (!twtemp::privateDirectory(base, &why)) {
      std::snprintf(msg, sizeof msg, "isapibridge: the spool folder %s is refused: %s",
                    base.c_str(), why.c_str());
      std::fprintf(stderr, "%s\n", msg);
      std::snprintf(msg, sizeof msg,
                    "Cannot open TEMP file for POST of %u bytes: its folder is not private\n",
                    static_cast<unsigned>(total));
      *err = msg;
      return false;
    }
    std::string name;
    for (int tries = 0; tries < 4; ++tries) {
      name = "_post_" + twtemp::randomName();
      if (file_.create(twtemp::join(base, name))) return true;
    }
    std::fprintf(stderr, "isapibridge: cannot create %s: system error %d\n",
                 twtemp::join(base, name).c_str(), file_.lastError());
    std::snprintf(
        msg, sizeof msg, "Cannot open TEMP file '%s' for POST of %u bytes: GetLastError() %d\n",
        htmlEscape(name.c_str()).c_str(), static_cast<unsigned>(total), file_.lastError());
    *err = msg;
    return false;
  }
  twtemp::TempFile& file() { return file_; }
  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return file_.path(); }

 private:
  twtemp::TempFile file_;
};

// The file's name without its folder, for a page.
std::string shownName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return htmlEscape((cut == std::string::npos ? path : path.substr(cut + 1)).c_str());
}

// Adapts one IIS extension call to the bridge core. readHeaders must run before the core asks for
// headers, since headerIn and forEachHeaderIn only read what it stored. The body is kept in mem_
// or in the temporary file, and sendStoredBody picks the source by whether the file is open.
// result_ stays 0 until an error or setResult, and a nonzero value wins in result().
class IsapiRequest : public BridgeRequest {
 public:
  explicit IsapiRequest(EXTENSION_CONTROL_BLOCK* ecb) : ecb_(ecb) {}

  const BridgePolicy& policy() const override { return kIsPolicy; }
  const char* requestLine() override { return ""; }
  const char* method() override { return ecb_->lpszMethod; }
  const char* queryString() override {
    // An empty query string is reported as none, the same as a missing one.
    return (ecb_->lpszQueryString != nullptr && *ecb_->lpszQueryString) ? ecb_->lpszQueryString
                                                                        : nullptr;
  }

  // The client's header lines: ALL_RAW, else ALL_HTTP turned back into
  // header names. False (with the page text) when neither can be had.
  bool readHeaders(std::string* err) {
    // ALL_RAW is asked for with 2048 bytes, then once more with the size IIS reports plus 256 when
    // that size is under 1 MiB. If it still fails, ALL_HTTP is read into a fixed 2048 bytes, and
    // its names are rebuilt below.
    std::vector<char> buf(2048);
    DWORD size = static_cast<DWORD>(buf.size());
    bool ok =
        ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>("ALL_RAW"), buf.data(), &size);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size < (1u << 20)) {
      buf.resize(size + 256);
      size = static_cast<DWORD>(buf.size());
      ok = ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>("ALL_RAW"), buf.data(), &size);
    }
    bool http = false;
    if (!ok) {
      buf.assign(2048, '\0');
      size = static_cast<DWORD>(buf.size());
      ok = ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>("ALL_HTTP"), buf.data(), &size);
      http = true;
    }
    if (!ok) {
      char msg[128];
      std::snprintf(msg, sizeof msg, "Cannot get rquest headers: len is %u",
                    static_cast<unsigned>(size));
      *err = msg;
      return false;
    }
    // Forces a terminator in case the server filled the whole buffer, so the copy into text stops
    // inside it.
    buf.back() = '\0';
    std::string text(buf.data());
    int lines = 0;
    for (size_t pos = 0; pos < text.size();) {
      size_t e = text.find('\n', pos);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(pos, e - pos);
      pos = e + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // Every non-empty line counts, even one skipped below for having no name, so the 102nd such
      // line refuses the request.
      if (++lines > kMaxRequestHeaderLines) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "Too many request headers: more than %d lines",
                      kMaxRequestHeaderLines);
        logError(msg);
        *err = msg;
        return false;
      }
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) continue;
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      // Only one space after the colon is removed; further spaces and tabs stay in the value.
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      // ALL_HTTP names look like HTTP_USER_AGENT. The prefix goes, each '_' becomes '-', and the
      // letters after the first of each word are lowered, giving User-Agent.
      if (http) {
        if (name.compare(0, 5, "HTTP_") == 0) name.erase(0, 5);
        bool first = true;
        for (char& c : name) {
          if (c == '_') {
            c = '-';
            first = true;
          } else {
            if (!first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            first = false;
          }
        }
      }
      headers_.emplace_back(name, value);
    }
    // With ALL_HTTP the content type is taken from the CONTENT_TYPE variable and added when it is
    // not empty.
    if (http) {
      if (const char* ct = var("CONTENT_TYPE"))
        if (*ct) headers_.emplace_back("Content-Type", ct);
    }
    return true;
  }

  // Both lookups hide Content-Length, so the client's value is not passed on through these two
  // calls.
  const char* headerIn(const char* name) override {
    // The body's length is announced by the bridge itself (sendRequest).
    if (strcasecmp(name, "Content-Length") == 0) return nullptr;
    for (const auto& h : headers_)
      if (strcasecmp(h.first.c_str(), name) == 0) return h.second.c_str();
    return nullptr;
  }
  void forEachHeaderIn(const std::function<void(const char*, const char*)>& fn) override {
    for (const auto& h : headers_) {
      if (strcasecmp(h.first.c_str(), "Content-Length") == 0) continue;
      fn(h.first.c_str(), h.second.c_str());
    }
  }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  const char* clientIp() override { return var("REMOTE_ADDR"); }
  const char* remoteUser() override { return nonEmpty(var("REMOTE_USER")); }
  const char* authType() override { return nonEmpty(var("AUTH_TYPE")); }
  // The certificate is fetched into a 16384-byte buffer. It is returned base64-encoded only when
  // bit 0 of the certificate flags is set and its encoded length is nonzero and fits the buffer.
  // cert_ keeps the text alive for the returned pointer until the next call.
  const char* clientCert() override {
    CERT_CONTEXT_EX cert{};
    std::vector<BYTE> der(16384);
    cert.cbAllocated = static_cast<DWORD>(der.size());
    cert.CertContext.pbCertEncoded = der.data();
    if (!ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_GET_CERT_INFO_EX, &cert, nullptr,
                                     nullptr))
      return nullptr;
    if ((cert.dwCertificateFlags & 1) == 0 || cert.CertContext.cbCertEncoded == 0 ||
        cert.CertContext.cbCertEncoded > der.size())
      return nullptr;
    cert_ = base64(der.data(), cert.CertContext.cbCertEncoded);
    return cert_.c_str();
  }
  int ioTimeoutSecs() override { return 300; }
  void* allocate(size_t) override { return nullptr; }
  // The core's own body reading is not used: storeBody takes the body from IIS, and bodyStored
  // reports whether it finished.
  int setupBody() override { return 0; }
  bool shouldReadBody() override { return false; }
  long bodyLength() override { return static_cast<long>(ecb_->cbTotalBytes); }
  long readBody(char*, long) override { return 0; }

  bool hasBody() override {
    return std::strcmp(method(), "POST") == 0 || std::strcmp(method(), "PUT") == 0;
  }
  bool bodyStored(const BridgeAttempt*) override { return stored_; }

  // The first cbAvailable bytes, capped at the total, are already in lpbData and are taken from
  // there. The rest come from ReadClient, where a zero-byte read counts as a failure. For example,
  // a total of 100000 with 49152 available goes to a file: 49152 bytes are written at once, then
  // reads of at most 20480 bytes follow until all 100000 are in. stored_ is set only once every
  // byte is in.
  bool storeBody(BridgeAttempt* cfg, std::string* err) override {
    DWORD total = ecb_->cbTotalBytes;
    DWORD avail = ecb_->cbAvailable < total ? ecb_->cbAvailable : total;
    if (total <= kMemoryBodyMax) {
      try {
        mem_.resize(total);
      } catch (const std::bad_alloc&) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "Allocation failure: cannot allocate %u bytes.",
                      static_cast<unsigned>(total));
        *err = msg;
        return false;
      }
      if (avail > 0) std::memcpy(mem_.data(), ecb_->lpbData, avail);
      DWORD got = avail;
      while (got < total) {
        DWORD n = total - got;
        if (!ecb_->ReadClient(ecb_->ConnID, mem_.data() + got, &n) || n == 0) {
          *err = "Cannot forward request data";
          return false;
        }
        got += n;
      }
      // An empty body leaves postData null with a length of 0.
      cfg->postData = mem_.empty() ? nullptr : mem_.data();
      cfg->postDataLen = static_cast<long>(total);
      stored_ = true;
      return true;
    }
    // For a file, postData is not set; sendStoredBody tells the two cases apart by whether the
    // file is open.
    if (!file_.create(err, total)) return false;
    char msg[1024];
    if (avail > 0 && !writeFile(ecb_->lpbData, avail, err)) return false;
    DWORD got = avail;
    std::vector<char> block(20480);
    while (got < total) {
      DWORD n = total - got;
      if (n > block.size()) n = static_cast<DWORD>(block.size());
      if (!ecb_->ReadClient(ecb_->ConnID, block.data(), &n) || n == 0) {
        std::snprintf(msg, sizeof msg, "Error reading post data: GetLastError() %d\n",
                      static_cast<int>(GetLastError()));
        *err = msg;
        return false;
      }
      if (!writeFile(reinterpret_cast<const BYTE*>(block.data()), n, err)) return false;
      got += n;
    }
    cfg->postDataLen = static_cast<long>(total);
    stored_ = true;
    return true;
  }

  // Sends postDataLen bytes in blocks of 8192. The file is rewound first, so each call starts at
  // byte 0; if the rewind fails, the first block is reported as a read failure through n of -1.
  bool sendStoredBody(URL* url, BridgeAttempt* cfg, std::string* err) override {
    char msg[1024];
    if (!file_.isOpen()) {
      for (long off = 0; off < cfg->postDataLen;) {
        int n = static_cast<int>(cfg->postDataLen - off > 8192 ? 8192 : cfg->postDataLen - off);
        if (url->write(mem_.data() + off, n) != n) return writeFailed(url, n, err);
        off += n;
      }
      return true;
    }
    twtemp::TempFile& f = file_.file();
    bool rewound = f.rewind();
    char block[8192];
    for (long off = 0; off < cfg->postDataLen;) {
      int want = static_cast<int>(cfg->postDataLen - off > 8192 ? 8192 : cfg->postDataLen - off);
      long n = rewound ? f.read(block, static_cast<size_t>(want)) : -1;
      if (n != want) {
        std::snprintf(msg, sizeof msg,
                      "Cannot read %d bytes of postData from tmp file '%s': GetLastError() %d",
                      want, shownName(f.path()).c_str(), f.lastError());
        *err = msg;
        return false;
      }
      if (url->write(block, want) != want) return writeFailed(url, want, err);
      off += want;
    }
    return true;
  }

  // Drops all gathered headers, including the Content-Length mark that result() reads.
  void clearHeadersOut() override {
    headerText_.clear();
    hasLength_ = false;
  }
  void setHeaderOut(const char* name, const char* value) override { addHeaderOut(name, value); }
  void addHeaderOut(const char* name, const char* value) override {
    // Content-Length is written in this one spelling and remembered, because result() keeps the
    // connection open only when it was sent.
    if (strcasecmp(name, "content-length") == 0) {
      headerText_ += "Content-Length: ";
      hasLength_ = true;
    } else {
      headerText_ += std::string(name) + ": ";
    }
    headerText_ += std::string(value) + "\r\n";
  }
  void unsetHeaderOut(const char*) override {}
  void setContentType(const char*) override {}
  void setStatus(int status) override {
    status_ = status;
    ecb_->dwHttpStatusCode = static_cast<DWORD>(status);
  }
  // The status goes as its number alone, for example "200", and the header block ends with the
  // blank line.
  void sendHeader() override {
    char status[16];
    std::snprintf(status, sizeof status, "%d", status_);
    sendHeaderText(status, headerText_ + "\r\n");
  }
  int write(const char* data, size_t len) override {
    // After any failed write or abort, further writes return -1 without touching the connection.
    if (result_ == HSE_STATUS_ERROR) return -1;
    DWORD n = static_cast<DWORD>(len);
    if (!ecb_->WriteClient(ecb_->ConnID, const_cast<char*>(data), &n, 0)) {
      result_ = HSE_STATUS_ERROR;
      return -1;
    }
    return static_cast<int>(len);
  }
  void logError(const char* text) override { std::fprintf(stderr, "isapibridge: %s\n", text); }
  void abortResponse() override { result_ = HSE_STATUS_ERROR; }

  // With an ErrorPage set, the client is redirected there with 302. Otherwise a 503 page gives the
  // message, the source line and file, and the build date. Either way the request ends as an error
  // and -1 is returned.
  int errorPage(const char* message, const BridgeAttempt* attempt, int line,
                const char* file) override {
    const ConfigInfo* cfg = attempt->settings;
    std::string page;
    if (cfg->errorPage != nullptr) {
      setStatus(302);
      sendHeaderText("302 Page Unavailable", std::string("Content-Type: text/html\r\nLocation: ") +
                                                 cfg->errorPage + "\r\n\r\n");
      page = std::string("<TITLE>Page Unavailable</TITLE>Please go to <A HREF=\"") +
             cfg->errorPage + "\">" + cfg->errorPage + "</A>, and try again later.\n";
    } else {
      setStatus(503);
      sendHeaderText("503 Server Error", "Content-Type: text/html\r\n\r\n");
      char tail[512];
      std::snprintf(tail, sizeof tail, "<P>Line %d of %s\n<P>\n<HR><I>Build date/time: %s<I>\n",
                    line, file, kIsPolicy.buildDate);
      page = std::string("<TITLE>SERVER ERROR</TITLE>Internal Server Error<BR><B>Reason:</B>") +
             message + tail;
    }
    write(page.data(), page.size());
    result_ = HSE_STATUS_ERROR;
    return -1;
  }

  // Lists every server in the current snapshot, hosts HTML-escaped, after the configured connect
  // timeout.
  std::string noServerMessage(const BridgeAttempt* attempt, BridgeState& state) override {
    const ConfigInfo* cfg = attempt->settings;
    char line[512];
    std::snprintf(
        line, sizeof line,
        "Cannot connect to Tarnwick: timed out after %d seconds.\nCluster list:<BR>\n<OL>\n",
        cfg->connectTimeoutSecs);
    std::string msg = line;
    for (const ServerEntry& s : state.snapshot()) {
      std::snprintf(line, sizeof line, " <LI> %s:%d\n", htmlEscape(s.host).c_str(), s.port);
      msg += line;
    }
    return msg + "</OL>\n";
  }

  // The status text goes in the buffer argument and the header block in the data-type argument, as
  // the send-response-header request takes them; a failure marks the request as an error.
  bool sendHeaderText(const char* status, const std::string& text) {
    DWORD size = static_cast<DWORD>(std::strlen(status));
    if (!ecb_->ServerSupportFunction(ecb_->ConnID, HSE_REQ_SEND_RESPONSE_HEADER,
                                     const_cast<char*>(status), &size,
                                     reinterpret_cast<LPDWORD>(const_cast<char*>(text.c_str())))) {
      result_ = HSE_STATUS_ERROR;
      return false;
    }
    return true;
  }

  // The result of the request once the bridge is done with it.
  DWORD result(int rc) const {
    if (result_ != 0) return result_;
    if (rc != 0) return HSE_STATUS_ERROR;
    return hasLength_ ? HSE_STATUS_SUCCESS_AND_KEEP_CONN : HSE_STATUS_SUCCESS;
  }
  void setResult(DWORD r) { result_ = r; }

 private:
  // Looks up a server variable once and caches it in vars_. std::map nodes do not move, so the
  // returned pointers stay valid for the request. A failed lookup, including a value too long for
  // 1024 bytes, returns null and is asked for again next time.
  const char* var(const char* name) {
    auto& slot = vars_[name];
    if (slot.first) return slot.second.c_str();
    char buf[1024];
    DWORD size = sizeof buf;
    if (!ecb_->GetServerVariable(ecb_->ConnID, const_cast<char*>(name), buf, &size)) return nullptr;
    buf[sizeof buf - 1] = '\0';
    slot = {true, buf};
    return slot.second.c_str();
  }
  static const char* nonEmpty(const char* s) { return (s != nullptr && *s) ? s : nullptr; }
  bool writeFile(const BYTE* data, DWORD len, std::string* err) {
    twtemp::TempFile& f = file_.file();
    if (f.write(data, len)) return true;
    char msg[1024];
    std::snprintf(msg, sizeof msg, "cannot write %u bytes to tmp file %s: GetLastError() %d\n",
                  static_cast<unsigned>(len), shownName(f.path()).c_str(), f.lastError());
    *err = msg;
    return false;
  }
  static bool writeFailed(URL* url, int n, std::string* err) {
    char msg[1024];
    std::snprintf(msg, sizeof msg,
                  "Cannot write %d bytes of postData to host '%s': GetLastError() %d", n,
                  htmlEscape(url->getHost()).c_str(), static_cast<int>(GetLastError()));
    *err = msg;
    return false;
  }
  // Standard base64 with '=' padding. For example, the one byte 0x4D gives v = 0x4D0000 and
  // indices 19 and 16, so the result is "TQ==".
  static std::string base64(const BYTE* data, size_t len) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < len; i += 3) {
      uint32_t v = static_cast<uint32_t>(data[i]) << 16;
      if (i + 1 < len) v |= static_cast<uint32_t>(data[i + 1]) << 8;
      if (i + 2 < len) v |= data[i + 2];
      out += k[(v >> 18) & 63];
      out += k[(v >> 12) & 63];
      out += i + 1 < len ? k[(v >> 6) & 63] : '=';
      out += i + 2 < len ? k[v & 63] : '=';
    }
    return out;
  }

  EXTENSION_CONTROL_BLOCK* ecb_;
  std::vector<std::pair<std::string, std::string>> headers_;
  // For each name: whether a value was fetched, and that value.
  std::map<std::string, std::pair<bool, std::string>> vars_;
  std::string cert_;
  // The body when it is 64000 bytes or fewer.
  std::vector<char> mem_;
  TempBody file_;
  bool stored_ = false;
  std::string headerText_;
  bool hasLength_ = false;
  // Sent by sendHeader; setStatus keeps it in step with the control block.
  int status_ = 200;
  DWORD result_ = 0;
};

// Answers the status page with 200 and returns its own result rather than result():
// HSE_STATUS_ERROR if the header or the page cannot be sent. The session's primary and secondary
// appear first when marked good, then every server in the snapshot with its state, then the
// timeouts, cookie name, error page and build time, with file-derived text HTML-escaped.
DWORD writeStatusPage(IsapiRequest& r, const BridgeAttempt& attempt, const LoadedConfig& config) {
  const ConfigInfo& settings = config.settings;
  r.setStatus(200);
  if (!r.sendHeaderText("200 OK", "Content-Type: text/html\r\n\r\n")) return HSE_STATUS_ERROR;
  std::string page = "<TITLE>Brisel ISAPI proxy config information</TITLE>\n";
  char line[1024];
  page +=
      "<B>Properties loaded from path:</B> '" + htmlEscape(config.propsPath.c_str()) + "'<BR>\n";
  page += "<B>Tarnwick Cluster List:</B><OL>\n";
  static const char* const kRole[] = {"Primary", "Secondary"};
  for (int i = 0; i < 2; ++i) {
    const ServerEntry& s = attempt.sessionServers[i];
    if (!s.isGood) continue;
    std::snprintf(line, sizeof line, "<LI> Host '%s' Port: %d <font color=#0000FF>*%s*</font>\n",
                  htmlEscape(s.host).c_str(), s.port, kRole[i]);
    page += line;
  }
  for (const ServerEntry& s : BridgeState::instance().snapshot()) {
    std::snprintf(
        line, sizeof line, "<LI> Host: '%s' Port: %d Status: %s\n", htmlEscape(s.host).c_str(),
        s.port,
        s.isGood ? "<font color=#0000FF>OK</font>" : "<font color=#FF0000>Server Down!</font>");
    page += line;
  }
  page += "</OL>\n";
  std::snprintf(line, sizeof line,
                "<B>ConnectTimeoutSecs:</B> '%d'<BR>\n<B>ConnectRetrySecs:</B> '%d'<BR>\n",
                settings.connectTimeoutSecs, settings.connectRetrySecs);
  page += line;
  page += "<B>CookieName:</B> '" + htmlEscape(settings.cookieName) + "'<BR>\n";
  page += "<B>ErrorPage:</B> '" + htmlEscape(settings.errorPage) + "'<BR>\n";
  std::snprintf(line, sizeof line, "<P><HR><B>Build date/time:</B> <I>%s %s<BR>\n",
                kIsPolicy.buildDate, kIsPolicy.buildTime);
  page += line;
  return r.write(page.data(), page.size()) < 0 ? HSE_STATUS_ERROR : HSE_STATUS_SUCCESS;
}

}  // namespace

extern "C" TW_ISAPI_EXPORT BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* ver) {
  ver->dwExtensionVersion = 4;
  std::snprintf(ver->lpszExtensionDesc, HSE_MAX_EXT_DLL_NAME_LEN, "%s", "IIS Tarnwick Bridge");
  return TRUE;
}

// The configuration is fetched under the lock and then held in config for the whole call, so its
// settings outlive any reload. Headers are read before bridgePrologue, and a failure there is
// answered with sendErrorResponse. A prologue result of TW_STATUS_PAGE gives the status page,
// anything but 1 ends the request, and 1 goes on to attemptConnect, whose rc decides the result.
extern "C" TW_ISAPI_EXPORT DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  IsapiRequest r(ecb);
  std::shared_ptr<const LoadedConfig> config;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    config = loadConfig();
  }
  BridgeAttempt attempt;
  initAttempt(&attempt, &config->settings);

  std::string err;
  if (!r.readHeaders(&err)) {
    sendErrorResponse(&r, err.c_str(), &attempt);
    return r.result(-1);
  }
  char target[TW_TARGET_SIZE];
  int rc = bridgePrologue(&r, &attempt, ecb->lpszPathInfo, target);
  if (rc == TW_STATUS_PAGE) return writeStatusPage(r, attempt, *config);
  if (rc != 1) return r.result(-1);
  rc = attemptConnect(&r, target, &attempt);
  return r.result(rc);
}

extern "C" TW_ISAPI_EXPORT BOOL WINAPI TerminateExtension(DWORD /*flags*/) { return TRUE; }
