// The NSAPI binding of the bridge core: tw_init and the service function
// tw_proxy. Settings come from the Service directive's parameters on every
// request, read through the bridge's directive table; each distinct server list gets a cluster
// record of its own, shared by all threads. Built twice: nsbridge30 (TW_NSAPI30 defined) ends the
// client connection after a response that is not delimited; nsbridge36 leaves that to the server.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "load_utils.h"
#include "nsapi.h"

namespace {

// The rules and texts the core reads through policy(). buildDate and buildTime are this file's
// compile date and time, shown at the foot of the error page and the status page. noHost and
// noPort are the bodies tw_proxy sends when single-server settings lack a host or a port.
const BridgePolicy kNsPolicy = {
    "<H2>Failure of Tarnwick NSAPI plugin:</H2><P>\n",
    "<PRE>Internal Server failure, NSAPI plugin.  Cannot continue.</PRE>\n",
    "<PRE>Neither TarnwickCluster nor TarnwickHost parameter was specified in obj.conf.  "
    "Cannot continue.</PRE><P>\n",
    "<PRE>Neither TarnwickCluster nor TarnwickPort parameter was specified in obj.conf.  "
    "Cannot continue.</PRE><P>\n",
    __DATE__,
    __TIME__,
    /*noAttemptFloor=*/0,
    /*passLocation=*/1,
    /*otherMethodsAsGet=*/1,
    /*forwardIfModifiedSince=*/1,
    /*retrySessionReadFailure=*/1,
    /*alwaysRetryRefusal=*/0,
    "session is no longer valid, no server will accept it.\n",
    /*poolSweepThread=*/1,
    /*rawSettings=*/1,
    /*connectTimeoutFloor=*/0,
    /*exactPathTrim=*/1,
    /*listFromBinding=*/1,
    /*sessionInClusterModeOnly=*/1,
};

// One distinct server list: its general list, round-robin and hash.
struct ClusterRecord {
  // The registry's lookup key: the TarnwickCluster value as given, or "host:port" built from the
  // single server's settings, e.g. "app1:8001".
  std::string key;
  // Filled by ensureList from the key when the record is created. Each request for this list
  // points its attempt at this state, so all threads share it. The status page reads its list
  // under gClusterLock.
  BridgeState state;
  // Singly linked. New records go at the tail and none is ever unlinked or freed, so a pointer
  // returned by findCluster stays usable after the lock is left.
  ClusterRecord* next = nullptr;
};

// Guards gRegistry and the status page's copy of a record's list. It is null until crit_init
// succeeds, and tw_proxy answers with an error page while it stays null.
CRITICAL gClusterLock = nullptr;
std::mutex gLockInit;  // makes the lock's creation itself race-free
ClusterRecord* gRegistry = nullptr;

// Takes a void* with a default so it can be handed to daemon_atrestart and also called plainly. It
// creates the lock only when none exists, so repeated calls from tw_init and from every tw_proxy
// do nothing more.
void createClusterLock(void* = nullptr) {
  std::lock_guard<std::mutex> g(gLockInit);
  if (gClusterLock == nullptr) gClusterLock = crit_init();
}

// Found or created; records live as long as the process.
ClusterRecord* findCluster(const std::string& key) {
  // The whole search and any insertion happen under one lock, so two threads asking for the same
  // new key create only one record. Every return path leaves the lock.
  crit_enter(gClusterLock);
  // tail ends as the address of the last record's next, or of gRegistry when the registry is
  // empty; a new record is linked there.
  ClusterRecord** tail = &gRegistry;
  for (ClusterRecord* c = gRegistry; c != nullptr; c = c->next) {
    if (c->key == key) {
      crit_exit(gClusterLock);
      return c;
    }
    tail = &c->next;
  }
  auto* rec = new ClusterRecord();
  rec->key = key;
  // The list is filled before the record is linked and the lock left, so another thread never
  // finds a record whose state is not yet set up.
  rec->state.ensureList(key.c_str());
  *tail = rec;
  crit_exit(gClusterLock);
  return rec;
}

// Adapts the core's BridgeRequest to one NSAPI Session/Request pair. It lives on tw_proxy's stack
// for one request and frees the stored request body when it is destroyed.
class NsRequest : public BridgeRequest {
 public:
  NsRequest(Session* sn, Request* rq) : sn_(sn), rq_(rq) {}
  ~NsRequest() override {
    if (body_ != nullptr) system_free(body_);
  }

