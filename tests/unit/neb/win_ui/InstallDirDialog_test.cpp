// The install-directory dialog, driven as a user would drive it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug.h"
#include "dialog_runner.h"
#include "nebmain.h"
#include "resource_ids.h"
#include "util.h"

namespace {

const char kDefault[] = "C:\\Users\\me\\neb";
const char kTitleForApp[] = "Select an installation directory for 'app'";

class InstallDirDialogTest : public ::testing::Test {
 protected:
  // Shows the dialog for package `name`; returns the exit status it asked
  // for, or -1 when it returned normally.
  int show(const char* name, const char* title, const std::function<void(HWND)>& drive) {
    int status = -1;
    runDialog(
        title,
        [&] {
          try {
            getInstallDirFromUser(dir, name);
          } catch (const NebExit& e) {
            status = e.status;
          }
        },
        drive);
    return status;
  }

  // Cancels the dialog the given way and answers the question.
  static void cancel(HWND dialog, bool byEsc, int answer) {
    if (byEsc)
      pressEsc(dialog, IDC_INSTALL_DIR);
    else
      clickCloseBox(dialog);
    HWND box = waitForDialog(GetWindowThreadProcessId(dialog, nullptr), "Cancel Install?");
    ASSERT_NE(nullptr, box);
    EXPECT_TRUE(hasChildText(box, "Do you wish to cancel the installation?"));
    clickButton(box, answer);
    for (int i = 0; i < 500 && IsWindow(box); ++i) Sleep(10);
  }

  char dir[NEB_MAX_PATH];
  void SetUp() override { strcpy(dir, kDefault); }
};

}  // namespace

TEST_F(InstallDirDialogTest, ShowsPackageDefaultAndSizeAndAcceptsTheDefault) {
  EXPECT_EQ(-1, show("app", kTitleForApp, [](HWND dialog) {
    EXPECT_EQ(kDefault, itemText(dialog, IDC_INSTALL_DIR));
    RECT r;
    GetWindowRect(dialog, &r);
    EXPECT_EQ(700, r.right - r.left);
    EXPECT_EQ(175, r.bottom - r.top);
    EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - 700) / 2, r.left);
    EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - 175) / 2, r.top);
    clickButton(dialog, IDC_INSTALL_OK);
  }));
  EXPECT_STREQ(kDefault, dir);
}

TEST_F(InstallDirDialogTest, WithoutNameKeepsTheTemplateTitle) {
  EXPECT_EQ(-1, show(nullptr, "Select an installation directory", [](HWND dialog) {
    typeInto(dialog, IDC_INSTALL_DIR, "D:\\apps");
    clickButton(dialog, IDC_INSTALL_OK);
  }));
  EXPECT_STREQ("D:\\apps", dir);
}

TEST_F(InstallDirDialogTest, OkWithBlankFieldStaysOpen) {
  EXPECT_EQ(-1, show("app", kTitleForApp, [](HWND dialog) {
    for (const char* blank : {"", "   ", " \t\r\n "}) {
      typeInto(dialog, IDC_INSTALL_DIR, blank);
      clickButton(dialog, IDC_INSTALL_OK);
      EXPECT_TRUE(staysOpen(dialog)) << "field '" << blank << "'";
    }
    typeInto(dialog, IDC_INSTALL_DIR, "C:\\new place");
    clickButton(dialog, IDC_INSTALL_OK);
  }));
  EXPECT_STREQ("C:\\new place", dir);
}

TEST_F(InstallDirDialogTest, CancelAnsweredNoReturnsToTheDialogUnchanged) {
  for (bool byEsc : {true, false}) {
    SCOPED_TRACE(byEsc ? "Esc" : "close box");
    EXPECT_EQ(-1, show("app", kTitleForApp, [byEsc](HWND dialog) {
      typeInto(dialog, IDC_INSTALL_DIR, "C:\\half typed");
      cancel(dialog, byEsc, IDNO);
      EXPECT_TRUE(staysOpen(dialog));
      EXPECT_EQ("C:\\half typed", itemText(dialog, IDC_INSTALL_DIR));
      clickButton(dialog, IDC_INSTALL_OK);
    }));
    EXPECT_STREQ("C:\\half typed", dir);
  }
}

TEST_F(InstallDirDialogTest, CancelAnsweredYesEndsTheLauncherWithStatus1) {
  for (bool byEsc : {true, false}) {
    SCOPED_TRACE(byEsc ? "Esc" : "close box");
    EXPECT_EQ(1, show("app", kTitleForApp, [byEsc](HWND dialog) {
                typeInto(dialog, IDC_INSTALL_DIR, "C:\\elsewhere");
                cancel(dialog, byEsc, IDYES);
              }));
    EXPECT_STREQ(kDefault, dir);
  }
}
