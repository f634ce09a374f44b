// The directory walk: order of callbacks, stops, failures, symbolic links
// and link cycles.
#include "FileIterator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher_testdir.h"

namespace {

// Records every callback as "F rel", "D rel" or "done"; can stop on a path.
class Recorder : public FileIterator {
 public:
  // Each callback's path is stored relative to the root. file() or directory() returns 1 when that
  // relative path equals stopAt_ and 0 otherwise. done() returns 7, so a test can see done()'s
  // result come back from iterate.
  Recorder(const std::string& root, std::string stopAt = "")
      : FileIterator(root.c_str()), prefix_(root + "/"), stopAt_(std::move(stopAt)) {}
  int file(const char* p) override { return record("F", p); }
  int directory(const char* p) override { return record("D", p); }
  int done() override {
    events.push_back("done");
    return 7;
  }
  std::vector<std::string> events;

 private:
  int record(const char* kind, const std::string& p) {
    // Stripping root plus "/" assumes each callback receives a full path that begins with the
    // root.
    std::string rel = p.substr(prefix_.size());
    events.push_back(std::string(kind) + " " + rel);
    return rel == stopAt_ ? 1 : 0;
  }
  std::string prefix_, stopAt_;
};

// Returns v.size() when e is absent, so EXPECT_LT(pos(...), size) asserts that an event is
// present.
size_t pos(const std::vector<std::string>& v, const std::string& e) {
  return std::find(v.begin(), v.end(), e) - v.begin();
}

using FileIteratorTest = TempTree;

// Eight events are expected: two top files, three directories, two nested files and done. The
// relative order of d1 and d2 is not fixed.
TEST_F(FileIteratorTest, FilesComeBeforeSubdirectoriesDepthFirst) {
  write("f1", "1");
  write("f2", "2");
  mkdir("d1");
  write("d1/g", "g");
  mkdir("d1/inner");
  write("d1/inner/h", "h");
  mkdir("d2");
  Recorder r(root);
  EXPECT_EQ(r.iterate(), 7) << "the result of done()";
  const auto& e = r.events;
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e.back(), "done");
  for (const char* f : {"F f1", "F f2"})
    EXPECT_LT(pos(e, f), std::min(pos(e, "D d1"), pos(e, "D d2")));
  EXPECT_LT(pos(e, "D d1"), pos(e, "F d1/g"));
  EXPECT_LT(pos(e, "F d1/g"), pos(e, "D d1/inner"));
  EXPECT_EQ(pos(e, "F d1/inner/h"), pos(e, "D d1/inner") + 1);
  // d1's whole subtree is walked before d2, or d2 before d1 starts.
  EXPECT_TRUE(pos(e, "D d2") < pos(e, "D d1") || pos(e, "D d2") > pos(e, "F d1/inner/h"));
}

// Stopping at a file inside `a` makes iterate return 1. The event list must still begin with the
// directory callback for `a`.
TEST_F(FileIteratorTest, AStopInASubdirectoryEndsTheWalk) {
  mkdir("a");
  write("a/stop", "x");
  mkdir("a/deeper");
  write("a/deeper/f", "x");
  Recorder r(root, "a/stop");
  EXPECT_EQ(r.iterate(), 1);
  // The stopped directory's subdirectories found so far may still be
  // walked; done() is never called.
  EXPECT_EQ(std::count(r.events.begin(), r.events.end(), "done"), 0);
  EXPECT_EQ(r.events[0], "D a");

  Recorder d(root, "a");
  EXPECT_EQ(d.iterate(), 1);
  EXPECT_EQ(d.events, std::vector<std::string>{"D a"})
      << "a stop from directory() skips its contents";
}

// When the root cannot be opened, iterate returns 1 and prints a FAILURE line naming the path and
// FileIterator. No callback is made.
TEST_F(FileIteratorTest, RootThatCannotBeOpened) {
  Recorder r(at("missing"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.iterate(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.rfind("FAILURE: 'Cannot open directory:' '" + at("missing") + "' at ", 0) == 0)
      << err;
  EXPECT_NE(err.find(" of FileIterator\n"), std::string::npos) << err;
  EXPECT_TRUE(r.events.empty());
}

// The link points at a missing target, so stat fails. The walk then ends with 1 before any
// callback.
TEST_F(FileIteratorTest, DanglingLinkStopsWithAStatFailure) {
  link("nowhere", "broken");
  Recorder r(root);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.iterate(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.rfind("FAILURE: 'stat failed:' '" + at("broken") + "' at ", 0) == 0) << err;
  EXPECT_TRUE(r.events.empty());
}

// Links are followed, so the directory reached through dirlink is walked again under the link's
// own name.
TEST_F(FileIteratorTest, LinksAreFollowed) {
  mkdir("real");
  write("real/f", "x");
  link("real/f", "filelink");
  link("real", "dirlink");
  Recorder r(root);
  EXPECT_EQ(r.iterate(), 7);
  for (const char* e : {"F filelink", "D real", "F real/f", "D dirlink", "F dirlink/f"})
    EXPECT_LT(pos(r.events, e), r.events.size()) << e;
}

// up leads back to lib, top to the root and self to lib. Each is reported on stderr as a cycle and
// skipped. That leaves only lib, lib/x, the file c and done.
TEST_F(FileIteratorTest, LinkCyclesAreSkipped) {
  mkdir("lib");
  mkdir("lib/x");
  write("lib/x/c", "c");
  link("..", "lib/x/up");   // back to lib
  link(root, "lib/x/top");  // back to the root
  link(".", "lib/self");    // to itself
  Recorder r(root);
  testing::internal::CaptureStderr();
  EXPECT_EQ(r.iterate(), 7);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.events.size(), 4u);
  for (const char* e : {"D lib", "D lib/x", "F lib/x/c", "done"})
    EXPECT_LT(pos(r.events, e), r.events.size()) << e;
  for (const char* l : {"lib/x/up", "lib/x/top", "lib/self"})
    EXPECT_NE(err.find("skipping directory cycle: " + at(l) + "\n"), std::string::npos) << err;
}

}  // namespace
