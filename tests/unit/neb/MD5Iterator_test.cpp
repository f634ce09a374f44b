// Content index writing: the exact document for a small tree, the header,
// and walks that stop.
#include "MD5Iterator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Document.h"
#include "launcher_testdir.h"
#include "markup_helpers.h"

namespace {

class MD5IteratorTest : public TempTree {
 protected:
  // Indexes the tree from inside it, as the root is meant to be ".";
  // with `threads` > 0 the digests come from a pool of that many threads.
  std::string indexOf(int* rc, const char* rootArg = ".", unsigned threads = 0) {
    // getcwd with a null buffer allocates the path it returns, so it is freed once the walk is
    // over; the directory is restored even when an expectation fails, so later tests start where
    // they began.
    char* old = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(root.c_str()), 0);
    // Everything the iterator writes to the FILE handed in comes back as the returned string, so
    // tests compare the index text exactly.
    std::string out = captured([&](FILE* f) {
      MD5Iterator it(rootArg, f);
      // The pool is declared after the iterator and lives only for this one walk; with zero
      // threads none is made and the iterator digests files itself.
      std::unique_ptr<DigestPool> pool;
      if (threads > 0) {
        pool.reset(new DigestPool(rootArg, threads));
        it.usePool(pool.get());
      }
      *rc = it.iterate();
    });
    EXPECT_EQ(chdir(old), 0);
    free(old);
    return out;
  }

  // A tree of many files of mixed sizes (empty, below, at and above the read
  // buffer), nested and empty directories, a named pipe, links to a file and
  // back up the tree.
  void makeMixedTree(std::vector<std::string>* files) {
    // A fixed seed gives the same sizes and bytes on every run, so an index that differs between
    // runs can only come from the walk itself.
    unsigned seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // Ten size classes around the read buffer, so files cross zero, one, several and partial
    // buffer reads.
    const size_t sizes[] = {0,
                            1,
                            63,
                            64,
                            65,
                            4096,
                            MD5Iterator::kBufSize - 1,
                            MD5Iterator::kBufSize,
                            MD5Iterator::kBufSize + 1,
                            3 * MD5Iterator::kBufSize + 5};
    // The nested directories give depths one to three below the root; "empty" holds nothing and
    // must still appear in the index.
    mkdir("d0");
    mkdir("d0/e");
    mkdir("d1");
    mkdir("d1/e");
    mkdir("d1/e/f");
    mkdir("empty");
    const char* dirs[] = {".", "d0", "d0/e", "d1", "d1/e", "d1/e/f"};
    // File i gets size class i % 10 and directory i % 6, so each of the six directories holds 20
    // files and each size class appears 12 times.
    for (int i = 0; i < 120; ++i) {
      // Bits from 20 up of the next value, taken mod 3, add 0 to 2 bytes; for i = 7 the size is
      // kBufSize, kBufSize + 1 or kBufSize + 2.
      std::string content(sizes[i % 10] + (next() >> 20) % 3, '\0');
      // Each byte is the top eight bits of a fresh value, so contents differ from file to file.
      for (char& c : content) c = static_cast<char>(next() >> 24);
      // For i = 7 this gives dirs[1] = "d0", so the file is "d0/f7".
      std::string rel = std::string(dirs[i % 6]) + "/f" + std::to_string(i);
      write(rel, content);
      files->push_back(rel);
    }
    // A FIFO inside the tree, which the walk must read as empty without blocking for a writer.
    ASSERT_EQ(mkfifo(at("d0/pipe").c_str(), 0600), 0);
    // "d0/link" points back to the root file "f0"; "d1/e/up" points at "d1", two levels up, which
    // forms a directory cycle.
    link("../f0", "d0/link");
    link("../..", "d1/e/up");
  }
};

// Identifiers of the contents used below: "" and "abc" and "message digest".
const char kEmptyId[] = "urn:md5:1B2M2Y8AsgTpgAmY7PhC";
const char kAbcId[] = "urn:md5:kAFQmDzST7DWlj99KOF/";
const char kMsgId[] = "urn:md5:+WtpfXy3k41SWi8xqvFh";

