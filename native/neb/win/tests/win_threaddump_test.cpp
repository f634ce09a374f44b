// Ctrl+Break prints the Java threads and monitors when the runtime library
// exports its dump functions: the console handler is called here as the
// console would call it (wine does not deliver the key to a test).
#include <windows.h>

#include <gtest/gtest.h>

#include "jvmhost.h"
#include "threaddump.h"

namespace {

using CountFn = int (*)();

TEST(WinThreadDump, CtrlBreakCallsTheRuntimesDumpFunctionsOnceInstalled) {
  // A runtime without the exports installs nothing.
  std::unique_ptr<NativeLibrary> plain = sysLoadLibrary("kernel32.dll");
  ASSERT_NE(plain, nullptr);
  sysInstallThreadDumpKey(*plain);
  EXPECT_FALSE(nebThreadDumpConsoleHandler(CTRL_BREAK_EVENT));

  std::unique_ptr<NativeLibrary> runtime = sysLoadLibrary("standin_dump.dll");
  ASSERT_NE(runtime, nullptr);
  auto threads = reinterpret_cast<CountFn>(runtime->symbol("standinThreadDumps"));
  auto monitors = reinterpret_cast<CountFn>(runtime->symbol("standinMonitorDumps"));
  ASSERT_TRUE(threads && monitors);
  sysInstallThreadDumpKey(*runtime);

  // Ctrl+C and closing the console are not ours: the default handling runs.
  EXPECT_FALSE(nebThreadDumpConsoleHandler(CTRL_C_EVENT));
  EXPECT_FALSE(nebThreadDumpConsoleHandler(CTRL_CLOSE_EVENT));
  EXPECT_EQ(threads(), 0);
  // Every Ctrl+Break dumps both, and the launcher goes on.
  EXPECT_TRUE(nebThreadDumpConsoleHandler(CTRL_BREAK_EVENT));
  EXPECT_TRUE(nebThreadDumpConsoleHandler(CTRL_BREAK_EVENT));
  EXPECT_EQ(threads(), 2);
  EXPECT_EQ(monitors(), 2);
}

}  // namespace
