// The Apache 1.3 module interface of ap13.h mapped onto Apache httpd 2.4.
// Compiled into each module with AP13_RECORD (the module's 1.3 record) and
// AP13_SYMBOL (the name Apache's LoadModule looks up): it publishes a 2.4
// module record under that name whose hooks and directives lead to the 1.3
// record's.
#include "ap13_types.h"  // first: its declarations precede httpd's macros

#include <apr_shm.h>
#include <apr_strings.h>
#include <apr_tables.h>
// httpd.h declares the records the other Apache headers use.
#include <httpd.h>

#include <http_config.h>
#include <http_connection.h>
#include <http_core.h>
#include <http_log.h>
#include <http_main.h>
#include <http_protocol.h>
#include <http_request.h>
#include <mod_ssl.h>
#include <util_cfgtree.h>

#include <pthread.h>
#include <strings.h>

#include <csignal>
#include <cstdarg>
#include <cstring>
#include <exception>

#undef ap_get_module_config
#undef ap_send_http_header

#ifndef AP13_RECORD
#error "AP13_RECORD must name the module's 1.3 record"
#endif
#ifndef AP13_SYMBOL
#error "AP13_SYMBOL must name the exported 2.4 record"
#endif

extern ap13_module AP13_RECORD;

static void registerHooks(apr_pool_t* p);

// The 2.4 record; filled from the 1.3 record when the object is loaded,
// before Apache reads it.
static command_rec g_cmds[64];
extern "C" {
module AP_MODULE_DECLARE_DATA AP13_SYMBOL = {MODULE_MAGIC_NUMBER_MAJOR,
                                             MODULE_MAGIC_NUMBER_MINOR,
                                             -1,
                                             "",
                                             nullptr,
                                             nullptr,
                                             MODULE_MAGIC_COOKIE,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             g_cmds,
                                             registerHooks,
                                             0};
}

