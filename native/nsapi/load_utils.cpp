// The bridge core (see load_utils.h).
#include "load_utils.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "bridge_stats.h"
#include "chunked.h"
#include "conn_pool.h"
#include "twnet.h"

void BridgeRequest::sleepSecs(int secs) { std::this_thread::sleep_for(std::chrono::seconds(secs)); }

BridgeState& stateOf(const BridgeAttempt* cfg) {
  return cfg->state != nullptr ? *cfg->state : BridgeState::instance();
}

static void countIdle(const char* host, uint16_t port, int delta) {
  bridgeStats().add(host, port, kStatIdle, delta);
}

// The live figures when the settings count them, else null.
static BridgeStats* statsOf(const BridgeAttempt* cfg) {
  return cfg->settings->stats == 1 ? &bridgeStats() : nullptr;
}

bool BridgeRequest::bodyStored(const BridgeAttempt* cfg) { return cfg->postData != nullptr; }

bool BridgeRequest::storeBody(BridgeAttempt* cfg, std::string* /*err*/) {
  return read_postdata(this, cfg) == 0;
}

bool BridgeRequest::sendStoredBody(URL* url, BridgeAttempt* cfg, std::string* err) {
  long total = cfg->postDataLen;
  long off = 0;
  while (off < total) {
    long chunk = total - off;
    if (chunk > (1L << 30)) chunk = 1L << 30;
    int n = url->write(cfg->postData + off, static_cast<int>(chunk));
    if (n <= 0) {
      int e = errno;
      char msg[2048];
      std::snprintf(msg, sizeof msg,
                    "IO error writing POST data to %s:%d; sys err#: [%d] sys err msg [%s]",
                    htmlEscape(url->getHost()).c_str(), url->getPort(), e, twnet::errorText(e));
      *err = msg;
      errno = e;
      return false;
    }
    off += n;
  }
  return true;
}

std::string BridgeRequest::noServerMessage(const BridgeAttempt* cfg, BridgeState& /*state*/) {
  char msg[128];
  std::snprintf(msg, sizeof msg, "Cannot connect to Tarnwick: timed out after %d seconds",
                cfg->settings->connectTimeoutSecs);
  return msg;
}

