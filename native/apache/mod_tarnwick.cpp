// mod_tarnwick: the Tarnwick bridge as an Apache module. The directives of
// the bridge's table fill the settings of each configuration section; the
// "tarnwick-handler" content handler forwards requests to the Tarnwick
// servers through the bridge core, or shows the bridge's configuration.
#define AP13_MODULE_NAME "mod_tarnwick.c"
#include <strings.h>

#include <cstring>
#include <string>

#include "ap13.h"
#include "ap_proxy.h"
#include "bridge_stats.h"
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

// A section's settings: as its directives gave them (what a nested
// section is merged with) and as requests use them (defaults and limits
// applied). Both are built when Apache reads or merges the configuration,
// never per request.
struct TwSection {
  ConfigInfo given;
  ConfigInfo settings;
};

static void finish(TwSection* s) {
  s->settings = s->given;
  finishConfigInfo(&s->settings, kApachePolicy);
}

// The live figures of the whole server: one block the parent maps while it
// reads its configuration (the first section it makes), which every child
// inherits and counts into. It is kept across restarts, so counters do not
// go back to zero while the server runs. Servers beyond its rows are
// counted in its overflow row.
constexpr uint32_t kSharedStatsRows = 256;

static void setUpSharedStats() {
  static bool done;
  if (done) return;
  done = true;
  int fresh = 0;
  void* block =
      ap13_shared_block("tarnwick-bridge-stats", BridgeStats::bytesFor(kSharedStatsRows), &fresh);
  if (block == nullptr) return;  // each process then counts its own figures
  BridgeStats* stats =
      fresh ? BridgeStats::create(block, kSharedStatsRows, statsNow()) : BridgeStats::attach(block);
  if (stats != nullptr) installBridgeStats(stats);
}

static void* tw_create_dir_config(pool* p, char* /*dir*/) {
  setUpSharedStats();
  auto* s = static_cast<TwSection*>(ap_pcalloc(p, sizeof(TwSection)));
  initConfigInfo(&s->given, kApachePolicy);
  finish(s);
  return s;
}

static void* tw_merge_dir_config(pool* p, void* base, void* add) {
  auto* s = static_cast<TwSection*>(ap_pcalloc(p, sizeof(TwSection)));
  mergeConfigInfo(&s->given, &static_cast<TwSection*>(base)->given,
                  &static_cast<TwSection*>(add)->given);
  finish(s);
  return s;
}

// One handler serves every directive: Apache hands it the directive's row
// of the table as its data. The argument is copied into the configuration
// memory and read into the section's settings; a refused argument stops
// Apache with the row's refusal.
static const char* cmd_set(cmd_parms* cmd, void* m, char* arg) {
  const auto* d = static_cast<const BridgeDirective*>(cmd->info);
  auto* s = static_cast<TwSection*>(m);
  const char* copy = ap_pstrdup(cmd->pool, arg);
  bool taken = d->parse(&s->given, copy, kApachePolicy);
  finish(s);
  return taken ? nullptr : d->refusal;
}

#define TW_CMD(i)                                                                            \
  {                                                                                          \
    kBridgeDirectives[i].name, cmd_set, const_cast<BridgeDirective*>(&kBridgeDirectives[i]), \
        OR_OPTIONS, TAKE1, kBridgeDirectives[i].help                                         \
  }
static const command_rec tarnwick_cmds[] = {
    TW_CMD(0),  TW_CMD(1),
    TW_CMD(2),  TW_CMD(3),
    TW_CMD(4),  TW_CMD(5),
    TW_CMD(6),  TW_CMD(7),
    TW_CMD(8),  TW_CMD(9),
    TW_CMD(10), TW_CMD(11),
    TW_CMD(12), {nullptr, nullptr, nullptr, 0, TAKE1, nullptr},
};
#undef TW_CMD
static_assert(sizeof tarnwick_cmds / sizeof tarnwick_cmds[0] == kBridgeDirectiveCount + 1,
              "every directive of the table has its command entry");

static const ConfigInfo* getConfigInfo(request_rec* r) {
  const auto* s =
      static_cast<const TwSection*>(ap_get_module_config(r->per_dir_config, &tarnwick_module));
  return s != nullptr ? &s->settings : nullptr;
}

static void sendConfigInfo(request_rec* r, const BridgeAttempt* cfg) {
  const ConfigInfo& settings = *cfg->settings;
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
  ap_rprintf(r, "<B>PathTrim:</B> '%s'<BR>\n", htmlEscape(settings.pathTrim).c_str());
  ap_rprintf(r, "<B>PathPrepend:</B> '%s'<BR>\n", htmlEscape(settings.pathPrepend).c_str());
  ap_rprintf(r, "<B>ConnectTimeoutSecs:</B> '%d'<BR>\n", settings.connectTimeoutSecs);
  ap_rprintf(r, "<B>ConnectRetrySecs:</B> '%d'<BR>\n", settings.connectRetrySecs);
  ap_rprintf(r, "<B>StatPath:</B> %s<BR>\n", settings.statPath != 0 ? "true" : "false");
  ap_rprintf(r, "<B>CookieName:</B> %s<BR>\n", htmlEscape(settings.cookieName).c_str());
  if (settings.errorPage)
    ap_rprintf(r, "<B>ErrorPage:</B> '%s'<BR>\n", htmlEscape(settings.errorPage).c_str());
  ap_rprintf(r, "<P><HR><B>Build date/time:</B> <I>%s %s</I>\n", kApachePolicy.buildDate,
             kApachePolicy.buildTime);
  ap_rputs(" </BODY>\n", r);
  ap_rputs("</HTML>\n", r);
}

static int request_handler(request_rec* r) {
  // The section's settings are shared by every request (and thread) it
  // serves; the request's own state is its attempt record.
  ConfigInfo defaults;
  const ConfigInfo* settings = getConfigInfo(r);
  if (settings == nullptr) {
    initConfigInfo(&defaults, kApachePolicy);
    finishConfigInfo(&defaults, kApachePolicy);
    settings = &defaults;
  }
  BridgeAttempt attempt;
  initAttempt(&attempt, settings);
  ApacheRequest req(r, kApachePolicy);
  // The forwarded path is the one Apache routed the request by (decoded,
  // dot-segments resolved, escaped again), never the raw target of the
  // request line: its dot-segments could climb out of PathPrepend, and an
  // absolute-form target would pass PathTrim by.
  char target[TW_TARGET_SIZE];
  int rc = bridgePrologue(&req, &attempt, ap13_escaped_uri(r), target);
  if (rc == TW_STATUS_PAGE) {
    sendConfigInfo(r, &attempt);
    return OK;
  }
  if (rc == 1) rc = attemptConnect(&req, target, &attempt);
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
  // Its idle connections end with the child: the whole server's count of
  // them goes down by as many.
  ConnPool::instance().clear();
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
