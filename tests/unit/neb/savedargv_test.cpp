// The saved command line under concurrent replacement and reading.
#include "savedargv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nebmain.h"

namespace {

// savedArgvReplace stores a whole line and savedArgvSetProgram changes only element 0. Both the
// snapshot and the C view in initial_argv show the change, and initial_argv ends with nullptr.
TEST(SavedArgv, ReplaceAndProgramChangeKeepTheCView) {
  savedArgvReplace({"/bin/neb", "-n", "app"});
  savedArgvSetProgram("/opt/neb");
  EXPECT_EQ(savedArgvSnapshot(), (std::vector<std::string>{"/opt/neb", "-n", "app"}));
  ASSERT_EQ(initial_argc, 3);
  EXPECT_STREQ(initial_argv[0], "/opt/neb");
  EXPECT_STREQ(initial_argv[2], "app");
  EXPECT_EQ(initial_argv[3], nullptr);
  EXPECT_TRUE(savedArgvPresent());
}

TEST(SavedArgv, OverlappingReplacementsNeverShowAMixedLine) {
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &torn] {
      std::string tag = "t" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        savedArgvReplace({"prog", tag, tag, tag});
        if (t % 2) savedArgvSetProgram("prog");
        std::vector<std::string> seen = savedArgvSnapshot();
        if (seen.size() != 4 || seen[1] != seen[2] || seen[2] != seen[3]) ++torn;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  // Pointers read from initial_argv stay valid: the last line is whole.
  ASSERT_EQ(initial_argc, 4);
  EXPECT_STREQ(initial_argv[1], initial_argv[3]);
}

}  // namespace
