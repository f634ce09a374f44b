// Our own stand-in for the Apache 1.3 module interface: the records and
// calls a 1.3 module uses, with layer-private names for the types so the
// implementation can sit beside Apache httpd 2.4's headers. Module sources
// include ap13.h, which gives these types their 1.3 names.
#ifndef TW_AP13_TYPES_H
#define TW_AP13_TYPES_H

#include <cstddef>

// Opaque handles: a pool and a table are the host server's own.
struct ap13_pool;
struct ap13_table;
struct ap13_conf_vector;

struct ap13_server {
  int timeout;  // seconds a client read or write may block
};

struct ap13_conn {
  char* remote_ip;
  char* user;          // the authenticated user, or null
  char* ap_auth_type;  // the authentication scheme, or null
  // Set by a module when the response cannot be completed: nothing more
  // reaches the client, and the connection is closed instead of kept.
  int aborted;
};

struct ap13_request {
  ap13_pool* pool;
  ap13_conn* connection;
  ap13_server* server;
  char* the_request;  // the request line as the client sent it
  // The path the server routed the request by: decoded, with dot-segments
  // resolved (never the raw target of the request line).
  char* uri;
  int status;
  const char* method;
  long remaining;    // body bytes still to come (after ap_setup_client_block)
  int read_chunked;  // the body comes chunked (after ap_setup_client_block)
  ap13_table* headers_in;
  ap13_table* headers_out;
  // Headers that go out with every response, the server's own error and
  // redirect pages included (headers_out does not reach those).
  ap13_table* err_headers_out;
  ap13_table* subprocess_env;
  const char* content_type;
  const char* handler;
  char* args;  // the query string, or null
  ap13_conf_vector* per_dir_config;
  void* native;  // the host server's request (layer-private)
};

struct ap13_command;

struct ap13_cmd_parms {
  void* info;
  int override;
  ap13_pool* pool;
  ap13_pool* temp_pool;
  char* path;
  const ap13_command* cmd;
};

// Only one-argument directives are supported by this layer.
enum ap13_cmd_how { AP13_TAKE1 = 1 };

// Where a directive is allowed (the layer maps it onto the host server's own).
enum { AP13_OR_OPTIONS = 2 };

typedef const char* (*ap13_cmd_func)(ap13_cmd_parms* cmd, void* mconfig, char* arg);

struct ap13_command {
  const char* name;
  ap13_cmd_func func;
  void* cmd_data;
  int req_override;
  ap13_cmd_how args_how;
  const char* errmsg;
};

struct ap13_handler {
  const char* content_type;
  int (*handler)(ap13_request*);
};

// The module record. On Apache 2.4 the layer maps the per-directory
// configuration creator and merger, the directive table, the handler table
// and the child process hooks (child_init runs in each child before it
// serves; child_exit when the child ends, before the module is unloaded
// from it); the other hooks are not carried over.
struct ap13_module {
  int version;
  int minor_version;
  int module_index;
  const char* name;
  void* dynamic_load_handle;
  ap13_module* next;
  unsigned long magic;
  void (*init)(ap13_server*, ap13_pool*);
  void* (*create_dir_config)(ap13_pool* p, char* dir);
  void* (*merge_dir_config)(ap13_pool* p, void* base_conf, void* new_conf);
  void* (*create_server_config)(ap13_pool* p, ap13_server* s);
  void* (*merge_server_config)(ap13_pool* p, void* base_conf, void* new_conf);
  const ap13_command* cmds;
  const ap13_handler* handlers;
  int (*translate_handler)(ap13_request*);
  int (*ap_check_user_id)(ap13_request*);
  int (*auth_checker)(ap13_request*);
  int (*access_checker)(ap13_request*);
  int (*type_checker)(ap13_request*);
  int (*fixer_upper)(ap13_request*);
  int (*logger)(ap13_request*);
  int (*header_parser)(ap13_request*);
  void (*child_init)(ap13_server*, ap13_pool*);
  void (*child_exit)(ap13_server*, ap13_pool*);
  int (*post_read_request)(ap13_request*);
};

// Pools and strings.
void* ap_palloc(ap13_pool* p, int size);
void* ap_pcalloc(ap13_pool* p, int size);
char* ap_pstrdup(ap13_pool* p, const char* s);
char* ap_getword_white(ap13_pool* p, const char** line);

// Tables (names compare without regard to case).
const char* ap_table_get(const ap13_table* t, const char* key);
void ap_table_set(ap13_table* t, const char* key, const char* val);
void ap_table_unset(ap13_table* t, const char* key);
void ap_table_add(ap13_table* t, const char* key, const char* val);
void ap_table_clear(ap13_table* t);
// Calls comp for every entry, in order, until it returns 0. After t come
// the keys to visit (any case), ended by a null; a null alone visits every
// entry.
void ap_table_do(int (*comp)(void*, const char*, const char*), void* rec, const ap13_table* t, ...);

// Configuration.
void* ap_get_module_config(ap13_conf_vector* cv, ap13_module* m);

// Response.
void ap_send_http_header(ap13_request* r);
int ap_rputs(const char* str, ap13_request* r);
int ap_rwrite(const void* buf, int nbyte, ap13_request* r);
int ap_rprintf(ap13_request* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Client body.
int ap_setup_client_block(ap13_request* r, int read_policy);
int ap_should_client_block(ap13_request* r);
long ap_get_client_block(ap13_request* r, char* buffer, int bufsiz);

// Error log: one line at `level` for the request, formatted like printf.
enum { AP13_APLOG_ERR = 3, AP13_APLOG_WARNING = 4 };
void ap13_log_rerror(const char* file, int line, int level, const ap13_request* r, const char* fmt,
                     ...) __attribute__((format(printf, 5, 6)));

// r->uri escaped for a request line as the server itself escapes paths;
// encoded slashes the server was told to keep undecoded stay encoded.
char* ap13_escaped_uri(ap13_request* r);

// Memory shared by the server's parent and every child it starts, named by
// `key`: made the first time it is asked for (call it while the parent reads
// its configuration, so that the children inherit it), zeroed then, and kept
// for the life of the parent, so that a restart finds the same block under
// the same key. *fresh is set when the block was just made. Null when the
// memory cannot be had, or when the block under `key` is smaller than
// `size`.
void* ap13_shared_block(const char* key, size_t size, int* fresh);

// What the TLS layer of the connection knows (an SSL_* variable such as
// SSL_CLIENT_VERIFY), or null when the connection has none.
const char* ap13_ssl_var(ap13_request* r, const char* name);

// Time-outs. Apache 2.4 bounds client I/O by its Timeout directive itself,
// so these mark steps only.
void ap_hard_timeout(const char* name, ap13_request* r);
void ap_reset_timeout(ap13_request* r);
void ap_kill_timeout(ap13_request* r);

#endif  // TW_AP13_TYPES_H
