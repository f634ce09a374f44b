// The twauth line reader and request loop, with a scripted backend: line
// splitting at every read boundary, and how failures end the helper.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "line_reader.h"
#include "session.h"

namespace twauth {
namespace {

// Feeds `input` to the reader `chunk` bytes per read and collects every line. It stores the status
// that ended the loop in *end, so callers can check that the reader stopped with kEnd.
std::vector<std::string> allLines(const std::string& input, size_t chunk, ReadStatus* end) {
  MemorySource src(input.data(), input.size(), chunk);
  LineReader reader(&src);
  std::vector<std::string> lines;
  std::string line;
  while ((*end = reader.next(&line)) == ReadStatus::kLine) lines.push_back(line);
  return lines;
}

// In these cases a NUL byte comes out as the two characters backslash and 0. A final line with no
// line feed ("partial") is dropped, and a carriage return before the line feed stays in the line.
TEST(LineReaderTest, SplitsLinesAtAnyReadBoundary) {
  const std::string long_line(10000, 'x');  // longer than the read-ahead block
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n\n", {"", ""}},
      {"user_auth\nalice\n", {"user_auth", "alice"}},
      {std::string("ab\0cd\n\0\n", 8), {"ab\\0cd", "\\0"}},
      {"a\\0b\n", {"a\\0b"}},  // a real backslash and 0 stay as they are
      {"done\npartial", {"done"}},
      {"\r\n", {"\r"}},
      {long_line + "\nend\n", {long_line, "end"}},
  };
  for (const Case& c : cases) {
    // Chunks of 1, 2, 3 and 7 bytes split lines, line feeds and NULs across reads. A chunk of 4096
    // takes short inputs whole.
    for (size_t chunk : {1, 2, 3, 7, 4096}) {
      ReadStatus end;
      EXPECT_EQ(allLines(c.input, chunk, &end), c.lines) << "chunk " << chunk;
      EXPECT_EQ(end, ReadStatus::kEnd);
    }
  }
}

// Fails with EIO after handing out `good` bytes.
class FailingSource : public ByteSource {
 public:
  explicit FailingSource(std::string good) : good_(std::move(good)) {}
  // Only the first call succeeds: it copies at most n bytes from the start of good_. Every later
  // call sets errno to EIO and returns -1.
  ssize_t read(char* buf, size_t n) override {
    if (given_) {
      errno = EIO;
      return -1;
    }
    given_ = true;
    size_t take = std::min(n, good_.size());
    good_.copy(buf, take);
    return static_cast<ssize_t>(take);
  }

 private:
  std::string good_;
  bool given_ = false;
};

// Records every password it is given. It returns next_auth with the stage defaulting to
// "pam_authenticate" when none is set. Only "alice" exists. userGroups writes three lines and then
// returns groups_status.
class ScriptedBackend : public Backend {
 public:
  AuthOutcome authenticate(const std::string& user, const char* password) override {
    seen_passwords.push_back(password);
    AuthOutcome r = next_auth;
    r.stage = r.stage.empty() ? "pam_authenticate" : r.stage;
    (void)user;
    return r;
  }
  bool userExists(const std::string& user) override { return user == "alice"; }
  int userGroups(const std::string&, FILE* out) override {
    fputs("0\n1\nstaff\n", out);
    return groups_status;
  }
  bool groupMembers(const std::string&, std::vector<std::string>*) override { return false; }
  std::vector<std::string> userList() override { return {}; }
  std::vector<GroupEntry> groupList() override { return {}; }

  AuthOutcome next_auth;
  int groups_status = kGoOn;
  std::vector<std::string> seen_passwords;
};

struct Served {
  int status;
  std::string out;
};

// Runs one Session over the source and captures all its output in a memory stream. fclose comes
// before buf and size are read, because the stream updates them only on flush or close; free then
// releases the buffer.
Served serve(ByteSource* src, Backend* backend) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buf, &size);
  LineReader reader(src);
  Session session(&reader, out, backend);
  Served r;
  r.status = session.run();
  fclose(out);
  r.out.assign(buf, size);
  free(buf);
  return r;
}

Served serve(const std::string& input, Backend* backend) {
  // Three-byte reads split every request line across several reads.
  MemorySource src(input.data(), input.size(), 3);
  return serve(&src, backend);
}

TEST(SessionTest, FailuresThatEndTheHelper) {
  ScriptedBackend b;

  // The user_exists request is answered with "0\n". The read error on the unfinished user_auth
  // then ends the session with status 1.
  FailingSource broken("user_exists\nalice\nuser_auth\nal");
  Served r = serve(&broken, &b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "0\n5 read: Input/output error");  // no line feed after a read error

  b.next_auth.kind = AuthOutcome::kUnrecoverable;
  b.next_auth.code = 4;
  b.next_auth.text = "System error";
  // An unrecoverable outcome ends the helper after the first request, so the user_exists that
  // follows is never answered.
  r = serve("user_auth\nalice\npw\nuser_exists\nalice\n", &b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "4 unrecoverable pam_authenticate: System error\n");

  b.next_auth.kind = AuthOutcome::kFatal;
  // A fatal outcome writes its prepared text exactly as given and nothing else.
  b.next_auth.fatal = "1 pam_set_item(PAM_USER, alice): Bad item passed to pam_*_item()\n";
  r = serve("user_auth\nalice\npw\n", &b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, b.next_auth.fatal);

  // A child that failed ends the helper with the child's own status.
  b.groups_status = 3;
  r = serve("user_groups\nalice\nuser_exists\nalice\n", &b);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "0\n1\nstaff\n");
}

TEST(SessionTest, PasswordReachesBackendWithNulAsBackslashZero) {
  ScriptedBackend b;
  b.next_auth.kind = AuthOutcome::kRefused;
  b.next_auth.code = 7;
  b.next_auth.text = "Authentication failure";
  b.next_auth.stage = "pam_acct_mgmt";
  // sizeof counts the literal's closing NUL, so subtracting 1 keeps the embedded NUL but drops the
  // terminator.
  static const char kInput[] = "user_auth\nalice\npa\0ss\n";
  Served r = serve(std::string(kInput, sizeof kInput - 1), &b);
  // A refused login is only reported, and the session still ends with status 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0\n7 pam_acct_mgmt: Authentication failure\n");
  ASSERT_EQ(b.seen_passwords.size(), 1u);
  EXPECT_EQ(b.seen_passwords[0], "pa\\0ss");
}

}  // namespace
}  // namespace twauth
