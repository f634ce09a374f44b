// The directive table: each setting's parse rule (per binding where they
// differ), its merge rule for nested Apache sections, the sources a binding
// reads, and the settings as requests see them.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

#include "bridge_directives.h"
#include "fake_request.h"

namespace {

const BridgePolicy& apachePolicy() { return FakeRequest::testPolicy(); }

// The rules of a binding that takes its settings raw (NSAPI, ISAPI).
const BridgePolicy& rawPolicy() {
  static const BridgePolicy p = [] {
    BridgePolicy b = FakeRequest::testPolicy();
    b.rawSettings = 1;
    b.connectTimeoutFloor = 1;
    b.exactPathTrim = 1;
    return b;
  }();
  return p;
}

ConfigInfo given(const BridgePolicy& policy, const std::map<std::string, std::string>& values,
                 BridgeSource source = kFromApache, std::string* refused = nullptr) {
  ConfigInfo c;
  initConfigInfo(&c, policy);
  readSettings(
      &c, source, policy,
      [&values](const char* name) -> const char* {
        // Settings keep the texts they are given: these live to the end.
        static std::deque<std::string> kept;
        auto it = values.find(name);
        if (it == values.end()) return nullptr;
        kept.push_back(it->second);
        return kept.back().c_str();
      },
      [refused](const BridgeDirective& d, const char* text) {
        if (refused != nullptr) *refused += std::string(d.name) + "=" + text + ";";
      });
  return c;
}

TEST(BridgeDirectiveTable, NamesEverySettingOnceWithItsRules) {
  std::map<std::string, int> seen;
  for (const BridgeDirective& d : kBridgeDirectives) {
    ++seen[d.name];
    EXPECT_NE(d.parse, nullptr) << d.name;
    EXPECT_NE(d.merge, nullptr) << d.name;
    EXPECT_NE(d.help, nullptr) << d.name;
    EXPECT_EQ(findBridgeDirective(d.name), &d);
  }
  EXPECT_EQ(seen.size(), kBridgeDirectiveCount);
  EXPECT_EQ(findBridgeDirective("pathtrim"), nullptr);    // names are exact
  EXPECT_STREQ(kBridgeDirectives[0].name, "CookieName");  // Apache's order
  EXPECT_STREQ(kBridgeDirectives[11].name, "TarnwickKeepAlive");
  EXPECT_STREQ(kBridgeDirectives[12].name, "TarnwickStats");
  // The figures' switch is read by every binding.
  EXPECT_EQ(findBridgeDirective("TarnwickStats")->sources, kFromApache | kFromObjConf | kFromIni);
}

// Parse rules: (setting, text) → the typed value, for the Apache module and
// where a raw binding differs.
TEST(BridgeDirectiveTable, ParseRules) {
  const struct {
    const char* name;
    const char* text;
    int apache;  // the resulting number (or -99: refused)
    int raw;
  } numbers[] = {
      {"ConnectTimeoutSecs", "1001", 10, 10},
      {"ConnectTimeoutSecs", "0", 0, 10},  // the raw binding's floor is 1
      {"ConnectTimeoutSecs", "1", 1, 1},
      {"ConnectTimeoutSecs", "30s", 30, 30},
      {"ConnectTimeoutSecs", "-5", 10, 10},
      {"ConnectTimeoutSecs", "99999999999999999999", 10, 10},
      {"ConnectRetrySecs", "11", 2, 2},
      {"ConnectRetrySecs", "0", 0, 0},
      {"ConnectRetrySecs", "10", 10, 10},
      {"StatPath", "true", 1, 1},
      {"StatPath", "TRUE", -1, 0},  // unchanged: "not given" / false
      {"DebugConfigInfo", "on", 1, 1},
      {"DebugConfigInfo", "OFF", 0, 0},
      {"TarnwickKeepAlive", "On", 1, 1},
      {"TarnwickKeepAlive", "off", 0, 0},
      {"TarnwickKeepAlive", "yes", -99, -99},
      {"TarnwickStats", "ON", 1, 1},
      {"TarnwickStats", "Off", 0, 0},
      {"TarnwickStats", "1", -99, -99},
      {"TarnwickPort", "7001", 7001, 7001},
      {"TarnwickPort", "7001x", 7001, 7001},
      {"TarnwickPort", "65535", 65535, 65535},
      {"TarnwickPort", "0", 0, 0},     // taken; found unusable by the request
      {"TarnwickPort", "zero", 0, 0},  // likewise
      {"TarnwickPort", "65536", -99, -99},
      {"TarnwickPort", "70001", -99, -99},
      {"TarnwickPort", "-1", -99, -99},
      {"TarnwickPort", "99999999999", -99, -99},
  };
  for (const auto& c : numbers) {
    for (const BridgePolicy* p : {&apachePolicy(), &rawPolicy()}) {
      std::string refused;
      ConfigInfo s = given(*p, {{c.name, c.text}}, kFromApache, &refused);
      int want = p == &apachePolicy() ? c.apache : c.raw;
      std::string what = std::string(c.name) + " " + c.text + (p->rawSettings ? " raw" : "");
      if (want == -99) {
        EXPECT_EQ(refused, std::string(c.name) + "=" + c.text + ";") << what;
        EXPECT_NE(findBridgeDirective(c.name)->refusal, nullptr) << what;
        continue;
      }
      EXPECT_EQ(refused, "") << what;
      std::string n = c.name;
      int got = n == "ConnectTimeoutSecs" ? s.connectTimeoutSecs
                : n == "ConnectRetrySecs" ? s.connectRetrySecs
                : n == "StatPath"         ? s.statPath
                : n == "DebugConfigInfo"  ? s.debugConfigInfo
                : n == "TarnwickPort"     ? s.port
                : n == "TarnwickStats"    ? s.stats
                                          : s.keepAlive;
      EXPECT_EQ(got, want) << what;
    }
  }
  // A refused port is never another port; a refused switch changes nothing.
  ConfigInfo s = given(apachePolicy(), {{"TarnwickPort", "70001"}, {"TarnwickKeepAlive", "x"}});
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.keepAlive, -1);

