// tw-nsapi-host: a threaded stand-in for a Netscape server. It reads an
// obj.conf, loads the plug-ins it names, runs their Init functions, and
// serves HTTP/1.1 on a loopback port, calling the Service function of the
// object whose ppath matches each request, on many threads at once. It also
// implements the server functions of nsapi.h that the plug-ins call.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "httphost.h"
#include "nsapi.h"
#include "objconf.h"
#include "twdl.h"

// Per-request state behind SYS_NETFD. handle creates one on its stack for each request, so it
// lives only during the Service call. head suppresses the body, started makes
// protocol_start_response send only once, and clientGone records a failed write. buf holds body
// bytes read ahead by netbuf_getc: bufPos is the next unread byte and bufLen is the count filled.
struct tw_ns_conn {
  httphost::Connection* c = nullptr;
  bool head = false;
  bool started = false;
  bool delimited = false;  // the response announced its length
  bool clientGone = false;
  std::string reason;
  char buf[8192];
  long bufPos = 0, bufLen = 0;
};

// ---- parameter blocks ----

extern "C" {

// The size hint is ignored, and the block starts empty with head null.
pblock* pblock_create(int /*n*/) { return static_cast<pblock*>(std::calloc(1, sizeof(pblock))); }

void param_free(pb_param* pp) {
  if (pp == nullptr) return;
  std::free(pp->name);
  std::free(pp->value);
  std::free(pp);
}

// Frees every entry with its name and value, then the block itself; null is accepted.
void pblock_free(pblock* pb) {
  if (pb == nullptr) return;
  for (pb_entry* e = pb->head; e != nullptr;) {
    pb_entry* next = e->next;
    param_free(e->param);
    std::free(e);
    e = next;
  }
  std::free(pb);
}

// Names compare case-sensitively, and with duplicate names the first entry in list order wins.
// Returns the stored text itself, not a copy.
char* pblock_findval(const char* name, const pblock* pb) {
  for (pb_entry* e = pb->head; e != nullptr; e = e->next)
    if (std::strcmp(e->param->name, name) == 0) return e->param->value;
  return nullptr;
}

// Appends at the tail, so entries keep insertion order and duplicates are kept. The name and value
// are copied.
pb_param* pblock_nvinsert(const char* name, const char* value, pblock* pb) {
  auto* pp = static_cast<pb_param*>(std::malloc(sizeof(pb_param)));
  auto* e = static_cast<pb_entry*>(std::malloc(sizeof(pb_entry)));
  if (pp == nullptr || e == nullptr) {
    std::free(pp);
    std::free(e);
    return nullptr;
  }
  pp->name = strdup(name);
  pp->value = strdup(value);
  e->param = pp;
  e->next = nullptr;
  pb_entry** tail = &pb->head;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = e;
  return pp;
}

// Unlinks only the first match. The returned pair now belongs to the caller, who releases it with
// param_free.
pb_param* pblock_remove(const char* name, pblock* pb) {
  for (pb_entry** p = &pb->head; *p != nullptr; p = &(*p)->next) {
    if (std::strcmp((*p)->param->name, name) == 0) {
      pb_entry* e = *p;
      *p = e->next;
      pb_param* pp = e->param;
      std::free(e);
      return pp;
    }
  }
  return nullptr;
}

// Example: an env of 2 texts and a block of 3 entries is reallocated to 6 slots. The new texts go
// into slots 2 to 4 and slot 5 gets NULL. If realloc fails, the old array is returned unchanged.
char** pblock_pb2env(const pblock* pb, char** env) {
  size_t have = 0;
  if (env != nullptr)
    while (env[have] != nullptr) ++have;
  size_t add = 0;
  for (pb_entry* e = pb->head; e != nullptr; e = e->next) ++add;
  auto** out = static_cast<char**>(std::realloc(env, (have + add + 1) * sizeof(char*)));
  if (out == nullptr) return env;
  size_t i = have;
  for (pb_entry* e = pb->head; e != nullptr; e = e->next) {
    std::string s = std::string(e->param->name) + "=" + e->param->value;
    out[i++] = strdup(s.c_str());
  }
  out[i] = nullptr;
  return out;
}

void util_env_free(char** env) {
  if (env == nullptr) return;
  for (char** p = env; *p != nullptr; ++p) std::free(*p);
  std::free(env);
}

// ---- the response ----

static const char* reasonFor(int status) {
  // Gives the status line's reason phrase when the plug-in supplies none; any other code gets
  // "Unknown reason".
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Moved Temporarily";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown reason";
  }
}

