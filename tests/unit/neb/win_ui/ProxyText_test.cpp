// The meaning of the proxy dialog's fields and of the "ProxyServer" value.
#include "ProxyText.h"

#include <gtest/gtest.h>

// Each case starts the port at 7, so a refused field must leave it untouched; an accepted one
// stores the number cut to 16 bits, e.g. 70000 - 65536 = 4464, while 65536 cuts to 0 and is
// refused like "0".
TEST(ProxyText, PortFieldAcceptsOnlyNonZero16BitNumbers) {
  struct Case {
    const char* text;
    bool accepted;
    unsigned short port;
  } cases[] = {
      {"8080", true, 8080},
      {" 3128 ", true, 3128},
      {"81abc", true, 81},
      {"65535", true, 65535},
      {"70000", true, 4464},  // taken as 16 bits
      {"0", false, 0},
      {"65536", false, 0},  // 0 once cut to 16 bits
      {"", false, 0},
      {"abc", false, 0},
      {"   ", false, 0},
      {"-1", false, 0},
      // Far beyond any range: wraps instead of overflowing (10^20 - 1 has
      // all low 16 bits set).
      {"99999999999999999999", true, 65535},
  };
  for (const Case& c : cases) {
    // Any value the parser cannot produce works here; the check below expects 7 back whenever the
    // field is refused.
    unsigned short port = 7;
    bool accepted = parseProxyPortField(c.text, &port);
    EXPECT_EQ(c.accepted, accepted) << c.text;
    EXPECT_EQ(c.accepted ? c.port : 7, port) << c.text;
  }
}

// firstWord skips leading spaces, tabs, CR and LF and stops at the next one; text of white space
// only gives "".
TEST(ProxyText, HostIsTheFirstWord) {
  EXPECT_EQ("gate", firstWord("  gate word"));
  EXPECT_EQ("gate", firstWord("gate"));
  EXPECT_EQ("gate", firstWord("\t\r\ngate\tword"));
  EXPECT_EQ("", firstWord(" \t "));
  EXPECT_TRUE(isBlankText(""));
  EXPECT_TRUE(isBlankText(" \t\r\n"));
  EXPECT_FALSE(isBlankText("  x "));
}

// The http= entry is taken wherever it stands in the list, a bare host:port counts as the HTTP
// proxy, and the port keeps only its leading digits ("3128x" gives 3128).
TEST(ProxyText, ProxyServerValues) {
  struct Case {
    const char* value;
    bool found;
    const char* host;
    unsigned short port;
  } cases[] = {
      {"http=p1:81;https=p2:82", true, "p1", 81},
      {"https=p2:82;http=p1:81", true, "p1", 81},
      {"http=gate:8080;ftp=other:21", true, "gate", 8080},
      {"gate:8080", true, "gate", 8080},
      {"gate:3128x", true, "gate", 3128},
      {"http=p1:", false, "", 0},  // nothing after the ':'
      {"http=p1", false, "", 0},
      {"gate", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    ProxyAddress a;
    // ASSERT stops at the first wrong found flag, because host and port are only compared when a
    // value was found.
    ASSERT_EQ(c.found, parseProxyServer(c.value, &a)) << c.value;
    if (!c.found) continue;
    EXPECT_EQ(c.host, a.host) << c.value;
    EXPECT_EQ(c.port, a.port) << c.value;
  }
}