  const struct {
    const char* text;
    const char* apache;
    const char* raw;
  } trims[] = {{"/abc", "abc", "/abc"}, {"/", "", "/"}, {"abc", "abc", "abc"}};
  for (const auto& t : trims) {
    EXPECT_STREQ(given(apachePolicy(), {{"PathTrim", t.text}}).pathTrim, t.apache) << t.text;
    EXPECT_STREQ(given(rawPolicy(), {{"PathTrim", t.text}}).pathTrim, t.raw) << t.text;
  }
}

TEST(BridgeDirectiveTable, DefaultsPerBinding) {
  ConfigInfo a, r;
  initConfigInfo(&a, apachePolicy());
  initConfigInfo(&r, rawPolicy());
  EXPECT_STREQ(a.pathTrim, "tarnwick");
  EXPECT_STREQ(r.pathTrim, "");
  EXPECT_EQ(a.statPath, -1);
  EXPECT_EQ(r.statPath, 0);
  for (const ConfigInfo* c : {&a, &r}) {
    EXPECT_STREQ(c->cookieName, "TarnwickSession");
    EXPECT_STREQ(c->pathPrepend, "");
    EXPECT_EQ(c->connectTimeoutSecs, 10);
    EXPECT_EQ(c->connectRetrySecs, 2);
    EXPECT_EQ(c->cluster, nullptr);
    EXPECT_EQ(c->host, nullptr);
    EXPECT_EQ(c->portText, nullptr);
    EXPECT_EQ(c->errorPage, nullptr);
    EXPECT_EQ(c->debugConfigInfo, -1);
    EXPECT_EQ(c->keepAlive, -1);
  }
}

// Each source reads what it offers: ini files know no PathTrim, StatPath,
// DebugConfigInfo or TarnwickKeepAlive; the former names are read from
// obj.conf and the ini file when the current ones are absent, never by Apache.
TEST(BridgeDirectiveTable, SourcesAndFormerNames) {
  const std::map<std::string, std::string> all = {
      {"PathTrim", "/t"},          {"StatPath", "true"},   {"DebugConfigInfo", "ON"},
      {"TarnwickKeepAlive", "On"}, {"BriselHost", "old"},  {"BriselPort", "7002"},
      {"ErrorPage", "http://e/"},  {"CookieName", "JSESS"}};
  ConfigInfo ini = given(rawPolicy(), all, kFromIni);
  EXPECT_STREQ(ini.pathTrim, "");
  EXPECT_EQ(ini.statPath, 0);
  EXPECT_EQ(ini.debugConfigInfo, -1);
  EXPECT_EQ(ini.keepAlive, -1);
  EXPECT_STREQ(ini.host, "old");
  EXPECT_EQ(ini.port, 7002);
  EXPECT_STREQ(ini.errorPage, "http://e/");
  EXPECT_STREQ(ini.cookieName, "JSESS");

  ConfigInfo obj = given(rawPolicy(), all, kFromObjConf);
  EXPECT_STREQ(obj.pathTrim, "/t");
  EXPECT_EQ(obj.statPath, 1);
  EXPECT_EQ(obj.debugConfigInfo, 1);
  EXPECT_EQ(obj.keepAlive, 1);
  EXPECT_STREQ(obj.host, "old");

  std::map<std::string, std::string> both = all;
  both["TarnwickHost"] = "new";
  both["TarnwickPort"] = "7003";
  ConfigInfo current = given(rawPolicy(), both, kFromObjConf);
  EXPECT_STREQ(current.host, "new");
  EXPECT_EQ(current.port, 7003);
  EXPECT_STREQ(current.portText, "7003");

  ConfigInfo apache = given(apachePolicy(), all, kFromApache);
  EXPECT_EQ(apache.host, nullptr);
  EXPECT_EQ(apache.portText, nullptr);
}

