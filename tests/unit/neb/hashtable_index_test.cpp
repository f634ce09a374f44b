// The hash table's look-up index on large tables: every key stays reachable
// through puts, replacements and removals, and the bucket iteration order
// is unchanged by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Hashtable.h"
#include "StringHash.h"
#include "XEntry.h"

namespace {

TEST(HashtableIndex, ManyKeysWithRemovalsKeepOrderAndLookups) {
  Hashtable t(10);
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    std::string p = "d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    EXPECT_EQ(nullptr, t.put(new StringHash(p.c_str()), new XEntry(p.c_str(), "id", i)));
  }
  // Replace every fifth, remove every third.
  for (int i = 0; i < n; i += 5) {
    std::string p = "d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    delete t.put(new StringHash(p.c_str()), new XEntry(p.c_str(), "id2", i));
  }
  int removed = 0;
  for (int i = 0; i < n; i += 3) {
    std::string p = "d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    StringHash k(p.c_str());
    Hashable* v = t.remove(&k);
    ASSERT_NE(nullptr, v) << p;
    delete v;
    ++removed;
  }
  EXPECT_EQ(n - removed, t.size());
  for (int i = 0; i < n; ++i) {
    std::string p = "d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    StringHash k(p.c_str());
    XEntry* e = static_cast<XEntry*>(t.get(&k));
    if (i % 3 == 0) {
      EXPECT_EQ(nullptr, e) << p;
    } else {
      ASSERT_NE(nullptr, e) << p;
      EXPECT_STREQ(i % 5 == 0 ? "id2" : "id", e->getMD5());
    }
  }
  // Iteration: buckets in order, each in first-storage order.
  std::vector<std::vector<int>> expected(10);
  for (int i = 0; i < n; ++i) {
    if (i % 3 == 0) continue;
    std::string p = "d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    expected[static_cast<unsigned>(StringHash::hashOf(p.c_str(), 0)) % 10].push_back(i);
  }
  std::vector<int> want;
  for (const auto& b : expected) want.insert(want.end(), b.begin(), b.end());
  std::vector<int> got;
  HashtableIterator it(&t, 0);
  for (Hashable* v; (v = it.next()) != nullptr;) got.push_back(static_cast<XEntry*>(v)->getSize());
  EXPECT_EQ(want, got);
}

}  // namespace
