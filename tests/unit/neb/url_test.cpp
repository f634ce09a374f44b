// The launcher's HTTP client: URL parsing and encoding, its process-wide
// proxy and credential settings, and requests against a real socket peer on
// 127.0.0.1.
#include "URL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debug.h"
#include "http_fixture.h"
#include "launcher_testdir.h"

namespace {

std::string encode(const char* s) {
  std::unique_ptr<char, decltype(&free)> e(util_url_encode(s), free);
  return e.get();
}

// Resets the process-wide settings around each test.
class UrlTest : public ::testing::Test {
 protected:
  void TearDown() override {
    URL::setProxy(nullptr, 0);
    URL::setAuthenticationInfo(nullptr, nullptr);
  }
  std::string local(unsigned short port, const char* path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

TEST_F(UrlTest, ParsesAbsoluteUrls) {
  struct Case {
    const char* text;
    const char* host;
    unsigned short port;
    const char* file;
  } cases[] = {
      {"http://h", "h", 80, "/"},
      {"http://h:8080", "h", 8080, "/"},
      {"http://h:0/x", "h", 80, "/x"},
      {"http://h:7001/drp-exports/app/", "h", 7001, "/drp-exports/app/"},
      {"http://h/a:b", "h/a", 80, "/"},  // split at the first ':'
      {"http://h/a b/c%", "h", 80, "/a+b/c%25"},
      {"http://h:65616/x", "h", 80, "/x"},  // truncated to 16 bits
      {"http://h:12ab/x", "h", 12, "/x"},
      {"https://h", "h", 443, "/"},
      {"https://h:0/x", "h", 443, "/x"},
      {"https://h:8443/drp-exports/app/", "h", 8443, "/drp-exports/app/"},
  };
  for (const Case& c : cases) {
    URL u(c.text);
    EXPECT_STREQ(c.host, u.getHost()) << c.text;
    EXPECT_EQ(c.port, u.getPort()) << c.text;
    EXPECT_STREQ(c.file, u.getFile()) << c.text;
    EXPECT_EQ(strncmp(c.text, "https:", 6) == 0, u.isTls()) << c.text;
  }
}

TEST_F(UrlTest, RefusesMalformedUrls) {
  std::string longest = "http://h/" + std::string(URL::kMaxUrl - 9, 'a');
  EXPECT_NO_THROW(URL u(longest.c_str()));
  std::string tooLong = longest + "a";
  EXPECT_EQ("Malformed URL: too long", thrown([&] { URL u(tooLong.c_str()); }));
  EXPECT_EQ("MalformedURL: must start w/ 'http', not: 'ftp://h/x'",
            thrown([] { URL u("ftp://h/x"); }));
  EXPECT_EQ("MalformedURL: must start w/ 'http', not: 'HTTP://h/'",
            thrown([] { URL u("HTTP://h/"); }));
}

TEST_F(UrlTest, ResolvesRelativeUrls) {
  URL base("http://h:7001/drp-exports/app/");
  URL noSlash("h", "", 81);
  URL tlsBase("https://h:8443/drp-exports/app/");
  struct Case {
    const URL* base;
    const char* text;
    const char* host;
    unsigned short port;
    const char* file;
    bool tls;
  } cases[] = {
      {&base, "index.osd", "h", 7001, "/drp-exports/app/index.osd", false},
      {&base, "lib/a b.jar", "h", 7001, "/drp-exports/app/lib/a+b.jar", false},
      {&base, "/other/x", "h", 7001, "/other/x", false},
      {&base, "http://k:9/y", "k", 9, "/y", false},
      {&base, "https://k/y", "k", 443, "/y", true},
      {&noSlash, "index.osd", "h", 81, "/index.osd", false},
      // Relative to a TLS base stays TLS; an absolute http URL does not.
      {&tlsBase, "index.sig", "h", 8443, "/drp-exports/app/index.sig", true},
      {&tlsBase, "http://k:9/y", "k", 9, "/y", false},
  };
  for (const Case& c : cases) {
    URL u(*c.base, c.text);
    EXPECT_STREQ(c.host, u.getHost()) << c.text;
    EXPECT_EQ(c.port, u.getPort()) << c.text;
    EXPECT_STREQ(c.file, u.getFile()) << c.text;
    EXPECT_EQ(c.tls, u.isTls()) << c.text;
  }
}

TEST_F(UrlTest, PercentEncodes) {
  EXPECT_EQ("azAZ09-_.*/", encode("azAZ09-_.*/"));
  EXPECT_EQ("+%25%3A%3F%26%7E%FF%0A", encode(" %:?&~\xff\n"));
  EXPECT_EQ("", encode(""));
}

TEST_F(UrlTest, CredentialsPaddingAndLimitMessage) {
  URL::setAuthenticationInfo("ab", "cd");  // 5 bytes: one '='
  EXPECT_STREQ("Basic YWI6Y2Q=", URL::getAuthHeader());
  std::string user(URL::kMaxCredentials, 'u');
  EXPECT_EQ("credentials too long: 763 bytes, at most 762 allowed",
            thrown([&] { URL::setAuthenticationInfo(user.c_str(), ""); }));
  EXPECT_EQ(nullptr, URL::getAuthHeader());
}

TEST_F(UrlTest, SendsRequestHeadersAndCredentials) {
  OneShotServer srv({"HTTP/1.0 204 No Content\r\n\r\n"});
  URL::setAuthenticationInfo("Aladdin", "open sesame");
  URL u(local(srv.port(), "/a b").c_str());
  for (int i = 0; i < 5; ++i) u.addHeader(("X-H" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(8, u.getHeaderCapacity());
  ASSERT_EQ(0, u.connect());
  ASSERT_EQ(0, u.connect());  // already connected
  ASSERT_EQ(0, u.parseHeaders());
  EXPECT_EQ(204, u.getStatus());
  EXPECT_EQ(
      "GET /a+b HTTP/1.0\r\nX-H0: v\r\nX-H1: v\r\nX-H2: v\r\nX-H3: v\r\nX-H4: v\r\n"
      "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
      srv.request());
  u.addHeader("Late", "ignored");
  EXPECT_EQ(nullptr, u.getHeader("late"));
}

TEST_F(UrlTest, ProxyRequestLineNamesTheServer) {
  OneShotServer proxy({"HTTP/1.0 200 OK\r\n\r\n"});
  URL::setProxy("127.0.0.1", proxy.port());
  URL u("http://pkg.example/x");  // never resolved: the proxy is dialled
  u.setMethod("HEAD");
  u.connect();
  u.parseHeaders();
  EXPECT_EQ("HEAD http://pkg.example:80/x HTTP/1.0\r\n\r\n", proxy.request());
}

TEST_F(UrlTest, LongRequestGoesOutInPieces) {
  OneShotServer srv({"HTTP/1.0 200 OK\r\n\r\n"});
  URL u(local(srv.port(), "/").c_str());
  std::string big(2000, 'x');
  std::string expected = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 3; ++i) {
    u.addHeader("B", big.c_str());
    expected += "B: " + big + "\r\n";
  }
  u.connect();
  u.parseHeaders();
  EXPECT_EQ(expected + "\r\n", srv.request());

  ClosedPort closed;
  URL v(local(closed.port(), "/").c_str());
  std::string huge(URL::kMaxRequestPiece, 'y');
  v.addHeader("H", huge.c_str());
  EXPECT_NE(std::string::npos, thrown([&] { v.sendHeaders(); }).find("is too long"));

  // A relative path that encodes to more than a request piece.
  URL w(v, std::string(700, '%').c_str());
  EXPECT_EQ(
      0u, thrown([&] { w.sendHeaders(); }).find("URL failure: request line for http://127.0.0.1:"));
}

TEST_F(UrlTest, ParsesResponseAcrossPartialReads) {
  // Header lines split inside a line, between CR and LF, and with body bytes
  // in the same read as the blank line.
  OneShotServer srv(
      {"HTTP/1.1 404 Not", " Found\r\nContent-Type: text/xml\r", "\nContent-Length:123\r\n",
       "X-1: a\r\nX-2:\t b\r\nX-3: c\r\nX-4: d\r\nX-5: e\r\nNoColon\r\n\r\nbody", "-rest"},
      true, 4);  // "-rest" only once the header buffer is read out
  URL u(local(srv.port(), "/f").c_str());
  u.connect();
  ASSERT_EQ(0, u.parseHeaders());
  EXPECT_EQ(404, u.getStatus());
  EXPECT_STREQ("HTTP/1.1 404 Not Found", u.getHeader(0));  // the status line is kept as a name
  EXPECT_STREQ("", u.getHeaderValue(0));
  EXPECT_STREQ("text/xml", u.getHeader("Content-Type"));
  EXPECT_STREQ("text/xml", u.getHeader("content"));  // prefix look-up: first match wins
  EXPECT_STREQ("123", u.getHeader("Content-Length"));
  EXPECT_EQ(123, u.getContentLength());
  EXPECT_STREQ("b", u.getHeader("x-2"));
  EXPECT_STREQ("NoColon", u.getHeader(8));
  EXPECT_EQ(16, u.getHeaderCapacity());
  EXPECT_EQ(nullptr, u.getHeader(9));
  EXPECT_EQ(nullptr, u.getHeader(16));
  EXPECT_EQ(nullptr, u.getHeader(-1));

  char b[3];
  ASSERT_EQ(3, u.read(b, 3));  // from the header buffer first
  EXPECT_EQ("bod", std::string(b, 3));
  ASSERT_EQ(1, u.read(b, 3));
  EXPECT_EQ('y', b[0]);
  srv.release();
  std::string rest;
  for (int n; (n = u.read(b, 3)) > 0;) rest.append(b, n);
  EXPECT_EQ("-rest", rest);
  u.close();
  u.close();
  EXPECT_EQ(-1, u.read(b, 3));
}

TEST_F(UrlTest, StatusLineForms) {
  struct Case {
    std::string response;
    int status;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"HTTP/1.1 500 Oops\n\n", 500},  // bare LF line ends
      {"ICY 200 OK\r\n\r\n", -1},
      {"HTTP/2 200\r\n\r\n", -1},
  };
  for (const Case& c : cases) {
    OneShotServer srv({c.response});
    URL u(local(srv.port(), "/").c_str());
    u.connect();
    ASSERT_EQ(0, u.parseHeaders()) << c.response;
    EXPECT_EQ(c.status, u.getStatus()) << c.response;
    EXPECT_EQ(-1, u.getContentLength());
  }
}

TEST_F(UrlTest, HeaderBlockLimit) {
  // A block of exactly 2047 bytes (blank line included) is accepted; one
  // byte more is an unknown response.
  std::string head = "HTTP/1.0 200 OK\r\nX: ";
  std::string fits = head + std::string(URL::kMaxHeaderBlock - head.size() - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(2047u, fits.size());
  {
    OneShotServer srv({fits});
    URL u(local(srv.port(), "/").c_str());
    u.connect();
    EXPECT_EQ(0, u.parseHeaders());
    EXPECT_EQ(2047u - head.size() - 4, strlen(u.getHeader("x")));
  }
  {
    std::string over = head + std::string(URL::kMaxHeaderBlock - head.size() - 3, 'v') + "\r\n\r\n";
    OneShotServer srv({over});
    URL u(local(srv.port(), "/p").c_str());
    u.connect();
    EXPECT_EQ("URL failure: the server for http://127.0.0.1:" + std::to_string(srv.port()) +
                  "/p returned an unknown response (error code 0)",
              thrown([&] { u.parseHeaders(); }));
  }
}

TEST_F(UrlTest, ConnectionEndsBeforeBlankLine) {
  OneShotServer srv({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"});
  URL u(local(srv.port(), "/p").c_str());
  u.connect();
  EXPECT_EQ("URL failure: the server for http://127.0.0.1:" + std::to_string(srv.port()) +
                "/p returned an unknown response (error code 0)",
            thrown([&] { u.parseHeaders(); }));
}

TEST_F(UrlTest, HostNamesGoThroughTheResolver) {
  OneShotServer srv({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  FakeNames::add("pkg-host", "127.0.0.1");
  URL u(("http://pkg-host:" + std::to_string(srv.port()) + "/a").c_str());
  u.connect();
  u.parseHeaders();
  EXPECT_EQ(200, u.getStatus());
  EXPECT_EQ(0u, srv.request().find("GET /a ")) << srv.request();

  // Through a proxy only the proxy's name is looked up; a dotted address
  // never is.
  OneShotServer proxy({"HTTP/1.0 204 No Content\r\n\r\n"});
  FakeNames::add("proxy-host", "127.0.0.1");
  URL::setProxy("proxy-host", proxy.port());
  URL p("http://far-away:81/b");
  p.connect();
  p.parseHeaders();
  EXPECT_EQ(204, p.getStatus());
  URL::setProxy(nullptr, 0);
  ClosedPort closed;
  URL dotted(local(closed.port(), "/c").c_str());
  EXPECT_NE("<nothing thrown>", thrown([&] { dotted.connect(); }));
  EXPECT_EQ((std::vector<std::string>{"pkg-host", "proxy-host"}), FakeNames::lookups());
}

TEST_F(UrlTest, ConnectAndSendFailures) {
  ClosedPort closed;
  unsigned short dead = closed.port();
  URL u(local(dead, "/x").c_str());
  EXPECT_EQ(
      "Cannot connect to URL http://127.0.0.1:" + std::to_string(dead) + "/x (system error 111)",
      thrown([&] { u.connect(); }));
  EXPECT_FALSE(u.isConnected());

  URL::setProxy("127.0.0.1", dead);
  URL p("http://h:81/y");
  EXPECT_EQ("Cannot connect to URL http://h:81/y through HTTP proxy 127.0.0.1:" +
                std::to_string(dead) + " (system error 111)",
            thrown([&] { p.connect(); }));
  URL::setProxy(nullptr, 0);

  URL unknown("http://no-such-host:7001/z");
  EXPECT_EQ("Cannot connect to URL http://no-such-host:7001/z (system error " +
                std::to_string(EAI_NONAME) + ")",
            thrown([&] { unknown.connect(); }));

  // A request that cannot be written (here: never connected).
  URL n(local(dead, "/q").c_str());
  EXPECT_EQ(-1, n.write("x", 1));
  EXPECT_EQ(0u, thrown([&] { n.parseHeaders(); })
                    .find("URL failure: the server for http://127.0.0.1:" + std::to_string(dead) +
                          "/q terminated the connection (error code "));
}

// Base64 for the credentials, and the process-wide settings.

TEST(B64Encode, Rfc4648Vectors) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    char out[16];
    B64Encode(c.in, 0, static_cast<int>(strlen(c.in)), out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[8];
  B64Encode("\xff\xfe\x00xx", 1, 2, out);  // offset and high bytes
  EXPECT_STREQ(out, "/gA=");
}

TEST(URLSettings, Proxy) {
  URL::setProxy("proxy.example", 3128);
  EXPECT_STREQ(URL::getProxyHost(), "proxy.example");
  EXPECT_EQ(URL::getProxyPort(), 3128);
  URL::setProxy(nullptr, 99);  // off; the port stays
  EXPECT_EQ(URL::getProxyHost(), nullptr);
  EXPECT_EQ(URL::getProxyPort(), 3128);
}

TEST(URLSettings, Authentication) {
  URL::setAuthenticationInfo("Aladdin", "open sesame");
  EXPECT_STREQ(URL::getAuthHeader(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  URL::setAuthenticationInfo("u", "pw");  // "u:pw" is not a multiple of three
  EXPECT_STREQ(URL::getAuthHeader(), "Basic dTpwdw==");
  URL::setAuthenticationInfo("u", nullptr);
  EXPECT_EQ(URL::getAuthHeader(), nullptr);

  std::string user(URL::kMaxCredentials - 2, 'u');
  URL::setAuthenticationInfo(user.c_str(), "p");  // exactly at the limit
  ASSERT_NE(URL::getAuthHeader(), nullptr);
  EXPECT_EQ(strlen(URL::getAuthHeader()), 6u + 1016u);
  EXPECT_THROW(URL::setAuthenticationInfo(user.c_str(), "pw"), NebError);
  EXPECT_EQ(URL::getAuthHeader(), nullptr);
}

}  // namespace
