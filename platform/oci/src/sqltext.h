// SQL text handling: the statement type from the first keyword, the
// rewriting of Oracle ":name" placeholders into SQLite's positional "?N",
// Oracle-only clauses, the "BEGIN OPEN :n FOR <query>; END;" block, and the
// hidden row-id column that makes LOB locators writable. Pure functions over
// text; every input is accepted (outside input, fuzzed).
#ifndef TW_OCI_SQLTEXT_H
#define TW_OCI_SQLTEXT_H

#include <string>
#include <vector>

namespace tw::oci::sqltext {

// The SQL flavour of the text. PostgreSQL adds dollar-quoted strings
// ($$...$$, $tag$...$tag$), E'...' strings with backslash escapes, nested
// block comments, and "[" ... "]" as array brackets rather than quotes.
enum class Dialect { Sqlite, Postgres };

struct Token {
  enum Kind { Word, Number, String, QuotedIdent, Placeholder, Punct } kind;
  size_t start, end;  // byte range in the text
  int depth;          // parenthesis depth at the token
};

std::vector<Token> tokenize(const std::string& sql, Dialect d = Dialect::Sqlite);

// OCI_STMT_* value of the statement, 0 when the first keyword is none of them.
unsigned short statementType(const std::string& sql, Dialect d = Dialect::Sqlite);
// Oracle SQL command code for OCI_ATTR_SQLFNCODE.
unsigned short sqlFunctionCode(const std::string& sql);

struct Rewritten {
  std::string sql;         // every placeholder replaced by ?1, ?2, ... in text order
  int placeholders = 0;    // how many there were
  bool forUpdate = false;  // a trailing FOR UPDATE clause was removed
};
Rewritten rewrite(const std::string& sql, Dialect d = Dialect::Sqlite);

struct OpenCursor {
  bool matched = false;
  int cursorPosition = 0;  // 1-based placeholder position of the cursor variable
  int argOffset = 0;       // placeholders before the query
  Rewritten query;         // the query, its own placeholders numbered from 1
};
// Recognises "BEGIN OPEN :c FOR <query>; END;" (any case, optional final ';').
OpenCursor parseOpenCursor(const std::string& sql, Dialect d = Dialect::Sqlite);

// For a query over one table, the text with ", <qualifier>.rowid" appended to
// its select list; empty when the query is not of that simple form.
std::string withRowid(const std::string& sql);
// The same with ", <qualifier>.<column>" for each of `columns`, in order.
std::string withHiddenColumns(const std::string& sql, const std::vector<std::string>& columns,
                              Dialect d = Dialect::Sqlite);
// The name (with its schema, as written) of the one table such a query reads;
// empty when the query is not of that form. Whether the name is a table (and
// not a view, say) is for the database to tell.
std::string singleTableName(const std::string& sql, Dialect d = Dialect::Sqlite);

// For CREATE TABLE and ALTER TABLE ... ADD: a column declared LONG (not LONG
// RAW) becomes "LONG VARCHAR", still described as LONG, so that SQLite keeps
// its values as text (plain LONG would get numeric affinity and turn "007"
// into 7). Other text is returned unchanged.
std::string longColumnsAsText(const std::string& sql, Dialect d = Dialect::Sqlite);

// A declared-type name for item `index` (0-based) of a query's select list
// when the item is an expression SQLite gives no type for: "NUMBER" for
// numeric literals and numeric functions (COUNT, SUM, LENGTH, ...), the
// target type of a CAST, "VARCHAR2" for a string literal; empty when unknown.
std::string selectItemType(const std::string& sql, int index);

}  // namespace tw::oci::sqltext

#endif
