// The bridges' HTTP/1.0 connection against a scripted loopback server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "URL.h"
#include "scripted_server.h"

namespace {

// The block mixes a value with no blank after its colon, an empty value and a line with no colon
// at all. The body is exactly the five bytes that Content-Length announces.
const char kResponse[] =
    "HTTP/1.0 200 OK\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 5\r\n"
    "X-Tight:value\r\n"
    "X-Empty:\r\n"
    "NoColonLine\r\n"
    "\r\n"
    "hello";

// Parses the header block, expecting 0, then drains the body three bytes at a time so that reads
// stop mid-body. The loop ends on the first read that returns 0 or less.
void exchange(URL& url, std::string* body) {
  EXPECT_EQ(url.parseHeaders(), 0);
  char buf[64];
  int n;
  while ((n = url.read(buf, 3)) > 0) body->append(buf, static_cast<size_t>(n));
}

// The response is served in pieces of 1 and 7 bytes, which split lines and the body across reads,
// and in one 65536-byte piece; every header and the body must come out the same for each size.
TEST(BridgeURL, ResponseParsesTheSameWhateverTheReadSizes) {
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 16}) {
    ScriptedServer server({kResponse}, chunk);
    URL url("127.0.0.1", "/x", server.port());
    ASSERT_EQ(url.connect(), 0);
    std::string body;
    exchange(url, &body);
    EXPECT_EQ(url.getStatus(), 200) << chunk;
    EXPECT_EQ(body, "hello") << chunk;
    // Index 0 holds the status line as a header name with an empty value.
    EXPECT_STREQ(url.getHeader(0), "HTTP/1.0 200 OK");
    EXPECT_STREQ(url.getHeaderValue(0), "");
    // Response headers are found whatever the case of the name asked for.
    EXPECT_STREQ(url.getHeader("CONTENT-type"), "text/plain");
    EXPECT_EQ(url.getContentLength(), 5);
    // The value written without a blank after the colon keeps its first
    // character; an empty value stays empty.
    EXPECT_STREQ(url.getHeader("x-tight"), "value");
    EXPECT_STREQ(url.getHeader("x-empty"), "");
    // Headers are numbered in arrival order: status 0, Content-Type 1, Content-Length 2, X-Tight
    // 3, X-Empty 4, NoColonLine 5. Index 6 is past the end, so the result is null.
    EXPECT_STREQ(url.getHeader(5), "NoColonLine");
    EXPECT_EQ(url.getHeader(6), nullptr);
    // With no method or headers set, the request is a bare GET line followed by the blank line.
    EXPECT_EQ(server.requests().at(0), "GET /x HTTP/1.0\r\n\r\n");
  }
}

TEST(BridgeURL, StatusLineForms) {
  struct Case {
    const char* response;
    int status;
  } cases[] = {
      {"HTTP/1.0 999 Refused\r\n\r\n", 999},
      {"HTTP/1.1 404 Not Found\n\n", 404},
      // Not a response the bridge can relay.
      {"ICY 200 OK\r\n\r\n", -1},
  };
  // A status of -1 in the table means parseHeaders must fail and getStatus must also report -1. An
  // HTTP/1.1 line that ends in bare line feeds is still accepted.
  for (const Case& c : cases) {
    ScriptedServer server({c.response});
    URL url("127.0.0.1", "/", server.port());
    ASSERT_EQ(url.connect(), 0);
    EXPECT_EQ(url.parseHeaders(), c.status == -1 ? -1 : 0);
    EXPECT_EQ(url.getStatus(), c.status) << c.response;
  }
}

// The block has no blank line to end it, so when the server's data runs out parseHeaders returns
// -1.
TEST(BridgeURL, IncompleteHeaderBlockFails) {
  ScriptedServer server({"HTTP/1.0 200 OK\r\nA: b\r\n"});
  URL url("127.0.0.1", "/", server.port());
  ASSERT_EQ(url.connect(), 0);
  EXPECT_EQ(url.parseHeaders(), -1);
}

// The whole header block is bounded, by bytes and by lines, wherever the
// limit falls; a block just inside both limits still parses.
TEST(BridgeURL, HeaderBlockLimits) {
  // Builds the status line, `lines` headers each with a value of `size` 'v' characters, and then
  // the blank line and a body. For example, (2, 3) gives "HTTP/1.0 200 OK\r\nX-0: vvv\r\nX-1:
  // vvv\r\n\r\nbody".
  auto block = [](int lines, size_t size) {
    std::string r = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < lines; ++i)
      r += "X-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
    return r + "\r\nbody";
  };
  struct Case {
    int lines;
    size_t size;
    int expected;
  } cases[] = {
      {URL::kMaxHeaderLines - 1, 8, 0},  // the status line is a line too
      {URL::kMaxHeaderLines, 8, -1},     // one line too many
      {140, 8000, -1},                   // over the byte limit in long lines
      {1, URL::kMaxHeaderBlock, -1},     // one line over it alone
      {120, 8000, 0},                    // under both
  };
  // Each case runs against its own server, so one failed parse cannot affect the next.
  for (const Case& c : cases) {
    ScriptedServer server({block(c.lines, c.size)});
    URL url("127.0.0.1", "/", server.port());
    ASSERT_EQ(url.connect(), 0);
    EXPECT_EQ(url.parseHeaders(), c.expected) << c.lines << " x " << c.size;
  }
}

