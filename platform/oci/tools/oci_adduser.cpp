// oci-adduser: adds or replaces an account of a database used through the
// OCI layer. The password is read from standard input (one line), never from
// the command line, so that it does not show in process listings.
//
//   oci-adduser [-i iterations] DATABASE-FILE USER < password-file
//
// The database file is created when it does not exist.
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "accounts.h"

namespace {

const char kUsage[] =
    "usage: oci-adduser [-i iterations] DATABASE-FILE USER  (password on stdin)\n";

int usage() {
  fputs(kUsage, stderr);
  return 2;
}

std::string readPassword() {
  bool tty = isatty(STDIN_FILENO);
  termios old{};
  if (tty) {
    fprintf(stderr, "Password: ");
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~(tcflag_t)ECHO;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string pw;
  std::getline(std::cin, pw);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    fprintf(stderr, "\n");
  }
  if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  return pw;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  unsigned iterations = tw::oci::kDefaultIterations;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-i") == 0) {
    char* end = nullptr;
    unsigned long v = strtoul(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != 0 || v < 1 || v > 10000000) return usage();
    iterations = (unsigned)v;
    i += 2;
  }
  if (argc - i != 2) return usage();
  const char* path = argv[i];
  std::string user = argv[i + 1];
  std::string password = readPassword();
  if (password.empty()) {
    fprintf(stderr, "oci-adduser: empty password refused\n");
    return 1;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    fprintf(stderr, "oci-adduser: %s: %s\n", path, db ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return 1;
  }
  sqlite3_busy_timeout(db, 10000);
  std::string why = tw::oci::addAccount(db, user, password, iterations);
  memset(&password[0], 0, password.size());
  sqlite3_close(db);
  if (!why.empty()) {
    fprintf(stderr, "oci-adduser: %s\n", why.c_str());
    return 1;
  }
  printf("account %s stored in %s\n", tw::oci::normaliseUser(user).c_str(), path);
  return 0;
}
