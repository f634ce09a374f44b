// Session reading, per-request preparation, the round-robin and the
// forwarded target.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "load_utils.h"
#include "loopback_listener.h"
#include "test_config.h"

namespace {

// Three entries, all good, that differ only in host, so each pick can be recognised by its host.
std::vector<ServerEntry> threeServers() {
  std::vector<ServerEntry> v(3);
  const char* hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (int i = 0; i < 3; ++i) {
    tw_copy_bounded(v[i].host, TW_HOST_SIZE, hosts[i]);
    v[i].port = 7001;
    v[i].isGood = 1;
  }
  return v;
}

// The position in *last is read and advanced by getNextServer; the chosen port is dropped.
std::string pick(std::vector<ServerEntry>& list, int* last) {
  char host[TW_HOST_SIZE];
  uint16_t port;
  getNextServer(list.data(), static_cast<int>(list.size()), last, host, &port);
  return host;
}

// With the second entry marked down, 21 picks alternate between the first and third entries (odd
// picks give the third), and the down entry's skipCount rises to 10, once for each turn it was
// passed over.
TEST(BridgeGetNextServer, PassesOverADownServerTenTimes) {
  auto list = threeServers();
  int last = 0;
  badServer(list.data(), 3, "10.0.0.2", 7001);
  std::vector<std::string> got;
  for (int i = 0; i < 21; ++i) got.push_back(pick(list, &last));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(got[i], i % 2 ? "10.0.0.3" : "10.0.0.1") << i;
  EXPECT_EQ(list[1].skipCount, 10);
  // Its eleventh turn: chosen again, and its count starts over.
  EXPECT_EQ(pick(list, &last), "10.0.0.2");
  EXPECT_EQ(list[1].skipCount, 0);
  // goodServer marks the entry good again by host and port.
  goodServer(list.data(), 3, "10.0.0.2", 7001);
  EXPECT_EQ(list[1].isGood, 1);
}

// With every entry down, the picks still move in turn rather than failing: from position 1 they
// run index 1, then 2, then wrap to 0.
TEST(BridgeGetNextServer, AllDownStillGivesTheNextInTurn) {
  auto list = threeServers();
  for (auto& e : list) e.isGood = 0;
  int last = 1;
  EXPECT_EQ(pick(list, &last), "10.0.0.2");
  EXPECT_EQ(pick(list, &last), "10.0.0.3");
  EXPECT_EQ(pick(list, &last), "10.0.0.1");
}

// After two picks on a three-entry list, the position is 2; once a one-entry list replaces it, the
// next pick must land inside the new list rather than past its end.
TEST(BridgeGetNextServer, PositionIsBroughtInsideAShorterList) {
  BridgeState state;
  auto* big = new ServerEntry[3]();
  for (int i = 0; i < 3; ++i) {
    std::snprintf(big[i].host, TW_HOST_SIZE, "10.0.0.%d", i + 1);
    big[i].port = 1;
    big[i].isGood = 1;
  }
  state.replaceList(big, 3);
  char host[TW_HOST_SIZE];
  uint16_t port;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(state.nextServer(host, &port));  // position 2
  int count = 0;
  // A one-entry list in the session-entry text form, with its count returned through count.
  ServerEntry* small = parseClusterServerList("a/167772170/1/5", &count);
  state.replaceList(small, count);
  ASSERT_TRUE(state.nextServer(host, &port));
  EXPECT_STREQ(host, "10.0.0.10");
  EXPECT_EQ(port, 5);
}

// The process-wide BridgeState is reset before and after each test, so a list built by one test
// cannot leak into the next.
class BridgePrologue : public ::testing::Test {
 protected:
  void SetUp() override { BridgeState::instance().reset(); }
  void TearDown() override { BridgeState::instance().reset(); }
  // Appends another Cookie request header; each call adds a separate header.
  void cookie(const std::string& v) { req.headersIn.emplace_back("Cookie", v); }
  // The session entries that start() filled in from the request.
  const ServerEntry* session() const { return cfg.attempt.sessionServers; }

