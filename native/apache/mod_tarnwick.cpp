// mod_tarnwick: the Tarnwick bridge as an Apache module. Directives fill a
// ConfigInfo per configuration section; the "tarnwick-handler" content
// handler forwards requests to the Tarnwick servers through the bridge core,
// or shows the bridge's configuration.
#define AP13_MODULE_NAME "mod_tarnwick.c"
#include <strings.h>

#include <cstring>
#include <string>

#include "ap13.h"
#include "ap_proxy.h"
#include "load_utils.h"

extern module MODULE_VAR_EXPORT tarnwick_module;

static const BridgePolicy kApachePolicy = {
    "<H2>Failure of Tarnwick APACHE bridge:</H2><P>\n",
    "<PRE>Internal Server failure, APACHE plugin.  Cannot continue.</PRE>\n",
    "<PRE>Neither TarnwickCluster nor TarnwickHost parameter was specified in httpd.conf.  "
    "Cannot continue.</PRE><P>\n",
    "<PRE>Neither TarnwickCluster nor TarnwickPort parameter was specified in httpd.conf.  "
    "Cannot continue.</PRE><P>\n",
    __DATE__,
    __TIME__,
};

static void* tw_create_dir_config(pool* p, char* /*dir*/) {
  auto* cfg = static_cast<ConfigInfo*>(ap_pcalloc(p, sizeof(ConfigInfo)));
  initConfigInfo(cfg);
  return cfg;
}

static void* tw_merge_dir_config(pool* p, void* base, void* add) {
  auto* cfg = static_cast<ConfigInfo*>(ap_pcalloc(p, sizeof(ConfigInfo)));
  mergeConfigInfo(cfg, static_cast<ConfigInfo*>(base), static_cast<ConfigInfo*>(add));
  return cfg;
}

static ConfigInfo* cfgOf(void* mconfig) { return static_cast<ConfigInfo*>(mconfig); }

static const char* cmd_CookieName(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->cookieName = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}
static const char* cmd_TarnwickCluster(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->cluster = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}
static const char* cmd_TarnwickHost(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->host = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}
static const char* cmd_TarnwickPort(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->port = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}
static const char* cmd_PathTrim(cmd_parms* cmd, void* m, char* arg) {
  setPathTrim(cfgOf(m), ap_pstrdup(cmd->pool, arg));
  return nullptr;
}
static const char* cmd_PathPrepend(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->pathPrepend = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}
static const char* cmd_ConnectTimeoutSecs(cmd_parms* cmd, void* m, char* arg) {
  setConnectTimeoutSecs(cfgOf(m), ap_pstrdup(cmd->pool, arg));
  return nullptr;
}
static const char* cmd_ConnectRetrySecs(cmd_parms* cmd, void* m, char* arg) {
  setConnectRetrySecs(cfgOf(m), ap_pstrdup(cmd->pool, arg));
  return nullptr;
}
static const char* cmd_StatPath(cmd_parms* cmd, void* m, char* arg) {
  setStatPath(cfgOf(m), ap_pstrdup(cmd->pool, arg));
  return nullptr;
}
static const char* cmd_ErrorPage(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->errorPage = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}
static const char* cmd_DebugConfigInfo(cmd_parms* cmd, void* m, char* arg) {
  cfgOf(m)->debugConfigInfo = ap_pstrdup(cmd->pool, arg);
  return nullptr;
}

static const char* cmd_TarnwickKeepAlive(cmd_parms* cmd, void* m, char* arg) {
  if (!setKeepAlive(cfgOf(m), ap_pstrdup(cmd->pool, arg)))
    return "TarnwickKeepAlive takes On or Off";
  return nullptr;
}

static const command_rec tarnwick_cmds[] = {
    {"CookieName", cmd_CookieName, nullptr, OR_OPTIONS, TAKE1, "Defines a list of Cookie Name"},
    {"TarnwickCluster", cmd_TarnwickCluster, nullptr, OR_OPTIONS, TAKE1,
     "Defines a list of Tarnwick Clusters"},
    {"TarnwickHost", cmd_TarnwickHost, nullptr, OR_OPTIONS, TAKE1, "Defines a Tarnwick Host"},
    {"TarnwickPort", cmd_TarnwickPort, nullptr, OR_OPTIONS, TAKE1, "Defines a Tarnwick Port"},
    {"PathTrim", cmd_PathTrim, nullptr, OR_OPTIONS, TAKE1, "Defines PathTrim"},
    {"PathPrepend", cmd_PathPrepend, nullptr, OR_OPTIONS, TAKE1, "Defines PathPrepend"},
    {"ConnectTimeoutSecs", cmd_ConnectTimeoutSecs, nullptr, OR_OPTIONS, TAKE1,
     "Defines ConnectTimeoutSecs"},
    {"ConnectRetrySecs", cmd_ConnectRetrySecs, nullptr, OR_OPTIONS, TAKE1,
     "Defines ConnectRetrySecs"},
    {"StatPath", cmd_StatPath, nullptr, OR_OPTIONS, TAKE1, "Defines StatPath"},
    {"ErrorPage", cmd_ErrorPage, nullptr, OR_OPTIONS, TAKE1, "Defines ErrorPage"},
    {"DebugConfigInfo", cmd_DebugConfigInfo, nullptr, OR_OPTIONS, TAKE1,
     "Whether to log the config info or not"},
    {"TarnwickKeepAlive", cmd_TarnwickKeepAlive, nullptr, OR_OPTIONS, TAKE1,
     "Keep idle connections to the Tarnwick servers and reuse them (On or Off)"},
    {nullptr, nullptr, nullptr, 0, TAKE1, nullptr},
};

