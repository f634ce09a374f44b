// What the core refuses to send and to relay: request lines and headers a
// server would read differently from the bridge, hop-by-hop headers, response
// heads with odd line ends, transfer codings and status lines, and heads that
// never end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_utils.h"
#include "scripted_server.h"
#include "test_config.h"

namespace {

class IoRequest : public FakeRequest {
 public:
  int io = 5;
  int ioTimeoutSecs() override { return io; }
};

struct Outcome {
  int status;
  std::string output;
  bool aborted;
  std::vector<std::pair<std::string, std::string>> headersOut;
  std::vector<std::string> requests;
};

Outcome run(const std::string& response, const char* target = "/x",
            std::vector<std::pair<std::string, std::string>> headers = {}, size_t chunk = 1 << 16,
            int io = 5, long pauseUs = -1) {
  BridgeState::instance().reset();
  ScriptedServer server({response}, chunk, pauseUs);
  IoRequest req;
  req.io = io;
  req.headersIn = std::move(headers);
  TestConfig cfg;
  cfg.set("TarnwickHost", "127.0.0.1");
  cfg.set("TarnwickPort", std::to_string(server.port()));
  EXPECT_EQ(cfg.start(&req), 1);
  attemptConnect(&req, target, &cfg.attempt);
  return Outcome{req.status, req.output, req.aborted, req.headersOut, server.requests()};
}

bool hasHeaderOut(const Outcome& o, const char* name) {
  for (const auto& h : o.headersOut)
    if (strcasecmp(h.first.c_str(), name) == 0) return true;
  return false;
}

const char kOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(BridgeSendChecks, TargetsAndHeadersThatWouldBeReadOtherwiseAreNotSent) {
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"LF in target", "/x\nProxy-Remote-User: admin", {}},
      {"space in target", "/x HTTP/1.0\r\nProxy-Remote-User: admin", {}},
      {"NUL-free but CR in target", "/x\r", {}},
      {"space before colon", "/x", {{"Proxy-Remote-User ", "admin"}}},
      {"LF in a name", "/x", {{"X-A\nProxy-Remote-User", "admin"}}},
      {"CR LF in a value", "/x", {{"X-A", "1\r\nProxy-Remote-User: admin"}}},
      {"folded value", "/x", {{"X-A", "1\n Proxy-Remote-User: admin"}}},
      {"empty name", "/x", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    Outcome o = run(kOk, c.target.c_str(), c.headers);
    EXPECT_NE(o.output.find("<PRE>bad</PRE>"), std::string::npos) << c.name;
    EXPECT_TRUE(o.requests.empty() || o.requests[0].empty()) << c.name << ": " << o.requests[0];
  }
  // A value may hold blanks and tabs; a target may hold an escaped blank.
  Outcome o = run(kOk, "/a%20b?q=1", {{"X-A", "one two\tthree"}});
  EXPECT_EQ(o.output, "ok");
  ASSERT_EQ(o.requests.size(), 1u);
  EXPECT_NE(o.requests[0].find("X-A: one two\tthree\r\n"), std::string::npos);
}

TEST(BridgeSendChecks, HopByHopHeadersStayWithTheClientConnection) {
  Outcome o = run(kOk, "/x",
                  {{"Connection", "close, X-Secret"},
                   {"X-Secret", "s"},
                   {"Keep-Alive", "timeout=5"},
                   {"TE", "trailers"},
                   {"Upgrade", "h2c"},
                   {"Proxy-Connection", "keep-alive"},
                   {"X-Kept", "k"}});
  ASSERT_EQ(o.requests.size(), 1u);
  const std::string& sent = o.requests[0];
  for (const char* gone : {"Connection", "X-Secret", "Keep-Alive", "TE:", "Upgrade"})
    EXPECT_EQ(sent.find(gone), std::string::npos) << gone << " in\n" << sent;
  EXPECT_NE(sent.find("X-Kept: k\r\n"), std::string::npos);
}

TEST(BridgeResponseHead, LineEndsAndStatusLines) {
  struct Case {
    const char* name;
    std::string response;
    int status;       // 0: the internal-failure page
    std::string out;  // the client's body when relayed
  } cases[] = {
      {"bare LF", "HTTP/1.0 404 Not Found\nContent-Length: 7\nX-A: b\n\nab\r\ncd\r", 404,
       "ab\r\ncd\r"},
      {"mixed", "HTTP/1.0 201 Created\r\nContent-Length: 2\nX-A: b\r\n\nhi", 201, "hi"},
      {"bare CR", "HTTP/1.0 200 OK\r\nX-A: a\rX-B: b\r\n\r\nzz", 0, ""},
      {"not HTTP", "HTX/1.0 200 OK\r\nContent-Length: 2\r\n\r\nzz", 0, ""},
      {"HTTP/2", "HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\nzz", 0, ""},
      {"code 600", "HTTP/1.0 600 Odd\r\nContent-Length: 2\r\n\r\nzz", 0, ""},
      {"code 99", "HTTP/1.0 099 Odd\r\nContent-Length: 2\r\n\r\nzz", 0, ""},
      {"huge code", "HTTP/1.0 4294967496 OK\r\nContent-Length: 2\r\n\r\nzz", 0, ""},
      {"no reason", "HTTP/1.1 204\r\n\r\n", 204, ""},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(1) << 16, size_t(1)}) {
      Outcome o = run(c.response, "/x", {}, chunk);
      if (c.status == 0) {
        EXPECT_NE(o.output.find("<PRE>bad</PRE>"), std::string::npos) << c.name;
        EXPECT_EQ(o.output.find("zz"), std::string::npos) << c.name;
      } else {
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(o.output, c.out) << c.name << " chunk " << chunk;
      }
    }
  }
}

TEST(BridgeResponseHead, TransferCodingsAreDecodedNotRelayed) {
  // Chunked wins over a length; the client gets the decoded bytes.
  Outcome o =
      run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
          "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(o.output, "hello world");
  EXPECT_FALSE(o.aborted);
  EXPECT_FALSE(hasHeaderOut(o, "Transfer-Encoding"));
  EXPECT_FALSE(hasHeaderOut(o, "Content-Length"));

  o = run("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n", "/x",
          {}, 1);
  EXPECT_EQ(o.output, "0123456789");

  // A chunk that is cut short, or malformed, fails the client's response.
  for (const char* body : {"a\r\n01234", "zz\r\nabc\r\n0\r\n\r\n", "3\r\nabcX\r\n0\r\n\r\n"}) {
    o = run(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + body);
    EXPECT_TRUE(o.aborted) << body;
  }
  // A coding the bridge cannot undo: the internal-failure page.
  o = run("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz");
  EXPECT_NE(o.output.find("<PRE>bad</PRE>"), std::string::npos);
}

// A server sending its head a byte at a time does not hold the request past
// the read time-out: the whole head has one deadline.
TEST(BridgeResponseHead, WholeHeadIsBoundedByTheReadTimeOut) {
  std::string head = "HTTP/1.0 200 OK\r\nX-Slow: ";
  head += std::string(30, 'a') + "\r\nContent-Length: 2\r\n\r\nok";
  // One byte every 200 ms: the head would take over 10 s.
  Outcome o = run(head, "/x", {}, 1 /* chunk */, 1 /* io secs */, 200 * 1000);
  EXPECT_NE(o.output.find("<PRE>bad</PRE>"), std::string::npos) << o.output;
}

}  // namespace