  const BridgePolicy& policy() const override { return kNsPolicy; }
  const char* requestLine() override { return ""; }
  // A missing method reads as "", so the strcmp calls in tw_proxy never see null.
  const char* method() override { return orEmpty(pblock_findval("method", rq_->reqpb)); }
  const char* queryString() override { return pblock_findval("query", rq_->reqpb); }
  // rq->headers holds lowercased names, so the name is lowercased first: "Content-Length" is
  // looked up as "content-length".
  const char* headerIn(const char* name) override {
    std::string low(name);
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return pblock_findval(low.c_str(), rq_->headers);
  }
  // Copies the header pblock into a name=value array, splits each entry at its first '=' in place,
  // and calls fn on the pair. Entries without '=' are skipped, and a name starting with
  // "connection" in any case is not passed on. The array is freed after the loop, so fn must not
  // keep the pointers.
  void forEachHeaderIn(const std::function<void(const char*, const char*)>& fn) override {
    char** env = pblock_pb2env(rq_->headers, nullptr);
    for (char** p = env; p != nullptr && *p != nullptr; ++p) {
      char* eq = std::strchr(*p, '=');
      if (eq == nullptr) continue;
      *eq = '\0';
      if (strncasecmp(*p, "connection", 10) == 0) continue;
      fn(*p, eq + 1);
    }
    util_env_free(env);
  }
  const char* clientIp() override { return pblock_findval("ip", sn_->client); }
  const char* remoteUser() override { return pblock_findval("auth-user", rq_->vars); }
  const char* authType() override { return pblock_findval("auth-type", rq_->vars); }
  const char* clientCert() override { return pblock_findval("auth-cert", rq_->vars); }
  const char* pathTranslated() override { return pblock_findval("path", rq_->vars); }
  const char* pathTranslatedBase() override { return pblock_findval("ntrans-base", rq_->vars); }
  // Fixed I/O timeout handed to the core: 300 seconds.
  int ioTimeoutSecs() override { return 300; }
  // The core's streaming body calls are not used: they report no length and no data, and storeBody
  // reads the body whole instead.
  void* allocate(size_t) override { return nullptr; }  // the body is kept by storeBody
  int setupBody() override { return 0; }
  bool shouldReadBody() override { return false; }
  long bodyLength() override { return 0; }
  long readBody(char*, long) override { return 0; }

  // "content-length" is required; exactly that many bytes are read from the
  // server's input buffer, whatever their values (a zero byte included).
  bool storeBody(BridgeAttempt* cfg, std::string* err) override {
    long len = 0;
    // A missing, signed or non-numeric Content-Length fails here, before any allocation. err stays
    // empty, and tw_proxy falls back to badMsg.
    if (!parseContentLength(headerIn("content-length"), &len)) {
      log_error(LOG_FAILURE, "tw-proxy", sn_, rq_,
                "POST and PUT requests *must* contain a Content-Length");
      return false;
    }
    // len+1 must fit the int that system_malloc takes, and the 0x7ffffffe bound keeps it at most
    // 0x7fffffff. The extra byte holds the NUL written after the body.
    if (len > 0x7ffffffeL ||
        (body_ = static_cast<char*>(system_malloc(static_cast<int>(len + 1)))) == nullptr) {
      log_error(LOG_FAILURE, "tw-proxy", sn_, rq_, "Cannot MALLOC %ld bytes", len + 1);
      return false;
    }
    for (long got = 0; got < len;) {
      // Reads in pieces of at most 1 MiB so each count fits netbuf_getbytes's int: a length of
      // 3000000 reads 1048576, 1048576, then 902848 bytes.
      long want = len - got > (1L << 20) ? (1L << 20) : len - got;
      int n = netbuf_getbytes(sn_->inbuf, body_ + got, static_cast<int>(want));
      // End of input or an error before len bytes fails the request with badMsg. body_ stays
      // allocated, and the destructor frees it.
      if (n <= 0) {
        log_error(LOG_FAILURE, "tw-proxy", sn_, rq_,
                  "IO error reading client POST data at line %d of %s, system error: '%s'",
                  __LINE__, "proxy.cpp", system_errmsg());
        *err = kNsPolicy.badMsg;
        return false;
      }
      got += n;
    }
    body_[len] = '\0';
    // The attempt borrows body_. It stays valid until this NsRequest is destroyed at the end of
    // tw_proxy.
    cfg->postData = body_;
    cfg->postDataLen = len;
    return true;
  }

