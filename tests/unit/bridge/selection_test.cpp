// Session reading, per-request preparation, the round-robin and the
// forwarded target.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_request.h"
#include "load_utils.h"

namespace {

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

std::string pick(std::vector<ServerEntry>& list, int* last) {
  char host[TW_HOST_SIZE];
  uint16_t port;
  getNextServer(list.data(), static_cast<int>(list.size()), last, host, &port);
  return host;
}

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
  goodServer(list.data(), 3, "10.0.0.2", 7001);
  EXPECT_EQ(list[1].isGood, 1);
}

TEST(BridgeGetNextServer, AllDownStillGivesTheNextInTurn) {
  auto list = threeServers();
  for (auto& e : list) e.isGood = 0;
  int last = 1;
  EXPECT_EQ(pick(list, &last), "10.0.0.2");
  EXPECT_EQ(pick(list, &last), "10.0.0.3");
  EXPECT_EQ(pick(list, &last), "10.0.0.1");
}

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
  ServerEntry* small = parseClusterServerList("a/167772170/1/5", &count);
  state.replaceList(small, count);
  ASSERT_TRUE(state.nextServer(host, &port));
  EXPECT_STREQ(host, "10.0.0.10");
  EXPECT_EQ(port, 5);
}

class BridgeInitCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeState::instance().reset();
    initConfigInfo(&cfg);
  }
  void TearDown() override { BridgeState::instance().reset(); }
  void cookie(const std::string& v) { req.headersIn.emplace_back("Cookie", v); }

  FakeRequest req;
  ConfigInfo cfg;
  const std::string jA = "A/167772161/1/7001";  // 10.0.0.1
  const std::string jB = "B/167772162/1/7002";  // 10.0.0.2
  const std::string jOut = "X/167772169/1/22";  // 10.0.0.9, not a member
};

TEST_F(BridgeInitCfg, NormalisesPerRequestValues) {
  cfg.host = "10.0.0.1";
  cfg.port = "7001";
  cfg.cookieName = "";
  cfg.pathPrepend = nullptr;
  cfg.connectTimeoutSecs = 0;
  cfg.connectRetrySecs = 0;
  cfg.statPath = -5;
  cfg.forceCookie = 1;
  ASSERT_EQ(init_cfg(&req, &cfg), 1);
  EXPECT_STREQ(cfg.cookieName, "TarnwickSession");
  EXPECT_STREQ(cfg.pathPrepend, "");
  EXPECT_EQ(cfg.connectTimeoutSecs, 10);
  EXPECT_EQ(cfg.connectRetrySecs, 2);
  EXPECT_EQ(cfg.statPath, 0);
  EXPECT_EQ(cfg.forceCookie, 0);
  cfg.connectTimeoutSecs = 5000;
  cfg.connectRetrySecs = 50;
  ASSERT_EQ(init_cfg(&req, &cfg), 1);
  EXPECT_EQ(cfg.connectTimeoutSecs, 1000);
  EXPECT_EQ(cfg.connectRetrySecs, 10);
}

TEST_F(BridgeInitCfg, SessionServersFromCookieOrQuery) {
  cfg.cluster = "10.0.0.1:7001,10.0.0.2:7002";
  cookie("other=1; TarnwickSession=id|" + jA + "|" + jB + "; more=2");
  ASSERT_EQ(init_cfg(&req, &cfg), 1);
  EXPECT_EQ(cfg.useServerList, 1);
  EXPECT_STREQ(cfg.sessionServers[0].host, "10.0.0.1");
  EXPECT_EQ(cfg.sessionServers[0].isGood, 1);
  EXPECT_EQ(cfg.sessionServers[1].port, 7002);
  EXPECT_EQ(cfg.sessionServers[1].isGood, 1);

  FakeRequest q;
  std::string query = "a=1&TarnwickSession=id|NONE|" + jB;
  q.query = query.c_str();
  ConfigInfo c2;
  initConfigInfo(&c2);
  c2.cluster = cfg.cluster;
  ASSERT_EQ(init_cfg(&q, &c2), 1);
  EXPECT_EQ(c2.sessionServers[0].isGood, 0);
  EXPECT_EQ(c2.sessionServers[1].isGood, 1);

  FakeRequest none;
  none.headersIn.emplace_back("Cookie", "TarnwickSession=novalue");
  ConfigInfo c3;
  initConfigInfo(&c3);
  c3.cluster = cfg.cluster;
  ASSERT_EQ(init_cfg(&none, &c3), 1);
  EXPECT_EQ(c3.sessionServers[0].isGood + c3.sessionServers[1].isGood, 0);
}

TEST_F(BridgeInitCfg, SessionServerOutsideTheClusterIsIgnored) {
  cfg.cluster = "10.0.0.1:7001,10.0.0.2:7002";
  cookie("TarnwickSession=id|" + jOut + "|" + jB);
  ASSERT_EQ(init_cfg(&req, &cfg), 1);
  EXPECT_EQ(cfg.sessionServers[0].isGood, 0);
  EXPECT_EQ(cfg.sessionServers[1].isGood, 1);
}

TEST_F(BridgeInitCfg, SingleServerIgnoresTheCookie) {
  cfg.host = "appsrv";
  cfg.port = "7001x";
  cookie("TarnwickSession=id|" + jA + "|" + jB);
  ASSERT_EQ(init_cfg(&req, &cfg), 1);
  EXPECT_STREQ(cfg.sessionServers[0].host, "appsrv");
  EXPECT_EQ(cfg.sessionServers[0].port, 7001);
  EXPECT_EQ(cfg.sessionServers[1].isGood, 0);
  EXPECT_EQ(cfg.useServerList, 0);
}

