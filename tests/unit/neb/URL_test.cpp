// The HTTP client's process-wide proxy and credential settings, and Base64.
#include "URL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug.h"

namespace {

// B64Encode takes the input, a start offset and a length, and writes a NUL-terminated result into
// out, which must be large enough.
TEST(B64Encode, Rfc4648Vectors) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    char out[16];
    B64Encode(c.in, 0, static_cast<int>(strlen(c.in)), out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[8];
  // Offset 1 and length 2 encode only the bytes after the first, including a zero byte, so a NUL
  // in the input does not end the encoding.
  B64Encode("\xff\xfe\x00xx", 1, 2, out);  // offset and high bytes
  EXPECT_STREQ(out, "/gA=");
}

// Proxy settings are static and shared by the whole process; a null host turns the proxy off and
// ignores the port passed with it.
TEST(URLSettings, Proxy) {
  URL::setProxy("proxy.example", 3128);
  EXPECT_STREQ(URL::getProxyHost(), "proxy.example");
  EXPECT_EQ(URL::getProxyPort(), 3128);
  URL::setProxy(nullptr, 99);  // off; the port stays
  EXPECT_EQ(URL::getProxyHost(), nullptr);
  EXPECT_EQ(URL::getProxyPort(), 3128);
}

// The header is "Basic " plus the Base64 of "user:password"; a null password clears it.
TEST(URLSettings, Authentication) {
  URL::setAuthenticationInfo("Aladdin", "open sesame");
  EXPECT_STREQ(URL::getAuthHeader(), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  URL::setAuthenticationInfo("u", "pw");  // "u:pw" is not a multiple of three
  EXPECT_STREQ(URL::getAuthHeader(), "Basic dTpwdw==");
  URL::setAuthenticationInfo("u", nullptr);
  EXPECT_EQ(URL::getAuthHeader(), nullptr);

  // User, ':' and "p" together reach kMaxCredentials exactly; one more character throws, and the
  // header left from before is cleared.
  std::string user(URL::kMaxCredentials - 2, 'u');
  URL::setAuthenticationInfo(user.c_str(), "p");  // exactly at the limit
  ASSERT_NE(URL::getAuthHeader(), nullptr);
  EXPECT_EQ(strlen(URL::getAuthHeader()), 6u + 1016u);
  EXPECT_THROW(URL::setAuthenticationInfo(user.c_str(), "pw"), NebError);
  EXPECT_EQ(URL::getAuthHeader(), nullptr);
}

}  // namespace
