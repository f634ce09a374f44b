/* The server-side interface an NSAPI plug-in is written against: parameter
 * blocks, the session and request records, network I/O on the client
 * connection, the response start, critical sections, threads, memory and the
 * error log. The stand-in server tw-nsapi-host implements it; a plug-in
 * calls these functions and resolves them from the server that loads it. */
#ifndef TW_NSAPI_H
#define TW_NSAPI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define NSAPI_PUBLIC __declspec(dllexport)
#else
#define NSAPI_PUBLIC __attribute__((visibility("default")))
#endif

/* Results of a server application function. */
#define REQ_PROCEED 0
#define REQ_ABORTED -1
#define REQ_NOACTION -2
#define REQ_EXIT -3

#define IO_OKAY 1
#define IO_ERROR -1
#define IO_EOF 0

/* Degrees of log_error. */
#define LOG_WARN 0
#define LOG_MISCONFIG 1
#define LOG_SECURITY 2
#define LOG_FAILURE 3
#define LOG_CATASTROPHE 4
#define LOG_INFORM 5

#define PROTOCOL_OK 200
#define PROTOCOL_REDIRECT 302
#define PROTOCOL_NOT_FOUND 404
#define PROTOCOL_SERVER_ERROR 500

typedef struct pb_param {
  char* name;
  char* value;
} pb_param;

struct pb_entry {
  pb_param* param;
  struct pb_entry* next;
};

/* An ordered list of name-value pairs. */
typedef struct pblock {
  struct pb_entry* head;
} pblock;

struct tw_ns_conn; /* the server's own connection record */
typedef struct tw_ns_conn* SYS_NETFD;

/* The input buffer of the client connection. */
typedef struct netbuf {
  SYS_NETFD sd;
} netbuf;

typedef struct Session {
  pblock* client; /* "ip" */
  SYS_NETFD csd;
  netbuf* inbuf;
} Session;

typedef struct Request {
  pblock* vars;    /* "path", "ntrans-base", "auth-user", "auth-type", "auth-cert" */
  pblock* reqpb;   /* "method", "uri", "protocol", "query" */
  pblock* headers; /* request headers, names in lower case */
  pblock* srvhdrs; /* response headers */
  int status;      /* set by protocol_status */
} Request;

typedef void* CRITICAL;
typedef int(FuncPtr)(pblock* pb, Session* sn, Request* rq);

NSAPI_PUBLIC pblock* pblock_create(int n);
NSAPI_PUBLIC void pblock_free(pblock* pb);
NSAPI_PUBLIC char* pblock_findval(const char* name, const pblock* pb);
NSAPI_PUBLIC pb_param* pblock_nvinsert(const char* name, const char* value, pblock* pb);
NSAPI_PUBLIC pb_param* pblock_remove(const char* name, pblock* pb);
NSAPI_PUBLIC void param_free(pb_param* pp);
/* A NULL-terminated array of "name=value" texts (after those of env, which
 * is reallocated); release with util_env_free. */
NSAPI_PUBLIC char** pblock_pb2env(const pblock* pb, char** env);
NSAPI_PUBLIC void util_env_free(char** env);

NSAPI_PUBLIC int protocol_status(Session* sn, Request* rq, int n, const char* r);
/* Sends the status line and srvhdrs: REQ_PROCEED, or REQ_NOACTION when no
 * body is wanted (HEAD), or REQ_ABORTED when the client is gone. */
NSAPI_PUBLIC int protocol_start_response(Session* sn, Request* rq);
NSAPI_PUBLIC int net_write(SYS_NETFD sd, const char* buf, int sz);
NSAPI_PUBLIC int net_close(SYS_NETFD sd);
/* The next body byte, or IO_EOF / IO_ERROR. IO_EOF is 0, as is a body
 * byte of value 0: a body that may hold any byte is read with
 * netbuf_getbytes. */
NSAPI_PUBLIC int netbuf_getc(netbuf* buf);
#define NETBUF_EOF -1
#define NETBUF_ERROR -2
/* Up to `size` body bytes into `buffer`: the count (1 or more), NETBUF_EOF
 * at the end of the body, NETBUF_ERROR when the connection fails. */
NSAPI_PUBLIC int netbuf_getbytes(netbuf* buf, char* buffer, int size);

NSAPI_PUBLIC int log_error(int degree, const char* func, Session* sn, Request* rq, const char* fmt,
                           ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

NSAPI_PUBLIC CRITICAL crit_init(void);
NSAPI_PUBLIC void crit_enter(CRITICAL id);
NSAPI_PUBLIC void crit_exit(CRITICAL id);
NSAPI_PUBLIC void crit_terminate(CRITICAL id);
NSAPI_PUBLIC void systhread_sleep(int milliseconds);

NSAPI_PUBLIC void* system_malloc(int size);
NSAPI_PUBLIC void system_free(void* ptr);
NSAPI_PUBLIC void* system_malloc_perm(int size);
NSAPI_PUBLIC void system_free_perm(void* ptr);
NSAPI_PUBLIC char* system_strdup_perm(const char* text);
NSAPI_PUBLIC const char* system_errmsg(void);

/* Runs fn(data) when the server restarts. */
NSAPI_PUBLIC void daemon_atrestart(void (*fn)(void*), void* data);
NSAPI_PUBLIC int util_strcasecmp(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

#endif /* TW_NSAPI_H */
