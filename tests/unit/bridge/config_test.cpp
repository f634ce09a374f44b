// Configuration record rules and the two server-list formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_config.h"
#include "bridge_state.h"

namespace {

// Host and port of each parsed entry in list order, so two results compare equal only when they
// are the same whole list.
struct Parsed {
  std::vector<std::pair<std::string, int>> entries;  // host, port
};

Parsed configured(const std::string& text) {
  // Parsed from a writable copy, because parseServerList takes a char pointer into the text rather
  // than a const one.
  std::string copy = text;
  // Starts at -1, so if the parser never sets the count the loop reads no entries.
  int count = -1;
  ServerEntry* list = parseServerList(&copy[0], &count);
  Parsed p;
  for (int i = 0; i < count; ++i) {
    // Every returned entry must be marked good, including those whose host did not resolve and was
    // left empty.
    EXPECT_EQ(list[i].isGood, 1);
    p.entries.emplace_back(list[i].host, list[i].port);
  }
  freeServerList(list, count);
  return p;
}

using Entries = std::vector<std::pair<std::string, int>>;

// The names the list tests may resolve: only "localhost", whatever this
// machine's name service knows.
bool testNames(const char* name, char out[16]) {
  // Any name other than localhost is reported as not found, so the results do not depend on this
  // machine's resolver.
  if (std::string(name) != "localhost") return false;
  tw_copy_bounded(out, 16, "127.0.0.1");
  return true;
}

// Installs testNames for one test and puts the system's lookup back after.
class OwnNames {
 public:
  OwnNames() { tw_set_resolver(testNames); }
  ~OwnNames() { tw_set_resolver(nullptr); }
  // Not copyable, so the system lookup is put back exactly once, when the single owner goes out of
  // scope.
  OwnNames(const OwnNames&) = delete;
  OwnNames& operator=(const OwnNames&) = delete;
};

TEST(BridgeParseServerList, Table) {
  OwnNames names;
  // Longer than the host field, so this entry is kept with an empty host, as its row below
  // expects.
  const std::string longName(300, 'h');
  struct Case {
    std::string text;
    Entries want;
  } cases[] = {
      {"10.0.0.1:7001,10.0.0.2:7002", {{"10.0.0.1", 7001}, {"10.0.0.2", 7002}}},
      {"10.0.0.1:7001,", {{"10.0.0.1", 7001}}},
      {"10.0.0.1", {}},
      {"10.0.0.1:", {}},
      {"", {}},
      {"10.0.0.1:7001x,10.0.0.2:7002", {{"10.0.0.1", 7001}, {"10.0.0.2", 7002}}},
      // A host runs up to the next ":", commas included.
      {"10.0.0.1:7001,bad,255.255.255.255:7003", {{"10.0.0.1", 7001}, {"", 7003}}},
      {"localhost:80", {{"127.0.0.1", 80}}},
      // Unresolvable entries stay, with an empty host that fails when used.
      {"255.255.255.255:80", {{"", 80}}},
      {longName + ":80,10.0.0.1:1", {{"", 80}, {"10.0.0.1", 1}}},
      // A port that does not fit is malformed: it ends the list.
      {"10.0.0.1:70000", {}},
      {"10.0.0.1:1,10.0.0.2:-80", {{"10.0.0.1", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(configured(c.text).entries, c.want) << c.text;
}

TEST(BridgeParseJVMID, Table) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port;
    int isGood;
  } cases[] = {
      {"x/-1062731775/1/7001", true, "192.168.0.1", 7001, 1},
      {"|x/-1062731775/1/7001", true, "192.168.0.1", 7001, 1},
      {"x/2130706433/1/80/extra/fields", true, "127.0.0.1", 80, 1},
      {"x/-1062731775/1/7001; other=1", true, "192.168.0.1", 7001, 1},
      {"x/appsrv/1/7001", true, "appsrv", 7001, 1},
      {"NONE", true, "", 0, 0},
      {"NONE|x/1/1/1", true, "", 0, 0},
      {"x/-1062731775/0/7001", false, nullptr, 0, 0},
      {"x/-1062731775/1/65536", false, nullptr, 0, 0},
      {"x/-1062731775/1", false, nullptr, 0, 0},
      {"x", false, nullptr, 0, 0},
      {"", false, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    ServerEntry e{};
    ServerEntry* got = parseJVMID(c.text, &e);
    EXPECT_EQ(got != nullptr, c.valid) << c.text;
    if (got && c.valid) {
      EXPECT_STREQ(e.host, c.host) << c.text;
      EXPECT_EQ(e.port, c.port) << c.text;
      EXPECT_EQ(e.isGood, c.isGood) << c.text;
    }
  }
}

TEST(BridgeParseJVMID, LongHostNameIsCutToTheField) {
  std::string text = "x/" + std::string(1000, 'n') + "/1/80";
  ServerEntry e{};
  ASSERT_NE(parseJVMID(text.c_str(), &e), nullptr);
  // 1000 characters are cut to TW_HOST_SIZE - 1, which leaves room for the terminator, and the id
  // is still accepted.
  EXPECT_EQ(std::string(e.host), std::string(TW_HOST_SIZE - 1, 'n'));
}

TEST(BridgeParseClusterServerList, Table) {
  const std::string a = "a/2130706433/1/7001", b = "b/2130706433/1/7002";
  struct Case {
    std::string text;
    std::vector<int> ports;  // 0 for a marked-down entry
  } cases[] = {
      {a + "|" + b + "|NONE", {7001, 7002, 0}},
      {a + "|bad/2130706433/0/7009|" + b, {7001, 0}},
      {"", {0}},
      {a + "|", {7001, 0}},
      {a, {7001}},
  };
  // An empty text or a trailing '|' gives one marked-down entry, and an entry that fails to parse
  // is marked down and ends the list, so the bad row yields 7001 then 0 and b never appears.
  for (const Case& c : cases) {
    int count = 0;
    ServerEntry* list = parseClusterServerList(c.text.c_str(), &count);
    ASSERT_NE(list, nullptr);
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
      ports.push_back(list[i].isGood ? list[i].port : 0);
      if (!list[i].isGood) {
        // A marked-down entry carries port 0 as well as isGood 0.
        EXPECT_EQ(list[i].port, 0);
      }
    }
    EXPECT_EQ(ports, c.ports) << c.text;
    freeServerList(list, count);
  }
}

TEST(BridgeStateList, ConfiguredListIsCutBeforeParsing) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "10.0.0.1:7001,";  // 14 characters each
  BridgeState state;
  ASSERT_TRUE(state.ensureList(text.c_str()));
  // The 500 entries take 7000 characters, but only 4094 are parsed: 4094 / 14 = 292 whole entries,
  // while the cut piece that is left has no port and ends the list.
  EXPECT_EQ(state.snapshot().size(), 4094u / 14u);
  // Built once: a later, different text does not replace it.
  EXPECT_TRUE(state.ensureList("10.0.0.9:1"));
  EXPECT_EQ(state.snapshot().size(), 4094u / 14u);
}

TEST(BridgeStateList, NoUsableEntryGivesNoList) {
  BridgeState state;
  // A text whose only entry has no port leaves no usable entry, so ensureList fails and no list is
  // kept.
  EXPECT_FALSE(state.ensureList("10.0.0.1"));
  EXPECT_FALSE(state.hasList());
}

}  // namespace
