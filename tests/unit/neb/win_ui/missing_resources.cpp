// A program built without the launcher's resources: the dialogs cannot be
// shown, and the launcher must go on with its defaults.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "URL.h"
#include "launcher_doubles.h"
#include "nebmain.h"
#include "util.h"

TEST(MissingResources, InstallDirKeepsTheDefaultAndSaysWhy) {
  char dir[NEB_MAX_PATH] = "C:\\Users\\me\\neb";
  ::testing::internal::CaptureStderr();
  getInstallDirFromUser(dir, "app");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ("C:\\Users\\me\\neb", dir);
  EXPECT_EQ(0u, err.find("install DialogBox failed: err ")) << err;
}

TEST(MissingResources, ProxyDialogGivesNoHost) {
  resetProxyDouble();
  char* host = reinterpret_cast<char*>(1);
  unsigned short port = 1234;
  getProxyInfoFromUser(&host, &port);
  EXPECT_EQ(nullptr, host);
  EXPECT_EQ(1234, port);
  EXPECT_EQ(0, setProxyCalls());
}