namespace {

apr_pool_t* aprPool(ap13_pool* p) { return reinterpret_cast<apr_pool_t*>(p); }
apr_table_t* aprTable(ap13_table* t) { return reinterpret_cast<apr_table_t*>(t); }
const apr_table_t* aprTable(const ap13_table* t) { return reinterpret_cast<const apr_table_t*>(t); }
request_rec* native(ap13_request* r) { return static_cast<request_rec*>(r->native); }

// A module gave up on the response: nothing more goes out, and the client
// sees the connection end instead of a response that looks whole.
void abortConnection(ap13_request* r13) {
  conn_rec* c = native(r13)->connection;
  if (c->aborted) return;
  c->keepalive = AP_CONN_CLOSE;
  // A stream of a multiplexed connection (HTTP/2) shares its socket with
  // the other streams: there the aborted mark alone ends the one stream.
  if (c->master == nullptr)
    if (apr_socket_t* sock = ap_get_conn_socket(c))
      apr_socket_shutdown(sock, APR_SHUTDOWN_READWRITE);
  c->aborted = 1;
}

// What a 1.3 module sets in its request record reaches the 2.4 request
// before anything goes to the client.
void syncResponse(ap13_request* r13) {
  request_rec* r = native(r13);
  r->status = r13->status;
  if (r13->content_type != nullptr &&
      (r->content_type == nullptr || std::strcmp(r->content_type, r13->content_type) != 0))
    ap_set_content_type(r, apr_pstrdup(r->pool, r13->content_type));
}

void* createDir(apr_pool_t* p, char* dir) {
  return AP13_RECORD.create_dir_config(reinterpret_cast<ap13_pool*>(p), dir);
}

void* mergeDir(apr_pool_t* p, void* base, void* add) {
  return AP13_RECORD.merge_dir_config(reinterpret_cast<ap13_pool*>(p), base, add);
}

const char* take1(cmd_parms* cmd, void* mconfig, const char* arg) {
  const auto* c13 = static_cast<const ap13_command*>(cmd->info);
  ap13_cmd_parms p13{};
  p13.info = c13->cmd_data;
  p13.override = cmd->override;
  p13.pool = reinterpret_cast<ap13_pool*>(cmd->pool);
  p13.temp_pool = reinterpret_cast<ap13_pool*>(cmd->temp_pool);
  p13.path = cmd->path;
  p13.cmd = c13;
  return c13->func(&p13, mconfig, apr_pstrdup(cmd->pool, arg));
}

int handler(request_rec* r) {
  if (r->handler == nullptr || AP13_RECORD.handlers == nullptr) return DECLINED;
  const ap13_handler* h = AP13_RECORD.handlers;
  while (h->content_type != nullptr && std::strcmp(h->content_type, r->handler) != 0) ++h;
  if (h->content_type == nullptr) return DECLINED;

  ap13_server s13{static_cast<int>(apr_time_sec(r->server->timeout))};
  ap13_conn c13{r->useragent_ip, r->user, r->ap_auth_type, 0};
  ap13_request r13{};
  r13.pool = reinterpret_cast<ap13_pool*>(r->pool);
  r13.connection = &c13;
  r13.server = &s13;
  r13.the_request = r->the_request;
  r13.uri = r->uri;
  r13.status = r->status;
  r13.method = r->method;
  r13.remaining = static_cast<long>(r->remaining);
  r13.headers_in = reinterpret_cast<ap13_table*>(r->headers_in);
  r13.headers_out = reinterpret_cast<ap13_table*>(r->headers_out);
  r13.err_headers_out = reinterpret_cast<ap13_table*>(r->err_headers_out);
  r13.subprocess_env = reinterpret_cast<ap13_table*>(r->subprocess_env);
  r13.content_type = r->content_type;
  r13.handler = r->handler;
  r13.args = r->args;
  r13.per_dir_config = reinterpret_cast<ap13_conf_vector*>(r->per_dir_config);
  r13.native = r;
  int rc;
  try {
    rc = h->handler(&r13);
  } catch (const std::exception&) {
    return HTTP_INTERNAL_SERVER_ERROR;
  }
  syncResponse(&r13);
  if (c13.aborted) abortConnection(&r13);
  if (rc == 0) return OK;
  if (rc == -1) return DECLINED;
  // A status (for instance 302 with Location set): Apache answers itself.
  r->status = HTTP_OK;
  return rc;
}

// Requests this module routes by itself (a SetHandler naming one of its
// handlers, in a <Location>) skip the core's walk of the filesystem, as
// mod_proxy's do: that walk only applies <Directory>/<Files> sections and
// .htaccess files, stats every component of the translated path, and is not
// needed to find a file, for there is none. It is skipped only when nothing
// it could apply exists: the configuration (every file, every virtual host,
// inactive parts included) has no <Directory>, <DirectoryMatch>, <Files> or
// <FilesMatch> section other than ones holding nothing but "AllowOverride
// None", no Options directive outside <Location> sections (symlink
// checks happen during the walk), and no SetHandler computed from the
// request. Since AllowOverride can only be set in a
// <Directory> section and defaults to None, no .htaccess file can apply
// either. <Location> and <If> sections are walked after it as before, so
// their rules hold. TRACE keeps the core's own handling.
bool g_storageWalkNeeded = true;

// True when a section holds only "AllowOverride None" lines.
bool inertSection(const ap_directive_t* section) {
  for (const ap_directive_t* d = section->first_child; d != nullptr; d = d->next)
    if (strcasecmp(d->directive, "AllowOverride") != 0 || d->args == nullptr ||
        strcasecmp(d->args, "None") != 0)
      return false;
  return true;
}

bool storageWalkNeeded(const ap_directive_t* d, bool inLocation) {
  for (; d != nullptr; d = d->next) {
    const char* name = d->directive;
    if (strcasecmp(name, "<Directory") == 0 || strcasecmp(name, "<DirectoryMatch") == 0 ||
        strcasecmp(name, "<Files") == 0 || strcasecmp(name, "<FilesMatch") == 0) {
      if (!inertSection(d)) return true;
      continue;
    }
    if (!inLocation && strcasecmp(name, "Options") == 0) return true;
    // A handler computed from the request (%{...}) may differ between the
    // translation, where the mark is set, and the handler phase.
    if (strcasecmp(name, "SetHandler") == 0 && d->args != nullptr &&
        std::strchr(d->args, '%') != nullptr)
      return true;
    bool location = strcasecmp(name, "<Location") == 0 || strcasecmp(name, "<LocationMatch") == 0;
    if (storageWalkNeeded(d->first_child, inLocation || location)) return true;
  }
  return false;
}

int postConfig(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec*) {
  g_storageWalkNeeded = ap_conftree == nullptr || storageWalkNeeded(ap_conftree, false);
  return OK;
}

// The per-request mark of a request routed to one of this module's
// handlers by the <Location> sections (seen before the path is translated).
int markRouted(request_rec* r) {
  if (g_storageWalkNeeded || r->method_number == M_TRACE || AP13_RECORD.handlers == nullptr)
    return DECLINED;
  const auto* core =
      static_cast<const core_dir_config*>(ap_get_core_module_config(r->per_dir_config));
  if (core == nullptr || core->expr_handler == nullptr) return DECLINED;
  const char* err = nullptr;
  const char* name = ap_expr_str_exec(r, core->expr_handler, &err);
  if (err != nullptr || name == nullptr) return DECLINED;
  for (const ap13_handler* h = AP13_RECORD.handlers; h->content_type != nullptr; ++h)
    if (strcasecmp(h->content_type, name) == 0) {
      ap_set_module_config(r->request_config, &AP13_SYMBOL, &g_storageWalkNeeded);
      break;
    }
  return DECLINED;
}

int skipStorageWalk(request_rec* r) {
  if (ap_get_module_config(r->request_config, &AP13_SYMBOL) == nullptr) return DECLINED;
  if (APLOG_R_MODULE_IS_LEVEL(r, AP13_SYMBOL.module_index, APLOG_TRACE1))
    ap_log_rerror_(__FILE__, __LINE__, AP13_SYMBOL.module_index, APLOG_TRACE1, 0, r,
                   "routed by its <Location>: no filesystem walk");
  return OK;
}

apr_status_t childExit(void* data) {
  AP13_RECORD.child_exit(static_cast<ap13_server*>(data), nullptr);
  return APR_SUCCESS;
}

void childInit(apr_pool_t* pchild, server_rec* s) {
  auto* s13 = static_cast<ap13_server*>(apr_pcalloc(pchild, sizeof(ap13_server)));
  s13->timeout = static_cast<int>(apr_time_sec(s->timeout));
  if (AP13_RECORD.child_init) {
    // Threads the module starts here must never take the server's signals
    // (its MPM stops and restarts children by them): they inherit a mask
    // that blocks them all.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    AP13_RECORD.child_init(s13, reinterpret_cast<ap13_pool*>(pchild));
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  // The child's pool goes when the child ends, before the module's code is
  // unloaded from it.
  if (AP13_RECORD.child_exit)
    apr_pool_cleanup_register(pchild, s13, childExit, apr_pool_cleanup_null);
}

// mod_ssl's functions, looked up once per configuration (mod_ssl may be
// absent), not on every request: Apache runs the optional-function hook in
// the parent after reading its configuration, before any child starts, and
// again after each restart.
APR_OPTIONAL_FN_TYPE(ssl_var_lookup) * g_sslVarLookup;
APR_OPTIONAL_FN_TYPE(ssl_is_https) * g_sslIsHttps;

void retrieveOptionalFunctions() {
  g_sslVarLookup = APR_RETRIEVE_OPTIONAL_FN(ssl_var_lookup);
  g_sslIsHttps = APR_RETRIEVE_OPTIONAL_FN(ssl_is_https);
}

bool publish() {
  AP13_SYMBOL.name = AP13_RECORD.name;
  if (AP13_RECORD.create_dir_config) AP13_SYMBOL.create_dir_config = createDir;
  if (AP13_RECORD.merge_dir_config) AP13_SYMBOL.merge_dir_config = mergeDir;
  size_t n = 0;
  for (const ap13_command* c = AP13_RECORD.cmds; c && c->name && n + 1 < 64; ++c, ++n) {
    command_rec& d = g_cmds[n];
    d.name = c->name;
    d.func = reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(take1));
    d.cmd_data = const_cast<ap13_command*>(c);
    d.req_override = (c->req_override & AP13_OR_OPTIONS) ? OR_OPTIONS : OR_NONE;
    d.args_how = TAKE1;
    d.errmsg = c->errmsg;
  }
  return true;
}

const bool g_published = publish();

}  // namespace

