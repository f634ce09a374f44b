// Fuzzes the PostgreSQL back-end's statement text: every placeholder the
// rewriting numbers comes out as "$n", and nothing is lost; and the
// exponent form and the short text of the server's numeric text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "postgres.h"
#include "sqltext.h"
#include "values.h"

using namespace tw::oci;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool definition = data[0] & 1;
  std::string sql(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The server's text is made from the text as the server reads it (dollar
  // quotes, E'' escapes, nested comments, array brackets); both readings
  // tokenize the whole text.
  for (sqltext::Dialect d : {sqltext::Dialect::Postgres, sqltext::Dialect::Sqlite}) {
    sqltext::Rewritten r =
        sqltext::rewrite(definition ? sqltext::longColumnsAsText(sql, d) : sql, d);
    if (d == sqltext::Dialect::Postgres) {
      std::string out = postgresText(r.sql, r.forUpdate, definition);
      for (int k = 1; k <= r.placeholders; k++)
        if (out.find("$" + std::to_string(k)) == std::string::npos) abort();
    }
    // Tokens cover the text in order, without overlap.
    size_t end = 0;
    for (const sqltext::Token& t : sqltext::tokenize(sql, d)) {
      if (t.start < end || t.end <= t.start || t.end > sql.size()) abort();
      end = t.end;
    }
    sqltext::singleTableName(sql, d);
  }
  // A server's numeric text in exponent form keeps its value.
  std::string e;
  if (numericExponentText(sql.data(), sql.size(), &e) && sql.size() < 300 &&
      strtod(e.c_str(), nullptr) != strtod(sql.c_str(), nullptr))
    abort();
  // The short text of a numeric is the text its double would give.
  std::string t;
  if (shortNumericText(sql.data(), sql.size(), &t) &&
      t != numberText(strtod(std::string(sql).c_str(), nullptr)))
    abort();
  oraCodeForSqlstate(sql.c_str());
  declForPostgresType(size > 4 ? data[1] | (data[2] << 8) : 0, (int)size - 8);
  return 0;
}
