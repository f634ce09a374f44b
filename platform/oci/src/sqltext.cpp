// SQL text handling for the OCI layer (see sqltext.h).
#include "sqltext.h"

#include <strings.h>
#include <cctype>
#include <cstring>

namespace tw::oci::sqltext {
namespace {

// Bytes of 0x80 and above count as letters, so a UTF-8 encoded name is read as one word without
// being decoded.
bool isIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
// Besides letters, digits and "_", a word may go on with "$" or "#", so "A$B#1" stays one token;
// the ":name" placeholder scan in tokenize uses this same set.
bool isIdentChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

// Compares a whole Word token without regard to case: the lengths must agree, so "SELECTED" is not
// "SELECT", and a quoted "select" never matches because its kind is QuotedIdent.
bool wordIs(const std::string& sql, const Token& t, const char* w) {
  size_t n = t.end - t.start;
  return t.kind == Token::Word && n == strlen(w) && strncasecmp(sql.data() + t.start, w, n) == 0;
}

// Only the token's first byte is looked at, so the two-byte "::" token also passes for ':'.
bool punctIs(const std::string& sql, const Token& t, char c) {
  return t.kind == Token::Punct && sql[t.start] == c;
}

// Skips over a quoted run starting at i (the opening quote); a doubled quote
// stands for itself. Returns the index after the closing quote (or the end).
size_t skipQuoted(const std::string& s, size_t i, char close) {
  size_t n = s.size();
  i++;
  while (i < n) {
    if (s[i] == close) {
      // Inside "[...]" a doubled "]" is no escape: the first "]" closes the name. An unterminated
      // run takes the rest of the text.
      if (close != ']' && i + 1 < n && s[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  return n;
}

// A block comment starting at i ("/*"): the index after its "*/".
size_t skipComment(const std::string& s, size_t i) {
  size_t e = s.find("*/", i + 2);
  return e == std::string::npos ? s.size() : e + 2;
}

// The same where block comments nest, each "/*" needing its own "*/".
size_t skipNestedComment(const std::string& s, size_t i) {
  size_t n = s.size();
  int level = 0;
  while (i < n) {
    if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
      level++;
      i += 2;
    } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
      i += 2;
      if (--level == 0) return i;
    } else {
      i++;
    }
  }
  return n;
}

// A dollar-quoted string starting at i ("$$" or "$tag$"): the index after its
// closing delimiter (or the end), or 0 when no delimiter starts at i (a "$1"
// parameter, say).
size_t skipDollarQuoted(const std::string& s, size_t i) {
  size_t n = s.size(), j = i + 1;
  // After the opening "$" comes an optional tag that starts like an identifier; unlike a word it
  // may not hold "$" or "#". For "$$" j stays at i+1.
  if (j < n && (std::isalpha((unsigned char)s[j]) || s[j] == '_' || (unsigned char)s[j] >= 0x80))
    while (j < n &&
           (std::isalnum((unsigned char)s[j]) || s[j] == '_' || (unsigned char)s[j] >= 0x80))
      j++;
  // For "$1" j stops at the digit, which is not "$", so 0 is returned; 0 can mean "none" because a
  // real delimiter at i ends at i+2 or later.
  if (j >= n || s[j] != '$') return 0;
  std::string delim = s.substr(i, j + 1 - i);
  // The closing delimiter must repeat the opening one, tag and all: "$a$ x $b$ y $a$" is a single
  // string ending after the last "$a$".
  size_t e = s.find(delim, j + 1);
  return e == std::string::npos ? n : e + delim.size();
}

// An E'...' string whose quote is at i: a backslash takes the next byte as
// it is, a doubled quote stands for itself. The index after the closing quote.
size_t skipEscapeString(const std::string& s, size_t i) {
  size_t n = s.size();
  i++;
  while (i < n) {
    if (s[i] == '\\') {
      // A backslash skips itself and the byte after it, so "\'" does not end the string; a
      // backslash as the last byte takes i past n and the end of the text is returned.
      i += 2;
    } else if (s[i] == '\'') {
      if (i + 1 < n && s[i + 1] == '\'') {
        i += 2;
        continue;
      }
      return i + 1;
    } else {
      i++;
    }
  }
  return n;
}

// Leading "(" tokens are skipped, so "(SELECT ...)" still types as a query; null when there are no
// tokens or the first other token is not a word (a string, number or placeholder).
const Token* firstWord(const std::string& sql, const std::vector<Token>& toks) {
  for (const Token& t : toks) {
    if (punctIs(sql, t, '(')) continue;
    return t.kind == Token::Word ? &t : nullptr;
  }
  return nullptr;
}

}  // namespace

std::vector<Token> tokenize(const std::string& s, Dialect dialect) {
  const bool pg = dialect == Dialect::Postgres;
  std::vector<Token> out;
  size_t i = 0, n = s.size();
  int depth = 0;
  while (i < n) {
    unsigned char c = s[i];
    // Whitespace and comments produce no tokens; they only separate them.
    if (std::isspace(c)) {
      i++;
      continue;
    }
    // A "--" comment runs up to the newline, which the whitespace case then consumes.
    if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') i++;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      i = pg ? skipNestedComment(s, i) : skipComment(s, i);
      continue;
    }
    size_t start = i;
    Token::Kind kind;
    // Dollar quoting is tried only in the PostgreSQL dialect; a "$" that opens none falls through
    // to the later cases and ends up as a Punct token.
    size_t dollarEnd = pg && c == '$' ? skipDollarQuoted(s, i) : 0;
    if (dollarEnd != 0) {
      i = dollarEnd;
      kind = Token::String;
    } else if (pg && (c == 'E' || c == 'e') && i + 1 < n && s[i + 1] == '\'') {
      i = skipEscapeString(s, i + 1);
      kind = Token::String;
    } else if (c == '\'') {
      i = skipQuoted(s, i, '\'');
      kind = Token::String;
    } else if (c == '"' || c == '`') {
      i = skipQuoted(s, i, (char)c);
      kind = Token::QuotedIdent;
    } else if (c == '[' && !pg) {
      i = skipQuoted(s, i, ']');
      kind = Token::QuotedIdent;
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      i += 2;  // a "::" cast, never a placeholder
      kind = Token::Punct;
    } else if (c == ':' && i + 1 < n && isIdentChar(s[i + 1])) {
      i++;
      while (i < n && isIdentChar(s[i])) i++;
      kind = Token::Placeholder;
    } else if (c == '?') {
      i++;
      while (i < n && std::isdigit((unsigned char)s[i])) i++;
      kind = Token::Placeholder;
    } else if (isIdentStart(c)) {
      while (i < n && isIdentChar(s[i])) i++;
      kind = Token::Word;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
      while (i < n && (std::isalnum((unsigned char)s[i]) || s[i] == '.')) i++;
      // The loop above also takes letters and dots, so "1.5e3" and "0x1F" are each one Number
      // token, while the "-" in "1e-5" splits it.
      kind = Token::Number;
    } else {
      i++;
      kind = Token::Punct;
      if (c == ')' && depth > 0) depth--;
    }
    out.push_back(Token{kind, start, i, depth});
    // A ")" gets the depth after its decrement and a "(" the depth before its increment, so a
    // matching pair shares one depth, one less than the tokens between them: in "f(a)" the tokens
    // f, ( and ) are at 0 and a at 1. A stray ")" at depth 0 leaves depth at 0.
    if (kind == Token::Punct && c == '(') depth++;
  }
  return out;
}

// Only the first word decides, after any opening parentheses: WITH types like SELECT and REPLACE
// like INSERT. No word, or an unlisted first word such as MERGE, gives 0.
unsigned short statementType(const std::string& sql, Dialect d) {
  std::vector<Token> toks = tokenize(sql, d);
  const Token* w = firstWord(sql, toks);
  if (w == nullptr) return 0;
  struct {
    const char* word;
    unsigned short type;
  } table[] = {{"SELECT", 1}, {"WITH", 1},    {"UPDATE", 2}, {"DELETE", 3},
               {"INSERT", 4}, {"REPLACE", 4}, {"CREATE", 5}, {"DROP", 6},
               {"ALTER", 7},  {"BEGIN", 8},   {"DECLARE", 9}};
  for (const auto& e : table)
    if (wordIs(sql, *w, e.word)) return e.type;
  return 0;
}

// Maps the statement type, read in the SQLite dialect, to a command code; BEGIN and DECLARE blocks
// share one code and type 0 gives 0.
unsigned short sqlFunctionCode(const std::string& sql) {
  switch (statementType(sql)) {
    case 1:
      return 3;  // SELECT
    case 2:
      return 6;  // UPDATE
    case 3:
      return 7;  // DELETE
    case 4:
      return 2;  // INSERT
    case 5:
      return 1;  // CREATE
    case 6:
      return 12;  // DROP
    case 7:
      return 15;  // ALTER
    case 8:
    case 9:
      return 47;  // PL/SQL block
    default:
      return 0;
  }
}

Rewritten rewrite(const std::string& sql, Dialect d) {
  Rewritten r;
  std::vector<Token> toks = tokenize(sql, d);
  // Stays at the full length unless an outer FOR UPDATE is removed.
  size_t cut = sql.size();
  // A trailing "FOR UPDATE [OF ...] [NOWAIT | WAIT n]" at the outer level.
  for (size_t k = 0; k + 1 < toks.size(); k++) {
    // Only the first FOR UPDATE at depth 0 counts, so one inside a subquery stays; the search
    // stops there whether or not it is removed.
    if (toks[k].depth == 0 && wordIs(sql, toks[k], "FOR") && wordIs(sql, toks[k + 1], "UPDATE")) {
      const Token* w = firstWord(sql, toks);
      // The clause is left in place when the statement does not begin with SELECT or WITH.
      if (w != nullptr && (wordIs(sql, *w, "SELECT") || wordIs(sql, *w, "WITH"))) {
        // Everything from FOR to the end goes, including an OF list, NOWAIT or WAIT n, and a final
        // ";"; the whitespace before FOR stays.
        cut = toks[k].start;
        r.forUpdate = true;
      }
      break;
    }
  }
  // Each placeholder is numbered by its place in the text, so a name used twice gets two numbers:
  // "a = :x OR b = :x" becomes "a = ?1 OR b = ?2" with placeholders 2.
  size_t pos = 0;
  for (const Token& t : toks) {
    // Placeholders inside the removed clause are neither copied nor counted.
    if (t.start >= cut) break;
    if (t.kind != Token::Placeholder) continue;
    r.sql.append(sql, pos, t.start - pos);
    r.sql += "?" + std::to_string(++r.placeholders);
    pos = t.end;
  }
  r.sql.append(sql, pos, cut - pos);
  return r;
}

OpenCursor parseOpenCursor(const std::string& sql, Dialect d) {
  OpenCursor oc;
  std::vector<Token> t = tokenize(sql, d);
  size_t n = t.size();
  // Seven tokens is the least such a block has: BEGIN, OPEN, the placeholder, FOR, one query
  // token, ";" and END.
  if (n < 7) return oc;
  // The shape is checked at fixed token positions, so nothing may come before BEGIN, not even a
  // parenthesis.
  if (!wordIs(sql, t[0], "BEGIN") || !wordIs(sql, t[1], "OPEN") ||
      t[2].kind != Token::Placeholder || !wordIs(sql, t[3], "FOR"))
    return oc;
  size_t last = n - 1;
  if (punctIs(sql, t[last], ';')) last--;
  // After the optional final ";", the last token must be END and the one before it the ";" that
  // ends the query.
  if (!wordIs(sql, t[last], "END") || last < 6 || !punctIs(sql, t[last - 1], ';')) return oc;
  // The query runs from the first token after FOR up to the ";" before END, leaving that ";" out.
  size_t qs = t[4].start, qe = t[last - 1].start;
  if (qe <= qs) return oc;
  std::string query = sql.substr(qs, qe - qs);
  // The query must be one statement: no further ';' at its outer level.
  for (size_t k = 4; k < last - 1; k++)
    if (punctIs(sql, t[k], ';')) return oc;
  // The query's own placeholders are numbered from 1 and a trailing FOR UPDATE is removed: "BEGIN
  // OPEN :c FOR SELECT a FROM t WHERE b = :x; END;" gives "SELECT a FROM t WHERE b = ?1" with one
  // placeholder.
  oc.query = rewrite(query, d);
  if (oc.query.sql.empty()) return oc;
  oc.matched = true;
  // The cursor variable is the block's first placeholder and the query's follow it, so block
  // position k+1 carries query placeholder k.
  oc.cursorPosition = 1;
  oc.argOffset = 1;
  return oc;
}

// Read in the SQLite dialect.
std::string withRowid(const std::string& sql) { return withHiddenColumns(sql, {"rowid"}); }

namespace {

// Where the one table of a simple single-table query is named.
struct SingleTable {
  size_t from = 0;                    // token index of FROM
  size_t nameStart = 0, nameEnd = 0;  // the table's name, with its schema
  // Byte offsets in the text, not token indexes; without an alias the qualifier range equals the
  // name range.
  size_t qualStart = 0, qualEnd = 0;  // what qualifies its columns (alias or name)
};

bool findSingleTable(const std::string& sql, const std::vector<Token>& t, SingleTable* out) {
  // The text must start with SELECT itself; a leading "(" or a WITH makes the query not simple.
  if (t.empty() || !wordIs(sql, t[0], "SELECT")) return false;
  size_t from = 0;
  for (size_t k = 1; k < t.size(); k++) {
    // Only outer-level tokens count, so a subquery in the select list or WHERE clause does not
    // disqualify the query.
    if (t[k].depth != 0) continue;
    // Any of these at the outer level, anywhere after SELECT, refuses the query.
    if (wordIs(sql, t[k], "DISTINCT") || wordIs(sql, t[k], "GROUP") || wordIs(sql, t[k], "UNION") ||
        wordIs(sql, t[k], "INTERSECT") || wordIs(sql, t[k], "EXCEPT") ||
        wordIs(sql, t[k], "JOIN") || wordIs(sql, t[k], "SELECT"))
      return false;
    // The first outer FROM is the one used.
    if (from == 0 && wordIs(sql, t[k], "FROM")) from = k;
  }
  if (from == 0 || from + 1 >= t.size()) return false;
  size_t k = from + 1;
  auto isName = [&](const Token& x) {
    return x.kind == Token::Word || x.kind == Token::QuotedIdent;
  };
  // A subquery "(" or anything else that is not a name after FROM refuses the query.
  if (!isName(t[k])) return false;
  size_t qualStart = t[k].start, qualEnd = t[k].end;
  k++;
  // With "schema.table" the name's range covers both parts and the dot.
  if (k + 1 < t.size() && punctIs(sql, t[k], '.') && isName(t[k + 1])) {
    qualEnd = t[k + 1].end;
    k += 2;
  }
  out->from = from;
  out->nameStart = qualStart;
  out->nameEnd = qualEnd;
  const char* clauses[] = {"WHERE", "ORDER", "LIMIT", "HAVING", "WINDOW"};
  auto isClause = [&](const Token& x) {
    for (const char* c : clauses)
      if (wordIs(sql, x, c)) return true;
    return false;
  };
  // An alias may follow, with or without AS; a clause keyword right after the name is no alias, so
  // in "FROM t WHERE ..." the qualifier stays "t". For "SELECT a FROM s.t x WHERE b = 1" the name
  // is "s.t" and the qualifier "x".
  if (k < t.size() && wordIs(sql, t[k], "AS")) k++;
  if (k < t.size() && isName(t[k]) && !isClause(t[k])) {
    qualStart = t[k].start;
    qualEnd = t[k].end;
    k++;
  }
  // After the table and alias only a clause keyword, a ";" or the end may come, so a comma list of
  // tables or a trailing FOR UPDATE refuses the query.
  if (k < t.size() && !isClause(t[k]) && !punctIs(sql, t[k], ';')) return false;
  out->qualStart = qualStart;
  out->qualEnd = qualEnd;
  return true;
}

}  // namespace

std::string withHiddenColumns(const std::string& sql, const std::vector<std::string>& columns,
                              Dialect d) {
  std::vector<Token> t = tokenize(sql, d);
  SingleTable st;
  if (!findSingleTable(sql, t, &st)) return std::string();
  // The text before FROM loses its trailing whitespace, then gets the columns, one space and FROM
  // onward unchanged: "SELECT a\nFROM t x WHERE b=1" with rowid and c gives "SELECT a, x.rowid,
  // x.c FROM t x WHERE b=1".
  std::string out = sql.substr(0, t[st.from].start);
  while (!out.empty() && std::isspace((unsigned char)out.back())) out.pop_back();
  for (const std::string& c : columns)
    out += ", " + sql.substr(st.qualStart, st.qualEnd - st.qualStart) + "." + c;
  out += " ";
  out += sql.substr(t[st.from].start);
  return out;
}

std::string singleTableName(const std::string& sql, Dialect d) {
  std::vector<Token> t = tokenize(sql, d);
  SingleTable st;
  if (!findSingleTable(sql, t, &st)) return std::string();
  // The name comes back as written, quotes and schema included.
  return sql.substr(st.nameStart, st.nameEnd - st.nameStart);
}

std::string longColumnsAsText(const std::string& sql, Dialect d) {
  std::vector<Token> t = tokenize(sql, d);
  const Token* w = firstWord(sql, t);
  // Anything that is not a CREATE or ALTER comes back unchanged.
  if (w == nullptr || !(wordIs(sql, *w, "CREATE") || wordIs(sql, *w, "ALTER"))) return sql;
  auto isName = [&](const Token& x) {
    return x.kind == Token::Word || x.kind == Token::QuotedIdent;
  };
  std::string out;
  size_t pos = 0;
  // k starts at 2 because the pattern needs two tokens before LONG.
  for (size_t k = 2; k < t.size(); k++) {
    if (!wordIs(sql, t[k], "LONG") || !isName(t[k - 1])) continue;
    // The column name must open a column definition: after "(" or "," in a
    // table definition, or after ADD [COLUMN].
    const Token& before = t[k - 2];
    // Tokens are matched without regard to depth, so any LONG whose two neighbours before it fit
    // is converted.
    bool opens = punctIs(sql, before, '(') || punctIs(sql, before, ',') ||
                 wordIs(sql, before, "ADD") ||
                 (wordIs(sql, before, "COLUMN") && k >= 3 && wordIs(sql, t[k - 3], "ADD"));
    if (!opens) continue;
    // LONG RAW stays binary, and an existing "LONG VARCHAR" is skipped, so a second pass over the
    // result changes nothing.
    if (k + 1 < t.size() && (wordIs(sql, t[k + 1], "RAW") || wordIs(sql, t[k + 1], "VARCHAR")))
      continue;
    // "CREATE TABLE t (id INT, notes LONG)" becomes "CREATE TABLE t (id INT, notes LONG VARCHAR)";
    // "ALTER TABLE t ADD COLUMN n LONG" gains the same suffix.
    out.append(sql, pos, t[k].end - pos);
    out += " VARCHAR";
    pos = t[k].end;
  }
  out.append(sql, pos, std::string::npos);
  return out;
}

std::string selectItemType(const std::string& sql, int index) {
  std::vector<Token> t = tokenize(sql);
  size_t k = 0;
  while (k < t.size() && punctIs(sql, t[k], '(')) k++;
  if (k >= t.size() || !wordIs(sql, t[k], "SELECT")) return std::string();
  // Items are read at the SELECT's own depth, so in "(SELECT a, b FROM t)" they are at depth 1.
  int base = t[k].depth;
  k++;
  // A leading DISTINCT or ALL is not part of the first item.
  if (k < t.size() && (wordIs(sql, t[k], "DISTINCT") || wordIs(sql, t[k], "ALL"))) k++;
  // Split the select list at its own commas.
  std::vector<std::pair<size_t, size_t>> items;  // token ranges
  size_t start = k;
  for (; k < t.size(); k++) {
    // A token below the base depth is the parenthesis closing the query, which ends the list even
    // without a FROM.
    if (t[k].depth < base) break;
    // Commas inside calls or subqueries are deeper and do not split items.
    if (t[k].depth != base) continue;
    if (wordIs(sql, t[k], "FROM") || punctIs(sql, t[k], ';')) break;
    if (punctIs(sql, t[k], ',')) {
      items.push_back({start, k});
      start = k + 1;
    }
  }
  // The last item ends at FROM, ";", the closing ")" or the end; an empty list leaves one empty
  // range, which the a >= b test turns into "".
  items.push_back({start, k});
  // A wildcard in any item makes every index unknown. "COUNT(*)" is deeper than base, and the star
  // of "a * b" neither opens an item nor follows a dot, so neither counts.
  for (const auto& it : items) {
    // "*" or "t.*" expands to an unknown number of columns.
    for (size_t j = it.first; j < it.second; j++)
      if (t[j].depth == base && punctIs(sql, t[j], '*') &&
          (j == it.first || punctIs(sql, t[j - 1], '.')))
        return std::string();
  }
  if (index < 0 || (size_t)index >= items.size()) return std::string();
  size_t a = items[index].first, b = items[index].second;
  if (a >= b) return std::string();
  const Token& first = t[a];
  // Only the item's first tokens decide and an alias after them is ignored: "1 AS n" gives
  // "NUMBER".
  if (first.kind == Token::Number) return "NUMBER";
  if (first.kind == Token::String) return "VARCHAR2";
  // A minus sign before a number is a negative literal.
  if (first.kind == Token::Punct && sql[first.start] == '-' && a + 1 < b &&
      t[a + 1].kind == Token::Number)
    return "NUMBER";
  // Past literals only a call "name(" is typed; a bare column or other expression gives "".
  if (first.kind != Token::Word || a + 1 >= b || !punctIs(sql, t[a + 1], '(')) return std::string();
  if (wordIs(sql, first, "CAST")) {
    // CAST(expr AS type): the words after the last AS inside the parentheses.
    size_t as = 0;
    // The scan stays inside the call's parentheses, whose ")" is back at first.depth; only AS
    // directly inside counts, so one in a nested CAST is skipped, and the last one wins.
    for (size_t j = a + 2; j < b && t[j].depth > first.depth; j++)
      if (t[j].depth == first.depth + 1 && wordIs(sql, t[j], "AS")) as = j;
    if (as == 0) return std::string();
    size_t e = as + 1;
    while (e < b && t[e].depth > first.depth) e++;
    if (e <= as + 1) return std::string();
    // The type is the text from the token after AS to the last one before ")", as written: "CAST(x
    // AS NUMBER(10,2))" gives "NUMBER(10,2)"; nothing after AS gives "".
    return sql.substr(t[as + 1].start, t[e - 1].end - t[as + 1].start);
  }
  static const char* kNumeric[] = {"COUNT", "SUM",    "TOTAL",   "AVG",     "LENGTH", "ABS",
                                   "ROUND", "INSTR",  "SIGN",    "CEIL",    "FLOOR",  "MOD",
                                   "POWER", "RANDOM", "UNICODE", "CHANGES", "TRUNC"};
  // Function names match in any case, through wordIs.
  for (const char* f : kNumeric)
    if (wordIs(sql, first, f)) return "NUMBER";
  static const char* kText[] = {"UPPER",   "LOWER", "SUBSTR", "TRIM",   "LTRIM",  "RTRIM",
                                "REPLACE", "HEX",   "QUOTE",  "TYPEOF", "PRINTF", "FORMAT"};
  for (const char* f : kText)
    if (wordIs(sql, first, f)) return "VARCHAR2";
  return std::string();
}

}  // namespace tw::oci::sqltext