// Only records the status and reason on the request and connection; nothing is sent until
// protocol_start_response. A null reason takes the phrase from the table.
int protocol_status(Session* sn, Request* rq, int n, const char* r) {
  rq->status = n;
  sn->csd->reason = r != nullptr ? r : reasonFor(n);
  return REQ_PROCEED;
}

int protocol_start_response(Session* sn, Request* rq) {
  tw_ns_conn* c = sn->csd;
  // A second call sends nothing and repeats the first answer.
  if (c->started) return c->head ? REQ_NOACTION : REQ_PROCEED;
  c->started = true;
  // A plug-in that never set a status answers 200.
  int status = rq->status > 0 ? rq->status : 200;
  std::string reason = c->reason.empty() ? reasonFor(status) : c->reason;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (pb_entry* e = rq->srvhdrs->head; e != nullptr; e = e->next) {
    const char* name = e->param->name;
    // The host decides whether the connection persists, so a Connection header from the plug-in is
    // dropped.
    if (strcasecmp(name, "connection") == 0) continue;
    // Header texts come from the plug-in: a line end inside one would split
    // the response.
    if (std::strpbrk(name, "\r\n") || std::strpbrk(e->param->value, "\r\n")) continue;
    // Only a Content-Length header lets the connection carry another request. Without one, the end
    // of the body is marked by closing the connection, which is announced just below.
    if (strcasecmp(name, "content-length") == 0) c->delimited = true;
    head += name;
    head += ": ";
    head += e->param->value;
    head += "\r\n";
  }
  if (!c->delimited) head += "Connection: close\r\n";
  head += "\r\n";
  // A failed write marks the client as gone, so handle will not keep the connection.
  if (!c->c->writeAll(head.data(), head.size())) {
    c->clientGone = true;
    return REQ_ABORTED;
  }
  return c->head ? REQ_NOACTION : REQ_PROCEED;
}

// Returns sz on success, as the caller passed it. A negative size is refused before anything is
// written.
int net_write(SYS_NETFD sd, const char* buf, int sz) {
  if (sz < 0) return IO_ERROR;
  if (!sd->c->writeAll(buf, static_cast<size_t>(sz))) {
    sd->clientGone = true;
    return IO_ERROR;
  }
  return sz;
}

// Shuts down the client connection through httphost and logs at LOG_INFORM that the plug-in did
// so.
int net_close(SYS_NETFD sd) {
  sd->c->shutdownNow();
  log_error(LOG_INFORM, "net_close", nullptr, nullptr, "the plug-in closed the client connection");
  return 0;
}

int netbuf_getc(netbuf* buf) {
  tw_ns_conn* c = buf->sd;
  // Refills buf only once every buffered byte has been used; a 0 from readBody means the body is
  // over.
  if (c->bufPos >= c->bufLen) {
    long n = c->c->readBody(c->buf, sizeof c->buf);
    if (n == 0) return IO_EOF;
    if (n < 0) return IO_ERROR;
    c->bufPos = 0;
    c->bufLen = n;
  }
  // The cast to unsigned char makes byte 0xFF come back as 255, so it cannot be mistaken for
  // IO_ERROR (-1).
  return static_cast<unsigned char>(c->buf[c->bufPos++]);
}

int netbuf_getbytes(netbuf* buf, char* buffer, int size) {
  if (size <= 0) return NETBUF_ERROR;
  tw_ns_conn* c = buf->sd;
  // Bytes that netbuf_getc read ahead are handed out first, at most size of them. For example,
  // with 8192 buffered, 1 consumed and size 100, it returns 100. Only when buf is empty does it
  // read straight into the caller's buffer, bypassing buf.
  if (c->bufPos < c->bufLen) {
    long n = c->bufLen - c->bufPos;
    if (n > size) n = size;
    std::memcpy(buffer, c->buf + c->bufPos, static_cast<size_t>(n));
    c->bufPos += n;
    return static_cast<int>(n);
  }
  long n = c->c->readBody(buffer, size);
  if (n == 0) return NETBUF_EOF;
  if (n < 0) return NETBUF_ERROR;
  return static_cast<int>(n);
}

// ---- log, locks, threads, memory ----

