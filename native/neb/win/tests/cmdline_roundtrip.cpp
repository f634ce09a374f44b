// The restart command line under the real Windows splitting rules: for each
// hostile argument vector the program starts itself with the line that
// buildWindowsCommandLine makes, and the child compares what its C runtime
// (__argv) and CommandLineToArgvW give with the vector, passed beside it in
// the environment. Prints one line per vector; exits 0 when all match.
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wincmdline.h"

namespace {

const char kExpectVar[] = "NEB_ROUNDTRIP_EXPECT";

std::string hex(const std::vector<std::string>& v) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (const std::string& s : v) {
    for (unsigned char c : s) {
      out += d[c >> 4];
      out += d[c & 15];
    }
    out += ',';
  }
  return out;
}

std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  return s;
}

int child() {
  const char* want = getenv(kExpectVar);
  std::vector<std::string> crt(__argv + 1, __argv + __argc);
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> shell;
  for (int i = 1; i < n; ++i) shell.push_back(narrow(w[i]));
  LocalFree(w);
  // Element 0 is the program: compare the arguments only (1 on).
  std::string gotCrt = hex(crt), gotShell = hex(shell);
  bool ok = want && gotCrt == want && gotShell == want;
  if (!ok)
    fprintf(stderr, "want %s\n crt %s\n shell %s\n", want ? want : "", gotCrt.c_str(),
            gotShell.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--child") return child();
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::vector<std::vector<std::string>> vectors = {
      {"plain", "a b", "tab\there"},
      {"", "", "x"},
      {"\"", "\\", "\\\\", "\\\"", "a\\\\\\\"b\\"},
      {"x\" -inject \"y", "ends\\", "dir with space\\", "C:\\Program Files\\"},
      {" lead", "trail ", "\"\"", "%PATH%", "^&|<>"},
  };
  int failures = 0;
  for (const auto& args : vectors) {
    std::vector<std::string> argv2 = {self, "--child"};
    argv2.insert(argv2.end(), args.begin(), args.end());
    std::vector<std::string> expect(argv2.begin() + 1, argv2.end());
    std::string line;
    if (!buildWindowsCommandLine(argv2, &line)) return 2;
    SetEnvironmentVariableA(kExpectVar, hex(expect).c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    DWORD code = 99;
    if (CreateProcessA(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      WaitForSingleObject(pi.hProcess, 30000);
      GetExitCodeProcess(pi.hProcess, &code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    printf("%s %s\n", code == 0 ? "ok  " : "FAIL", line.c_str());
    if (code != 0) ++failures;
  }
  printf("%d of %zu vectors arrived changed\n", failures, vectors.size());
  return failures == 0 ? 0 : 1;
}
