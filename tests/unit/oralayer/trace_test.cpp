// The trace dumps and piece names, written to a temporary stream.
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Each test sends the trace to its own temporary file, and TearDown unsets the stream before
// closing it.
class OralayerTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    f_ = tmpfile();
    ASSERT_NE(f_, nullptr);
    tw::setTraceStream(f_);
  }
  void TearDown() override {
    tw::setTraceStream(nullptr);
    fclose(f_);
  }
  // Rewinds and reads the whole file, so out() returns everything written so far.
  std::string out() {
    std::string s;
    rewind(f_);
    int c;
    while ((c = fgetc(f_)) != EOF) s.push_back(static_cast<char>(c));
    return s;
  }
  FILE* f_ = nullptr;
};

TEST_F(OralayerTrace, DumpBytesNullWritesHeadingAndNull) {
  // A null pointer still prints the heading with the given length, then NULL in place of the dump.
  dump_bytes("value", nullptr, 5);
  EXPECT_EQ(out(), "    value (5 bytes)\n    NULL\n");
}

TEST_F(OralayerTrace, DumpBytesHexAndTextWithUnprintablesAsQuestionMarks) {
  const unsigned char data[] = {'A', 'b', ' ', '!', 0x00, 0xff, '\n', '9'};
  // Hex is written as two uppercase digits, each followed by a space. The bytes 0x00, 0xFF and
  // '\n' are not printable, so the text line shows them as '?'.
  dump_bytes("v", data, sizeof data);
  EXPECT_EQ(out(),
            "    v (8 bytes)\n"
            "    bytes:\n    41 62 20 21 00 FF 0A 39 \n"
            "    text:\n    Ab !???9\n");
}

TEST_F(OralayerTrace, DumpBytesBreaksHexEvery24AndTextEvery70) {
  unsigned char data[75];
  for (unsigned char& c : data) c = 'x';
  // The 75 bytes make three hex rows of 24 (72 bytes) and one row of 3, and a text row of 70
  // followed by one of 5.
  dump_bytes("long", data, sizeof data);
  std::string s = out();
  std::string hexRow(24 * 3, ' ');
  for (int i = 0; i < 24; i++) hexRow.replace(i * 3, 3, "78 ");
  std::string expected = "    long (75 bytes)\n    bytes:";
  for (int row = 0; row < 3; row++) expected += "\n    " + hexRow;
  expected += "\n    78 78 78 \n    text:\n    " + std::string(70, 'x') + "\n    xxxxx\n";
  EXPECT_EQ(s, expected);
}

TEST_F(OralayerTrace, DumpUtextShowsWideCharactersAsQuestionMarks) {
  const uint16_t data[] = {'O', 'K', 0x3a9, 0xe9};
  // Wide values are printed in hex without padding (3A9, E9), and any value above ASCII appears as
  // '?' in the text line.
  dump_utext("u", data, 4);
  EXPECT_EQ(out(), "    u (4 bytes)\n    chars:\n    4F 4B 3A9 E9 \n    text:\n    OK??\n");
}

TEST_F(OralayerTrace, TraceWritesOnlyWhenSwitchedOnButSayAlways) {
  tw::trace("hidden %d\n", 1);
  tw::say("shown %d\n", 2);
  tw::BridgeState::instance().setTracing(true);
  tw::trace("traced %s\n", "line");
  // Switching tracing off again keeps the process-wide switch from reaching later tests.
  tw::BridgeState::instance().setTracing(false);
  EXPECT_EQ(out(), "shown 2\ntraced line\n");
}

TEST(OralayerPieceName, KnownCodesAndOthers) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{0, "OCI_ONE_PIECE"},  {1, "OCI_FIRST_PIECE"},    {2, "OCI_NEXT_PIECE"},
               {3, "OCI_LAST_PIECE"}, {4, "UNKNOWN PIECE TYPE"}, {-1, "UNKNOWN PIECE TYPE"}};
  // Only the codes 0 to 3 have names, so 4 and -1 both give the fallback name.
  for (const auto& c : cases) EXPECT_STREQ(pieceName(c.code), c.name) << c.code;
}

}  // namespace
