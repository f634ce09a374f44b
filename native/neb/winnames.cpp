// The Windows file-name rules.
#include "winnames.h"

#include <cctype>
#include <cstring>

namespace {

bool equalsUpper(const std::string& a, const char* upper) {
  if (a.size() != strlen(upper)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(upper[i]))
      return false;
  return true;
}

// Whether base (the name up to its first dot, trailing spaces removed) is
// one of the device names Windows opens instead of a file.
bool isDeviceName(std::string base) {
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices)
    if (equalsUpper(base, d)) return true;
  if (base.size() == 4 &&
      (equalsUpper(base.substr(0, 3), "COM") || equalsUpper(base.substr(0, 3), "LPT"))) {
    char digit = base[3];
    return digit >= '1' && digit <= '9';
  }
  // COM and LPT with a superscript digit (UTF-8 of U+00B9, U+00B2, U+00B3)
  // are devices too.
  if (base.size() == 5 &&
      (equalsUpper(base.substr(0, 3), "COM") || equalsUpper(base.substr(0, 3), "LPT"))) {
    const std::string tail = base.substr(3);
    return tail == "\xc2\xb9" || tail == "\xc2\xb2" || tail == "\xc2\xb3";
  }
  return false;
}

}  // namespace

std::string windowsNameProblem(const std::string& component) {
  if (component.empty()) return "is empty";
  for (unsigned char c : component) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    if (strchr("<>:\"|?*\\", static_cast<char>(c)))
      return std::string("holds the character '") + static_cast<char>(c) + "'";
  }
  if (component.back() == '.') return "ends with a dot";
  if (component.back() == ' ') return "ends with a space";
  if (isDeviceName(component.substr(0, component.find('.')))) return "is a reserved device name";
  return std::string();
}

std::string windowsPathProblem(const std::string& path) {
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string why = windowsNameProblem(part);
    if (!why.empty()) return "'" + part + "' " + why;
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}