std::string htmlEscape(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

int cookie2Servers(const char* text, ServerEntry* servers, int max) {
  if (std::strlen(text) > static_cast<size_t>(TW_MAX_LIST_TEXT)) return 0;
  std::string copy(text);
  const char* p = copy.c_str();
  int count = 0;
  for (;;) {
    const char* bar = std::strchr(p, '|');
    if (bar == nullptr || count >= max) break;
    if (parseJVMID(bar + 1, &servers[count]) == nullptr) break;
    ++count;
    p = bar + 1;
  }
  return count;
}

// The session value after the first "|" of a Cookie header's value, read
// from its start; a value longer than a session may be is read from the
// cookie's name, so that other cookies cannot hide the session.
static int sessionFromCookieValue(BridgeRequest* r, BridgeAttempt* cfg) {
  const std::string name = cfg->settings->cookieName;
  std::string value;
  bool found = false;
  r->forEachHeaderIn([&](const char* header, const char* v) {
    if (found || strcasecmp(header, "cookie") != 0 || std::strstr(v, name.c_str()) == nullptr)
      return;
    found = true;
    value = v;
  });
  if (!found) return 0;
  if (value.size() > static_cast<size_t>(TW_MAX_LIST_TEXT))
    value = value.substr(value.find(name), TW_MAX_LIST_TEXT);
  return cookie2Servers(value.c_str(), cfg->sessionServers, 2);
}

int readSession(BridgeRequest* r, BridgeAttempt* cfg) {
  const char* name = cfg->settings->cookieName;
  const char* query = r->queryString();
  if (r->policy().sessionFromCookieValue) {
    int got = sessionFromCookieValue(r, cfg);
    const char* at = query != nullptr && got == 0 ? std::strstr(query, name) : nullptr;
    if (at != nullptr)
      got = cookie2Servers(std::string(at, strnlen(at, TW_MAX_LIST_TEXT)).c_str(),
                           cfg->sessionServers, 2);
    return got;
  }
  const char* cookie = r->headerIn("Cookie");
  const char* at = cookie ? std::strstr(cookie, name) : nullptr;
  if (at == nullptr) at = query ? std::strstr(query, name) : nullptr;
  if (at == nullptr || std::strchr(at, '|') == nullptr) return 0;
  // Only the two JVMIDs after the name matter: whatever other cookies follow
  // it (the value may run to many kilobytes) is cut off, not a reason to
  // lose the session.
  std::string text(at, strnlen(at, TW_MAX_LIST_TEXT));
  return cookie2Servers(text.c_str(), cfg->sessionServers, 2);
}

// The cookie comes from the client: a session server is followed only when
// it belongs to the cluster, so a client cannot aim the bridge at hosts of
// its own choosing.
static void followMembersOnly(BridgeAttempt* cfg) {
  BridgeState& state = stateOf(cfg);
  for (ServerEntry& s : cfg->sessionServers)
    if (s.isGood && !state.isMember(s)) {
      s.isGood = 0;
      if (BridgeStats* st = statsOf(cfg)) st->addBridge(kBridgeNonMembers);
    }
}

// Where the request goes: the session servers and the general list, or the
// single server. 1 when the request can go on; otherwise the result of the
// error response written.
static int chooseServers(BridgeRequest* r, BridgeAttempt* cfg) {
  const BridgePolicy& policy = r->policy();
  const ConfigInfo& settings = *cfg->settings;
  const bool clusterMode = settings.cluster != nullptr;
  if ((clusterMode || !policy.sessionInClusterModeOnly) && readSession(r, cfg) > 0)
    cfg->useServerList = 1;
  if (policy.listFromBinding) {
    cfg->useServerList = 1;
    followMembersOnly(cfg);
    return 1;
  }
  if (clusterMode) {
    cfg->useServerList = 1;
    if (stateOf(cfg).ensureList(settings.cluster)) {
      followMembersOnly(cfg);
      return 1;
    }
  }
  if (settings.host == nullptr) return sendErrorResponse(r, policy.noHost, cfg);
  if (settings.port == 0) {
    if (settings.portText != nullptr && tw_atol(settings.portText) != 0) {
      char msg[256];
      std::snprintf(msg, sizeof msg,
                    "Tarnwick bridge: TarnwickPort '%.64s' is not a port (1 to 65535)",
                    settings.portText);
      r->logError(msg);
    }
    return sendErrorResponse(r, policy.noPort, cfg);
  }
  ServerEntry& s0 = cfg->sessionServers[0];
  tw_copy_bounded(s0.host, TW_HOST_SIZE, settings.host);
  s0.port = settings.port;
  s0.isGood = 1;
  cfg->sessionServers[1].isGood = 0;
  cfg->useServerList = 0;
  return 1;
}

// PathTrim compared exactly (its "/" included); nothing left gives "/".
static std::string trimExactly(const char* path, const char* trim) {
  std::string result(path);
  size_t tl = std::strlen(trim);
  if (tl > 0 && result.compare(0, tl, trim) == 0) {
    result.erase(0, tl);
    if (result.empty()) result = "/";
  }
  return result;
}

bool forwardedTarget(const char* target, const ConfigInfo* cfg, char* out) {
  std::string result(target);
  const char* trim = cfg->pathTrim;
  if (trim != nullptr && trim[0] != '\0') {
    size_t tl = std::strlen(trim);
    const char* t = target + (target[0] == '/' ? 1 : 0);
    if (strncasecmp(t, trim, tl) == 0) {
      size_t len = std::strlen(target);
      if (len > tl + 1)
        result.assign(target + tl + 1);
      else if (len == tl + 1)
        result.assign("/");
    }
  }
  const char* prepend = cfg->pathPrepend;
  if (prepend != nullptr && prepend[0] != '\0')
    result = std::string(prepend[0] == '/' ? "" : "/") + prepend + result;
  if (result.size() > static_cast<size_t>(TW_TARGET_SIZE - 1)) return false;
  std::memcpy(out, result.c_str(), result.size() + 1);
  return true;
}

// The forwarded target: the path trimmed and prefixed, then the query
// string. False when it does not fit TW_TARGET_SIZE.
static bool buildTarget(const BridgePolicy& policy, const ConfigInfo& settings, const char* path,
                        const char* query, char* out) {
  if (path == nullptr || path[0] == '\0') path = "/";
  std::string target;
  if (policy.exactPathTrim) {
    target = trimExactly(path, settings.pathTrim);
    const char* prepend = settings.pathPrepend;
    if (prepend[0] != '\0') target = std::string(prepend[0] == '/' ? "" : "/") + prepend + target;
  } else {
    if (std::strlen(path) >= static_cast<size_t>(TW_TARGET_SIZE)) return false;
    if (!forwardedTarget(path, &settings, out)) return false;
    target = out;
  }
  if (query != nullptr) target += std::string("?") + query;
  if (target.size() > static_cast<size_t>(TW_TARGET_SIZE - 1)) return false;
  std::memcpy(out, target.c_str(), target.size() + 1);
  return true;
}

// The figures page, for the exact queries "__TarnwickBridgeStats" (Prometheus
// text; also with an empty value, as a scraper's parameter comes) and
// "__TarnwickBridgeStats=html".
static bool writeStatsPage(BridgeRequest* r, BridgeStats* st) {
  const char* query = r->queryString();
  if (st == nullptr || query == nullptr) return false;
  const bool text = std::strcmp(query, "__TarnwickBridgeStats") == 0 ||
                    std::strcmp(query, "__TarnwickBridgeStats=") == 0;
  if (!text && std::strcmp(query, "__TarnwickBridgeStats=html") != 0) return false;
  const std::string body = text ? st->prometheusText(statsNow()) : st->htmlPage(statsNow());
  const char* type = text ? "text/plain; version=0.0.4; charset=utf-8" : "text/html; charset=utf-8";
  r->clearHeadersOut();
  r->setStatus(200);
  r->setContentType(type);
  r->setHeaderOut("Content-Type", type);
  r->setHeaderOut("Cache-Control", "no-store");
  r->sendHeader();
  if (std::strcmp(r->method(), "HEAD") != 0) r->write(body.data(), body.size());
  return true;
}

int bridgePrologue(BridgeRequest* r, BridgeAttempt* cfg, const char* path, char* target) {
  const BridgePolicy& policy = r->policy();
  BridgeStats* st = statsOf(cfg);
  if (writeStatsPage(r, st)) return -1;
  if (st != nullptr) st->addBridge(kBridgeRequests);
  int rc = chooseServers(r, cfg);
  if (rc != 1) return rc;
  const char* query = r->queryString();
  if ((policy.statusPageAlways || cfg->settings->debugConfigInfo == 1) && query != nullptr &&
      (std::strncmp(query, "__TarnwickBridgeConfig", 22) == 0 ||
       std::strncmp(query, "__BriselBridgeConfig", 20) == 0))
    return TW_STATUS_PAGE;
  if (!buildTarget(policy, *cfg->settings, path, query, target))
    return sendErrorResponse(
        r, policy.targetTooLongMsg != nullptr ? policy.targetTooLongMsg : policy.badMsg, cfg);
  return 1;
}

bool isBridgeOnlyRequestHeader(const char* name) {
  static const char* const kNames[] = {"Proxy-Client-IP",       "Proxy-Remote-User",
                                       "Proxy-Auth-Type",       "TW-Proxy-Client-Cert",
                                       "Proxy-Path-Translated", "Proxy-Path-Translated-Base"};
  for (const char* n : kNames)
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

// True when `name` is one of the tokens of a Connection header value.
static bool namedByConnection(const char* connection, const char* name) {
  if (connection == nullptr) return false;
  size_t len = std::strlen(name);
  for (const char* p = connection; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* e = p;
    while (*e && *e != ',') ++e;
    const char* t = e;
    while (t > p && (t[-1] == ' ' || t[-1] == '\t')) --t;
    if (static_cast<size_t>(t - p) == len && strncasecmp(p, name, len) == 0) return true;
    p = e;
  }
  return false;
}

bool isHopByHopHeader(const char* name) {
  static const char* const kNames[] = {"Connection", "Keep-Alive",       "TE",
                                       "Upgrade",    "Proxy-Connection", "Trailer"};
  for (const char* n : kNames)
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

void parse_header(BridgeRequest* r, URL* url) {
  // Headers about the client's own connection (and those its Connection
  // header names) end there: the bridge's connection to the server is
  // another one.
  std::string connection;
  r->forEachHeaderIn([&connection](const char* name, const char* value) {
    if (strcasecmp(name, "Connection") == 0) connection += std::string(value) + ",";
  });
  if (connection.empty())  // a binding that keeps its Connection header to itself
    if (const char* c = r->headerIn("Connection")) connection = c;
  r->forEachHeaderIn([r, url, &connection](const char* name, const char* value) {
    if (isHopByHopHeader(name) || namedByConnection(connection.c_str(), name)) return;
    // The request goes out as HTTP/1.0 with its whole body: nothing is to
    // wait for a 100 Continue.
    if (strcasecmp(name, "Expect") == 0) return;
    if (!r->policy().forwardIfModifiedSince && strcasecmp(name, "If-Modified-Since") == 0) return;
    // A chunked body goes out de-chunked, announced by its length
    // (sendRequest): the client's coding does not describe it any more.
    if (strcasecmp(name, "Transfer-Encoding") == 0) return;
    // Who the client is, the bridge says itself; a client's own claim is
    // dropped.
    if (isBridgeOnlyRequestHeader(name)) return;
    url->addHeader(name, value, 0);
  });
}

char* fixBASE64(const char* text, char* out, size_t outSize) {
  size_t o = 0;
  for (const char* p = text; *p && o + 1 < outSize; ++p)
    if (*p != '\r' && *p != '\n') out[o++] = *p;
  out[o] = '\0';
  return out;
}

int read_postdata(BridgeRequest* r, BridgeAttempt* cfg) {
  int rc = r->setupBody();
  if (rc != 0) return rc;
  if (!r->shouldReadBody()) return 0;
  char block[8192];
  long n;
  if (r->bodyChunked()) {
    // The length is known only at the end: gather, then keep one copy in
    // request memory. The web server's own body limit bounds it.
    std::string gathered;
    r->hardTimeout("read_post_data");
    while ((n = r->readBody(block, sizeof block)) > 0) {
      if (gathered.size() + static_cast<size_t>(n) >= static_cast<size_t>(INT_MAX)) {
        n = -1;
        break;
      }
      gathered.append(block, static_cast<size_t>(n));
      r->resetTimeout();
    }
    r->killTimeout();
    if (n < 0) return -1;
    char* buf = static_cast<char*>(r->allocate(gathered.size() + 1));
    if (buf == nullptr) return -1;
    std::memcpy(buf, gathered.data(), gathered.size());
    cfg->postData = buf;
    cfg->postDataLen = static_cast<long>(gathered.size());
    return 0;
  }
  long len = r->bodyLength();
  if (len < 0 || len >= INT_MAX) return -1;
  char* buf = static_cast<char*>(r->allocate(static_cast<size_t>(len) + 1));
  if (buf == nullptr) return -1;
  r->hardTimeout("read_post_data");
  long got = 0;
  while ((n = r->readBody(block, sizeof block)) > 0) {
    long take = n;
    if (take > len - got) take = len - got;
    if (take > 0) std::memcpy(buf + got, block, static_cast<size_t>(take));
    got += take;
    r->resetTimeout();
  }
  r->killTimeout();
  if (n < 0) return -1;
  cfg->postData = buf;
  cfg->postDataLen = len;
  return 0;
}

// Whether the client's request carries a body: a length, or a transfer
// coding (which the web server de-chunks for the bridge).
bool BridgeRequest::hasBody() {
  return headerIn("Content-Length") != nullptr || headerIn("Transfer-Encoding") != nullptr;
}

bool isSafeMethod(const char* method) {
  static const char* const kSafe[] = {"GET", "HEAD", "OPTIONS", "TRACE"};
  for (const char* m : kSafe)
    if (std::strcmp(method, m) == 0) return true;
  return false;
}

bool mayReplay(BridgeRequest* r, const URL* url) {
  return isSafeMethod(r->method()) && isSafeMethod(url->getMethod());
}

int sendRequest(BridgeRequest* r, URL* url, BridgeAttempt* cfg) {
  const BridgePolicy& policy = r->policy();
  BridgeState& state = stateOf(cfg);
  parse_header(r, url);
  if (cfg->forceCookie && url->getHeader("X-Tarnwick-Force-Cookie") == nullptr)
    url->addHeader("X-Tarnwick-Force-Cookie", "true", 0);
  if (const char* cert = r->clientCert()) {
    char fixed[2048];
    url->addHeader("TW-Proxy-Client-Cert", fixBASE64(cert, fixed, sizeof fixed), 0);
  }
  if (const char* ip = r->clientIp()) url->addHeader("Proxy-Client-IP", ip, 0);
  if (const char* path = r->pathTranslated()) url->addHeader("Proxy-Path-Translated", path, 0);
  if (const char* base = r->pathTranslatedBase())
    url->addHeader("Proxy-Path-Translated-Base", base, 0);
  if (const char* user = r->remoteUser()) url->addHeader("Proxy-Remote-User", user, 0);
  if (const char* type = r->authType()) url->addHeader("Proxy-Auth-Type", type, 0);
  std::string hash = state.hash();
  if (!hash.empty()) url->addHeader("x-tarnwick-cluster-hash", hash.c_str(), 0);
  if (cfg->settings->keepAlive == 1) url->addHeader("Connection", "keep-alive", 0);
  const char* meth = r->method();
  if (policy.otherMethodsAsGet && std::strcmp(meth, "POST") != 0 && std::strcmp(meth, "PUT") != 0)
    url->setMethod("GET");
  else
    url->setMethod(meth);

  // Whatever a web server let through, a line end, NUL or blank inside the
  // target or a header would let the server read a request other than the
  // one the bridge checked (an identity header smuggled past the drop).
  if (!url->requestIsSendable()) {
    r->logError(
        "Tarnwick bridge: request refused: its target or a header holds a line end, a NUL "
        "or a blank where none may be");
    return sendErrorResponse(r, policy.badMsg, cfg);
  }

  bool hasBody = r->hasBody();
  // POST and PUT must bring a body; other methods forward one when they
  // have it. The body is read once and kept for a retry; a length or
  // coding never goes out without the bytes it announces.
  if (!hasBody && (strcasecmp(meth, "POST") == 0 || strcasecmp(meth, "PUT") == 0))
    return sendErrorResponse(r, policy.badMsg, cfg);
  if (hasBody) {
    std::string err;
    if (!r->bodyStored(cfg) && !r->storeBody(cfg, &err))
      return sendErrorResponse(r, err.empty() ? policy.badMsg : err.c_str(), cfg);
    if (r->headerIn("Content-Length") == nullptr) {
      char len[32];
      std::snprintf(len, sizeof len, "%ld", cfg->postDataLen);
      url->addHeader("Content-Length", len, 0);
    }
    // Only requests that may be repeated travel on a kept connection
    // (attemptConnect), so a failure there may always be retried.
    if (url->sendHeaders() != 0) {
      if (url->isReused()) return TW_STALE_CONNECTION;
      return sendErrorResponse(r, policy.badMsg, cfg);
    }
    if (!r->sendStoredBody(url, cfg, &err)) {
      if (url->isReused()) return TW_STALE_CONNECTION;
      return sendErrorResponse(r, err.empty() ? policy.badMsg : err.c_str(), cfg);
    }
    if (BridgeStats* st = statsOf(cfg))
      st->add(url->getHost(), url->getPort(), kStatBytesSent, cfg->postDataLen);
  }
  if (BridgeStats* st = statsOf(cfg)) st->add(url->getHost(), url->getPort(), kStatSent);
  if (url->parseHeaders() != 0) {
    int e = errno;
    URL::Failure why = url->failure();
    bool died = why == URL::Failure::kClosed && url->receivedNothing();
    bool replay = mayReplay(r, url);
    // A kept connection the server had closed meanwhile: nothing came back.
    if (died && url->isReused() && replay) return TW_STALE_CONNECTION;
    if (BridgeStats* st = statsOf(cfg)) st->failed(url->getHost(), url->getPort(), statsNow());
    // A time-out is not a close: the server may be working on the request,
    // and only a request that may be repeated is sent anywhere again.
    bool retryable = why != URL::Failure::kRefused && (why != URL::Failure::kTimedOut || replay);
    if (policy.retrySessionReadFailure && retryable) {
      char msg[1024];
      std::snprintf(msg, sizeof msg,
                    "Error reading Tarnwick Response from %s:%d at line %d of %s, errMsg='%s'",
                    url->getHost(), url->getPort(), __LINE__, "load_utils.cpp",
                    twnet::errorText(e));
      r->logError(msg);
      for (ServerEntry& s : cfg->sessionServers)
        if (s.isGood && std::strcmp(s.host, url->getHost()) == 0) {
          s.isGood = 0;
          return TW_SESSION_READ_FAILED;
        }
    }
    // The server took the request and died before a byte of its answer: a
    // request that may be repeated goes on to another server.
    if (died && replay) return TW_SERVER_DIED;
    if (why == URL::Failure::kTimedOut || why == URL::Failure::kMalformed ||
        why == URL::Failure::kSwitch) {
      char msg[512];
      std::snprintf(msg, sizeof msg, "Tarnwick bridge: no usable response head from %s:%d (%s)",
                    url->getHost(), url->getPort(),
                    why == URL::Failure::kTimedOut ? "timed out"
                    : why == URL::Failure::kSwitch ? "101: a protocol switch is not relayed"
                                                   : "not an HTTP/1.x response");
      r->logError(msg);
    } else if (why == URL::Failure::kClosed || why == URL::Failure::kIo) {
      // Said, so that an error page is never left unexplained in the log.
      char msg[512];
      std::snprintf(
          msg, sizeof msg, "Tarnwick bridge: no response head from %s:%d to %s (%s)",
          url->getHost(), url->getPort(), url->getMethod(),
          why == URL::Failure::kClosed ? "the server closed the connection" : twnet::errorText(e));
      r->logError(msg);
    }
    return sendErrorResponse(r, policy.badMsg, cfg);
  }
  if (BridgeStats* st = statsOf(cfg))
    st->answered(url->getHost(), url->getPort(), url->getStatus());
  return 0;
}

bool parseContentLength(const char* text, long* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    int d = *p - '0';
    if (v > (LONG_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// How the server's body is delimited, judged by the request that was *sent*
// (a client's HEAD may have gone out as GET).
struct Framing {
  enum Kind { kNone, kLength, kChunked, kClose, kBadLength, kBadCoding } kind;
  long length;
};

static Framing framingOf(URL* url) {
  long length = -1;
  bool badLength = false;
  std::string coding;
  bool hasCoding = false;
  for (int i = 1;; ++i) {
    const char* name = url->getHeader(i);
    if (name == nullptr) break;
    if (std::strcmp(name, "transfer-encoding") == 0) {
      hasCoding = true;
      coding = url->getHeaderValue(i);  // the last one names the final coding
      continue;
    }
    if (std::strcmp(name, "content-length") != 0) continue;
    long v;
    if (!parseContentLength(url->getHeaderValue(i), &v) || (length >= 0 && v != length))
      badLength = true;
    else
      length = v;
  }
  int status = url->getStatus();
  if (std::strcmp(url->getMethod(), "HEAD") == 0 || status == 204 || status == 304)
    return {Framing::kNone, 0};
  // A transfer coding wins over a length. Only "chunked" as the final coding
  // can be undone here.
  if (hasCoding) {
    size_t comma = coding.rfind(',');
    std::string last = coding.substr(comma == std::string::npos ? 0 : comma + 1);
    size_t b = last.find_first_not_of(" \t");
    size_t e = last.find_last_not_of(" \t");
    last = b == std::string::npos ? "" : last.substr(b, e - b + 1);
    if (strcasecmp(last.c_str(), "chunked") != 0 || coding.find(',') != std::string::npos)
      return {Framing::kBadCoding, 0};
    return {Framing::kChunked, -1};
  }
  if (badLength) return {Framing::kBadLength, 0};
  if (length >= 0) return {Framing::kLength, length};
  return {Framing::kClose, -1};
}

// True when the server offered to keep the connection ("Connection:
// keep-alive", and no "close" among its tokens).
static bool serverKeepsConnection(URL* url) {
  bool keep = false;
  for (int i = 1;; ++i) {
    const char* name = url->getHeader(i);
    if (name == nullptr) break;
    if (std::strcmp(name, "connection") != 0) continue;
    std::string v(url->getHeaderValue(i));
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v.find("close") != std::string::npos) return false;
    if (v.find("keep-alive") != std::string::npos) keep = true;
  }
  return keep;
}

int sendResponse(BridgeRequest* r, URL* url, BridgeAttempt* cfg) {
  BridgeState& state = stateOf(cfg);
  const BridgePolicy& policy = r->policy();
  Framing framing = framingOf(url);
  if (framing.kind == Framing::kBadLength || framing.kind == Framing::kBadCoding) {
    char msg[512];
    std::snprintf(msg, sizeof msg, "Tarnwick bridge: %s from %s:%d",
                  framing.kind == Framing::kBadLength ? "malformed Content-Length"
                                                      : "a transfer coding other than chunked",
                  url->getHost(), url->getPort());
    r->logError(msg);
    return sendErrorResponse(r, r->policy().badMsg, cfg);
  }
  // The client asked HEAD and the server was sent GET: its body is not for
  // the client, and is not read either (the connection is closed after).
  bool clientWantsBody = strcasecmp(r->method(), "HEAD") != 0;
  bool skipBody = !clientWantsBody && framing.kind != Framing::kNone;
  r->hardTimeout("sendResponse");
  r->setContentType("text/html");
  r->clearHeadersOut();
  if (url->getStatus() != -1) r->setStatus(url->getStatus());
  // The cluster state changes only once the whole header was looked at: a
  // list is taken together with the hash that names it.
  const char* listValue = nullptr;
  const char* hashValue = nullptr;
  auto takeClusterState = [&]() {
    if (listValue != nullptr) {
      int count = 0;
      ServerEntry* list = parseClusterServerList(listValue, &count);
      if (list == nullptr) return;
      if (!hasUsableServer(list, count)) {
        // A list naming no server would strand the bridge (the session
        // servers are followed only as members): the one in use stays, and
        // so does its hash, so the servers go on offering theirs.
        freeServerList(list, count);
        return;
      }
      state.replaceList(list, count);
    }
    if (hashValue != nullptr) state.setHash(hashValue);
  };
  bool keepAliveAsked = cfg->settings->keepAlive == 1;
  for (int i = 1;; ++i) {
    const char* name = url->getHeader(i);
    if (name == nullptr) break;
    const char* value = url->getHeaderValue(i);
    if (!policy.passLocation && std::strcmp(name, "location") == 0) {
      r->clearHeadersOut();
      r->setHeaderOut("Location", value);
      takeClusterState();
      r->killTimeout();
      return 302;
    }
    if (std::strcmp(name, "x-tarnwick-load") == 0) continue;
    if (!cfg->passClusterHeaders && std::strcmp(name, "x-tarnwick-cluster-hash") == 0) {
      hashValue = value;
      continue;
    }
    if (!cfg->passClusterHeaders && std::strcmp(name, "x-tarnwick-cluster-list") == 0) {
      listValue = value;
      continue;
    }
    // Connection is about the bridge's own connection to the server (which
    // the server closes); passed on, it would close the client's too.
    if (std::strcmp(name, "connection") == 0) continue;
    if (keepAliveAsked && std::strcmp(name, "keep-alive") == 0) continue;
    // The body reaches the client decoded, framed by the web server: the
    // server's coding (and a length it overrides) does not describe it.
    if (std::strcmp(name, "transfer-encoding") == 0) continue;
    if (framing.kind == Framing::kChunked && std::strcmp(name, "content-length") == 0) continue;
    if (std::strcmp(name, "content-type") == 0) r->setContentType(value);
    if (strcasecmp(name, "Set-Cookie") == 0)
      r->addHeaderOut(name, value);
    else
      r->setHeaderOut(name, value);
  }
  takeClusterState();

  // Never more than the announced length reaches the client (what follows
  // it would read as a further response on a kept client connection), and
  // a body that ends early fails the client's response instead of passing
  // for a whole one.
  char buf[2048];
  long got = 0;
  int n = 0;
  bool clientGone = false;
  long expected = framing.kind == Framing::kNone ? 0 : framing.length;
  ChunkedBody chunks(url);
  bool chunked = framing.kind == Framing::kChunked;
  auto readSome = [&](char* into, long room) {
    int want = sizeof buf;
    if (room >= 0 && room < want) want = static_cast<int>(room);
    return chunked ? chunks.read(into, want) : url->read(into, want);
  };
  // The first body bytes are read before the head goes to the client: a
  // server that dies between the head of its answer and its body has then
  // given the client nothing, and a request that may be repeated goes to the
  // next server instead of failing.
  int first = 0;
  bool haveFirst = false;
  if (!skipBody && expected != 0) {
    first = readSome(buf, expected < 0 ? -1 : expected);
    haveFirst = true;
    bool closed = first == 0 ||
                  (first < 0 && (errno == ECONNRESET || errno == EPIPE || errno == ECONNABORTED));
    if (closed && expected > 0 && mayReplay(r, url)) {
      r->killTimeout();
      url->close();
      return TW_SERVER_DIED;
    }
  }
  r->sendHeader();
  // Whether the connection may carry another request once exactly the
  // response to the request sent has been read: a length (or no body), no
  // interim response before it, and the server's offer to keep it.
  const bool keepable = keepAliveAsked && !skipBody && !url->sawInterim() &&
                        (framing.kind == Framing::kLength || framing.kind == Framing::kNone) &&
                        serverKeepsConnection(url);
  bool released = false;
  while (!skipBody && (expected < 0 || got < expected)) {
    if (haveFirst) {
      n = first;
      haveFirst = false;
    } else {
      n = readSome(buf, expected < 0 ? -1 : expected - got);
    }
    if (n <= 0) break;
    got += n;
    // The last bytes are in: the connection goes back to the pool before
    // they are written to the client, which may be slow to take them.
    if (keepable && got == expected && url->bufferedBody() == 0) {
      int timeout = url->socketTimeout();
      ConnPool::instance().put(url->getHost(), url->getPort(), url->release(), timeout);
      released = true;
    }
    if (r->write(buf, static_cast<size_t>(n)) < 0) {
      clientGone = true;
      break;
    }
  }
  int readErr = n < 0 ? errno : 0;
  BridgeStats* st = statsOf(cfg);
  if (st != nullptr) st->add(url->getHost(), url->getPort(), kStatBytesReceived, got);
  if (!clientGone && n < 0) {
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "Tarnwick bridge: body from %s:%d ended by %s after %ld bytes (%s); "
                  "the response to the client is aborted",
                  url->getHost(), url->getPort(),
                  chunked ? "a malformed or cut chunk" : "a read error", got,
                  chunked ? "chunked" : twnet::errorText(readErr));
    r->logError(msg);
    if (st != nullptr) st->add(url->getHost(), url->getPort(), kStatTruncated);
    r->abortResponse();
  } else if (!clientGone && !skipBody && expected >= 0 && got < expected) {
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "Tarnwick bridge: %ld body bytes announced by %s:%d, %ld received; the "
                  "response to the client is aborted",
                  expected, url->getHost(), url->getPort(), got);
    r->logError(msg);
    if (st != nullptr) st->add(url->getHost(), url->getPort(), kStatTruncated);
    r->abortResponse();
  } else if (!released && keepable && !clientGone && got == expected && url->bufferedBody() == 0) {
    // Exactly the response to the request sent was read (a response
    // without a body): the connection may carry another request.
    int timeout = url->socketTimeout();
    ConnPool::instance().put(url->getHost(), url->getPort(), url->release(), timeout);
  }
  url->close();
  r->killTimeout();
  return 0;
}

int sendErrorResponse(BridgeRequest* r, const char* message, const BridgeAttempt* cfg, int line,
                      const char* file) {
  if (BridgeStats* st = statsOf(cfg)) st->addBridge(kBridgeErrorPages);
  const char* base = std::strrchr(file, '/');
  return r->errorPage(message, cfg, line, base != nullptr ? base + 1 : file);
}

int BridgeRequest::errorPage(const char* message, const BridgeAttempt* cfg, int /*line*/,
                             const char* /*file*/) {
  BridgeRequest* r = this;
  const BridgePolicy& policy = r->policy();
  r->hardTimeout("sendErrorResponse");
  r->clearHeadersOut();
  if (cfg->settings->errorPage != nullptr) {
    r->setHeaderOut("Location", cfg->settings->errorPage);
    r->killTimeout();
    return 302;
  }
  r->setContentType("text/html");
  r->setHeaderOut("Content-Type", "text/html");
  r->sendHeader();
  r->puts("<HTML>\n");
  r->puts("<HEAD>\n");
  r->puts("<TITLE>Tarnwick Bridge Message\n");
  r->puts("</TITLE>\n");
  r->puts("</HEAD>\n");
  r->puts(" <BODY>\n");
  r->puts(policy.preamble);
  std::string text = std::string("<hr>") + message + "<hr>";
  r->puts(text.c_str());
  char stamp[256];
  std::snprintf(stamp, sizeof stamp, "<BR><B>Build date/time:</B> <I>%s %s</I>\n", policy.buildDate,
                policy.buildTime);
  r->puts(stamp);
  r->puts(" </BODY>\n");
  r->puts("</HTML>\n");
  r->killTimeout();
  return -1;
}

int attemptConnect(BridgeRequest* r, const char* path, BridgeAttempt* cfg) {
  BridgeState& state = stateOf(cfg);
  const BridgePolicy& policy = r->policy();
  // Only a request that may be sent again travels on a kept connection: a
  // kept connection may turn out closed under it, and then it is resent.
  const bool replayable = isSafeMethod(r->method());
  bool usePool = cfg->settings->keepAlive == 1 && replayable;
  // Idle connections are counted from the first one kept: the figure of a
  // server is the pool's whatever section put its connections there.
  if (cfg->settings->keepAlive == 1) ConnPool::setIdleObserver(countIdle);
  if (cfg->settings->keepAlive == 1 && policy.poolSweepThread)
    ConnPool::instance().startMaintenance();
  int refusals = 0;
  int failovers = 0;
  const ConfigInfo& settings = *cfg->settings;
  const int retrySecs = settings.connectRetrySecs <= 0 ? 2 : settings.connectRetrySecs;
  BridgeStats* st = statsOf(cfg);
  // The server that just failed the request, until another one is tried
  // (a failover away from it).
  std::string failedHost;
  uint16_t failedPort = 0;
  auto noteFailed = [&](const char* host, uint16_t port) {
    if (st == nullptr) return;
    failedHost = host;
    failedPort = port;
  };
  for (;;) {
    int attempts = settings.connectTimeoutSecs / retrySecs;
    if (attempts < 2 && !policy.noAttemptFloor) attempts = 2;

    URL url("", path, 0);
    url.setIoTimeout(r->ioTimeoutSecs());
    // A kept connection to the server when there is one, else a new one.
    auto connectUrl = [&]() {
      if (st != nullptr && failedPort != 0) {
        st->add(failedHost.c_str(), failedPort, kStatFailover);
        failedPort = 0;
      }
      if (usePool) {
        int timeout = -1;
        int fd = ConnPool::instance().take(url.getHost(), url.getPort(), &timeout);
        if (fd >= 0) {
          url.adopt(fd, true, timeout);
          if (st != nullptr) st->add(url.getHost(), url.getPort(), kStatPoolReuse);
          return 0;
        }
      }
      if (url.connect() == 0) {
        if (st != nullptr) st->add(url.getHost(), url.getPort(), kStatFreshConnect);
        return 0;
      }
      int err = errno;
      if (st != nullptr) {
        st->add(url.getHost(), url.getPort(), kStatConnectFailed);
        st->failed(url.getHost(), url.getPort(), statsNow());
        noteFailed(url.getHost(), url.getPort());
      }
      char msg[512];
      std::snprintf(msg, sizeof msg, "Tarnwick bridge: cannot connect to %s:%d (%s)", url.getHost(),
                    url.getPort(), twnet::errorText(err));
      r->logError(msg);
      return 1;
    };
    bool found = false;
    for (ServerEntry& s : cfg->sessionServers) {
      if (!s.isGood) {
        cfg->forceCookie = 1;
        continue;
      }
      url.setHost(s.host);
      url.setPort(s.port);
      if (connectUrl() == 0) {
        found = true;
        break;
      }
      cfg->forceCookie = 1;
      s.isGood = 0;
    }
    if (!found) {
      cfg->forceCookie = 1;
      if (cfg->useServerList && state.hasList()) {
        for (int i = 0; i < attempts; ++i) {
          char host[TW_HOST_SIZE];
          uint16_t port = 0;
          if (!state.nextServer(host, &port)) break;
          url.setHost(host);
          url.setPort(port);
          if (connectUrl() == 0) {
            state.markGood(host, port);
            found = true;
            break;
          }
          state.markBad(host, port);
          r->sleepSecs(retrySecs);
        }
      }
    }
    if (!found) return sendErrorResponse(r, r->noServerMessage(cfg, state).c_str(), cfg);
    int rc = sendRequest(r, &url, cfg);
    bool afterHead = false;
    if (rc == 0 && url.getStatus() != 999) {
      rc = sendResponse(r, &url, cfg);
      afterHead = true;
      // -1: sendResponse wrote the error page itself (a malformed length).
      if (rc == 0 || rc == 302 || rc == -1) return rc;
      if (rc != TW_SERVER_DIED) return sendErrorResponse(r, "send response failed", cfg);
    }
    if (rc == TW_STALE_CONNECTION) {
      // The kept connection had been closed by the server: once more on a
      // new one, the kept body sent again.
      usePool = false;
      continue;
    }
    if (rc == TW_SESSION_READ_FAILED) {  // that session server is marked down
      noteFailed(url.getHost(), url.getPort());
      continue;
    }
    if (rc == TW_SERVER_DIED) {
      // As for a connection that could not be made: the server is marked
      // down and the next one is tried, told that it is not the session's.
      bool session = false;
      for (ServerEntry& s : cfg->sessionServers)
        if (s.isGood && s.port == url.getPort() && std::strcmp(s.host, url.getHost()) == 0) {
          s.isGood = 0;
          session = true;
        }
      if (!session) state.markBad(url.getHost(), url.getPort());
      cfg->forceCookie = 1;
      bool another = cfg->sessionServers[0].isGood || cfg->sessionServers[1].isGood ||
                     (cfg->useServerList && state.snapshot().size() > 1);
      if (another && ++failovers <= attempts) {
        noteFailed(url.getHost(), url.getPort());
        char msg[512];
        std::snprintf(msg, sizeof msg,
                      afterHead ? "Tarnwick bridge: %s:%d closed after the head of its answer, "
                                  "before its body; the request goes to the next server"
                                : "Tarnwick bridge: %s:%d closed without answering; the request "
                                  "goes to the next server",
                      url.getHost(), url.getPort());
        r->logError(msg);
        continue;
      }
      return sendErrorResponse(r, policy.badMsg, cfg);
    }
    if (rc != 0) return rc;
    if (url.getStatus() == 999) {
      if (policy.alwaysRetryRefusal ? refusals > 0 : cfg->forceCookie != 0)
        return sendErrorResponse(r,
                                 policy.noSessionMsg != nullptr
                                     ? policy.noSessionMsg
                                     : "session is no longer valid, no server will accept it",
                                 cfg);
      ++refusals;
      cfg->forceCookie = 1;
      ServerEntry& primary = cfg->sessionServers[0];
      if (policy.alwaysRetryRefusal || (primary.isGood && primary.port == url.getPort() &&
                                        std::strcmp(primary.host, url.getHost()) == 0))
        primary.isGood = 0;
      continue;  // the connection closes with `url`; the second run skips the primary
    }
    return rc;
  }
}