static std::mutex gLogMu;
static FILE* gLog = stderr;
static const char* const kDegrees[] = {"warning", "config",      "security",
                                       "failure", "catastrophe", "info"};

int log_error(int degree, const char* func, Session* /*sn*/, Request* /*rq*/, const char* fmt,
              ...) {
  // Longer messages are cut to 4095 characters by vsnprintf.
  char msg[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  // Degrees 0 to 5 index kDegrees in the order of the LOG_ constants; any other value prints
  // "unknown".
  const char* d = (degree >= 0 && degree <= 5) ? kDegrees[degree] : "unknown";
  // The lock keeps lines from different threads from interleaving, and the flush makes each line
  // visible at once.
  std::lock_guard<std::mutex> g(gLogMu);
  std::fprintf(gLog, "[%ld] %s: for host 127.0.0.1 trying to %s, %s\n",
               static_cast<long>(std::time(nullptr)), d, func ? func : "-", msg);
  std::fflush(gLog);
  return 0;
}

// The mutex is recursive, so a thread already inside a section may enter it again. Each crit_enter
// needs its own crit_exit.
CRITICAL crit_init(void) { return new std::recursive_mutex(); }
void crit_enter(CRITICAL id) { static_cast<std::recursive_mutex*>(id)->lock(); }
void crit_exit(CRITICAL id) { static_cast<std::recursive_mutex*>(id)->unlock(); }
void crit_terminate(CRITICAL id) { delete static_cast<std::recursive_mutex*>(id); }
void systhread_sleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A negative size gives null instead of being converted to a huge size_t.
void* system_malloc(int size) {
  return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
}
void system_free(void* ptr) { std::free(ptr); }
void* system_malloc_perm(int size) { return system_malloc(size); }
void system_free_perm(void* ptr) { std::free(ptr); }
char* system_strdup_perm(const char* text) { return strdup(text); }

// errno is read first, before snprintf can change it. The text lives in a per-thread buffer, so
// threads do not overwrite each other's, but the next call on the same thread does.
const char* system_errmsg(void) {
  thread_local char buf[256];
  int e = errno;
  std::snprintf(buf, sizeof buf, "%s", std::strerror(e));
  return buf;
}

static std::mutex gRestartMu;
static std::vector<std::pair<void (*)(void*), void*>> gRestartHooks;

// Hooks are stored under a lock in the order they were registered.
void daemon_atrestart(void (*fn)(void*), void* data) {
  std::lock_guard<std::mutex> g(gRestartMu);
  gRestartHooks.emplace_back(fn, data);
}

int util_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }

}  // extern "C"

// ---- the server ----

