// The Windows restart command line: every element arrives as saved when the
// line is split by the C runtime's rules. The splitter below is written from
// those rules independently of the quoting code.
#include "wincmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// CommandLineToArgvW / MSVCRT: the program up to the next quote (quoted) or
// white space; then arguments where 2n backslashes before a quote give n
// and toggle quoting, 2n+1 give n and a literal quote, other backslashes
// are literal, and white space outside quotes separates.
std::vector<std::string> splitLikeWindows(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  std::string prog;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') prog += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') prog += line[i++];
  }
  out.push_back(prog);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';  // "" inside quotes: a literal quote (MSVCRT 2008 and later)
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, QuotesEveryArgumentByTheRuntimeRules) {
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"C:\\dir\\\\", "\"C:\\dir\\\\\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"back\\slash", "\"back\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, HostileVectorsSplitBackExactly) {
  const std::vector<std::vector<std::string>> vectors = {
      {"C:\\Program Files\\neb\\neb.exe", "-n", "app"},
      {"C:\\neb.exe", "", "", "x"},
      {"C:\\neb.exe", "\"", "\\", "\\\\", "\\\"", "a\\\\\\\"b\\"},
      {"C:\\neb.exe", "x\" -inject \"y", "ends\\", "dir with space\\"},
      {"C:\\neb.exe", " lead", "trail ", "\t", "a\tb c", "\"\""},
      {"C:\\neb.exe", "%PATH%", "^&|<>", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& v : vectors) {
    std::string line;
    ASSERT_TRUE(buildWindowsCommandLine(v, &line));
    EXPECT_EQ(splitLikeWindows(line), v) << line;
  }
}

TEST(WindowsCommandLine, RefusesAProgramNoPathCanHave) {
  std::string line = "unchanged";
  EXPECT_FALSE(buildWindowsCommandLine({}, &line));
  EXPECT_FALSE(buildWindowsCommandLine({""}, &line));
  EXPECT_FALSE(buildWindowsCommandLine({"C:\\a\"b.exe", "x"}, &line));
  EXPECT_EQ(line, "unchanged");
}

}  // namespace
