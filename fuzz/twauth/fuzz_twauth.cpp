// Fuzzes twauth's request reader: arbitrary bytes, split into reads of a
// size the input chooses, go through the line reader and the request loop
// (with a backend that answers from memory).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_reader.h"
#include "session.h"

namespace {

class MemoryBackend : public twauth::Backend {
 public:
  twauth::AuthOutcome authenticate(const std::string& user, const char* pw) override {
    // No line feed may reach PAM, and no NUL byte in the user (the password
    // arrives as C text: a NUL in it would cut it, which the unit tests see).
    const std::string password(pw);
    if (password.find('\n') != std::string::npos || user.find('\0') != std::string::npos ||
        user.find('\n') != std::string::npos) {
      abort();
    }
    twauth::AuthOutcome r;
    r.stage = "pam_authenticate";
    r.code = static_cast<int>(password.size() % 30);
    r.text = "text";
    r.kind = r.code == 0   ? twauth::AuthOutcome::kAccepted
             : r.code == 4 ? twauth::AuthOutcome::kUnrecoverable
                           : twauth::AuthOutcome::kRefused;
    return r;
  }
  bool userExists(const std::string& user) override { return user.size() % 2 == 0; }
  int userGroups(const std::string& user, FILE* out) override {
    fprintf(out, "0\n1\n%s\n", user.c_str());
    return user == "x" ? 2 : twauth::kGoOn;
  }
  bool groupMembers(const std::string& group, std::vector<std::string>* members) override {
    if (group.empty()) return false;
    members->push_back(group);
    return true;
  }
  std::vector<std::string> userList() override { return {"a", "b"}; }
  std::vector<twauth::GroupEntry> groupList() override { return {{"g", {"a"}}}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  if (size == 0 || sink == nullptr) return 0;
  const size_t chunk = data[0] % 17 + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t n = size - 1;

  // The lines alone: none holds a NUL or a line feed, and every input byte
  // before the last line feed is accounted for.
  {
    twauth::MemorySource src(bytes, n, chunk);
    twauth::LineReader reader(&src);
    std::string line;
    size_t consumed = 0;
    while (reader.next(&line) == twauth::ReadStatus::kLine) {
      if (line.find('\0') != std::string::npos || line.find('\n') != std::string::npos) abort();
      consumed += line.size() + 1;
    }
    size_t last_lf = 0;
    size_t nul_count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (bytes[i] == '\n') last_lf = i + 1;
    }
    for (size_t i = 0; i < last_lf; ++i) nul_count += bytes[i] == '\0';
    if (consumed != last_lf + nul_count) abort();  // each NUL became two characters
  }

  // The whole request loop.
  twauth::MemorySource src(bytes, n, chunk);
  twauth::LineReader reader(&src);
  MemoryBackend backend;
  twauth::Session session(&reader, sink, &backend);
  int status = session.run();
  if (status != 0 && status != 1 && status != 2) abort();
  return 0;
}
