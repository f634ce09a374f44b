// The Apache 1.3 module interface as a module source sees it: the 1.3 type
// names, constants and the module record's standard head. Implemented by
// this layer on top of Apache httpd 2.4 (see ap13.cpp).
#ifndef TW_AP13_H
#define TW_AP13_H

#include "ap13_types.h"

typedef ap13_pool pool;
typedef ap13_table table;
typedef ap13_server server_rec;
typedef ap13_conn conn_rec;
typedef ap13_request request_rec;
typedef ap13_cmd_parms cmd_parms;
typedef ap13_command command_rec;
typedef ap13_handler handler_rec;
typedef ap13_module module;

#define MODULE_VAR_EXPORT
#define MODULE_MAGIC_NUMBER_MAJOR 19990320
#define MODULE_MAGIC_NUMBER_MINOR 6
#define MODULE_MAGIC_COOKIE 0x41503133UL /* "AP13" */
// A module defines AP13_MODULE_NAME (its source name) before this header.
#ifndef AP13_MODULE_NAME
#define AP13_MODULE_NAME __FILE__
#endif
#define STANDARD_MODULE_STUFF                                                                   \
  MODULE_MAGIC_NUMBER_MAJOR, MODULE_MAGIC_NUMBER_MINOR, -1, AP13_MODULE_NAME, nullptr, nullptr, \
      MODULE_MAGIC_COOKIE

#define OK 0
#define DECLINED -1
#define REDIRECT 302

#define TAKE1 AP13_TAKE1
#define OR_OPTIONS AP13_OR_OPTIONS

#define REQUEST_NO_BODY 0
#define REQUEST_CHUNKED_ERROR 1
#define REQUEST_CHUNKED_DECHUNK 2

#define APLOG_MARK __FILE__, __LINE__
#define APLOG_ERR AP13_APLOG_ERR
#define APLOG_WARNING AP13_APLOG_WARNING
#define APLOG_NOERRNO 0
#define ap_log_rerror ap13_log_rerror

#endif  // TW_AP13_H
