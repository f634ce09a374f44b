// The directive table and the rules it names (see bridge_directives.h).
#include "bridge_directives.h"

#include <strings.h>

#include <cstring>

namespace {

const char kDefaultCookieName[] = "TarnwickSession";

// Parse rules.

template <const char* ConfigInfo::*Field>
bool parseText(ConfigInfo* cfg, const char* text, const BridgePolicy&) {
  cfg->*Field = text;
  return true;
}

// One leading "/" is dropped, except where the binding compares PathTrim
// exactly as given.
bool parsePathTrim(ConfigInfo* cfg, const char* text, const BridgePolicy& policy) {
  cfg->pathTrim = (!policy.exactPathTrim && text[0] == '/') ? text + 1 : text;
  return true;
}

// A port from 1 to 65535. A number outside that range is refused (it would
// wrap to another server's port); text that reads as 0 is taken as a port
// that cannot be used, found when a request needs it.
bool parsePort(ConfigInfo* cfg, const char* text, const BridgePolicy&) {
  cfg->portText = text;
  cfg->port = 0;
  if (tw_parse_port(text, &cfg->port)) return true;
  return tw_atol(text) == 0;
}

// Seconds within [lo, hi]; anything else gives the default.
int32_t seconds(const char* text, long lo, long hi, int32_t dflt) {
  long v = tw_atol(text);
  return (v < lo || v > hi) ? dflt : static_cast<int32_t>(v);
}

bool parseConnectTimeout(ConfigInfo* cfg, const char* text, const BridgePolicy& policy) {
  cfg->connectTimeoutSecs = seconds(text, policy.connectTimeoutFloor, 1000, 10);
  return true;
}

bool parseConnectRetry(ConfigInfo* cfg, const char* text, const BridgePolicy&) {
  cfg->connectRetrySecs = seconds(text, 0, 10, 2);
  return true;
}

// Exactly "true" sets it; any other text leaves it as it was.
bool parseStatPath(ConfigInfo* cfg, const char* text, const BridgePolicy&) {
  if (std::strcmp(text, "true") == 0) cfg->statPath = 1;
  return true;
}

bool parseDebug(ConfigInfo* cfg, const char* text, const BridgePolicy&) {
  cfg->debugConfigInfo = strcasecmp(text, "ON") == 0 ? 1 : 0;
  return true;
}

// "On" or "Off" in any case; anything else is refused and changes nothing.
template <int32_t ConfigInfo::*Field>
bool parseSwitch(ConfigInfo* cfg, const char* text, const BridgePolicy&) {
  if (strcasecmp(text, "on") == 0)
    cfg->*Field = 1;
  else if (strcasecmp(text, "off") == 0)
    cfg->*Field = 0;
  else
    return false;
  return true;
}

// Merge rules.

// Where the servers are, and how the session is named, is decided once at
// the outermost level: a nested section's value is ignored.
template <typename T, T ConfigInfo::*Field>
void outermost(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo&) {
  out->*Field = base.*Field;
}

void outermostPort(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo&) {
  out->portText = base.portText;
  out->port = base.port;
}

// The nested section's text when it has one.
template <const char* ConfigInfo::*Field>
void nested(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo& add) {
  out->*Field = add.*Field != nullptr ? add.*Field : base.*Field;
}

// The first value above 0, else 0.
template <int32_t ConfigInfo::*Field>
void positive(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo& add) {
  out->*Field = add.*Field > 0 ? add.*Field : base.*Field > 0 ? base.*Field : 0;
}

// The first value given (0 or more), else 0.
template <int32_t ConfigInfo::*Field>
void givenOrZero(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo& add) {
  out->*Field = add.*Field >= 0 ? add.*Field : base.*Field >= 0 ? base.*Field : 0;
}

// The first value given, else "not given".
template <int32_t ConfigInfo::*Field>
void given(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo& add) {
  out->*Field = add.*Field >= 0 ? add.*Field : base.*Field;
}

constexpr unsigned kEverywhere = kFromApache | kFromObjConf | kFromIni;
constexpr unsigned kNotIni = kFromApache | kFromObjConf;

}  // namespace

