// Fuzzes the SQL text handling of the OCI layer: statement type, placeholder
// rewriting, the BEGIN OPEN block and the row-id query form. Besides memory
// errors it checks that rewriting numbers every placeholder it reports.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sqltext.h"

using namespace tw::oci::sqltext;

static int countPlaceholders(const std::string& sql) {
  int n = 0;
  for (const Token& t : tokenize(sql))
    if (t.kind == Token::Placeholder) n++;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sql(reinterpret_cast<const char*>(data), size);
  for (const Token& t : tokenize(sql))
    if (t.start >= t.end || t.end > sql.size()) abort();
  statementType(sql);
  sqlFunctionCode(sql);
  Rewritten r = rewrite(sql);
  if (!r.forUpdate && countPlaceholders(r.sql) != r.placeholders) abort();
  OpenCursor oc = parseOpenCursor(sql);
  if (oc.matched && (oc.query.sql.empty() || oc.cursorPosition != 1)) abort();
  for (int i = 0; i < 3; i++) selectItemType(sql, i);
  std::string ddl = longColumnsAsText(sql);
  if (ddl.size() < sql.size()) abort();
  std::string w = withRowid(sql);
  if (!w.empty() && w.find(".rowid ") == std::string::npos) abort();
  return 0;
}
