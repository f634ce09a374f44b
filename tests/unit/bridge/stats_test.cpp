// The bridge's live figures: the block's rows and overflow, its formats,
// and updates from threads and from processes sharing one mapping.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge_stats.h"

namespace {

// The heap buffer is sized by bytesFor for the capacity, and the start time 1000 later shows up as
// the requests_created figure; stats points into memory, which owns the buffer.
struct Block {
  explicit Block(uint32_t capacity)
      : memory(new char[BridgeStats::bytesFor(capacity)]),
        stats(BridgeStats::create(memory.get(), capacity, 1000)) {}
  std::unique_ptr<char[]> memory;
  BridgeStats* stats;
};

// Two rows: a:1 and b:2 claim them, so a:2 and c:9 both count into the overflow row (2); status
// 204 counts as a 2xx answer, and 999 counts under kStatRefused.
TEST(BridgeStats, RowsPerServerAndTheOverflowRowWhenFull) {
  Block b(2);
  b.stats->add("a", 1, kStatSent);
  b.stats->add("b", 2, kStatSent, 3);
  b.stats->add("a", 2, kStatSent);  // another port: another server, no row left
  b.stats->add("c", 9, kStatSent);
  b.stats->answered("a", 1, 204);
  b.stats->answered("a", 1, 999);
  EXPECT_EQ(b.stats->value("a", 1, kStatSent), 1u);
  EXPECT_EQ(b.stats->value("b", 2, kStatSent), 3u);
  EXPECT_EQ(b.stats->value("overflow", 0, kStatSent), 2u);
  EXPECT_EQ(b.stats->value("a", 1, kStatAnswer2xx), 1u);
  EXPECT_EQ(b.stats->value("a", 1, kStatRefused), 1u);
  std::string text = b.stats->prometheusText(1005);
  EXPECT_NE(text.find("tarnwick_bridge_server_requests_total{server=\"overflow\"} 2\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(BridgeStats::attach(b.memory.get()), b.stats);
  char zeros[sizeof(StatBlockHeader)] = {};
  // attach gives back the block for memory that create set up, and null for a header of all zero
  // bytes.
  EXPECT_EQ(BridgeStats::attach(zeros), nullptr);
}

TEST(BridgeStats, TextHasHelpAndTypeBeforeEverySampleAndFailureAge) {
  Block b(4);
  b.stats->addBridge(kBridgeRequests, 7);
  b.stats->add("h", 80, kStatIdle, 2);
  // The idle gauge takes signed deltas: 2 - 3 = -1.
  b.stats->add("h", 80, kStatIdle, -3);
  b.stats->failed("h", 80, 1010);
  // The failure at 1010 seen at 1015 gives 5 seconds since failure, and the server reports as
  // down.
  std::string text = b.stats->prometheusText(1015);
  EXPECT_NE(text.find("# HELP tarnwick_bridge_requests_total "), std::string::npos);
  EXPECT_NE(text.find("# TYPE tarnwick_bridge_requests_total counter\n"
                      "tarnwick_bridge_requests_total 7\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("tarnwick_bridge_server_idle_connections{server=\"h:80\"} -1\n"),
            std::string::npos);
  EXPECT_NE(text.find("tarnwick_bridge_server_seconds_since_failure{server=\"h:80\"} 5\n"),
            std::string::npos);
  EXPECT_NE(text.find("tarnwick_bridge_server_up{server=\"h:80\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("tarnwick_bridge_requests_created 1000\n"), std::string::npos);
  // Every sample's metric was introduced by HELP and TYPE lines.
  std::string declared;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("# TYPE ", 0) == 0) {
      declared = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line[0] == '#') continue;
    // A sample's name runs up to its "{" or first space, and it must equal the name on the most
    // recent TYPE line.
    std::string name = line.substr(0, line.find_first_of("{ "));
    EXPECT_EQ(name, declared) << line;
  }
}

TEST(BridgeStats, HostileHostNamesAreEscapedInBothForms) {
  Block b(4);
  const char* hostile = "<script>\"x\\y\n</script>&";
  b.stats->add(hostile, 81, kStatSent);
  std::string html = b.stats->htmlPage(1000);
  // The HTML form escapes <, >, " and &, but leaves the backslash and newline as they are; the
  // label form escapes only the quote, the backslash and the newline.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("<td>&lt;script&gt;&quot;x\\y\n&lt;/script&gt;&amp;:81</td>"),
            std::string::npos)
      << html;
  std::string text = b.stats->prometheusText(1000);
  EXPECT_NE(text.find("server=\"<script>\\\"x\\\\y\\n</script>&:81\"} 1\n"), std::string::npos)
      << text;
  EXPECT_EQ(promLabelEscape("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(BridgeStats, ThreadsClaimingAndCountingAtOnceLoseNothing) {
  Block b(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&b, t] {
      for (int i = 0; i < 20000; ++i) {
        // Eight threads each count 20000 requests spread over ports 1 to 4, so each port must
        // reach 8 * 20000 / 4 = 40000.
        b.stats->add("s", static_cast<uint16_t>(1 + i % 4), kStatSent);
        b.stats->add("t", static_cast<uint16_t>(t), kStatBytesSent, 2);
      }
    });
  for (auto& th : threads) th.join();
  for (uint16_t p = 1; p <= 4; ++p) EXPECT_EQ(b.stats->value("s", p, kStatSent), 40000u);
  // 4 + 8 servers over 8 rows: the four the rows missed are in the overflow.
  uint64_t bytes = b.stats->value("overflow", 0, kStatBytesSent);
  for (uint16_t t = 0; t < 8; ++t) bytes += b.stats->value("t", t, kStatBytesSent);
  EXPECT_EQ(bytes, 8u * 20000u * 2u);
}

// Processes that share one mapping (as Apache's children do) count into the
// same rows; a process killed while counting leaves the others' figures
// whole and the block usable.
TEST(BridgeStats, ForkedProcessesSumIntoOneSharedBlock) {
  const uint32_t capacity = 16;
  size_t size = BridgeStats::bytesFor(capacity);
  // A shared anonymous mapping makes the children's counts visible to the parent.
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  BridgeStats* stats = BridgeStats::create(mem, capacity, 1000);
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 5000; ++i) {
        stats->add("shared", 7001, kStatSent);
        // The status alternates between 200 and 500, so each child adds 2500 of each; over four
        // children that is 10000 of each, and the kStatSent count is 4 * 5000 = 20000.
        stats->answered("shared", 7001, 200 + (i % 2) * 300);
      }
      // _exit ends the child without running the test framework's exit handling a second time.
      _exit(0);
    }
    kids.push_back(pid);
  }
  pid_t spinner = fork();
  ASSERT_GE(spinner, 0);
  if (spinner == 0)
    for (;;) stats->add("killed", 7002, kStatSent);
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  while (BridgeStats::attach(mem)->value("killed", 7002, kStatSent) == 0) usleep(1000);
  kill(spinner, SIGKILL);
  waitpid(spinner, nullptr, 0);
  EXPECT_EQ(stats->value("shared", 7001, kStatSent), 20000u);
  EXPECT_EQ(stats->value("shared", 7001, kStatAnswer2xx), 10000u);
  EXPECT_EQ(stats->value("shared", 7001, kStatAnswer5xx), 10000u);
  // Claiming a new row after the kill shows that the block still works.
  stats->add("after", 1, kStatSent);
  EXPECT_EQ(stats->value("after", 1, kStatSent), 1u);
  munmap(mem, size);
}

}  // namespace
