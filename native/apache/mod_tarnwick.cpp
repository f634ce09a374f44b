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
#include "conn_pool.h"
#include "idle_sweep.h"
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
    /*noAttemptFloor=*/0,
    // The core relays a server's redirect whole, so that every Set-Cookie
    // of it is seen; ApacheRequest turns it into Apache's own redirect.
    /*passLocation=*/1,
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

// The directives, one row each: the name, the help text, and where the
// argument goes, either a text field of the record or a setter that reads it
// (false: the argument is refused with `refusal`). One handler serves them
// all; Apache hands it the row as the directive's data.
struct TwDirective {
  const char* name;
  const char* help;
  const char* ConfigInfo::*text;
  bool (*set)(ConfigInfo* cfg, const char* text);
  const char* refusal;
};

static const TwDirective kDirectives[] = {
    {"CookieName", "Defines a list of Cookie Name", &ConfigInfo::cookieName, nullptr, nullptr},
    {"TarnwickCluster", "Defines a list of Tarnwick Clusters", &ConfigInfo::cluster, nullptr,
     nullptr},
    {"TarnwickHost", "Defines a Tarnwick Host", &ConfigInfo::host, nullptr, nullptr},
    {"TarnwickPort", "Defines a Tarnwick Port", &ConfigInfo::port, nullptr, nullptr},
    {"PathTrim", "Defines PathTrim", nullptr,
     [](ConfigInfo* c, const char* t) { return setPathTrim(c, t), true; }, nullptr},
    {"PathPrepend", "Defines PathPrepend", &ConfigInfo::pathPrepend, nullptr, nullptr},
    {"ConnectTimeoutSecs", "Defines ConnectTimeoutSecs", nullptr,
     [](ConfigInfo* c, const char* t) { return setConnectTimeoutSecs(c, t), true; }, nullptr},
    {"ConnectRetrySecs", "Defines ConnectRetrySecs", nullptr,
     [](ConfigInfo* c, const char* t) { return setConnectRetrySecs(c, t), true; }, nullptr},
    {"StatPath", "Defines StatPath", nullptr,
     [](ConfigInfo* c, const char* t) { return setStatPath(c, t), true; }, nullptr},
    {"ErrorPage", "Defines ErrorPage", &ConfigInfo::errorPage, nullptr, nullptr},
    {"DebugConfigInfo", "Whether to log the config info or not", &ConfigInfo::debugConfigInfo,
     nullptr, nullptr},
    {"TarnwickKeepAlive",
     "Keep idle connections to the Tarnwick servers and reuse them (On or Off)", nullptr,
     setKeepAlive, "TarnwickKeepAlive takes On or Off"},
};
constexpr size_t kDirectiveCount = sizeof kDirectives / sizeof kDirectives[0];

// Copies the argument into the configuration memory, then stores it.
static const char* cmd_set(cmd_parms* cmd, void* m, char* arg) {
  const auto* d = static_cast<const TwDirective*>(cmd->info);
  const char* copy = ap_pstrdup(cmd->pool, arg);
  if (d->text != nullptr) {
    cfgOf(m)->*(d->text) = copy;
    return nullptr;
  }
  return d->set(cfgOf(m), copy) ? nullptr : d->refusal;
}

#define TW_CMD(i)                                                                               \
  {                                                                                             \
    kDirectives[i].name, cmd_set, const_cast<TwDirective*>(&kDirectives[i]), OR_OPTIONS, TAKE1, \
        kDirectives[i].help                                                                     \
  }
static const command_rec tarnwick_cmds[] = {
    TW_CMD(0),
    TW_CMD(1),
    TW_CMD(2),
    TW_CMD(3),
    TW_CMD(4),
    TW_CMD(5),
    TW_CMD(6),
    TW_CMD(7),
    TW_CMD(8),
    TW_CMD(9),
    TW_CMD(10),
    TW_CMD(11),
    {nullptr, nullptr, nullptr, 0, TAKE1, nullptr},
};
#undef TW_CMD
static_assert(sizeof tarnwick_cmds / sizeof tarnwick_cmds[0] == kDirectiveCount + 1,
              "every directive has its command entry");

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
  // So are the texts an .htaccess file may set.
  ap_rprintf(r, "<B>PathTrim:</B> '%s'<BR>\n", htmlEscape(cfg->pathTrim).c_str());
  ap_rprintf(r, "<B>PathPrepend:</B> '%s'<BR>\n", htmlEscape(cfg->pathPrepend).c_str());
  ap_rprintf(r, "<B>ConnectTimeoutSecs:</B> '%d'<BR>\n", cfg->connectTimeoutSecs);
  ap_rprintf(r, "<B>ConnectRetrySecs:</B> '%d'<BR>\n", cfg->connectRetrySecs);
  ap_rprintf(r, "<B>StatPath:</B> %s<BR>\n", cfg->statPath != 0 ? "true" : "false");
  ap_rprintf(r, "<B>CookieName:</B> %s<BR>\n", htmlEscape(cfg->cookieName).c_str());
  if (cfg->errorPage)
    ap_rprintf(r, "<B>ErrorPage:</B> '%s'<BR>\n", htmlEscape(cfg->errorPage).c_str());
  ap_rprintf(r, "<P><HR><B>Build date/time:</B> <I>%s %s</I>\n", kApachePolicy.buildDate,
             kApachePolicy.buildTime);
  ap_rputs(" </BODY>\n", r);
  ap_rputs("</HTML>\n", r);
}

// The forwarded target: the path Apache routed the request by (decoded,
// dot-segments resolved, escaped again), trimmed and prefixed, then the
// query string as the client sent it. The raw target of the request line is
// never used: its dot-segments could climb out of PathPrepend, and an
// absolute-form target would pass PathTrim by. False when the result does
// not fit `out` (TW_TARGET_SIZE).
static bool routedTarget(request_rec* r, const ConfigInfo* cfg, char* out) {
  const char* routed = ap13_escaped_uri(r);
  if (std::strlen(routed) >= static_cast<size_t>(TW_TARGET_SIZE)) return false;
  if (!forwardedTarget(routed[0] != '\0' ? routed : "/", cfg, out)) return false;
  size_t used = std::strlen(out);
  if (r->args != nullptr) {
    size_t q = std::strlen(r->args);
    if (used + 1 + q >= static_cast<size_t>(TW_TARGET_SIZE)) return false;
    out[used++] = '?';
    std::memcpy(out + used, r->args, q);
    used += q;
  }
  out[used] = '\0';
  return true;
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

  char path[TW_TARGET_SIZE];
  if (!routedTarget(r, cfg, path))
    rc = sendErrorResponse(&req, kApachePolicy.badMsg, cfg);
  else
    rc = attemptConnect(&req, path, cfg);
  // A server's redirect is answered by Apache itself.
  if (rc == 0 && req.redirected()) return REDIRECT;
  return (rc == 0 || rc == -1) ? OK : rc;
}

// Kept back-end connections close when their idle time is up, whether or
// not another request comes by: each child sweeps its pool once a second.
static IdleSweep* g_sweep;

static void closeExpiredConnections() { ConnPool::instance().closeExpired(); }

static void tw_child_init(server_rec* /*s*/, pool* /*p*/) {
  if (g_sweep == nullptr) g_sweep = new IdleSweep;
  if (!g_sweep->running()) g_sweep->start(closeExpiredConnections, std::chrono::seconds(1));
}

static void tw_child_exit(server_rec* /*s*/, pool* /*p*/) {
  if (g_sweep != nullptr) g_sweep->stop();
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
    tw_child_init,         // child_init
    tw_child_exit,         // child_exit
    nullptr,               // post read-request
};