static void registerHooks(apr_pool_t*) {
  (void)g_published;
  ap_hook_handler(handler, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_optional_fn_retrieve(retrieveOptionalFunctions, nullptr, nullptr, APR_HOOK_MIDDLE);
  if (AP13_RECORD.handlers != nullptr) {
    ap_hook_post_config(postConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_translate_name(markRouted, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
    ap_hook_map_to_storage(skipStorageWalk, nullptr, nullptr, APR_HOOK_FIRST);
  }
  if (AP13_RECORD.child_init || AP13_RECORD.child_exit)
    ap_hook_child_init(childInit, nullptr, nullptr, APR_HOOK_MIDDLE);
}

void* ap_palloc(ap13_pool* p, int size) {
  return apr_palloc(aprPool(p), static_cast<apr_size_t>(size));
}
void* ap_pcalloc(ap13_pool* p, int size) {
  return apr_pcalloc(aprPool(p), static_cast<apr_size_t>(size));
}
char* ap_pstrdup(ap13_pool* p, const char* s) { return apr_pstrdup(aprPool(p), s); }
char* ap_getword_white(ap13_pool* p, const char** line) {
  return ::ap_getword_white(aprPool(p), line);
}

const char* ap_table_get(const ap13_table* t, const char* key) {
  return apr_table_get(aprTable(t), key);
}
void ap_table_set(ap13_table* t, const char* key, const char* val) {
  apr_table_set(aprTable(t), key, val);
}
void ap_table_unset(ap13_table* t, const char* key) { apr_table_unset(aprTable(t), key); }
void ap_table_add(ap13_table* t, const char* key, const char* val) {
  apr_table_add(aprTable(t), key, val);
}
void ap_table_clear(ap13_table* t) { apr_table_clear(aprTable(t)); }
void ap_table_do(int (*comp)(void*, const char*, const char*), void* rec, const ap13_table* t,
                 ...) {
  va_list keys;
  va_start(keys, t);
  apr_table_vdo(comp, rec, aprTable(t), keys);
  va_end(keys);
}

void* ap_get_module_config(ap13_conf_vector* cv, ap13_module* m) {
  if (m != &AP13_RECORD) return nullptr;
  return ::ap_get_module_config(reinterpret_cast<ap_conf_vector_t*>(cv), &AP13_SYMBOL);
}

void ap_send_http_header(ap13_request* r) { syncResponse(r); }

int ap_rputs(const char* str, ap13_request* r) {
  if (r->connection->aborted) return -1;
  syncResponse(r);
  return ::ap_rputs(str, native(r));
}

int ap_rwrite(const void* buf, int nbyte, ap13_request* r) {
  if (r->connection->aborted) return -1;
  syncResponse(r);
  return ::ap_rwrite(buf, nbyte, native(r));
}

int ap_rprintf(ap13_request* r, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* text = apr_pvsprintf(native(r)->pool, fmt, ap);
  va_end(ap);
  return ap_rputs(text, r);
}

int ap_setup_client_block(ap13_request* r, int read_policy) {
  int policy = read_policy == 1   ? REQUEST_CHUNKED_ERROR
               : read_policy == 2 ? REQUEST_CHUNKED_DECHUNK
                                  : REQUEST_NO_BODY;
  int rc = ::ap_setup_client_block(native(r), policy);
  r->remaining = static_cast<long>(native(r)->remaining);
  r->read_chunked = native(r)->read_chunked;
  return rc;
}

int ap_should_client_block(ap13_request* r) { return ::ap_should_client_block(native(r)); }

long ap_get_client_block(ap13_request* r, char* buffer, int bufsiz) {
  long n = ::ap_get_client_block(native(r), buffer, static_cast<apr_size_t>(bufsiz));
  r->remaining = static_cast<long>(native(r)->remaining);
  return n;
}

void ap13_log_rerror(const char* file, int line, int level, const ap13_request* r, const char* fmt,
                     ...) {
  request_rec* rr = static_cast<request_rec*>(r->native);
  va_list ap;
  va_start(ap, fmt);
  char* text = apr_pvsprintf(rr->pool, fmt, ap);
  va_end(ap);
  ap_log_rerror_(file, line, AP13_SYMBOL.module_index,
                 level == AP13_APLOG_ERR ? APLOG_ERR : APLOG_WARNING, 0, rr, "%s", text);
}

void* ap13_shared_block(const char* key, size_t size, int* fresh) {
  *fresh = 0;
  // The global pool lives as long as the parent process; the configuration
  // pools are cleared at each restart.
  struct Kept {
    apr_shm_t* shm;
    size_t size;
  };
  void* data = nullptr;
  apr_pool_userdata_get(&data, key, ap_pglobal);
  if (data != nullptr) {
    const auto* kept = static_cast<const Kept*>(data);
    return kept->size >= size ? apr_shm_baseaddr_get(kept->shm) : nullptr;
  }
  apr_shm_t* shm = nullptr;
  // Anonymous: the children share it by inheriting it when they are forked.
  if (apr_shm_create(&shm, size, nullptr, ap_pglobal) != APR_SUCCESS) return nullptr;
  auto* kept = static_cast<Kept*>(apr_palloc(ap_pglobal, sizeof(Kept)));
  kept->shm = shm;
  kept->size = size;
  apr_pool_userdata_set(kept, apr_pstrdup(ap_pglobal, key), apr_pool_cleanup_null, ap_pglobal);
  void* base = apr_shm_baseaddr_get(shm);
  std::memset(base, 0, size);
  *fresh = 1;
  return base;
}

char* ap13_escaped_uri(ap13_request* r) {
  request_rec* rr = native(r);
  char* path = ap_os_escape_path(rr->pool, rr->uri ? rr->uri : "", 1);
  // With "AllowEncodedSlashes NoDecode" Apache leaves %2F in the path as it
  // came; the escape above would turn it into %252F.
  // (A server or virtual-host setting: Apache decodes the path before any
  // section applies, by the server's defaults.)
  const core_dir_config* d =
      static_cast<const core_dir_config*>(ap_get_core_module_config(rr->server->lookup_defaults));
  if (d == nullptr || !d->allow_encoded_slashes || d->decode_encoded_slashes) return path;
  char* out = path;
  for (const char* p = path; *p;) {
    if (p[0] == '%' && p[1] == '2' && p[2] == '5' && p[3] == '2' && (p[4] == 'F' || p[4] == 'f')) {
      *out++ = '%';
      *out++ = '2';
      *out++ = p[4];
      p += 5;
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  return path;
}

const char* ap13_ssl_var(ap13_request* r, const char* name) {
  request_rec* rr = native(r);
  auto* lookup = g_sslVarLookup;
  auto* isHttps = g_sslIsHttps;
  if (lookup == nullptr || isHttps == nullptr || !isHttps(rr->connection)) return nullptr;
  const char* v = lookup(rr->pool, rr->server, rr->connection, rr, const_cast<char*>(name));
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

void ap_hard_timeout(const char*, ap13_request*) {}
void ap_reset_timeout(ap13_request*) {}
void ap_kill_timeout(ap13_request*) {}