  // Removes the head parameter until the list is empty, freeing each one.
  void clearHeadersOut() override {
    while (rq_->srvhdrs->head != nullptr)
      param_free(pblock_remove(rq_->srvhdrs->head->param->name, rq_->srvhdrs));
  }
  // Replaces every earlier value of the name. addHeaderOut instead keeps earlier values, for
  // repeated headers.
  void setHeaderOut(const char* name, const char* value) override {
    unsetHeaderOut(name);
    pblock_nvinsert(name, value, rq_->srvhdrs);
  }
  void addHeaderOut(const char* name, const char* value) override {
    pblock_nvinsert(name, value, rq_->srvhdrs);
  }
  void unsetHeaderOut(const char* name) override {
    while (pb_param* pp = pblock_remove(name, rq_->srvhdrs)) param_free(pp);
  }
  void setContentType(const char*) override {}  // passed on as a header
  void setStatus(int status) override { protocol_status(sn_, rq_, status, nullptr); }
  // REQ_NOACTION from protocol_start_response means no body is to follow, and REQ_ABORTED that the
  // client is gone. write relies on both flags.
  void sendHeader() override {
    int rc = protocol_start_response(sn_, rq_);
    noBody_ = rc == REQ_NOACTION;
    gone_ = rc == REQ_ABORTED;
  }
  // Once the client is gone, every write fails with -1. When no body is expected, the data is
  // dropped and reported as written. Otherwise it writes in pieces of at most 1 GiB so each count
  // fits net_write's int, and a failed piece marks the client gone.
  int write(const char* data, size_t len) override {
    if (gone_) return -1;
    if (noBody_) return static_cast<int>(len);
    size_t off = 0;
    while (off < len) {
      int n = static_cast<int>(len - off > (1u << 30) ? (1u << 30) : len - off);
      if (net_write(sn_->csd, data + off, n) == IO_ERROR) {
        gone_ = true;
        return -1;
      }
      off += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
  }
  void logError(const char* text) override {
    log_error(LOG_FAILURE, "tw-proxy", sn_, rq_, "%s", text);
  }
  void abortResponse() override { net_close(sn_->csd); }
  // systhread_sleep takes milliseconds, hence the factor of 1000.
  void sleepSecs(int secs) override { systhread_sleep(secs * 1000); }

  // With ErrorPage set, sends a 302 to it with a short HTML link page. Otherwise sends a 500 whose
  // body is the preamble, the message, the call site's line and file, and the build stamp. Both
  // spellings of the content type are removed first, so only one text/html header goes out. Always
  // returns -1.
  int errorPage(const char* message, const BridgeAttempt* attempt, int line,
                const char* file) override {
    const ConfigInfo* cfg = attempt->settings;
    unsetHeaderOut("content-type");
    unsetHeaderOut("Content-Type");
    pblock_nvinsert("content-type", "text/html", rq_->srvhdrs);
    if (cfg->errorPage != nullptr) pblock_nvinsert("Location", cfg->errorPage, rq_->srvhdrs);
    protocol_status(sn_, rq_, cfg->errorPage != nullptr ? 302 : 500, nullptr);
    sendHeader();
    std::string page;
    if (cfg->errorPage != nullptr) {
      page = std::string("<TITLE>Page Unavailable</TITLE>Please go to <A HREF=\"") +
             cfg->errorPage + "\">" + cfg->errorPage + "</A>, and try again later.\n";
    } else {
      char tail[512];
      std::snprintf(tail, sizeof tail,
                    "<HR><BR>Failure at line %d of file %s<BR>"
                    "<HR><BR><B>Build date/time:</B> <I>%s %s</I>\n",
                    line, file, kNsPolicy.buildDate, kNsPolicy.buildTime);
      page = std::string(kNsPolicy.preamble) + message + tail;
    }
    write(page.data(), page.size());
#ifdef TW_NSAPI30
    // nsbridge30 ends the connection after the 500 page, which carries no length header. The 302
    // page is left to the server.
    if (cfg->errorPage == nullptr) net_close(sn_->csd);
#endif
    return -1;
  }

  // Logs the failure and returns the text the core puts on its page. The cluster state is not used
  // here.
  std::string noServerMessage(const BridgeAttempt* cfg, BridgeState&) override {
    char msg[128];
    std::snprintf(msg, sizeof msg, "Cannot connect to Tarnwick: timed out after %d seconds.\n",
                  cfg->settings->connectTimeoutSecs);
    log_error(LOG_FAILURE, "tw-proxy", sn_, rq_, "%s", msg);
    return msg;
  }

  Session* sn() { return sn_; }
  Request* rq() { return rq_; }

 private:
  static const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }
  Session* sn_;
  Request* rq_;
  char* body_ = nullptr;
  bool noBody_ = false;
  bool gone_ = false;
};

// Writes a 200 page: the query string, the session's servers in cluster mode, the record's general
// list, and the settings. Every value taken from the request, the session or the settings is
// HTML-escaped before it goes into the page.
void writeStatusPage(NsRequest& r, const BridgeAttempt* attempt, bool clusterMode,
                     ClusterRecord* rec) {
  const ConfigInfo* cfg = attempt->settings;
  Request* rq = r.rq();
  r.unsetHeaderOut("content-type");
  r.unsetHeaderOut("Content-Type");
  pblock_nvinsert("Content-Type", "text/html", rq->srvhdrs);
  protocol_status(r.sn(), rq, 200, nullptr);
  r.sendHeader();
  std::string page = "<TITLE>Tarnwick NSAPI proxy config information</TITLE>\n";
  char line[1024];
  page += "<B>Query String:</B> '" + htmlEscape(r.queryString()) + "'<BR>\n";
  if (clusterMode) {
    page += "This entry <B>is</B> cluster aware.<BR>\n<B>ClusterID (from obj.conf):</B> \"" +
            htmlEscape(rec->key.c_str()) + "\"<BR>\n<B>Tarnwick Cluster List:</B><OL>\n";
    // sessionServers[0] is shown as Primary and [1] as Secondary. An entry not marked good is left
    // out.
    static const char* const kRole[] = {"Primary", "Secondary"};
    for (int i = 0; i < 2; ++i) {
      const ServerEntry& s = attempt->sessionServers[i];
      if (!s.isGood) continue;
      std::snprintf(line, sizeof line, "<LI> Host: '%s' Port: %d <font color=#0000FF>*%s*</font>\n",
                    htmlEscape(s.host).c_str(), s.port, kRole[i]);
      page += line;
    }
  } else {
    page += "This entry <B>is not</B> cluster aware.<BR>\n<B>Single Tarnwick Server:</B><OL>\n";
  }
  page += "</OL>\n";
  // The list is copied under the lock and formatted after it, so other threads wait only for the
  // copy.
  crit_enter(gClusterLock);
  std::vector<ServerEntry> list = rec->state.snapshot();
  crit_exit(gClusterLock);
  if (!list.empty()) {
    page += "General Server List:<OL>\n";
    for (const ServerEntry& s : list) {
      std::snprintf(line, sizeof line, "<LI> Host: '%s' Port: %d\n", htmlEscape(s.host).c_str(),
                    s.port);
      page += line;
    }
    page += "</OL>\n";
  }
  page += "<B>PathTrim:</B> '" + htmlEscape(cfg->pathTrim) + "'<BR>\n";
  page += "<B>PathPrepend:</B> '" + htmlEscape(cfg->pathPrepend) + "'<BR>\n";
  std::snprintf(line, sizeof line,
                "<B>ConnectTimeoutSecs:</B> '%d'<BR>\n<B>ConnectRetrySecs:</B> '%d'<BR>\n"
                "<B>StatPath:</B> %s<BR>\n",
                cfg->connectTimeoutSecs, cfg->connectRetrySecs, cfg->statPath ? "true" : "false");
  page += line;
  page += "<B>CookieName:</B> " + htmlEscape(cfg->cookieName) + "<BR>\n";
  page += "<B>ErrorPage:</B> '" + htmlEscape(cfg->errorPage) + "'<BR>\n";
  std::snprintf(line, sizeof line, "<P><HR><B>Build date/time:</B> <I>%s %s</I>\n",
                kNsPolicy.buildDate, kNsPolicy.buildTime);
  page += line;
  r.write(page.data(), page.size());
#ifdef TW_NSAPI30
  net_close(r.sn()->csd);
#endif
}

}  // namespace

