// Content index writing: the exact document for a small tree, the header,
// and walks that stop.
#include "MD5Iterator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "Document.h"
#include "markup_helpers.h"
#include "temp_tree.h"

namespace {

class MD5IteratorTest : public TempTree {
 protected:
  // Indexes the tree from inside it, as the root is meant to be ".".
  std::string indexOf(int* rc, const char* rootArg = ".") {
    char* old = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(root.c_str()), 0);
    std::string out = captured([&](FILE* f) {
      MD5Iterator it(rootArg, f);
      *rc = it.iterate();
    });
    EXPECT_EQ(chdir(old), 0);
    free(old);
    return out;
  }
};

// Identifiers of the contents used below: "" and "abc" and "message digest".
const char kEmptyId[] = "urn:md5:1B2M2Y8AsgTpgAmY7PhC";
const char kAbcId[] = "urn:md5:kAFQmDzST7DWlj99KOF/";
const char kMsgId[] = "urn:md5:+WtpfXy3k41SWi8xqvFh";

TEST_F(MD5IteratorTest, SmallTreeExact) {
  write("a", "");
  mkdir("lib");
  write("lib/b", "abc");
  mkdir("lib/x");
  write("lib/x/c", "message digest");
  int rc = -1;
  EXPECT_EQ(indexOf(&rc),
            std::string("<!-- Tarnwick DRP Index -->\n<INDEX>\n") +
                "<FILE PATH=\"a\" SIZE=\"0\" ID=\"" + kEmptyId + "\"/>\n" +
                "<DIR PATH=\"lib\">\n" +
                "<FILE PATH=\"b\" SIZE=\"3\" ID=\"" + kAbcId + "\"/>\n" +
                "</DIR>\n" +
                "<DIR PATH=\"lib/x\">\n" +
                "<FILE PATH=\"c\" SIZE=\"14\" ID=\"" + kMsgId + "\"/>\n" +
                "</DIR>\n" +
                "</INDEX>\n");
  EXPECT_EQ(rc, 0);
}

TEST_F(MD5IteratorTest, EmptyDirectoryGetsAnEmptyDirAndFlatTreeNone) {
  int rc = -1;
  write("only", "abc");
  EXPECT_EQ(indexOf(&rc), std::string("<!-- Tarnwick DRP Index -->\n<INDEX>\n<FILE PATH=\"only\" SIZE=\"3\" ID=\"") +
                              kAbcId + "\"/>\n</INDEX>\n");
  mkdir("empty");
  EXPECT_NE(indexOf(&rc).find("<DIR PATH=\"empty\">\n</DIR>\n</INDEX>\n"), std::string::npos);
}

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
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = at("sock");
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int rc = -1;
  std::string out = indexOf(&rc);
  close(s);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.find("sock"), std::string::npos);
  EXPECT_EQ(out.find("</INDEX>"), std::string::npos);
}

TEST_F(MD5IteratorTest, NamedPipeWithoutWriterReadsAsEmpty) {
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  alarm(20);  // a regression would block in open() forever
  int rc = -1;
  std::string out = indexOf(&rc);
  alarm(0);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find(std::string("<FILE PATH=\"pipe\" SIZE=\"0\" ID=\"") + kEmptyId + "\"/>\n"), std::string::npos) << out;
}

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
  d.encode(0, 16, want);
  EXPECT_STREQ(id, want);
}

}  // namespace
