// The chained hash table: replace-in-place, removal, ownership, and the
// iteration order (bucket by unsigned hash, then insertion order).
#include "Hashtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringHash.h"
#include "XEntry.h"

namespace {

// A key or value with a chosen hash code that counts its destructions.
class Probe : public Hashable {
 public:
  // The caller chooses the hash, so bucket placement can be forced. Every destruction adds one to
  // the shared counter, which shows what the table deletes.
  Probe(std::string name, int hash, int* destroyed)
      : name_(std::move(name)), hash_(hash), destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }
  int hashCode() const override { return hash_; }
  int classID() const override { return 77; }
  // Class id 77 limits equality to other Probes, which are then compared by name.
  int isEqual(const Hashable& o) const override {
    return o.classID() == 77 && name_ == static_cast<const char*>(o);
  }
  operator const char*() const override { return name_.c_str(); }

 private:
  std::string name_;
  int hash_;
  int* destroyed_;
};

// With `keys` nonzero the iterator yields the keys; with 0 it yields the values.
std::vector<std::string> walk(Hashtable* t, int keys) {
  std::vector<std::string> out;
  HashtableIterator it(t, keys);
  while (Hashable* h = it.next()) out.push_back(static_cast<const char*>(*h));
  return out;
}

// put returns null for a new key. StringHash keys match case-sensitively, so "LIB/a.jar" is not
// found.
TEST(Hashtable, PutGetWithStringKeys) {
  Hashtable t(10);
  EXPECT_EQ(t.put(new StringHash("lib/a.jar"), new XEntry("lib/a.jar", "urn:md5:A", 1)), nullptr);
  EXPECT_EQ(t.put(new StringHash("lib/b.jar"), new XEntry("lib/b.jar", "urn:md5:B", 2)), nullptr);
  StringHash probe("lib/a.jar"), other("LIB/a.jar");
  auto* e = dynamic_cast<XEntry*>(t.get(&probe));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getSize(), 1);
  EXPECT_EQ(t.get(&other), nullptr);
  EXPECT_EQ(t.size(), 2);
}

// Once the table is exhausted, next keeps returning null.
TEST(Hashtable, EmptyTableIteratesToNothing) {
  Hashtable t(10);
  HashtableIterator it(&t, 1);
  EXPECT_EQ(it.next(), nullptr);
  EXPECT_EQ(it.next(), nullptr);
}

TEST(Hashtable, IterationIsByBucketThenInsertionOrder) {
  int destroyed = 0;
  Hashtable t(10);
  // Buckets: 7, 7, 2, 7, and -1 taken unsigned (4294967295 % 10 == 5);
  // a signed remainder would pick a negative index.
  t.put(new Probe("k1", 17, &destroyed), new Probe("v1", 0, &destroyed));
  t.put(new Probe("k2", 7, &destroyed), new Probe("v2", 0, &destroyed));
  t.put(new Probe("k3", 12, &destroyed), new Probe("v3", 0, &destroyed));
  t.put(new Probe("k4", -1, &destroyed), new Probe("v4", 0, &destroyed));
  t.put(new Probe("k5", 1007, &destroyed), new Probe("v5", 0, &destroyed));
  // Bucket 2 (k3) comes first, then bucket 5 (k4), then bucket 7, which holds k1, k2 and k5 (1007
  // % 10 == 7) in the order they were put.
  EXPECT_EQ(walk(&t, 1), (std::vector<std::string>{"k3", "k4", "k1", "k2", "k5"}));
  EXPECT_EQ(walk(&t, 0), (std::vector<std::string>{"v3", "v4", "v1", "v2", "v5"}));

  HashtableIterator it(&t, 1);
  it.next();
  it.next();
  // After reset the iteration starts again from the first bucket.
  it.reset();
  EXPECT_STREQ(static_cast<const char*>(*it.next()), "k3");

  // A separate Probe with hash -1 finds k4, so lookup maps the hash to the same unsigned bucket as
  // put did.
  Probe k4("k4", -1, &destroyed);
  EXPECT_NE(t.get(&k4), nullptr);
}

TEST(Hashtable, PutOfAnEqualKeyReplacesInPlace) {
  int destroyed = 0;
  Hashtable t(10);
  t.put(new Probe("a", 7, &destroyed), new Probe("old", 0, &destroyed));
  t.put(new Probe("b", 7, &destroyed), new Probe("vb", 0, &destroyed));
  // put hands back the replaced value instead of deleting it, and the test deletes it at the end.
  // The entry keeps its place ahead of b in the bucket.
  Hashable* old = t.put(new Probe("a", 7, &destroyed), new Probe("new", 0, &destroyed));
  ASSERT_NE(old, nullptr);
  EXPECT_STREQ(static_cast<const char*>(*old), "old");
  EXPECT_EQ(destroyed, 1) << "only the replaced key is destroyed";
  EXPECT_EQ(t.size(), 2);
  EXPECT_EQ(walk(&t, 0), (std::vector<std::string>{"new", "vb"}));
  delete old;
}

// All three keys share bucket 3. remove deletes the stored key but returns the value for the
// caller to delete. A key that is not found yields null.
TEST(Hashtable, RemoveHandsBackTheValue) {
  int destroyed = 0;
  Hashtable t(10);
  for (const char* k : {"a", "b", "c"})
    t.put(new Probe(k, 3, &destroyed), new Probe(std::string("v") + k, 0, &destroyed));
  Probe b("b", 3, &destroyed), missing("zz", 3, &destroyed);
  Hashable* v = t.remove(&b);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(static_cast<const char*>(*v), "vb");
  EXPECT_EQ(destroyed, 1) << "the stored key";
  EXPECT_EQ(t.remove(&missing), nullptr);
  EXPECT_EQ(t.size(), 2);
  EXPECT_EQ(walk(&t, 1), (std::vector<std::string>{"a", "c"}));
  delete v;
}

TEST(Hashtable, DestructionFreesWhatItHolds) {
  int destroyed = 0;
  {
    Hashtable t(10);
    // Hashes of i * 7919 scatter 1000 entries across the ten buckets. The largest, 999 * 7919 =
    // 7911081, fits in an int.
    for (int i = 0; i < 1000; ++i)
      t.put(new Probe("k" + std::to_string(i), i * 7919, &destroyed),
            new Probe("v", 0, &destroyed));
    EXPECT_EQ(t.size(), 1000);
    // The lookup probe counts into `spare`, so its own destruction stays out of the total.
    // Resetting `destroyed` just before the scope ends leaves only the table's destructor
    // counting.
    int spare = 0;
    Probe k("k999", 999 * 7919, &spare);
    EXPECT_NE(t.get(&k), nullptr);
    destroyed = 0;
  }
  // The destructor deletes every key and every value: 1000 + 1000.
  EXPECT_EQ(destroyed, 2000);
}

}  // namespace
