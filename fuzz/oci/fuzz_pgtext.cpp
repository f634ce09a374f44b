// Fuzzes the PostgreSQL back-end's statement text: every placeholder the
// shared rewriting numbers comes out as "$n", and nothing is lost.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "postgres.h"
#include "sqltext.h"

using namespace tw::oci;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool definition = data[0] & 1;
  std::string sql(reinterpret_cast<const char*>(data) + 1, size - 1);
  sqltext::Rewritten r = sqltext::rewrite(definition ? sqltext::longColumnsAsText(sql) : sql);
  std::string out = postgresText(r.sql, r.forUpdate, definition);
  for (int k = 1; k <= r.placeholders; k++)
    if (out.find("$" + std::to_string(k)) == std::string::npos) abort();
  oraCodeForSqlstate(sql.c_str());
  declForPostgresType(size > 4 ? data[1] | (data[2] << 8) : 0, (int)size - 8);
  return 0;
}
