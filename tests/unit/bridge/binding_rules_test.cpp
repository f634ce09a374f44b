// The rules in which the bindings differ from the Apache module, each
// switched on through the binding's policy, and the per-request cluster
// state the NSAPI binding keeps one of per configured list.
#include <gtest/gtest.h>

#include <string>

#include "load_utils.h"
#include "loopback_listener.h"
#include "scripted_server.h"
#include "test_config.h"

namespace {

// A FakeRequest that carries the policy it is given, so one binding rule can be switched on
// without touching the shared test policy.
class RulesRequest : public FakeRequest {
 public:
  explicit RulesRequest(const BridgePolicy& p) : policy_(p) {}
  const BridgePolicy& policy() const override { return policy_; }

 private:
  // Held by reference, so the policy must outlive the request; the tests keep theirs in statics.
  const BridgePolicy& policy_;
};

// Copies the test policy, lets the given function change fields of the copy, and returns that copy
// by value.
BridgePolicy rules(void (*set)(BridgePolicy&)) {
  BridgePolicy p = FakeRequest::testPolicy();
  set(p);
  return p;
}

// A request of `r` through the general list `state` (null: the process's).
int forward(RulesRequest& r, const std::string& list, BridgeState* state) {
  TestConfig k(r.policy());
  k.set("TarnwickCluster", list);
  // start must give 1 for the connection attempt below to run on a configured request.
  EXPECT_EQ(k.start(&r, "/x", state), 1);
  return attemptConnect(&r, "/x", &k.attempt);
}

TEST(BridgeBindingRules, NoAttemptFloorCountsAttemptsAsTheyFall) {
  static const BridgePolicy p = rules([](BridgePolicy& b) { b.noAttemptFloor = 1; });
  const struct {
    int timeout, retry;
    size_t attempts;
  } cases[] = {{1, 2, 0}, {3, 2, 1}, {1, 0, 0}, {4, 2, 2}};
  for (const auto& c : cases) {
    // Reset for each row because a state keeps the first list it builds, so a list from an earlier
    // row would otherwise be reused.
    BridgeState::instance().reset();
    RulesRequest r(p);
    TestConfig k(p);
    // A closed port, so every attempt fails and the loop runs until its time-out.
    k.set("TarnwickCluster", "127.0.0.1:" + closedLoopbackPort());
    k.set("ConnectTimeoutSecs", std::to_string(c.timeout));
    k.set("ConnectRetrySecs", std::to_string(c.retry));
    ASSERT_EQ(k.start(&r), 1);
    EXPECT_EQ(attemptConnect(&r, "/", &k.attempt), -1);
    EXPECT_EQ(r.logs.size(), c.attempts) << c.timeout << "/" << c.retry;
    EXPECT_NE(r.output.find("Cannot connect to Tarnwick: timed out after"), std::string::npos);
  }
}

TEST(BridgeBindingRules, LocationPassedOnAndOtherMethodsAsGet) {
  static const BridgePolicy p = rules([](BridgePolicy& b) {
    b.passLocation = 1;
    b.otherMethodsAsGet = 1;
  });
  BridgeState::instance().reset();
  ScriptedServer server(
      {"HTTP/1.0 302 Found\r\nLocation: http://x/y\r\nContent-Length: 2\r\n\r\nok"});
  RulesRequest r(p);
  // otherMethodsAsGet makes this DELETE reach the server as GET, which the check on the first 7
  // bytes of the request line confirms.
  r.meth = "DELETE";
  EXPECT_EQ(forward(r, "127.0.0.1:" + std::to_string(server.port()), nullptr), 0);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.output, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].compare(0, 7, "GET /x "), 0) << server.requests()[0];
  bool location = false;
  for (auto& h : r.headersOut) location |= h.first == "location" && h.second == "http://x/y";
  EXPECT_TRUE(location);
}

TEST(BridgeBindingRules, ClusterStateIsTheRequestsOwn) {
  const std::string reply =
      "HTTP/1.0 200 OK\r\nx-tarnwick-cluster-hash: H1\r\nContent-Length: 0\r\n\r\n";
  BridgeState::instance().reset();
  // A state of the request's own: passed to start, it receives the cluster hash, while the
  // process's instance keeps no hash and no list.
  BridgeState mine;
  {
    ScriptedServer server({reply});
    RulesRequest r(FakeRequest::testPolicy());
    EXPECT_EQ(forward(r, "127.0.0.1:" + std::to_string(server.port()), &mine), 0);
  }
  EXPECT_EQ(mine.hash(), "H1");
  EXPECT_EQ(BridgeState::instance().hash(), "");
  EXPECT_FALSE(BridgeState::instance().hasList());
  // Passed on instead (a binding's single-server mode): the state stays.
  BridgeState other;
  {
    ScriptedServer server({reply});
    RulesRequest r(FakeRequest::testPolicy());
    TestConfig k;
    k.set("TarnwickCluster", "127.0.0.1:" + std::to_string(server.port()));
    ASSERT_EQ(k.start(&r, "/x", &other), 1);
    // Set after start, so the cluster headers of the reply are handed on to the client instead of
    // being stored in other.
    k.attempt.passClusterHeaders = 1;
    EXPECT_EQ(attemptConnect(&r, "/x", &k.attempt), 0);
    bool passed = false;
    for (auto& h : r.headersOut) passed |= h.first == "x-tarnwick-cluster-hash" && h.second == "H1";
    EXPECT_TRUE(passed);
  }
  EXPECT_EQ(other.hash(), "");
}

TEST(BridgeBindingRules, RefusalAlwaysGetsOneSecondRunWithTheBindingsPage) {
  static const BridgePolicy p = rules([](BridgePolicy& b) {
    b.alwaysRetryRefusal = 1;
    b.noSessionMsg = "refused twice\n";
  });
  // The same reply is scripted twice, so the server's count of requests shows whether a second run
  // was made.
  const std::string refuse = "HTTP/1.0 999 Refused\r\nContent-Length: 0\r\n\r\n";
  BridgeState::instance().reset();
  ScriptedServer server({refuse, refuse});
  RulesRequest r(p);
  r.meth = "POST";
  r.body = "abc";
  // With a body and its length given, the second run can be checked to send the same three bytes
  // again.
  r.headersIn.emplace_back("Content-Length", "3");
  EXPECT_EQ(forward(r, "127.0.0.1:" + std::to_string(server.port()), nullptr), -1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);  // even though the first run already failed over
  EXPECT_NE(requests[1].find("X-Tarnwick-Force-Cookie: true"), std::string::npos);
  EXPECT_EQ(requests[1].substr(requests[1].size() - 3), "abc");  // the body again
  // When both runs are refused, the client receives the binding's noSessionMsg as the page.
  EXPECT_NE(r.output.find("refused twice\n"), std::string::npos);
}

}  // namespace
