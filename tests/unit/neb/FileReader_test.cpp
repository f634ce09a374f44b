// Local files as a Reader: length, reading, and the failure on a missing
// file.
#include "FileReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "debug.h"
#include "launcher_testdir.h"

namespace {

using FileReaderTest = TempTree;

// Reads 1024 bytes at a time: the 5000 bytes take four full reads and one of 904, and then read
// returns 0.
TEST_F(FileReaderTest, ReadsTheWholeFile) {
  const std::string content(5000, 'q');
  write("f", content);
  std::unique_ptr<Reader> r(new FileReader(at("f").c_str()));
  EXPECT_EQ(r->getContentLength(), 5000);
  // getPath belongs to FileReader rather than Reader, hence the cast.
  EXPECT_STREQ(static_cast<FileReader*>(r.get())->getPath(), at("f").c_str());
  std::string got;
  char buf[1024];
  int n;
  while ((n = r->read(buf, sizeof buf)) > 0) got.append(buf, n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, content);
  r->close();
  EXPECT_EQ(r->read(buf, sizeof buf), -1) << "a closed reader reads nothing";
}

// The constructor prints a FAILURE line to stderr, with "CANNOT OPEN" and its line feed inside the
// quotes, the path and "of FileReader". It then throws NebError with the text "file doesn't
// exist".
TEST_F(FileReaderTest, MissingFile) {
  testing::internal::CaptureStderr();
  try {
    FileReader r(at("missing").c_str());
    ADD_FAILURE() << "no error";
  } catch (const NebError& e) {
    EXPECT_STREQ(e.what(), "file doesn't exist");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("FAILURE: 'CANNOT OPEN\n' '" + at("missing") + "' at ", 0), 0u) << err;
  EXPECT_NE(err.find(" of FileReader\n"), std::string::npos) << err;
}

}  // namespace
