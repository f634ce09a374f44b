// The response relay of the bridge core against a scripted server: what the
// client is given when a server's body is longer, shorter or stranger than
// it announced, and what a request body looks like on the wire.
#include <gtest/gtest.h>

#include <string>

#include "load_utils.h"
#include "scripted_server.h"
#include "test_config.h"

namespace {

struct Relayed {
  std::string output;
  bool aborted;
  std::string log;
  std::string request;
};

Relayed relay(const std::string& response, const char* method = "GET", const std::string& body = "",
              bool chunked = false) {
  // Clears the shared bridge state so that one case's state cannot reach the next.
  BridgeState::instance().reset();
  ScriptedServer server({response});
  FakeRequest req;
  req.meth = method;
  if (!body.empty()) {
    req.body = body;
    // A chunked body is announced only by its Transfer-Encoding header, and the fake then reports
    // length 0.
    req.headersIn.emplace_back(chunked ? "Transfer-Encoding" : "Content-Length",
                               chunked ? "chunked" : std::to_string(body.size()));
    req.chunked = chunked;
  }
  TestConfig cfg;
  cfg.set("TarnwickHost", "127.0.0.1");
  cfg.set("TarnwickPort", std::to_string(server.port()));
  EXPECT_EQ(cfg.start(&req), 1);
  attemptConnect(&req, "/x", &cfg.attempt);
  // Only the first logged error is kept; it is empty when nothing was logged.
  Relayed r{req.output, req.aborted, req.logs.empty() ? "" : req.logs[0], ""};
  auto requests = server.requests();
  // request stays empty when the server received nothing, for example when the core refused the
  // request first.
  if (!requests.empty()) r.request = requests[0];
  return r;
}

// Announced lengths bound the relay both ways: extra bytes are dropped, and a short body is passed
// on but the response is aborted. HEAD and 304 answers carry no body whatever length they
// announce.
TEST(BridgeRelay, BodyLengthIsHeldToWhatWasAnnounced) {
  struct Case {
    const char* name;
    std::string response;
    const char* method;
    std::string output;  // what the client is given
    bool aborted;
  } cases[] = {
      {"longer", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n0123456789", "GET", "0123", false},
      {"whole", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "GET", "0123456789",
       false},
      {"to the end", "HTTP/1.0 200 OK\r\n\r\n0123456789", "GET", "0123456789", false},
      {"shorter", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", "GET", "0123456789",
       true},
      {"head", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", "", false},
      {"not modified", "HTTP/1.0 304 Not Modified\r\nContent-Length: 1000\r\n\r\n", "GET", "",
       false},
      {"same twice", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab", "GET",
       "ab", false},
  };
  for (const Case& c : cases) {
    Relayed r = relay(c.response, c.method);
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.aborted, c.aborted) << c.name;
    if (c.aborted) {
      // The abort log names the announced count and the server's address.
      EXPECT_NE(r.log.find("1000 body bytes announced by 127.0.0.1:"), std::string::npos) << r.log;
    }
  }
}

TEST(BridgeRelay, MalformedLengthGivesTheInternalFailurePage) {
  // Signs, trailing text, empty or blank values, hex and a number too large to hold are all
  // refused, so "hello" must never reach the client; two differing lengths are refused too.
  for (const char* value : {"-5", "+5", "5x", "", " ", "0x10", "99999999999999999999999"}) {
    std::string response =
        std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + value + "\r\n\r\nhello";
    Relayed r = relay(response);
    EXPECT_NE(r.output.find("<PRE>bad</PRE>"), std::string::npos) << "'" << value << "'";
    EXPECT_EQ(r.output.find("hello"), std::string::npos) << value;
  }
  Relayed r = relay("HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(r.output.find("<PRE>bad</PRE>"), std::string::npos);
}

TEST(BridgeRelay, RequestBodiesGoOutWithTheirLength) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
  Relayed r = relay(ok, "PATCH", "abc=1");
  // The client's method goes out on an HTTP/1.0 request line.
  EXPECT_EQ(r.request.substr(0, 17), "PATCH /x HTTP/1.0");
  EXPECT_NE(r.request.find("Content-Length: 5\r\n"), std::string::npos);
  // Nine characters: the blank line's four plus the five of "abc=1".
  EXPECT_EQ(r.request.substr(r.request.size() - 9), "\r\n\r\nabc=1");

  // A chunked client body is forwarded decoded, with its real length (12) and without
  // Transfer-Encoding; 16 is the blank line's four plus those 12.
  r = relay(ok, "POST", "chunked body", true);
  EXPECT_EQ(r.request.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(r.request.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_EQ(r.request.substr(r.request.size() - 16), "\r\n\r\nchunked body");

  // A POST without a body is refused and nothing is forwarded after all.
  r = relay(ok, "POST");
  EXPECT_NE(r.output.find("<PRE>bad</PRE>"), std::string::npos);
}

}  // namespace