// Files of a directory come before its subdirectories; each DIR carries a path from the root and
// closes before the next DIR opens, while FILE paths hold only the name.
TEST_F(MD5IteratorTest, SmallTreeExact) {
  write("a", "");
  mkdir("lib");
  write("lib/b", "abc");
  mkdir("lib/x");
  write("lib/x/c", "message digest");
  int rc = -1;
  // SIZE is the byte count of the content: "abc" is 3 and "message digest" is 14.
  EXPECT_EQ(indexOf(&rc), std::string("<!-- Tarnwick DRP Index -->\n<INDEX>\n") +
                              "<FILE PATH=\"a\" SIZE=\"0\" ID=\"" + kEmptyId + "\"/>\n" +
                              "<DIR PATH=\"lib\">\n" + "<FILE PATH=\"b\" SIZE=\"3\" ID=\"" +
                              kAbcId + "\"/>\n" + "</DIR>\n" + "<DIR PATH=\"lib/x\">\n" +
                              "<FILE PATH=\"c\" SIZE=\"14\" ID=\"" + kMsgId + "\"/>\n" +
                              "</DIR>\n" + "</INDEX>\n");
  // A complete walk returns 0.
  EXPECT_EQ(rc, 0);
}

// With no subdirectories the index holds no DIR at all; an empty subdirectory still gets an
// opening and a closing DIR line.
TEST_F(MD5IteratorTest, EmptyDirectoryGetsAnEmptyDirAndFlatTreeNone) {
  int rc = -1;
  write("only", "abc");
  EXPECT_EQ(
      indexOf(&rc),
      std::string("<!-- Tarnwick DRP Index -->\n<INDEX>\n<FILE PATH=\"only\" SIZE=\"3\" ID=\"") +
          kAbcId + "\"/>\n</INDEX>\n");
  // The same tree is indexed again after the empty directory is added, and rc is simply reused.
  mkdir("empty");
  EXPECT_NE(indexOf(&rc).find("<DIR PATH=\"empty\">\n</DIR>\n</INDEX>\n"), std::string::npos);
}

// The output must read back through the markup parser, and the attribute "path" is found although
// the index writes "PATH".
TEST_F(MD5IteratorTest, TheIndexParsesAsADocument) {
  mkdir("d");
  write("d/f", "abc");
  int rc = -1;
  std::string text = indexOf(&rc);
  auto buf = writable(text);
  Document doc(buf.data(), static_cast<int>(text.size()));
  Tag* index = doc.getSubTag("INDEX");
  ASSERT_NE(index, nullptr);
  Tag* dir = index->getSubTag("DIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_STREQ(dir->getValue("path"), "d");
  EXPECT_STREQ(dir->getSubTag("FILE")->getValue("ID"), kAbcId);
}

// A root that cannot be opened still writes the header and the opening INDEX but never the closing
// tag, and returns 1; the error text on stderr is captured only to keep it out of the test log.
TEST_F(MD5IteratorTest, RootThatCannotBeOpenedWritesOnlyTheHeader) {
  int rc = -1;
  testing::internal::CaptureStderr();
  std::string out = indexOf(&rc, "./missing");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "<!-- Tarnwick DRP Index -->\n<INDEX>\n");
  EXPECT_EQ(rc, 1);
}

TEST_F(MD5IteratorTest, UnreadableEntryStopsTheWalkWithoutAnElement) {
  // A socket is neither file nor directory and cannot be opened.
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  // sun_path has a fixed size, so the path length is checked before strcpy.
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = at("sock");
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, path.c_str());
  // Binding creates the socket file in the tree; it stays there while the walk runs.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int rc = -1;
  std::string out = indexOf(&rc);
  close(s);
  // The walk stops at the socket: rc is 1, no element names it and the index is left without its
  // closing tag.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.find("sock"), std::string::npos);
  EXPECT_EQ(out.find("</INDEX>"), std::string::npos);
}

// A FIFO with no writer must come out as a zero-length file whose ID matches the empty content.
TEST_F(MD5IteratorTest, NamedPipeWithoutWriterReadsAsEmpty) {
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  alarm(20);  // a regression would block in open() forever
  int rc = -1;
  std::string out = indexOf(&rc);
  // The alarm is cancelled at once, so it cannot fire in a later test.
  alarm(0);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find(std::string("<FILE PATH=\"pipe\" SIZE=\"0\" ID=\"") + kEmptyId + "\"/>\n"),
            std::string::npos)
      << out;
}