TEST_F(BridgeInitCfg, MissingHostOrPortWritesTheErrorPage) {
  EXPECT_EQ(init_cfg(&req, &cfg), -1);
  EXPECT_NE(req.output.find("<H2>pre</H2><hr>noHost!<hr>"), std::string::npos);
  EXPECT_EQ(req.contentType, "text/html");

  FakeRequest r2;
  cfg.host = "10.0.0.1";
  cfg.port = "zero";
  EXPECT_EQ(init_cfg(&r2, &cfg), -1);
  EXPECT_NE(r2.output.find("noPort!"), std::string::npos);

  FakeRequest r3;
  cfg.errorPage = "http://sorry/";
  EXPECT_EQ(init_cfg(&r3, &cfg), 302);
  ASSERT_EQ(r3.headersOut.size(), 1u);
  EXPECT_EQ(r3.headersOut[0].second, "http://sorry/");
  EXPECT_EQ(r3.output, "");
}

// A port that does not fit 16 bits is a configuration error, not another
// port: the page that names the missing port, in host mode and in a list.
TEST_F(BridgeInitCfg, PortsOutsideTheRangeAreRefused) {
  for (const char* port : {"65536", "65537", "-1", "-7001", "99999999999", "0"}) {
    FakeRequest r;
    ConfigInfo c;
    initConfigInfo(&c);
    c.host = "10.0.0.1";
    c.port = port;
    EXPECT_EQ(init_cfg(&r, &c), -1) << port;
    EXPECT_NE(r.output.find("noPort!"), std::string::npos) << port;
  }
  for (const char* list : {"10.0.0.1:70001", "10.0.0.1:-1"}) {
    char text[64];
    tw_copy_bounded(text, sizeof text, list);
    int count = -1;
    ServerEntry* l = parseServerList(text, &count);
    EXPECT_EQ(count, 0) << list;
    freeServerList(l, count);
  }
  char ok[] = "10.0.0.1:65535,10.0.0.2:70000,10.0.0.3:1";
  int count = -1;
  ServerEntry* l = parseServerList(ok, &count);
  EXPECT_EQ(count, 1);  // a malformed entry ends the list
  EXPECT_EQ(l[0].port, 65535);
  freeServerList(l, count);
}

// The session cookie is found wherever it stands among large other cookies.
TEST_F(BridgeInitCfg, SessionCookieAmongLargeOtherCookies) {
  cfg.cluster = "10.0.0.1:7001,10.0.0.2:7002";
  std::string big(5000, 'x');
  cookie("a=" + big + "; TarnwickSession=id|" + jA + "|" + jB + "; b=" + big);
  ASSERT_EQ(init_cfg(&req, &cfg), 1);
  EXPECT_EQ(cfg.sessionServers[0].isGood, 1);
  EXPECT_STREQ(cfg.sessionServers[0].host, "10.0.0.1");
  EXPECT_EQ(cfg.sessionServers[1].isGood, 1);
}

TEST(BridgeCookie2Servers, LimitsAndFollowingCookies) {
  ServerEntry s[2] = {};
  EXPECT_EQ(cookie2Servers("S=id|A/167772161/1/1|B/167772162/1/2|C/167772163/1/3", s, 2), 2);
  EXPECT_EQ(s[1].port, 2);
  // The "|" signs may belong to a later cookie.
  ServerEntry t[2] = {};
  EXPECT_EQ(cookie2Servers("S=id; T=x|A/167772161/1/1", t, 2), 1);
  std::string huge = "S=id|" + std::string(5000, 'x');
  EXPECT_EQ(cookie2Servers(huge.c_str(), t, 2), 0);
}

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
    initConfigInfo(&cfg);
    cfg.pathTrim = c.trim;
    cfg.pathPrepend = c.prepend;
    char out[TW_TARGET_SIZE];
    ASSERT_TRUE(forwardedTarget(c.target, &cfg, out)) << c.target;
    EXPECT_STREQ(out, c.want) << c.target;
  }
}

TEST(BridgeForwardedTarget, TooLongIsRefused) {
  ConfigInfo cfg;
  initConfigInfo(&cfg);
  char out[TW_TARGET_SIZE];
  std::string fits = "/" + std::string(2046, 'a');
  EXPECT_TRUE(forwardedTarget(fits.c_str(), &cfg, out));
  cfg.pathPrepend = "p";
  EXPECT_FALSE(forwardedTarget(fits.c_str(), &cfg, out));
}

}  // namespace

namespace {

// Ports on 127.0.0.1 where nothing listens: a connection is refused at once.
std::string closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return std::to_string(ntohs(sa.sin_port));
}

TEST_F(BridgeInitCfg, AttemptsAndPausesWhenNoServerAnswers) {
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
    ConfigInfo k;
    initConfigInfo(&k);
    std::string port = closedPort();
    std::string list = "127.0.0.1:" + port + ",127.0.0.1:" + closedPort();
    if (c.cluster) k.cluster = list.c_str();
    k.host = "127.0.0.1";
    k.port = port.c_str();
    k.connectTimeoutSecs = c.timeout;
    k.connectRetrySecs = c.retry;
    ASSERT_EQ(init_cfg(&r, &k), 1);
    EXPECT_EQ(attemptConnect(&r, "/", &k), -1);
    EXPECT_EQ(r.logs.size(), c.attempts) << c.timeout << "/" << c.retry;
    EXPECT_EQ(r.sleeps, c.sleeps) << c.timeout << "/" << c.retry;
    EXPECT_NE(r.output.find("Cannot connect to Tarnwick: timed out after"), std::string::npos);
  }
}

}  // namespace