static ConfigInfo* getConfigInfo(request_rec* r) {
  return static_cast<ConfigInfo*>(ap_get_module_config(r->per_dir_config, &tarnwick_module));
}

static void sendConfigInfo(request_rec* r, ConfigInfo* cfg) {
  ap_table_unset(r->headers_out, "content-type");
  ap_table_unset(r->headers_out, "Content-Type");
  ap_table_set(r->headers_out, "Content-Type", "text/html");
  r->content_type = "text/html";
  ap_send_http_header(r);
  ap_rputs("<HTML>\n", r);
  ap_rputs("<HEAD>\n", r);
  ap_rputs("<TITLE>Tarnwick APACHE bridge config information\n", r);
  ap_rputs("</TITLE>\n", r);
  ap_rputs("</HEAD>\n", r);
  ap_rputs(" <BODY>\n", r);
  ap_rputs("<B>Tarnwick Apache Bridge Configuration parameters:\n</B><OL>", r);
  ap_rputs("<B>Tarnwick Cluster List:</B><OL>", r);
  // Session hosts come from the client's cookie: escaped for the page.
  if (cfg->sessionServers[0].isGood)
    ap_rprintf(r, "<LI> Host: '%s' Port: %d <font color=#0000FF>*Primary*</font>\n",
               htmlEscape(cfg->sessionServers[0].host).c_str(), cfg->sessionServers[0].port);
  if (cfg->sessionServers[1].isGood)
    ap_rprintf(r, "<LI> Host: '%s' Port: %d <font color=#0000FF>*Secondary*</font>\n",
               htmlEscape(cfg->sessionServers[1].host).c_str(), cfg->sessionServers[1].port);
  ap_rputs("</OL>\n", r);
  ap_rputs("<B>General Server List:</B><OL>", r);
  if (cfg->useServerList == 1)
    for (const ServerEntry& e : BridgeState::instance().snapshot())
      ap_rprintf(r, "<LI> Host: '%s' Port: %d\n", htmlEscape(e.host).c_str(), e.port);
  ap_rputs("</OL>\n", r);
  ap_rprintf(r, "<B>PathTrim:</B> '%s'<BR>\n", cfg->pathTrim ? cfg->pathTrim : "");
  ap_rprintf(r, "<B>PathPrepend:</B> '%s'<BR>\n", cfg->pathPrepend);
  ap_rprintf(r, "<B>ConnectTimeoutSecs:</B> '%d'<BR>\n", cfg->connectTimeoutSecs);
  ap_rprintf(r, "<B>ConnectRetrySecs:</B> '%d'<BR>\n", cfg->connectRetrySecs);
  ap_rprintf(r, "<B>StatPath:</B> %s<BR>\n", cfg->statPath != 0 ? "true" : "false");
  ap_rprintf(r, "<B>CookieName:</B> %s<BR>\n", cfg->cookieName);
  if (cfg->errorPage) ap_rprintf(r, "<B>ErrorPage:</B> '%s'<BR>\n", cfg->errorPage);
  ap_rprintf(r, "<P><HR><B>Build date/time:</B> <I>%s %s</I>\n", kApachePolicy.buildDate,
             kApachePolicy.buildTime);
  ap_rputs(" </BODY>\n", r);
  ap_rputs("</HTML>\n", r);
}

static int request_handler(request_rec* r) {
  // The section's record is shared by every request (and thread) it
  // serves; the request works on its own copy.
  auto* cfg = static_cast<ConfigInfo*>(ap_pcalloc(r->pool, sizeof(ConfigInfo)));
  if (const ConfigInfo* section = getConfigInfo(r))
    *cfg = *section;
  else
    initConfigInfo(cfg);
  ApacheRequest req(r, kApachePolicy);
  int rc = init_cfg(&req, cfg);
  if (rc != 1) return rc == 302 ? 302 : OK;

  if (cfg->debugConfigInfo && strcasecmp(cfg->debugConfigInfo, "ON") == 0 && r->args &&
      (std::strncmp(r->args, "__TarnwickBridgeConfig", 22) == 0 ||
       std::strncmp(r->args, "__BriselBridgeConfig", 20) == 0)) {
    if (cfg->pathPrepend == nullptr) cfg->pathPrepend = "";
    sendConfigInfo(r, cfg);
    return OK;
  }

  const char* line = r->the_request ? r->the_request : "";
  ap_getword_white(r->pool, &line);
  const char* target = ap_getword_white(r->pool, &line);
  char path[TW_TARGET_SIZE];
  if (!forwardedTarget(target, cfg, path))
    rc = sendErrorResponse(&req, kApachePolicy.badMsg, cfg);
  else
    rc = attemptConnect(&req, path, cfg);
  return (rc == 0 || rc == -1) ? OK : rc;
}

static const handler_rec tarnwick_handlers[] = {
    {"tarnwick-handler", request_handler},
    {nullptr, nullptr},
};

module MODULE_VAR_EXPORT tarnwick_module = {
    STANDARD_MODULE_STUFF,
    nullptr,               // module initialiser
    tw_create_dir_config,  // per-directory configuration creator
    tw_merge_dir_config,   // per-directory configuration merger
    nullptr,               // server configuration creator
    nullptr,               // server configuration merger
    tarnwick_cmds,         // directive table
    tarnwick_handlers,     // content handlers
    nullptr,               // filename translation
    nullptr,               // check_user_id
    nullptr,               // check auth
    nullptr,               // check access
    nullptr,               // type_checker
    nullptr,               // fixups
    nullptr,               // logger
    nullptr,               // header parser
    nullptr,               // child_init
    nullptr,               // child_exit
    nullptr,               // post read-request
};