// The file is over 3 MiB, far more than one buffer, so the digest must take in every chunk; the
// expected ID is computed straight from the whole content.
TEST_F(MD5IteratorTest, DigestFileReadsLargeFilesWhole) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  write("big", big);
  MD5Iterator it(".");  // writes nothing until the walk
  int size = 0;
  char id[MD5_ID_BUF];
  ASSERT_EQ(it.digestFile(at("big").c_str(), &size, id), 0);
  EXPECT_EQ(size, static_cast<int>(big.size()));
  md5 h;
  h.update(reinterpret_cast<const unsigned char*>(big.data()), static_cast<unsigned>(big.size()));
  md5Digest d;
  h.report(d);
  char want[MD5_ID_BUF];
  // Encoding all 16 digest bytes gives the same ID form the iterator writes.
  d.encode(0, 16, want);
  EXPECT_STREQ(id, want);
}

// The walk without a pool gives the reference text and stderr; every pooled run must match both
// byte for byte.
TEST_F(MD5IteratorTest, DigestPoolGivesTheSameIndexForAnyNumberOfThreads) {
  std::vector<std::string> files;
  makeMixedTree(&files);
  alarm(60);  // a pipe opened blocking, or a lost wake-up, would hang
  int rc = -1;
  testing::internal::CaptureStderr();
  const std::string alone = indexOf(&rc);
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  // The "up" link back to "d1" is reported on stderr as a cycle and not followed, yet the walk
  // still succeeds.
  EXPECT_NE(notes.find("skipping directory cycle"), std::string::npos);
  // The link to a file is followed and indexed as an ordinary FILE under its own name.
  EXPECT_NE(alone.find("<FILE PATH=\"link\""), std::string::npos);
  for (const std::string& f : files) {
    // The index holds names only, so each file is looked for by the part after its last '/'.
    const std::string name = f.substr(f.rfind('/') + 1);
    EXPECT_NE(alone.find("<FILE PATH=\"" + name + "\""), std::string::npos) << name;
  }
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    // Three rounds per thread count give timing-dependent ordering bugs more chances to appear.
    for (int round = 0; round < 3; ++round) {
      int prc = -1;
      testing::internal::CaptureStderr();
      EXPECT_EQ(indexOf(&prc, ".", threads), alone) << threads << " threads";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), notes) << "the pool prints nothing";
      EXPECT_EQ(prc, 0);
    }
  }
  // Every pooled run finished, so the alarm is cancelled.
  alarm(0);
}

// Once the walk stops early, the pooled runs must stop at the same entry, write the same truncated
// text and the same messages, and return 1.
TEST_F(MD5IteratorTest, DigestPoolStopsWhereTheWalkStops) {
  std::vector<std::string> files;
  makeMixedTree(&files);
  // An entry the walk cannot read, in the middle of the tree, and one whose
  // read fails (the memory file of the reading process).
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = at("d1/sock");
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Round 0 fails at the socket; round 1 removes the socket, so the only failure left is the read
  // of "d0/e/mem".
  for (int broken = 0; broken < 2; ++broken) {
    if (broken == 1) {
      close(s);
      ASSERT_EQ(unlink(at("d1/sock").c_str()), 0);
      link("/proc/self/mem", "d0/e/mem");
    }
    int rc = -1;
    testing::internal::CaptureStderr();
    const std::string alone = indexOf(&rc);
    const std::string messages = testing::internal::GetCapturedStderr();
    // In both rounds the walk fails and the index has no closing tag.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(alone.find("</INDEX>"), std::string::npos);
    for (unsigned threads : {1u, 2u, 4u}) {
      int prc = -1;
      testing::internal::CaptureStderr();
      EXPECT_EQ(indexOf(&prc, ".", threads), alone) << threads << " threads";
      EXPECT_EQ(testing::internal::GetCapturedStderr(), messages);
      EXPECT_EQ(prc, 1);
    }
  }
}

}  // namespace
