// The C peer of the fetch benchmark, and the maker of its database.
//   oci_fetch_cloop make DB ROWS   creates table t (INTEGER, VARCHAR2(40), NUMBER(12,2))
//   oci_fetch_cloop read DB        reads every row with sqlite3_step and the
//                                  column calls, prints "rows <n> seconds <s>"
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int make(const char* path, long rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return 1;
  const char* ddl =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE t (id INTEGER, name VARCHAR2(40), amount NUMBER(12,2));"
      "BEGIN;";
  if (sqlite3_exec(db, ddl, nullptr, nullptr, nullptr) != SQLITE_OK) return 1;
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
  char name[64];
  for (long i = 1; i <= rows; i++) {
    // Names of 10 to 40 characters; amounts with two decimals.
    int len = snprintf(name, sizeof name, "customer-%ld-", i);
    while (len < 10 + (int)(i % 31)) name[len++] = (char)('a' + i % 26);
    sqlite3_bind_int64(ins, 1, i);
    sqlite3_bind_text(ins, 2, name, len, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 3, (double)(i * 37 % 10000000) / 100.0);
    if (sqlite3_step(ins) != SQLITE_DONE) return 1;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

int read(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  auto start = std::chrono::steady_clock::now();
  std::clock_t cpuStart = std::clock();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id, name, amount FROM t", -1, &st, nullptr) != SQLITE_OK)
    return 1;
  long n = 0;
  unsigned long check = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sqlite3_int64 id = sqlite3_column_int64(st, 0);
    const unsigned char* name = sqlite3_column_text(st, 1);
    int len = sqlite3_column_bytes(st, 1);
    double amount = sqlite3_column_double(st, 2);
    check += (unsigned long)id + (unsigned long)len + (name ? name[0] : 0) + (unsigned long)amount;
    n++;
  }
  sqlite3_finalize(st);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU time as well: on a loaded machine it tells the work done, where the
  // wall time also counts the other processes' turns.
  double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  sqlite3_close(db);
  printf("rows %ld seconds %.6f check %lu cpu %.6f\n", n, secs, check, cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0) return make(argv[2], atol(argv[3]));
  if (argc == 3 && strcmp(argv[1], "read") == 0) return read(argv[2]);
  fprintf(stderr, "usage: %s make DB ROWS | read DB\n", argv[0]);
  return 2;
}