namespace {

// One Service directive: its function and its parameters, kept for the life of the server.
struct Service {
  FuncPtr* fn = nullptr;
  pblock* params = nullptr;
};

// An object that has a ppath, with its Service directives in file order.
struct Route {
  std::string ppath;
  std::vector<Service> services;
};

// gFuncs maps the names from load-modules funcs to their addresses. gRoutes holds the objects in
// file order. gRoot is the document root with trailing slashes trimmed, or empty if none is
// configured.
std::map<std::string, FuncPtr*> gFuncs;
std::vector<Route> gRoutes;
std::string gRoot;

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Parameters keep their obj.conf order.
pblock* toPblock(const objconf::Params& params) {
  pblock* pb = pblock_create(params.size());
  for (const auto& p : params) pblock_nvinsert(p.first.c_str(), p.second.c_str(), pb);
  return pb;
}

bool loadConfig(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tw-nsapi-host: cannot read %s\n", file);
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  objconf::Config cfg;
  std::string err;
  if (!objconf::parse(ss.str(), &cfg, &err)) {
    std::fprintf(stderr, "tw-nsapi-host: %s: %s\n", file, err.c_str());
    return false;
  }
  for (const auto& d : cfg.inits) {
    // parse rejects any directive without fn, so find cannot return null here.
    const std::string& fn = *d.find("fn");
    // Init directives run in file order, so a load-modules line must come before any Init that
    // names its functions.
    if (fn == "load-modules") {
      const std::string* shlib = d.find("shlib");
      const std::string* funcs = d.find("funcs");
      if (shlib == nullptr || funcs == nullptr) {
        std::fprintf(stderr, "tw-nsapi-host: line %d: load-modules needs shlib and funcs\n",
                     d.line);
        return false;
      }
      std::string why;
      void* h = twdl::open(shlib->c_str(), &why);
      if (h == nullptr) {
        std::fprintf(stderr, "tw-nsapi-host: cannot load %s: %s\n", shlib->c_str(), why.c_str());
        return false;
      }
      std::stringstream names(*funcs);
      std::string name;
      // Names are split on commas only and used exactly as split, spaces included.
      while (std::getline(names, name, ',')) {
        void* sym = twdl::symbol(h, name.c_str());
        if (sym == nullptr) {
          std::fprintf(stderr, "tw-nsapi-host: %s has no function %s\n", shlib->c_str(),
                       name.c_str());
          return false;
        }
        gFuncs[name] = reinterpret_cast<FuncPtr*>(sym);
      }
    } else if (fn == "document-root") {
      const std::string* root = d.find("root");
      if (root == nullptr) {
        std::fprintf(stderr, "tw-nsapi-host: line %d: document-root needs root\n", d.line);
        return false;
      }
      // Trailing slashes are dropped so that root plus uri has a single slash at the join:
      // "/srv/www/" becomes "/srv/www". A root of "/" is kept as it is.
      gRoot = *root;
      while (gRoot.size() > 1 && gRoot.back() == '/') gRoot.pop_back();
    } else {
      auto it = gFuncs.find(fn);
      if (it == gFuncs.end()) {
        std::fprintf(stderr, "tw-nsapi-host: line %d: unknown function %s\n", d.line, fn.c_str());
        return false;
      }
      pblock* pb = toPblock(d.params);
      // Init functions get only their parameters; the session and request are null.
      int rc = it->second(pb, nullptr, nullptr);
      pblock_free(pb);
      if (rc != REQ_PROCEED) {
        std::fprintf(stderr, "tw-nsapi-host: Init %s failed\n", fn.c_str());
        return false;
      }
    }
  }
  // Routes are built only after every Init has run, so a Service may name a function loaded
  // anywhere in the file.
  for (const auto& obj : cfg.objects) {
    if (obj.ppath.empty()) continue;  // named objects are not used here
    Route route;
    route.ppath = obj.ppath;
    for (const auto& d : obj.directives) {
      if (d.kind != "Service") continue;
      // fn is present, as parse guarantees.
      auto it = gFuncs.find(*d.find("fn"));
      if (it == gFuncs.end()) {
        std::fprintf(stderr, "tw-nsapi-host: line %d: unknown function %s\n", d.line,
                     d.find("fn")->c_str());
        return false;
      }
      route.services.push_back(Service{it->second, toPblock(d.params)});
    }
    gRoutes.push_back(route);
  }
  return true;
}

const Route* routeFor(const std::string& uri) {
  const Route* best = nullptr;
  for (const auto& r : gRoutes)
    if (objconf::ppathMatches(r.ppath, uri) &&
        (best == nullptr || r.ppath.size() > best->ppath.size()))
      best = &r;
  return best;
}

// Rejects a ".." segment in the middle, as in "/a/../b", or at the end, as in "/a/..".
bool hasDotSegment(const std::string& uri) {
  return uri.find("/../") != std::string::npos ||
         (uri.size() >= 3 && uri.compare(uri.size() - 3, 3, "/..") == 0);
}

std::string errorBody(int status, const char* reason) {
  return "<HTML><HEAD><TITLE>" + std::string(reason) + "</TITLE></HEAD>\n<BODY><H1>" + reason +
         "</H1>\nStatus " + std::to_string(status) + ".\n</BODY></HTML>\n";
}

bool handle(httphost::Connection& hc, httphost::Request& hr) {
  // A uri that is not an absolute path is refused before routing.
  if (hr.uri.empty() || hr.uri[0] != '/' || hasDotSegment(hr.uri)) {
    httphost::sendSimple(hc, 400, "Bad Request", errorBody(400, "Bad Request"));
    return false;
  }
  const Route* route = routeFor(hr.uri);
  if (route == nullptr || route->services.empty()) {
    httphost::sendSimple(hc, 404, "Not Found", errorBody(404, "Not Found"));
    return false;
  }
  // conn, nb, sn and rq live on this frame and serve this one request.
  tw_ns_conn conn;
  conn.c = &hc;
  conn.head = hr.method == "HEAD";
  netbuf nb{&conn};
  Session sn{pblock_create(1), &conn, &nb};
  pblock_nvinsert("ip", hc.peerIp.c_str(), sn.client);
  Request rq{pblock_create(4), pblock_create(4), pblock_create(8), pblock_create(8), 0};
  pblock_nvinsert("method", hr.method.c_str(), rq.reqpb);
  pblock_nvinsert("uri", hr.uri.c_str(), rq.reqpb);
  pblock_nvinsert("protocol", hr.version.c_str(), rq.reqpb);
  // The test is on the raw target, so "/a?" gets an empty query entry while "/a" gets none.
  if (hr.target.find('?') != std::string::npos)
    pblock_nvinsert("query", hr.query.c_str(), rq.reqpb);
  for (const auto& h : hr.headers) {
    std::string name = lower(h.first);
    // The server keeps one entry per header name; repeated ones are joined.
    if (pb_param* old = pblock_remove(name.c_str(), rq.headers)) {
      std::string joined = std::string(old->value) + (name == "cookie" ? "; " : ", ") + h.second;
      param_free(old);
      pblock_nvinsert(name.c_str(), joined.c_str(), rq.headers);
    } else {
      pblock_nvinsert(name.c_str(), h.second.c_str(), rq.headers);
    }
  }
  // With no document-root Init, path and ntrans-base are absent.
  if (!gRoot.empty()) {
    pblock_nvinsert("path", (gRoot + hr.uri).c_str(), rq.vars);
    pblock_nvinsert("ntrans-base", gRoot.c_str(), rq.vars);
  }
  // Only the first Service of the route is called, with that directive's parameters.
  int rc = route->services.front().fn(route->services.front().params, &sn, &rq);
  // If the plug-in sent nothing, the host answers for it. REQ_ABORTED with a status set through
  // protocol_status keeps that status, such as 404. Any other result without a response gives 500.
  if (!conn.started && !hc.closed) {
    int status = rc == REQ_ABORTED && rq.status > 0 ? rq.status : 500;
    const char* reason = reasonFor(status);
    if (!hc.closed) httphost::sendSimple(hc, status, reason, errorBody(status, reason));
  }
  // The connection is kept only when the response started and had a Content-Length, and neither
  // the client nor the plug-in ended it.
  bool again = conn.started && conn.delimited && !conn.clientGone && !hc.closed;
  pblock_free(sn.client);
  pblock_free(rq.vars);
  pblock_free(rq.reqpb);
  pblock_free(rq.headers);
  pblock_free(rq.srvhdrs);
  return again;
}

int usage() {
  std::fprintf(stderr,
               "usage: tw-nsapi-host -c OBJ.CONF -p PORT [-t THREADS] [-P PORTFILE] [-e ERRORLOG]\n"
               "  PORT 0 picks a free port; it is printed and written to PORTFILE.\n");
  return 2;
}

}  // namespace