// Merge rules, one row per kind: a nested section's text wins when it has
// one; numbers above 0 (time-outs) or given (StatPath, TarnwickKeepAlive)
// win; where the servers are and how the session is named is the outermost
// section's alone.
TEST(BridgeDirectiveTable, MergeRules) {
  ConfigInfo base = given(apachePolicy(), {{"TarnwickCluster", "10.0.0.1:1"},
                                           {"CookieName", "Outer"},
                                           {"ErrorPage", "http://e/"},
                                           {"ConnectTimeoutSecs", "20"},
                                           {"StatPath", "true"},
                                           {"TarnwickKeepAlive", "On"},
                                           {"TarnwickStats", "On"}});
  ConfigInfo add = given(apachePolicy(), {{"TarnwickHost", "ignored"},
                                          {"TarnwickPort", "9"},
                                          {"CookieName", "Inner"},
                                          {"DebugConfigInfo", "ON"},
                                          {"PathTrim", "inner"},
                                          {"ConnectTimeoutSecs", "0"},
                                          {"ConnectRetrySecs", "5"}});
  ConfigInfo out;
  mergeConfigInfo(&out, &base, &add);
  EXPECT_STREQ(out.cluster, "10.0.0.1:1");
  EXPECT_EQ(out.host, nullptr);
  EXPECT_EQ(out.portText, nullptr);
  EXPECT_EQ(out.port, 0);
  EXPECT_STREQ(out.cookieName, "Outer");
  EXPECT_EQ(out.debugConfigInfo, -1);
  EXPECT_STREQ(out.pathTrim, "inner");
  EXPECT_STREQ(out.errorPage, "http://e/");
  EXPECT_EQ(out.connectTimeoutSecs, 20);
  EXPECT_EQ(out.connectRetrySecs, 5);
  EXPECT_EQ(out.statPath, 1);
  EXPECT_EQ(out.keepAlive, 1);
  EXPECT_EQ(out.stats, 1);  // inherited

  // Nothing above 0 anywhere gives 0 (made 10 and 2 when finished); a
  // StatPath given nowhere gives 0; a nested TarnwickKeepAlive wins.
  base.connectTimeoutSecs = 0;
  base.statPath = -1;
  add.keepAlive = 0;
  add.stats = 0;
  mergeConfigInfo(&out, &base, &add);
  EXPECT_EQ(out.stats, 0);  // a nested section's own value wins
  EXPECT_EQ(out.connectTimeoutSecs, 0);
  EXPECT_EQ(out.statPath, 0);
  EXPECT_EQ(out.keepAlive, 0);
  // Merged again as the base of a deeper section, the values hold.
  ConfigInfo deeper;
  initConfigInfo(&deeper, apachePolicy());
  ConfigInfo out2;
  mergeConfigInfo(&out2, &out, &deeper);
  EXPECT_STREQ(out2.cluster, "10.0.0.1:1");
  EXPECT_EQ(out2.keepAlive, 0);
  EXPECT_STREQ(out2.pathTrim, "tarnwick");  // a nested section's own default wins
}

TEST(BridgeDirectiveTable, FinishedSettings) {
  ConfigInfo c;
  initConfigInfo(&c, apachePolicy());
  c.cookieName = "";
  c.pathPrepend = nullptr;
  c.connectTimeoutSecs = 0;
  c.connectRetrySecs = 0;
  c.statPath = -5;
  ConfigInfo raw = c;
  finishConfigInfo(&c, apachePolicy());
  EXPECT_STREQ(c.cookieName, "TarnwickSession");
  EXPECT_STREQ(c.pathPrepend, "");
  EXPECT_EQ(c.connectTimeoutSecs, 10);
  EXPECT_EQ(c.connectRetrySecs, 2);
  EXPECT_EQ(c.statPath, 0);
  c.connectTimeoutSecs = 5000;
  c.connectRetrySecs = 50;
  finishConfigInfo(&c, apachePolicy());
  EXPECT_EQ(c.connectTimeoutSecs, 1000);
  EXPECT_EQ(c.connectRetrySecs, 10);
  // A raw binding gets the default cookie name, and its numbers as given.
  finishConfigInfo(&raw, rawPolicy());
  EXPECT_STREQ(raw.cookieName, "TarnwickSession");
  EXPECT_EQ(raw.connectTimeoutSecs, 0);
  EXPECT_EQ(raw.connectRetrySecs, 0);
}

}  // namespace
