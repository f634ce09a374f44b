// Quoting for the Windows command-line splitting rules.
#include "wincmdline.h"

std::string quoteWindowsArgument(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so that the closing quote is not taken as a literal one.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

bool buildWindowsCommandLine(const std::vector<std::string>& argv, std::string* out) {
  if (argv.empty() || argv[0].empty() || argv[0].find('"') != std::string::npos) return false;
  std::string line = "\"" + argv[0] + "\"";
  for (size_t i = 1; i < argv.size(); ++i) line += " " + quoteWindowsArgument(argv[i]);
  *out = std::move(line);
  return true;
}