const BridgeDirective kBridgeDirectives[kBridgeDirectiveCount] = {
    {"CookieName", nullptr, "Defines a list of Cookie Name", kEverywhere,
     parseText<&ConfigInfo::cookieName>, nullptr, outermost<const char*, &ConfigInfo::cookieName>},
    {"TarnwickCluster", nullptr, "Defines a list of Tarnwick Clusters", kEverywhere,
     parseText<&ConfigInfo::cluster>, nullptr, outermost<const char*, &ConfigInfo::cluster>},
    {"TarnwickHost", "BriselHost", "Defines a Tarnwick Host", kEverywhere,
     parseText<&ConfigInfo::host>, nullptr, outermost<const char*, &ConfigInfo::host>},
    {"TarnwickPort", "BriselPort", "Defines a Tarnwick Port", kEverywhere, parsePort,
     "TarnwickPort takes a port number from 1 to 65535", outermostPort},
    {"PathTrim", nullptr, "Defines PathTrim", kNotIni, parsePathTrim, nullptr,
     nested<&ConfigInfo::pathTrim>},
    {"PathPrepend", nullptr, "Defines PathPrepend", kNotIni, parseText<&ConfigInfo::pathPrepend>,
     nullptr, nested<&ConfigInfo::pathPrepend>},
    {"ConnectTimeoutSecs", nullptr, "Defines ConnectTimeoutSecs", kEverywhere, parseConnectTimeout,
     nullptr, positive<&ConfigInfo::connectTimeoutSecs>},
    {"ConnectRetrySecs", nullptr, "Defines ConnectRetrySecs", kEverywhere, parseConnectRetry,
     nullptr, positive<&ConfigInfo::connectRetrySecs>},
    {"StatPath", nullptr, "Defines StatPath", kNotIni, parseStatPath, nullptr,
     givenOrZero<&ConfigInfo::statPath>},
    {"ErrorPage", nullptr, "Defines ErrorPage", kEverywhere, parseText<&ConfigInfo::errorPage>,
     nullptr, nested<&ConfigInfo::errorPage>},
    {"DebugConfigInfo", nullptr, "Whether to log the config info or not", kNotIni, parseDebug,
     nullptr, outermost<int32_t, &ConfigInfo::debugConfigInfo>},
    {"TarnwickKeepAlive", nullptr,
     "Keep idle connections to the Tarnwick servers and reuse them (On or Off)", kNotIni,
     parseSwitch<&ConfigInfo::keepAlive>, "TarnwickKeepAlive takes On or Off",
     given<&ConfigInfo::keepAlive>},
    {"TarnwickStats", nullptr,
     "Count the bridge's live figures and show them for the __TarnwickBridgeStats query "
     "(On or Off)",
     kEverywhere, parseSwitch<&ConfigInfo::stats>, "TarnwickStats takes On or Off",
     given<&ConfigInfo::stats>},
};

const BridgeDirective* findBridgeDirective(const char* name) {
  for (const BridgeDirective& d : kBridgeDirectives)
    if (std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

void initConfigInfo(ConfigInfo* cfg, const BridgePolicy& policy) {
  std::memset(cfg, 0, sizeof *cfg);
  cfg->pathTrim = policy.rawSettings ? "" : "tarnwick";
  cfg->pathPrepend = "";
  cfg->connectTimeoutSecs = 10;
  cfg->connectRetrySecs = 2;
  cfg->statPath = policy.rawSettings ? 0 : -1;
  cfg->cookieName = kDefaultCookieName;
  cfg->debugConfigInfo = -1;
  cfg->keepAlive = -1;
  cfg->stats = -1;
}

void readSettings(ConfigInfo* cfg, BridgeSource source, const BridgePolicy& policy,
                  const std::function<const char*(const char*)>& lookup,
                  const std::function<void(const BridgeDirective&, const char*)>& refused) {
  for (const BridgeDirective& d : kBridgeDirectives) {
    if ((d.sources & source) == 0) continue;
    const char* text = lookup(d.name);
    if (text == nullptr && d.oldName != nullptr && source != kFromApache) text = lookup(d.oldName);
    if (text == nullptr) continue;
    if (!d.parse(cfg, text, policy) && refused) refused(d, text);
  }
}

void mergeConfigInfo(ConfigInfo* out, const ConfigInfo* base, const ConfigInfo* add) {
  std::memset(out, 0, sizeof *out);
  for (const BridgeDirective& d : kBridgeDirectives) d.merge(out, *base, *add);
}

void finishConfigInfo(ConfigInfo* cfg, const BridgePolicy& policy) {
  if (cfg->cookieName == nullptr || cfg->cookieName[0] == '\0')
    cfg->cookieName = kDefaultCookieName;
  if (cfg->pathPrepend == nullptr) cfg->pathPrepend = "";
  if (cfg->pathTrim == nullptr) cfg->pathTrim = "";
  if (policy.rawSettings) return;
  if (cfg->connectTimeoutSecs < 1)
    cfg->connectTimeoutSecs = 10;
  else if (cfg->connectTimeoutSecs > 1000)
    cfg->connectTimeoutSecs = 1000;
  if (cfg->connectRetrySecs < 1)
    cfg->connectRetrySecs = 2;
  else if (cfg->connectRetrySecs > 10)
    cfg->connectRetrySecs = 10;
  if (cfg->statPath < -1) cfg->statPath = 0;
}