  FakeRequest req;
  TestConfig cfg;
  const std::string jA = "A/167772161/1/7001";  // 10.0.0.1
  const std::string jB = "B/167772162/1/7002";  // 10.0.0.2
  const std::string jOut = "X/167772169/1/22";  // 10.0.0.9, not a member
};

// The first entry after "id|" fills slot 0 and the second fills slot 1, even with other cookies on
// both sides of the session cookie.
TEST_F(BridgePrologue, SessionServersFromCookieOrQuery) {
  cfg.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
  cookie("other=1; TarnwickSession=id|" + jA + "|" + jB + "; more=2");
  ASSERT_EQ(cfg.start(&req), 1);
  EXPECT_EQ(cfg.attempt.useServerList, 1);
  EXPECT_EQ(cfg.attempt.forceCookie, 0);
  EXPECT_STREQ(session()[0].host, "10.0.0.1");
  EXPECT_EQ(session()[0].isGood, 1);
  EXPECT_EQ(session()[1].port, 7002);
  EXPECT_EQ(session()[1].isGood, 1);

  FakeRequest q;
  // NONE in the first slot leaves slot 0 not good while slot 1 is still read, here from the query
  // string rather than a cookie.
  std::string query = "a=1&TarnwickSession=id|NONE|" + jB;
  q.query = query.c_str();
  TestConfig c2;
  c2.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
  ASSERT_EQ(c2.start(&q), 1);
  EXPECT_EQ(c2.attempt.sessionServers[0].isGood, 0);
  EXPECT_EQ(c2.attempt.sessionServers[1].isGood, 1);

  FakeRequest none;
  // A session value without any "|" yields no good entries.
  none.headersIn.emplace_back("Cookie", "TarnwickSession=novalue");
  TestConfig c3;
  c3.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
  ASSERT_EQ(c3.start(&none), 1);
  EXPECT_EQ(c3.attempt.sessionServers[0].isGood + c3.attempt.sessionServers[1].isGood, 0);
}

// A well-formed entry whose server is not in the configured cluster is marked not good; the member
// that follows is still used.
TEST_F(BridgePrologue, SessionServerOutsideTheClusterIsIgnored) {
  cfg.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
  cookie("TarnwickSession=id|" + jOut + "|" + jB);
  ASSERT_EQ(cfg.start(&req), 1);
  EXPECT_EQ(session()[0].isGood, 0);
  EXPECT_EQ(session()[1].isGood, 1);
}

// In single-server mode, slot 0 holds the configured host and port, and the session cookie is not
// read; the port text "7001x" still gives 7001.
TEST_F(BridgePrologue, SingleServerIgnoresTheCookie) {
  cfg.set("TarnwickHost", "appsrv");
  cfg.set("TarnwickPort", "7001x");
  cookie("TarnwickSession=id|" + jA + "|" + jB);
  ASSERT_EQ(cfg.start(&req), 1);
  EXPECT_STREQ(session()[0].host, "appsrv");
  EXPECT_EQ(session()[0].port, 7001);
  EXPECT_EQ(session()[1].isGood, 0);
  EXPECT_EQ(cfg.attempt.useServerList, 0);
}

// cfg keeps its settings across the three checks: first no host, then an unreadable port, then the
// same failure with ErrorPage set, which yields a 302 whose single header carries that address and
// no body.
TEST_F(BridgePrologue, MissingHostOrPortWritesTheErrorPage) {
  EXPECT_EQ(cfg.start(&req), -1);
  EXPECT_NE(req.output.find("<H2>pre</H2><hr>noHost!<hr>"), std::string::npos);
  EXPECT_EQ(req.contentType, "text/html");

  FakeRequest r2;
  cfg.set("TarnwickHost", "10.0.0.1");
  cfg.set("TarnwickPort", "zero");
  EXPECT_EQ(cfg.start(&r2), -1);
  EXPECT_NE(r2.output.find("noPort!"), std::string::npos);

  FakeRequest r3;
  cfg.set("ErrorPage", "http://sorry/");
  EXPECT_EQ(cfg.start(&r3), 302);
  ASSERT_EQ(r3.headersOut.size(), 1u);
  EXPECT_EQ(r3.headersOut[0].second, "http://sorry/");
  EXPECT_EQ(r3.output, "");
}

// The status page is asked for by the query string's start, and only where
// DebugConfigInfo is ON (or the binding needs no switch); nothing is
// forwarded and no target is built then.
TEST_F(BridgePrologue, StatusPageTrigger) {
  // Taken together, the rows show a case-sensitive prefix match at the very start of the query, a
  // second accepted prefix, and a DebugConfigInfo value compared without regard to case;
  // statusPageAlways triggers the page without the switch, but not when there is no query.
  const struct {
    const char* debug;  // null: not given
    const char* query;
    bool always;
    int want;
  } cases[] = {
      {"ON", "__TarnwickBridgeConfig", false, TW_STATUS_PAGE},
      {"on", "__TarnwickBridgeConfigXYZ", false, TW_STATUS_PAGE},
      {"On", "__BriselBridgeConfig", false, TW_STATUS_PAGE},
      {"ON", "__tarnwickbridgeconfig", false, 1},
      {"ON", "x=__TarnwickBridgeConfig", false, 1},
      {"OFF", "__TarnwickBridgeConfig", false, 1},
      {nullptr, "__TarnwickBridgeConfig", false, 1},
      {nullptr, "__TarnwickBridgeConfig", true, TW_STATUS_PAGE},
      {nullptr, nullptr, true, 1},
  };
  for (const auto& c : cases) {
    BridgePolicy p = FakeRequest::testPolicy();
    p.statusPageAlways = c.always ? 1 : 0;
    // The local subclass makes the request report this row's policy; r.p points at p, which lives
    // for the same loop iteration.
    struct R : FakeRequest {
      const BridgePolicy* p;
      const BridgePolicy& policy() const override { return *p; }
    } r;
    r.p = &p;
    r.query = c.query;
    TestConfig k(p);
    k.set("TarnwickHost", "10.0.0.1");
    k.set("TarnwickPort", "7001");
    if (c.debug != nullptr) k.set("DebugConfigInfo", c.debug);
    EXPECT_EQ(k.start(&r, "/tarnwick/a"), c.want) << (c.query ? c.query : "-") << c.always;
    // start() writes nothing for the status page either; it only returns TW_STATUS_PAGE to the
    // caller.
    EXPECT_EQ(r.output, "");
    if (c.want == 1) {
      // On a normal start, the target is "/a", followed by "?" and the query when one is given.
      std::string want = std::string("/a") + (c.query ? std::string("?") + c.query : "");
      EXPECT_EQ(k.target, want);
    }
  }
}

// The target from the client's path: trimmed and prefixed by the Apache
// module's rule or compared exactly (NSAPI), then the query string; too
// long gives the binding's page.
TEST_F(BridgePrologue, TargetByTheBindingsTrimRule) {
  // In non-exact mode the trim ignores case, a null or empty path becomes "/", and a prepend gains
  // a leading "/" along with a "/" before the rest; in exact mode the case must match, and a trim
  // without its leading "/" does not match.
  const struct {
    bool exact;
    const char* trim;
    const char* prepend;
    const char* path;
    const char* query;
    const char* want;
  } cases[] = {
      {false, "/t", "", "/t/a", "q=1", "/a?q=1"}, {false, "/t", "", "/T/a", nullptr, "/a"},
      {false, "/t", "p", "/t", nullptr, "/p/"},   {false, "/t", "", nullptr, nullptr, "/"},
      {false, "/t", "", "", "q", "/?q"},          {true, "/t", "", "/t/a", "q=1", "/a?q=1"},
      {true, "/t", "", "/T/a", nullptr, "/T/a"},  // exact case
      {true, "t", "", "/t/a", nullptr, "/t/a"},   // its "/" included
      {true, "/t", "/p", "/t", nullptr, "/p/"},   {true, "", "p", "/a", nullptr, "/p/a"},
  };
  for (const auto& c : cases) {
    BridgePolicy p = FakeRequest::testPolicy();
    p.exactPathTrim = c.exact ? 1 : 0;
    struct R : FakeRequest {
      const BridgePolicy* p;
      const BridgePolicy& policy() const override { return *p; }
    } r;
    r.p = &p;
    r.query = c.query;
    TestConfig k(p);
    k.set("TarnwickHost", "10.0.0.1");
    k.set("TarnwickPort", "7001");
    k.set("PathTrim", c.trim);
    k.set("PathPrepend", c.prepend);
    ASSERT_EQ(k.start(&r, c.path), 1) << c.path;
    EXPECT_EQ(std::string(k.target), c.want) << (c.path ? c.path : "(null)") << c.exact;
  }
  // The target "/a?" plus TW_TARGET_SIZE - 3 query characters comes to exactly TW_TARGET_SIZE
  // characters, which leaves no room for the terminator, so start fails with the policy's message,
  // or with "<PRE>bad</PRE>" when the policy gives none.
  for (const char* tooLongMsg : {static_cast<const char*>(nullptr), "Too long here"}) {
    BridgePolicy p = FakeRequest::testPolicy();
    p.targetTooLongMsg = tooLongMsg;
    struct R : FakeRequest {
      const BridgePolicy* p;
      const BridgePolicy& policy() const override { return *p; }
    } r;
    r.p = &p;
    std::string query(TW_TARGET_SIZE - 3, 'q');
    r.query = query.c_str();
    TestConfig k(p);
    k.set("TarnwickHost", "10.0.0.1");
    k.set("TarnwickPort", "7001");
    EXPECT_EQ(k.start(&r, "/a"), -1);
    EXPECT_NE(r.output.find(tooLongMsg != nullptr ? tooLongMsg : "<PRE>bad</PRE>"),
              std::string::npos);
  }
}

// Where the binding keeps the list (NSAPI, ISAPI), the prologue uses the
// state it chose, in single-server mode too; a session is read there only
// in cluster mode when the binding says so, and from the Cookie header's
// value when the binding says so.
TEST_F(BridgePrologue, ListKeptByTheBinding) {
  // A local state, not the process-wide one, holds a two-entry list and is handed to start() as
  // the binding's own list.
  BridgeState state;
  ASSERT_TRUE(state.ensureList("10.0.0.1:7001,10.0.0.2:7002"));
  const std::string c = "TarnwickSession=id|" + jA + "|" + jB;
  const struct {
    bool cluster, clusterOnly, fromValue;
    const char* cookieText;
    int good0, good1;
  } cases[] = {
      {true, true, false, nullptr, 1, 1},
      {false, true, false, nullptr, 0, 0},  // NSAPI's single-server mode
      {false, false, true, nullptr, 1, 1},  // ISAPI reads it always
      // Read from the value's start: the first "|" there is the one used.
      {false, false, true, "x=a|B/167772162/1/7002; TarnwickSession=id|A", 1, 0},
      {false, false, false, "x=a|B/167772162/1/7002; TarnwickSession=id|A", 0, 0},
  };
  for (const auto& k : cases) {
    BridgePolicy p = FakeRequest::testPolicy();
    p.listFromBinding = 1;
    p.sessionInClusterModeOnly = k.clusterOnly ? 1 : 0;
    p.sessionFromCookieValue = k.fromValue ? 1 : 0;
    struct R : FakeRequest {
      const BridgePolicy* p;
      const BridgePolicy& policy() const override { return *p; }
    } r;
    r.p = &p;
    r.headersIn.emplace_back("Cookie", k.cookieText != nullptr ? k.cookieText : c);
    TestConfig t(p);
    if (k.cluster) t.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
    ASSERT_EQ(t.start(&r, "/x", &state), 1);
    // The binding's list is used in every row, single-server rows included.
    EXPECT_EQ(t.attempt.useServerList, 1);
    EXPECT_EQ(t.attempt.sessionServers[0].isGood, k.good0) << k.cluster << k.clusterOnly;
    EXPECT_EQ(t.attempt.sessionServers[1].isGood, k.good1) << k.cluster << k.clusterOnly;
  }
  EXPECT_FALSE(BridgeState::instance().hasList());  // the process's list is not touched
}

// A port that does not fit 16 bits is a configuration error, not another
// port: refused when the settings are read, and where a binding takes the
// settings anyway, the page that names the missing port; in a list, the
// end of the list.
TEST_F(BridgePrologue, PortsOutsideTheRangeAreRefused) {
  // The setting reader accepts "0" alone among these values, yet start still refuses it with the
  // same noPort page as the values the reader rejected.
  for (const char* port : {"65536", "65537", "-1", "-7001", "99999999999", "0"}) {
    FakeRequest r;
    TestConfig c;
    c.set("TarnwickHost", "10.0.0.1");
    EXPECT_EQ(c.set("TarnwickPort", port), std::string(port) == "0") << port;
    EXPECT_EQ(c.start(&r), -1) << port;
    EXPECT_NE(r.output.find("noPort!"), std::string::npos) << port;
  }
  for (const char* list : {"10.0.0.1:70001", "10.0.0.1:-1"}) {
    char text[64];
    // The list text is copied into a writable array because parseServerList takes a non-const
    // buffer.
    tw_copy_bounded(text, sizeof text, list);
    int count = -1;
    ServerEntry* l = parseServerList(text, &count);
    EXPECT_EQ(count, 0) << list;
    freeServerList(l, count);
  }
  // The first entry is kept, 70000 ends the list, and the third entry is never read, so count is
  // 1.
  char ok[] = "10.0.0.1:65535,10.0.0.2:70000,10.0.0.3:1";
  int count = -1;
  ServerEntry* l = parseServerList(ok, &count);
  EXPECT_EQ(count, 1);  // a malformed entry ends the list
  EXPECT_EQ(l[0].port, 65535);
  freeServerList(l, count);
}

// The session cookie is found wherever it stands among large other cookies.
TEST_F(BridgePrologue, SessionCookieAmongLargeOtherCookies) {
  cfg.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
  std::string big(5000, 'x');
  cookie("a=" + big + "; TarnwickSession=id|" + jA + "|" + jB + "; b=" + big);
  ASSERT_EQ(cfg.start(&req), 1);
  EXPECT_EQ(session()[0].isGood, 1);
  EXPECT_STREQ(session()[0].host, "10.0.0.1");
  EXPECT_EQ(session()[1].isGood, 1);
  // Read from the Cookie header's value (ISAPI), too.
  BridgePolicy p = FakeRequest::testPolicy();
  p.sessionFromCookieValue = 1;
  struct R : FakeRequest {
    const BridgePolicy* p;
    const BridgePolicy& policy() const override { return *p; }
  } r;
  r.p = &p;
  r.headersIn = req.headersIn;
  TestConfig k(p);
  k.set("TarnwickCluster", "10.0.0.1:7001,10.0.0.2:7002");
  ASSERT_EQ(k.start(&r), 1);
  EXPECT_EQ(k.attempt.sessionServers[0].isGood, 1);
  EXPECT_EQ(k.attempt.sessionServers[1].isGood, 1);
}

// Only as many entries as the array holds are filled: three are given and two are returned.
TEST(BridgeCookie2Servers, LimitsAndFollowingCookies) {
  ServerEntry s[2] = {};
  EXPECT_EQ(cookie2Servers("S=id|A/167772161/1/1|B/167772162/1/2|C/167772163/1/3", s, 2), 2);
  EXPECT_EQ(s[1].port, 2);
  // The "|" signs may belong to a later cookie.
  ServerEntry t[2] = {};
  // An entry after a "|" in a later cookie is still counted, so the result is 1.
  EXPECT_EQ(cookie2Servers("S=id; T=x|A/167772161/1/1", t, 2), 1);
  // With 5000 unreadable characters after "id|", no entries are returned.
  std::string huge = "S=id|" + std::string(5000, 'x');
  EXPECT_EQ(cookie2Servers(huge.c_str(), t, 2), 0);
}

// The rows show that the trim matches without "/" and without regard to case, and that it is a raw
// prefix rather than a path segment ("/tarnwickfoo/a" becomes "foo/a"); a prepend gains a leading
// "/" if it lacks one, an empty trim changes nothing, and an empty target stays empty.
TEST(BridgeForwardedTarget, Table) {
  struct Case {
    const char* trim;
    const char* prepend;
    const char* target;
    const char* want;
  } cases[] = {
      {"tarnwick", "", "/tarnwick/app/x?y=1", "/app/x?y=1"},
      {"tarnwick", "", "/tarnwick", "/"},
      {"tarnwick", "", "/TARNWICK/a", "/a"},
      {"tarnwick", "", "/other/a", "/other/a"},
      {"tarnwick", "", "/tarnwickfoo/a", "foo/a"},
      {"tarnwick", "ctx", "/a", "/ctx/a"},
      {"tarnwick", "/ctx", "/a", "/ctx/a"},
      {"", "", "/tarnwick/a", "/tarnwick/a"},
      {"tarnwick", "", "", ""},
  };
  for (const Case& c : cases) {
    ConfigInfo cfg;
    initConfigInfo(&cfg, FakeRequest::testPolicy());
    cfg.pathTrim = c.trim;
    cfg.pathPrepend = c.prepend;
    char out[TW_TARGET_SIZE];
    ASSERT_TRUE(forwardedTarget(c.target, &cfg, out)) << c.target;
    EXPECT_STREQ(out, c.want) << c.target;
  }
}

TEST(BridgeForwardedTarget, TooLongIsRefused) {
  ConfigInfo cfg;
  initConfigInfo(&cfg, FakeRequest::testPolicy());
  char out[TW_TARGET_SIZE];
  // 1 + 2046 = 2047 characters are accepted, but the two extra characters "/p" from the prepend
  // push the target over the limit.
  std::string fits = "/" + std::string(2046, 'a');
  EXPECT_TRUE(forwardedTarget(fits.c_str(), &cfg, out));
  cfg.pathPrepend = "p";
  EXPECT_FALSE(forwardedTarget(fits.c_str(), &cfg, out));
}

}  // namespace

