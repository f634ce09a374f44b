// Kept back-end connections and what may travel on them: a connection goes
// back to the pool only after exactly the response to the request sent was
// read; interim responses are dropped; a request is replayed only when that
// is safe; an idempotent request fails over when its server dies unanswered.
#include <gtest/gtest.h>

#include <string>

#include "conn_pool.h"
#include "keepalive_server.h"
#include "load_utils.h"
#include "test_config.h"

namespace {

class PolicyRequest : public FakeRequest {
 public:
  explicit PolicyRequest(const BridgePolicy& p, int ioSecs = 5) : policy_(p), io_(ioSecs) {}
  const BridgePolicy& policy() const override { return policy_; }
  int ioTimeoutSecs() override { return io_; }

 private:
  const BridgePolicy& policy_;
  int io_;
};

const BridgePolicy& apachePolicy() { return FakeRequest::testPolicy(); }
const BridgePolicy& nsapiPolicy() {
  static const BridgePolicy p = [] {
    BridgePolicy b = FakeRequest::testPolicy();
    b.otherMethodsAsGet = 1;
    b.passLocation = 1;
    b.forwardIfModifiedSince = 1;
    b.retrySessionReadFailure = 1;
    return b;
  }();
  return p;
}

struct Result {
  int rc;
  int status;
  std::string output;
  bool aborted;
};

// One client request through the core to `list` (one server: host mode;
// "a,b": a cluster), with keep-alive on or off.
Result forward(const std::string& list, bool keepAlive, const char* method = "GET",
               const std::string& body = "", const BridgePolicy& policy = apachePolicy(),
               int ioSecs = 5, std::vector<std::pair<std::string, std::string>> headers = {}) {
  PolicyRequest req(policy, ioSecs);
  req.meth = method;
  req.headersIn = std::move(headers);
  if (!body.empty()) {
    req.body = body;
    req.headersIn.emplace_back("Content-Length", std::to_string(body.size()));
  }
  TestConfig cfg(policy);
  if (list.find(',') != std::string::npos) {
    cfg.set("TarnwickCluster", list);
  } else {
    size_t colon = list.find(':');
    cfg.set("TarnwickHost", list.substr(0, colon));
    cfg.set("TarnwickPort", list.substr(colon + 1));
  }
  cfg.set("TarnwickKeepAlive", keepAlive ? "On" : "Off");
  EXPECT_EQ(cfg.start(&req), 1);
  int rc = attemptConnect(&req, "/x", &cfg.attempt);
  return Result{rc, req.status, req.output, req.aborted};
}

std::string at(const KeepAliveServer& s) { return "127.0.0.1:" + s.portText(); }

int countMethod(const std::vector<KeepAliveServer::Seen>& seen, const std::string& method) {
  int n = 0;
  for (const auto& s : seen)
    if (s.text.compare(0, method.size() + 1, method + " ") == 0) ++n;
  return n;
}

const char kGood[] = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\ngood";

class BridgeReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeState::instance().reset();
    ConnPool::instance().clear();
  }
  void TearDown() override { ConnPool::instance().clear(); }
};

// A client HEAD goes out as GET (NSAPI): the server's answer has a body, which
// arrives after its head. The connection must not be kept with that body
// unread, or the next client is handed it as its response.
TEST_F(BridgeReuse, HeadSentAsGetNeverLeavesItsBodyForTheNextClient) {
  const std::string evil = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nEVIL!";
  KeepAliveServer server([&](int fd, const KeepAliveServer::Seen& r) {
    if (r.text.compare(0, 4, "GET ") == 0 && r.conn == 0 && r.index == 0) {
      KeepAliveServer::send(fd,
                            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(evil.size()) +
                                "\r\nConnection: keep-alive\r\n\r\n");
      // The body follows late: once the bridge has moved on.
      KeepAliveServer::waitReadable(fd, 300);
      KeepAliveServer::send(fd, evil);
      return true;
    }
    KeepAliveServer::send(fd, kGood);
    return true;
  });
  Result head = forward(at(server), true, "HEAD", "", nsapiPolicy());
  EXPECT_EQ(head.output, "");
  Result next = forward(at(server), true, "GET", "", nsapiPolicy());
  EXPECT_EQ(next.output, "good");
  EXPECT_EQ(next.status, 200);

  // A HEAD sent as HEAD has no body to wait for: that connection is kept.
  ConnPool::instance().clear();
  KeepAliveServer plain([](int fd, const KeepAliveServer::Seen&) {
    KeepAliveServer::send(fd,
                          "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nConnection: "
                          "keep-alive\r\n\r\n");
    return true;
  });
  forward(at(plain), true, "HEAD");
  EXPECT_EQ(ConnPool::instance().idleCount(), 1u);
}

