// The proxy dialog, driven as a user would drive it.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "URL.h"
#include "dialog_runner.h"
#include "launcher_doubles.h"
#include "resource_ids.h"

namespace {

const char kTitle[] = "Enter HTTP Proxy Host and Port";

struct Answer {
  const char* host = nullptr;
  unsigned short port = 1234;  // what the caller passed in
};

Answer ask(const std::function<void(HWND)>& drive) {
  Answer a;
  char* host = reinterpret_cast<char*>(1);
  runDialog(
      kTitle, [&] { getProxyInfoFromUser(&host, &a.port); }, drive);
  a.host = host;
  return a;
}

class ProxyDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProxyDouble(); }
};

}  // namespace

TEST_F(ProxyDialogTest, UseTheseSettingsTakesTheHostsFirstWord) {
  Answer a = ask([](HWND dialog) {
    EXPECT_EQ("", itemText(dialog, IDC_PROXY_HOST));
    EXPECT_EQ("", itemText(dialog, IDC_PROXY_PORT));
    RECT r;
    GetWindowRect(dialog, &r);
    EXPECT_EQ(480, r.right - r.left);
    EXPECT_EQ(200, r.bottom - r.top);
    typeInto(dialog, IDC_PROXY_HOST, "  gate word");
    typeInto(dialog, IDC_PROXY_PORT, "3128");
    clickButton(dialog, IDC_PROXY_USE);
  });
  ASSERT_NE(nullptr, a.host);
  EXPECT_STREQ("gate", a.host);
  EXPECT_EQ(3128, a.port);
  // The caller applies the answer; the dialog itself changes nothing.
  EXPECT_EQ(0, setProxyCalls());
}

TEST_F(ProxyDialogTest, BadPortOrBlankHostStaysOpen) {
  Answer a = ask([](HWND dialog) {
    typeInto(dialog, IDC_PROXY_HOST, "gate");
    for (const char* port : {"0", "abc", "", "65536", "-5"}) {
      typeInto(dialog, IDC_PROXY_PORT, port);
      clickButton(dialog, IDC_PROXY_USE);
      EXPECT_TRUE(staysOpen(dialog)) << "port '" << port << "'";
    }
    typeInto(dialog, IDC_PROXY_PORT, "80");
    for (const char* host : {"", " \t "}) {
      typeInto(dialog, IDC_PROXY_HOST, host);
      clickButton(dialog, IDC_PROXY_USE);
      EXPECT_TRUE(staysOpen(dialog)) << "host '" << host << "'";
    }
    typeInto(dialog, IDC_PROXY_HOST, "gate");
    clickButton(dialog, IDC_PROXY_USE);
  });
  ASSERT_NE(nullptr, a.host);
  EXPECT_STREQ("gate", a.host);
  EXPECT_EQ(80, a.port);
}

TEST_F(ProxyDialogTest, EscAndCloseBoxDoNothing) {
  DWORD ui = GetCurrentThreadId();
  Answer a = ask([ui](HWND dialog) {
    typeInto(dialog, IDC_PROXY_HOST, "gate");
    pressEsc(dialog, IDC_PROXY_HOST);
    EXPECT_TRUE(staysOpen(dialog));
    clickCloseBox(dialog);
    EXPECT_TRUE(staysOpen(dialog));
    // No question either: the dialog is the only one of its thread.
    EXPECT_EQ(1, countVisibleDialogs(ui));
    EXPECT_EQ("gate", itemText(dialog, IDC_PROXY_HOST));
    clickButton(dialog, IDC_PROXY_NONE);
  });
  EXPECT_EQ(nullptr, a.host);
}

TEST_F(ProxyDialogTest, ShowsTheCurrentProxyAndNoProxySwitchesItOff) {
  URL::setProxy("old.example", 8080);
  Answer a = ask([](HWND dialog) {
    EXPECT_EQ("old.example", itemText(dialog, IDC_PROXY_HOST));
    EXPECT_EQ("8080", itemText(dialog, IDC_PROXY_PORT));
    clickButton(dialog, IDC_PROXY_NONE);
  });
  EXPECT_EQ(nullptr, a.host);
  EXPECT_EQ(1234, a.port);
  EXPECT_EQ(nullptr, URL::getProxyHost());
  EXPECT_EQ(2, setProxyCalls());
}