namespace {

// Each failed attempt adds one log line and each pause adds its seconds to sleeps; the rows pin
// how the connect timeout and retry pause give the attempt count, and a single server gets one
// attempt with no pause.
TEST_F(BridgePrologue, AttemptsAndPausesWhenNoServerAnswers) {
  struct Case {
    bool cluster;
    int timeout, retry;
    size_t attempts;
    std::vector<int> sleeps;
  } cases[] = {
      {false, 10, 2, 1, {}},  // single server: one attempt, no pause
      {true, 10, 2, 5, {2, 2, 2, 2, 2}},
      {true, 3, 2, 2, {2, 2}},
      {true, 1, 10, 2, {10, 10}},
  };
  for (const Case& c : cases) {
    BridgeState::instance().reset();
    FakeRequest r;
    TestConfig k;
    // These ports are expected to refuse connections, as the -1 from attemptConnect requires.
    std::string port = closedLoopbackPort();
    if (c.cluster)
      k.set("TarnwickCluster", "127.0.0.1:" + port + ",127.0.0.1:" + closedLoopbackPort());
    // The single-server settings are set in every row; in cluster rows the cluster setting is
    // present as well.
    k.set("TarnwickHost", "127.0.0.1");
    k.set("TarnwickPort", port);
    k.set("ConnectTimeoutSecs", std::to_string(c.timeout));
    k.set("ConnectRetrySecs", std::to_string(c.retry));
    ASSERT_EQ(k.start(&r), 1);
    EXPECT_EQ(attemptConnect(&r, "/", &k.attempt), -1);
    EXPECT_EQ(r.logs.size(), c.attempts) << c.timeout << "/" << c.retry;
    EXPECT_EQ(r.sleeps, c.sleeps) << c.timeout << "/" << c.retry;
    EXPECT_NE(r.output.find("Cannot connect to Tarnwick: timed out after"), std::string::npos);
  }
}

}  // namespace