TEST_F(BridgeReuse, InterimResponsesAreDroppedAndNeverKept) {
  struct Case {
    const char* name;
    std::string response;
    int status;
    std::string output;
  } cases[] = {
      {"100", "HTTP/1.1 100 Continue\r\n\r\n" + std::string(kGood), 200, "good"},
      {"102 and 103",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nnope",
       404, "nope"},
      {"in pieces", "HTTP/1.1 100 Cont", 200, "good"},
  };
  for (const Case& c : cases) {
    ConnPool::instance().clear();
    bool pieces = std::string(c.name) == "in pieces";
    KeepAliveServer server([&](int fd, const KeepAliveServer::Seen&) {
      if (pieces) {
        KeepAliveServer::send(fd, c.response);
        usleep(20000);
        KeepAliveServer::send(fd, "inue\r\n\r");
        usleep(20000);
        KeepAliveServer::send(fd, std::string("\n") + kGood);
      } else {
        KeepAliveServer::send(fd, c.response);
      }
      return true;
    });
    Result r = forward(at(server), true, "GET", "", apachePolicy(), 5,
                       {{"Expect", "100-continue"}, {"X-Keep", "1"}});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(ConnPool::instance().idleCount(), 0u) << c.name;
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].text.find("Expect"), std::string::npos) << seen[0].text;
    EXPECT_NE(seen[0].text.find("X-Keep: 1"), std::string::npos);
  }

  // 101 (a protocol switch) is refused: the internal-failure page.
  KeepAliveServer upgrade([](int fd, const KeepAliveServer::Seen&) {
    KeepAliveServer::send(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nraw");
    return false;
  });
  Result r = forward(at(upgrade), true);
  EXPECT_NE(r.output.find("<PRE>bad</PRE>"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("raw"), std::string::npos);

  // Endless interim responses do not keep the bridge reading.
  std::string many;
  for (int i = 0; i < URL::kMaxInterim + 1; ++i) many += "HTTP/1.1 100 Continue\r\n\r\n";
  KeepAliveServer chatty([&](int fd, const KeepAliveServer::Seen&) {
    KeepAliveServer::send(fd, many + kGood);
    return false;
  });
  r = forward(at(chatty), false);
  EXPECT_NE(r.output.find("<PRE>bad</PRE>"), std::string::npos) << r.output;
}

// The server is slow to answer the second request on a connection (beyond
// the bridge's read time-out). A time-out is not a close: nothing is sent
// again; and a POST never travels on a kept connection at all.
TEST_F(BridgeReuse, TimeOutIsNotACloseAndPostsNeverReplay) {
  KeepAliveServer server([](int fd, const KeepAliveServer::Seen& r) {
    if (r.index > 0) usleep(1500 * 1000);
    KeepAliveServer::send(fd, kGood);
    return true;
  });
  EXPECT_EQ(forward(at(server), true).output, "good");
  Result post = forward(at(server), true, "POST", "a=1", apachePolicy(), 1);
  EXPECT_EQ(post.output, "good");
  EXPECT_EQ(countMethod(server.requests(), "POST"), 1);

  EXPECT_EQ(forward(at(server), true).output, "good");  // kept again
  Result slow = forward(at(server), true, "GET", "", apachePolicy(), 1);
  EXPECT_NE(slow.output.find("<PRE>bad</PRE>"), std::string::npos) << slow.output;
  EXPECT_EQ(countMethod(server.requests(), "GET"), 3);
}

// The connection goes back to the pool as soon as the whole response was
// read from the server, before the last bytes are written to the client (a
// slow client must not hold a connection another request could use); a
// client gone meanwhile does not undo that.
TEST_F(BridgeReuse, ConnectionIsKeptBeforeTheLastBytesGoToTheClient) {
  class WatchingRequest : public PolicyRequest {
   public:
    WatchingRequest() : PolicyRequest(apachePolicy()) {}
    int write(const char* data, size_t len) override {
      idleAtWrite.push_back(ConnPool::instance().idleCount());
      if (failLastWrite && idleAtWrite.size() == 3) return -1;  // the last piece
      return PolicyRequest::write(data, len);
    }
    std::vector<size_t> idleAtWrite;
    bool failLastWrite = false;
  };
  const std::string body(5000, 'b');  // three pieces through the relay
  KeepAliveServer server([&](int fd, const KeepAliveServer::Seen&) {
    KeepAliveServer::send(fd,
                          "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nConnection: "
                          "keep-alive\r\n\r\n" +
                              body);
    return true;
  });
  for (bool clientGone : {false, true}) {
    ConnPool::instance().clear();
    WatchingRequest req;
    req.failLastWrite = clientGone;
    TestConfig cfg(req.policy());
    cfg.set("TarnwickHost", "127.0.0.1");
    cfg.set("TarnwickPort", server.portText());
    cfg.set("TarnwickKeepAlive", "On");
    ASSERT_EQ(cfg.start(&req), 1);
    EXPECT_EQ(attemptConnect(&req, "/x", &cfg.attempt), 0);
    ASSERT_EQ(req.idleAtWrite.size(), 3u);
    EXPECT_EQ(req.idleAtWrite.back(), 1u) << "client gone: " << clientGone;
    EXPECT_EQ(ConnPool::instance().idleCount(), 1u);
    if (!clientGone) {
      EXPECT_EQ(req.output, body);
      EXPECT_EQ(req.idleAtWrite.front(), 0u);  // not before the last bytes are in
    }
  }
}

// A kept connection the server closed without answering: a GET goes again
// on a new connection; nothing else reuses a kept connection.
TEST_F(BridgeReuse, ClosedKeptConnectionReplaysOnlyIdempotentRequests) {
  KeepAliveServer server([](int fd, const KeepAliveServer::Seen& r) {
    if (r.index > 0) return false;  // closes unanswered
    KeepAliveServer::send(fd, kGood);
    return true;
  });
  EXPECT_EQ(forward(at(server), true).output, "good");
  EXPECT_EQ(forward(at(server), true).output, "good");
  EXPECT_EQ(countMethod(server.requests(), "GET"), 3);
  for (const char* m : {"POST", "PUT", "PATCH", "DELETE"}) {
    EXPECT_EQ(forward(at(server), true).output, "good");  // a kept one is waiting
    EXPECT_EQ(forward(at(server), true, m, "b=2").output, "good") << m;
    EXPECT_EQ(countMethod(server.requests(), m), 1) << m;
  }
}

// Safer failover: the first server of the list takes the request and dies
// without a byte of answer. A GET goes on to the next server, marked as not
// going to the session's server; a POST, PUT, PATCH or DELETE is not repeated.
// A server that dies between the head of its answer and its body (the head
// alone arrives): nothing has gone to the client yet, so a GET or OPTIONS
// goes on to the next server; other methods are not repeated and the
// client's response is failed as before, never passed as a whole one.
TEST_F(BridgeReuse, IdempotentRequestsFailOverWhenTheServerDiesAfterItsHead) {
  for (const char* m : {"GET", "OPTIONS", "POST", "DELETE"}) {
    BridgeState::instance().reset();
    KeepAliveServer dying([](int fd, const KeepAliveServer::Seen&) {
      KeepAliveServer::send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\nX-From: dying\r\n\r\n");
      return false;
    });
    KeepAliveServer good([](int fd, const KeepAliveServer::Seen&) {
      KeepAliveServer::send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return false;
    });
    bool idempotent = std::string(m) == "GET" || std::string(m) == "OPTIONS";
    PolicyRequest req(apachePolicy());
    req.meth = m;
    if (!idempotent) {
      req.body = "x=1";
      req.headersIn.emplace_back("Content-Length", "3");
    }
    TestConfig cfg(req.policy());
    cfg.set("TarnwickCluster", at(dying) + "," + at(good));
    ASSERT_EQ(cfg.start(&req), 1);
    int rc = attemptConnect(&req, "/x", &cfg.attempt);
    auto seen = good.requests();
    if (idempotent) {
      EXPECT_EQ(rc, 0) << m;
      EXPECT_EQ(req.output, "ok") << m;
      EXPECT_FALSE(req.aborted) << m;
      for (const auto& h : req.headersOut) EXPECT_NE(h.first, "X-From") << m;
      ASSERT_EQ(seen.size(), 1u) << m;
      EXPECT_NE(seen[0].text.find("X-Tarnwick-Force-Cookie: true"), std::string::npos) << m;
    } else {
      EXPECT_TRUE(req.aborted) << m;
      EXPECT_EQ(req.output, "") << m;
      EXPECT_EQ(seen.size(), 0u) << m;
    }
    EXPECT_EQ(dying.requests().size(), 1u) << m;
  }
}

TEST_F(BridgeReuse, IdempotentRequestsFailOverWhenTheServerDiesUnanswered) {
  for (const char* m : {"GET", "HEAD", "OPTIONS", "POST", "PUT", "PATCH", "DELETE"}) {
    BridgeState::instance().reset();
    KeepAliveServer dying([](int, const KeepAliveServer::Seen&) { return false; });
    KeepAliveServer good([](int fd, const KeepAliveServer::Seen&) {
      KeepAliveServer::send(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
      return false;
    });
    std::string list = at(dying) + "," + at(good);
    bool idempotent =
        std::string(m) == "GET" || std::string(m) == "HEAD" || std::string(m) == "OPTIONS";
    std::string body = idempotent ? "" : "x=1";
    Result r = forward(list, false, m, body);
    auto seen = good.requests();
    if (idempotent) {
      EXPECT_EQ(r.rc, 0) << m;
      EXPECT_EQ(r.output, std::string(m) == "HEAD" ? "" : "ok") << m;
      ASSERT_EQ(seen.size(), 1u) << m;
      EXPECT_NE(seen[0].text.find("X-Tarnwick-Force-Cookie: true"), std::string::npos) << m;
    } else {
      EXPECT_NE(r.output.find("<PRE>bad</PRE>"), std::string::npos) << m;
      EXPECT_EQ(seen.size(), 0u) << m;
    }
    EXPECT_EQ(dying.requests().size(), 1u) << m;
  }
}

}  // namespace
