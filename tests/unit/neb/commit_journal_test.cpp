// The commit of an update, killed after every one of its steps: the start
// that follows (recoverCommit) always leaves one whole version.
#include "commit_journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "launcher_testdir.h"
#include "posix_io.h"

namespace {

using Version = std::map<std::string, std::string>;  // path -> content

// Version 1 is installed; version 2 changes a, b/c and both documents and
// adds d/e (a file without an old version).
const Version kOld = {{"a", "a1"}, {"b/c", "c1"}, {"index.xml", "x1"}, {"index.osd", "o1"}};
const Version kNew = {
    {"a", "a2"}, {"b/c", "c2"}, {"d/e", "e2"}, {"index.xml", "x2"}, {"index.osd", "o2"}};
const std::vector<commit_journal::Move> kMoves = {{"a", false, true},
                                                  {"d/e", false, false},
                                                  {"b/c", false, true},
                                                  {"index.osd", true, true},
                                                  {"index.xml", true, true}};

class CommitJournalTest : public ::testing::Test {
 protected:
  std::string pkg() const { return dir / "app"; }
  std::string staging() const { return dir / "app/.neb-staging"; }

  // Version 1 in place, version 2 staged, as an update leaves them just
  // before its commit.
  void prepare() {
    std::filesystem::remove_all(pkg());
    for (const auto& f : kOld) dir.write("app/" + f.first, f.second);
    for (const auto& f : kNew) {
      bool doc = f.first.rfind("index.", 0) == 0;
      dir.write("app/.neb-staging/" + std::string(doc ? "docs/" : "new/") + f.first, f.second);
    }
    dir.mkdir("app/d");
  }

  // 1 or 2 when the package holds exactly that version, else 0.
  int wholeVersion() const {
    for (int v : {1, 2}) {
      const Version& want = v == 1 ? kOld : kNew;
      bool whole = !dir.exists(v == 1 ? "app/d/e" : "app/nothing");
      for (const auto& f : want) whole = whole && dir.read("app/" + f.first) == f.second;
      if (whole) return v;
    }
    return 0;
  }

  // Runs commitMoves in a child that dies (as by SIGKILL: no clean-up) at
  // its rename number `killAt`; the first rename whose target is `failing`
  // fails with EXDEV. True when the child was killed, false when it ran to its end.
  bool commitKilledAt(int killAt, const std::string& failing = "") {
    pid_t pid = fork();
    if (pid == 0) {
      int renames = 0;
      bool failed = false;
      posix_io::setFaultHook([&](posix_io::Op op, const std::string& path) {
        if (op != posix_io::Op::kRename) return 0;
        if (renames++ == killAt) _exit(9);
        if (path != failing || failed) return 0;
        failed = true;
        return EXDEV;
      });
      try {
        commit_journal::commitMoves(pkg(), staging(), kMoves);
      } catch (const NebError&) {
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 9;
  }

  LauncherTestDir dir;
};

TEST_F(CommitJournalTest, KilledAfterEveryStepTheNextStartFinishesTheCommit) {
  int kills = 0;
  for (int killAt = 0;; ++killAt) {
    prepare();
    bool killed = commitKilledAt(killAt);
    // The start after the kill: a killed commit with a record is finished.
    bool recorded = commit_journal::hasCommitRecord(staging());
    EXPECT_EQ(recorded, commit_journal::recoverCommit(pkg(), staging()));
    int v = wholeVersion();
    EXPECT_EQ(killAt == 0 && killed ? 1 : 2, v) << "killed at rename " << killAt;
    if (killed) commit_journal::removeTree(staging());  // as the next update does
    EXPECT_FALSE(dir.exists("app/.neb-staging/commit"));
    if (!killed) break;
    ++kills;
  }
  // Every step was hit: the record, and the nine renames of the moves (two
  // for each of the four replaced files, one for the new one).
  EXPECT_EQ(10, kills);
}

TEST_F(CommitJournalTest, AFailedMoveIsUndoneEvenWhenKilledWhileUndoing) {
  // The move of b/c fails after a and d/e have been moved: the commit is
  // undone. A kill at any step of that, too, ends in version 1.
  int kills = 0;
  for (int killAt = 0;; ++killAt) {
    prepare();
    bool killed = commitKilledAt(killAt, pkg() + "/b/c");
    commit_journal::recoverCommit(pkg(), staging());
    commit_journal::removeTree(staging());
    // Renames: 0 the record; 1-2 a; 3 d/e; 4 b/c set aside; 5 b/c fails;
    // 6 the mark that the commit is being undone; 7-8 b/c and a back.
    // Killed before the record: nothing moved; before the mark: the commit
    // is finished; from the mark on: undone.
    int want = killed && killAt >= 1 && killAt <= 6 ? 2 : 1;
    EXPECT_EQ(want, wholeVersion()) << "killed at rename " << killAt;
    if (!killed) break;
    ++kills;
  }
  EXPECT_EQ(9, kills);
}

TEST_F(CommitJournalTest, ADamagedRecordIsReportedAndNothingIsMoved) {
  prepare();
  for (const char* record :
       {"", "neb-commit 1\nF 1 a\n", "neb-commit 1\nF 1 ../../etc/passwd\nend\n",
        "neb-commit 1\nD 1 a\nend\n", "neb-commit 1\nX 1 a\nend\n", "neb-commit 2\nend\n"}) {
    dir.write("app/.neb-staging/commit", record);
    EXPECT_EQ("the commit record " + staging() + "/commit is damaged",
              thrown([&] { commit_journal::recoverCommit(pkg(), staging()); }))
        << record;
    EXPECT_EQ(1, wholeVersion());
    EXPECT_TRUE(dir.exists("app/.neb-staging/commit"));
  }
  // No record: nothing to do.
  std::filesystem::remove(staging() + "/commit");
  EXPECT_FALSE(commit_journal::recoverCommit(pkg(), staging()));
  EXPECT_EQ(1, wholeVersion());
}

}  // namespace
