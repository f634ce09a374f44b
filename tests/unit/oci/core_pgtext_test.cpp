// The PostgreSQL back-end's text and number mappings: statement text for the
// server, SQLSTATE to Oracle numbers, result types to declared types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "postgres.h"
#include "sqltext.h"
#include "values.h"

using namespace tw::oci;

TEST(OciPgText, StatementTextForTheServer) {
  struct {
    const char* in;
    bool definition;
    const char* out;
  } cases[] = {
      {"select :b, :a, :b from t where x = ?", false, "select $1, $2, $3 from t where x = $4"},
      {"select ':1', '?', \"?x\" from t", false, "select ':1', '?', \"?x\" from t"},
      {"select a::text from t", false, "select a::text from t"},
      {"select sysdate from dual", false,
       "select sysdate from (SELECT 'X'::varchar AS dummy) dual"},
      {"select dual from t", false, "select dual from t"},
      {"insert into t values (EMPTY_CLOB(), empty_blob())", false,
       "insert into t values (''::text, '\\x'::bytea)"},
      {"select * from t where a = :1 for update nowait", false,
       "select * from t where a = $1  FOR UPDATE"},
      {"create table t (n NUMBER(10,2), v VARCHAR2(20), c CLOB, b BLOB, r RAW(16), lr LONG RAW, "
       "l LONG, d DATE, f BINARY_DOUBLE)",
       true,
       "create table t (n numeric(10,2), v varchar(20), c text, b bytea, r tw_raw, lr tw_long_raw, "
       "l varchar, d timestamp(0), f float8)"},
      // A RAW length that is not a number stays, so no placeholder is lost.
      {"create table t (r RAW(?), s RAW(:n))", true, "create table t (r tw_raw($1), s tw_raw($2))"},
      // Type names are translated in definitions only, and never inside literals.
      {"select number, 'DATE' from t", false, "select number, 'DATE' from t"},
      {"create table t (d date default 'DATE')", true,
       "create table t (d timestamp(0) default 'DATE')"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // As the statement handle holds it: rewritten by the shared code first.
    sqltext::Rewritten r =
        sqltext::rewrite(c.definition ? sqltext::longColumnsAsText(c.in) : std::string(c.in));
    EXPECT_EQ(postgresText(r.sql, r.forUpdate, c.definition), c.out);
  }
}

// The server's quoting hides placeholders the SQLite reading would see and
// shows those SQLite's brackets would hide; each text keeps its placeholders.
TEST(OciPgText, PostgresQuotingHidesAndShowsPlaceholders) {
  using sqltext::Dialect;
  struct {
    const char* in;
    const char* out;
    int placeholders;
  } cases[] = {
      {"select $$10:30$$, :a", "select $$10:30$$, ?1", 1},
      {"select $t$ :x $$ $t$, :a", "select $t$ :x $$ $t$, ?1", 1},
      {"select $1, :a", "select $1, ?1", 1},  // a server parameter is no quote
      {"select a$b$c, :a from t", "select a$b$c, ?1 from t", 1},
      {"select E'it\\'s :x', :a", "select E'it\\'s :x', ?1", 1},
      {"select e'\\\\', :a", "select e'\\\\', ?1", 1},
      {"select /* a /* b */ :x */ :a", "select /* a /* b */ :x */ ?1", 1},
      {"select ARRAY[:a, :b][:c]", "select ARRAY[?1, ?2][?3]", 3},
      {"select $$unterminated :x", "select $$unterminated :x", 0},
      {"select E'unterminated \\' :x", "select E'unterminated \\' :x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    sqltext::Rewritten r = sqltext::rewrite(c.in, Dialect::Postgres);
    EXPECT_EQ(r.sql, c.out);
    EXPECT_EQ(r.placeholders, c.placeholders);
  }
  // SQLite reads the same texts its own way: brackets quote, comments do
  // not nest.
  EXPECT_EQ(sqltext::rewrite("select [:a], /* /* */ :b */").placeholders, 1);
  EXPECT_EQ(sqltext::singleTableName("select c from s.t where x = 1", Dialect::Postgres), "s.t");
  EXPECT_EQ(sqltext::singleTableName("select c from v a", Dialect::Postgres), "v");
  EXPECT_EQ(sqltext::singleTableName("select c from a join b on 1 = 1", Dialect::Postgres), "");
}

TEST(OciPgText, SqlstatesMapToOracleNumbers) {
  struct {
    const char* state;
    int code;
  } cases[] = {
      {"23505", 1},     {"42P01", 942},    {"42601", 900},  {"42703", 904},   {"23502", 1400},
      {"23503", 2291},  {"23514", 2290},   {"22P02", 1722}, {"57014", 1013},  {"28P01", 1017},
      {"22001", 12899}, {"08006", 3114},   {"42501", 900},  {"XX000", 20001}, {"", 20001},
      {nullptr, 20001}, {"235050", 20001}, {"40P01", 60},   {"40001", 8177},
  };
  for (const auto& c : cases)
    EXPECT_EQ(oraCodeForSqlstate(c.state), c.code) << (c.state ? c.state : "null");
}

TEST(OciPgText, ResultTypesDescribeLikeOracleColumns) {
  struct {
    unsigned oid;
    int mod;
    ub2 type;
    sb2 precision;
    sb1 scale;
  } cases[] = {
      {1700, ((10 << 16) | 2) + 4, SQLT_NUM, 10, 2},  // numeric(10,2)
      {1043, 20 + 4, SQLT_CHR, 0, 0},                 // varchar(20)
      {1043, -1, SQLT_LNG, 0, 0},                     // unbounded varchar
      {1042, 3 + 4, SQLT_AFC, 0, 0},                  // char(3)
      {25, -1, SQLT_CLOB, 0, 0},                      // text
      {17, -1, SQLT_BLOB, 0, 0},                      // bytea
      {1114, -1, SQLT_DAT, 0, 0},                     // timestamp
  };
  for (const auto& c : cases) {
    std::string decl = declForPostgresType(c.oid, c.mod);
    ColumnType t = columnTypeFromDecl(decl.c_str());
    EXPECT_EQ(t.type, c.type) << c.oid << " " << decl;
    if (c.type == SQLT_NUM) {
      EXPECT_EQ(t.precision, c.precision) << decl;
      EXPECT_EQ(t.scale, c.scale) << decl;
    }
  }
  EXPECT_EQ(columnTypeFromDecl(declForPostgresType(1043, 20 + 4).c_str()).size, 20);
}

// A numeric's text goes to a text define without the trip through a double:
// it must be exactly the text the double would give, or refused.
TEST(OciPgText, ShortNumericTextIsTheDoublesText) {
  struct {
    const char* in;
    const char* out;  // null: refused (the double's text is used)
  } cases[] = {
      {"12.50", "12.5"},
      {"0.00", "0"},
      {"-0.50", "-0.5"},
      {"100.00", "100"},
      {"1.25", "1.25"},
      {"0.0001", "0.0001"},
      {"0.00010", "0.0001"},
      {"0.00001", nullptr},
      {"-0.00009", nullptr},
      {"0.00000", "0"},
      {"123", nullptr},
      {"12345678901.234", "12345678901.234"},
      {"1234567890123.45", nullptr},  // 16 characters
      {"-0.00", nullptr},
      {"NaN", nullptr},
      {"1.5e10", nullptr},
      {"", nullptr},
      {"-.", nullptr},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    bool ok = shortNumericText(c.in, strlen(c.in), &out);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    if (ok && c.out) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  // Every accepted text of up to 15 characters matches numberText of its
  // double (a fixed pseudo-random sweep of digits, points and signs).
  unsigned x = 12345;
  auto rnd = [&](unsigned m) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) % m;
  };
  int accepted = 0;
  for (int k = 0; k < 200000; k++) {
    std::string t = rnd(4) == 0 ? "-" : "";
    size_t len = 1 + rnd(14 - t.size());
    size_t point = rnd((unsigned)len);
    for (size_t i = 0; i < len; i++) {
      if (i == point && i > 0) t += '.';
      t += (char)('0' + (rnd(3) == 0 ? 0 : rnd(10)));
    }
    if (t.find('.') == std::string::npos) t += ".0";
    std::string out;
    if (!shortNumericText(t.data(), t.size(), &out)) continue;
    accepted++;
    ASSERT_EQ(out, numberText(strtod(t.c_str(), nullptr))) << t;
  }
  EXPECT_GT(accepted, 100000);
}