// Creates the cluster lock at startup and registers createClusterLock with daemon_atrestart so it
// runs again on a server restart.
extern "C" NSAPI_PUBLIC int tw_init(pblock* /*pb*/, Session* /*sn*/, Request* /*rq*/) {
  createClusterLock();
  daemon_atrestart(createClusterLock, nullptr);
  return REQ_PROCEED;
}

// The order is settings, cluster record, prologue, body, an optional stat of the translated path,
// then forwarding. Each outcome returns REQ_PROCEED except a failed stat, which sets a 404 status
// and returns REQ_ABORTED.
extern "C" NSAPI_PUBLIC int tw_proxy(pblock* pb, Session* sn, Request* rq) {
  NsRequest r(sn, rq);
  // The settings, read from the Service directive's parameters through the
  // bridge's directive table.
  ConfigInfo settings;
  initConfigInfo(&settings, kNsPolicy);
  readSettings(
      &settings, kFromObjConf, kNsPolicy,
      [pb](const char* name) -> const char* { return pblock_findval(name, pb); }, nullptr);
  // A non-empty cookie name is copied with tw_copy_bounded into a 256-byte buffer of this frame,
  // and the settings point at the copy from here on. An empty name keeps the value readSettings
  // gave.
  char cookieName[256];
  if (settings.cookieName[0] != '\0') {
    tw_copy_bounded(cookieName, sizeof cookieName, settings.cookieName);
    settings.cookieName = cookieName;
  }
  finishConfigInfo(&settings, kNsPolicy);
  BridgeAttempt attempt;
  initAttempt(&attempt, &settings);

  // Called again here, so a request served without tw_init having run still gets a lock. Null
  // afterwards means crit_init failed.
  createClusterLock();
  if (gClusterLock == nullptr) {
    sendErrorResponse(&r, "cannot initialize critical section", &attempt);
    return REQ_PROCEED;
  }
  // The cluster record: the one of the configured list, or of the single
  // server (its list then holds that one server).
  ClusterRecord* rec = nullptr;
  const bool clusterMode = settings.cluster != nullptr;
  if (clusterMode) {
    rec = findCluster(settings.cluster);
  } else {
    // Without a cluster, both a host and a port text are needed. When both are missing, the
    // missing host is the one reported.
    if (settings.host == nullptr || settings.portText == nullptr) {
      log_error(LOG_MISCONFIG, "tw-proxy", sn, rq,
                settings.host == nullptr
                    ? "Neither 'TarnwickCluster' nor 'TarnwickHost' specified in parameters"
                    : "Neither 'TarnwickCluster' nor 'TarnwickPort' specified in parameters");
      sendErrorResponse(&r, settings.host == nullptr ? kNsPolicy.noHost : kNsPolicy.noPort,
                        &attempt);
      return REQ_PROCEED;
    }
    // A port text that is present but parses to 0 counts as not a port.
    if (settings.port == 0) {
      log_error(LOG_MISCONFIG, "tw-proxy", sn, rq,
                "'TarnwickPort' %.64s is not a port (1 to 65535)", settings.portText);
      sendErrorResponse(&r, kNsPolicy.noPort, &attempt);
      return REQ_PROCEED;
    }
    // Single servers share a record keyed by host and port text, so every directive naming the
    // same pair uses one state.
    rec = findCluster(std::string(settings.host) + ":" + settings.portText);
  }
  attempt.state = &rec->state;
  // Set to 1 only when there is no cluster.
  attempt.passClusterHeaders = clusterMode ? 0 : 1;

  char target[TW_TARGET_SIZE];
  // The NSAPI "uri" is the client's path. bridgePrologue also reads the session and fills target.
  int rc = bridgePrologue(&r, &attempt, pblock_findval("uri", rq->reqpb), target);
  if (rc == TW_STATUS_PAGE) {
    writeStatusPage(r, &attempt, clusterMode, rec);
    return REQ_PROCEED;
  }
  // Any other result means the prologue has already written its error response.
  if (rc != 1) return REQ_PROCEED;

  const char* meth = r.method();
  // Only POST and PUT bodies are read, and they are read whole before forwarding. A failure sends
  // storeBody's text, or badMsg when that text is empty.
  if (std::strcmp(meth, "POST") == 0 || std::strcmp(meth, "PUT") == 0) {
    std::string err;
    if (!r.storeBody(&attempt, &err)) {
      sendErrorResponse(&r, err.empty() ? kNsPolicy.badMsg : err.c_str(), &attempt);
      return REQ_PROCEED;
    }
  }

  // With StatPath on, the translated path must exist on disk. Otherwise the request ends with 404
  // and REQ_ABORTED, and the response is left to the server. Any body has already been read by
  // this point.
  if (settings.statPath == 1) {
    const char* path = pblock_findval("path", rq->vars);
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
      log_error(LOG_FAILURE, "tw-proxy", sn, rq, "Translated Path %s was stat'd, does not exist",
                path != nullptr ? path : "(none)");
      protocol_status(sn, rq, PROTOCOL_NOT_FOUND, "Not Found");
      return REQ_ABORTED;
    }
  }

  // 0 means a response was relayed. The error-page and redirect results have already written their
  // own response.
  rc = attemptConnect(&r, target, &attempt);
#ifdef TW_NSAPI30
  // A relayed response without a length ended with the server's data.
  if (rc == 0 && pblock_findval("content-length", rq->srvhdrs) == nullptr) net_close(sn->csd);
#endif
  (void)rc;
  return REQ_PROCEED;
}
