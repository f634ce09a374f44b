// The message box of the window builds.
#include "DebugMessage.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "dialog_runner.h"

TEST(DebugMessage, ShowsTheTextTitledDebugMessage) {
  runDialog(
      "Debug Message", [] { sysShowDebugMessage("FAILURE: x at 1 of neb\n"); },
      [](HWND box) {
        EXPECT_TRUE(hasChildText(box, "FAILURE: x at 1 of neb\n") ||
                    hasChildText(box, "FAILURE: x at 1 of neb"));
        clickButton(box, IDOK);
      });
}