// Threads default to 16. -p is required, and port 0 asks the system to pick one.
int main(int argc, char** argv) {
  const char* conf = nullptr;
  const char* portFile = nullptr;
  const char* errorLog = nullptr;
  int port = -1, threads = 16;
  int opt;
  while ((opt = getopt(argc, argv, "c:p:t:P:e:")) != -1) {
    switch (opt) {
      case 'c':
        conf = optarg;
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
      case 'e':
        errorLog = optarg;
        break;
      default:
        return usage();
    }
  }
  if (conf == nullptr || port < 0 || port > 65535 || threads < 1 || threads > 1024) return usage();
  // The log is opened before the config is loaded, so Init functions write into it.
  if (errorLog != nullptr) {
    gLog = std::fopen(errorLog, "a");
    if (gLog == nullptr) {
      std::fprintf(stderr, "tw-nsapi-host: cannot open %s\n", errorLog);
      return 1;
    }
  }
  // Plug-ins are loaded and initialized before the port is opened, so a failed Init never listens.
  if (!loadConfig(conf)) return 1;
  int bound = 0;
  int fd = httphost::listenLoopback(port, &bound);
  if (fd < 0) {
    std::fprintf(stderr, "tw-nsapi-host: cannot listen on port %d: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  if (!httphost::announcePort(bound, portFile)) {
    std::fprintf(stderr, "tw-nsapi-host: cannot write %s\n", portFile);
    return 1;
  }
  httphost::serve(fd, threads, handle);
  return 0;
}