// A 5000-byte value crosses many 7-byte reads yet is stored in full. The next header and the four
// body bytes after it are still found intact.
TEST(BridgeURL, LongResponseHeaderIsStoredWhole) {
  std::string big(5000, 'v');
  for (size_t chunk : {size_t{7}, size_t{1} << 16}) {
    ScriptedServer server({"HTTP/1.0 200 OK\r\nX-Big: " + big + "\r\nX-Next: n\r\n\r\nbody"},
                          chunk);
    URL url("127.0.0.1", "/", server.port());
    ASSERT_EQ(url.connect(), 0);
    ASSERT_EQ(url.parseHeaders(), 0);
    EXPECT_EQ(std::string(url.getHeader("x-big")), big) << chunk;
    EXPECT_STREQ(url.getHeader("x-next"), "n");
    std::string body;
    char buf[16];
    int n;
    while ((n = url.read(buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(body, "body");
  }
}

// After each addHeader, getHeaderLen is recorded. The test pins it at 4 after the first header, 8
// after the fifth and 512 after the 300th, so it grows in steps rather than by one per header.
TEST(BridgeURL, ManyHeadersAndALongOneGoOutInOrder) {
  ScriptedServer server({"HTTP/1.0 204 No Content\r\n\r\n"});
  URL url("127.0.0.1", "/target?q=1", server.port());
  url.setMethod("DELETE");
  std::string expected = "DELETE /target?q=1 HTTP/1.0\r\n";
  std::vector<int> lens;
  for (int i = 0; i < 300; ++i) {
    std::string name = "H" + std::to_string(i);
    std::string value = "v" + std::to_string(i) + "  \t";  // trailing blanks go
    url.addHeader(name.c_str(), value.c_str(), 0);
    expected += name + ": v" + std::to_string(i) + "\r\n";
    lens.push_back(url.getHeaderLen());
  }
  std::string long1(3000, 'L');
  url.addHeader("X-Long", long1.c_str(), 0);
  expected += "X-Long: " + long1 + "\r\n\r\n";
  EXPECT_EQ(lens.front(), 4);
  EXPECT_EQ(lens[4], 8);
  EXPECT_EQ(lens.back(), 512);
  // Request headers are found only by a lower-case spelling.
  url.addHeader("x-lower", "1", 0);
  url.addHeader("X-Mixed", "1", 0);
  // The insertion goes just before the final "\r\n", so the two extra headers come after X-Long
  // and before the blank line.
  expected.insert(expected.size() - 2, "x-lower: 1\r\nX-Mixed: 1\r\n");
  EXPECT_STREQ(url.getHeader("X-LOWER"), "1");
  EXPECT_EQ(url.getHeader("X-Mixed"), nullptr);
  ASSERT_EQ(url.connect(), 0);
  ASSERT_EQ(url.parseHeaders(), 0);
  EXPECT_EQ(url.getStatus(), 204);
  EXPECT_EQ(server.requests().at(0), expected);
}

// connect succeeds, but sending a request line over 2100 bytes long makes sendHeaders return -1.
TEST(BridgeURL, RequestLineTooLongIsRefused) {
  ScriptedServer server({"HTTP/1.0 200 OK\r\n\r\n"});
  std::string target = "/" + std::string(2100, 'a');
  URL url("127.0.0.1", target.c_str(), server.port());
  ASSERT_EQ(url.connect(), 0);
  EXPECT_EQ(url.sendHeaders(), -1);
}

// The `gone` server's port is closed once its scope ends, so connecting to it fails. connect
// returns 1 on each failure and 0 on success. A second connect on a connected object also returns
// 0.
TEST(BridgeURL, ConnectFailuresLeaveTheObjectReusable) {
  int closedPort;
  {
    ScriptedServer gone({});
    closedPort = gone.port();
  }
  URL url("", "/", 80);
  EXPECT_EQ(url.connect(), 1);  // empty host
  url.setHost("255.255.255.255");
  EXPECT_EQ(url.connect(), 1);
  url.setHost(std::string(400, 'h').c_str());  // cut to the field, never overrun
  EXPECT_EQ(std::string(url.getHost()).size(), static_cast<size_t>(URL::kHostSize - 1));
  url.setHost("127.0.0.1");
  url.setPort(static_cast<uint16_t>(closedPort));
  EXPECT_EQ(url.connect(), 1);
  EXPECT_FALSE(url.isConnected());
  // Writing to a URL that is not connected returns -1.
  EXPECT_EQ(url.write("x", 1), -1);
  ScriptedServer server({"HTTP/1.0 200 OK\r\n\r\n"});
  url.setPort(server.port());
  EXPECT_EQ(url.connect(), 0);
  EXPECT_EQ(url.connect(), 0);
}

}  // namespace
