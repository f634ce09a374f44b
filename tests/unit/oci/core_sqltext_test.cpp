// SQL text handling: placeholder rewriting, Oracle-only clauses, the
// BEGIN OPEN block and the row-id column for writable LOBs.
#include <gtest/gtest.h>

#include "sqltext.h"

using namespace tw::oci::sqltext;

TEST(OciSqlText, PlaceholdersBecomePositionalOutsideLiteralsAndComments) {
  struct {
    const char* in;
    const char* out;
    // The number of placeholders in the output, numbered ?1 upward in order of appearance. A name
    // used twice counts twice, so ":b, :a, :b" gives three, and "?" and "?7" are renumbered ?1 and
    // ?2.
    int count;
    // True when a top-level FOR UPDATE clause was cut from the text. The whole clause goes, OF
    // list and NOWAIT included, and the space before it stays, as the eighth case shows. FOR
    // UPDATE inside a subquery or a literal stays and leaves this false.
    bool forUpdate;
  } cases[] = {
      {"select :1, :2 from t", "select ?1, ?2 from t", 2, false},
      {"select :b, :a, :b", "select ?1, ?2, ?3", 3, false},
      {"select ':1', \":2\", :3", "select ':1', \":2\", ?1", 1, false},
      {"select 'it''s :x', :y", "select 'it''s :x', ?1", 1, false},
      {"select 1 -- :a\n, :b /* :c */", "select 1 -- :a\n, ?1 /* :c */", 1, false},
      {"select ?, ?7 from t", "select ?1, ?2 from t", 2, false},
      {"select a::text, :=x", "select a::text, :=x", 0, false},
      {"select * from t where a = :1 for update of a nowait", "select * from t where a = ?1 ", 1,
       true},
      {"select (select 1 for update) x", "select (select 1 for update) x", 0, false},
      {"update t set a = 'for update'", "update t set a = 'for update'", 0, false},
      {"select 'unterminated :x", "select 'unterminated :x", 0, false},
      {"", "", 0, false},
  };
  for (const auto& c : cases) {
    // The cases share one test body, so each failure is labelled with its input.
    SCOPED_TRACE(c.in);
    Rewritten r = rewrite(c.in);
    EXPECT_EQ(r.sql, c.out);
    EXPECT_EQ(r.placeholders, c.count);
    EXPECT_EQ(r.forUpdate, c.forUpdate);
  }
}

TEST(OciSqlText, BeginOpenForBlocks) {
  struct {
    const char* in;
    bool matched;
    const char* query;
    // Placeholders of the cursor's query alone. The cursor's own placeholder is not counted, so
    // ":2" in the second case becomes "?1".
    int queryPlaceholders;
  } cases[] = {
      {"BEGIN OPEN :1 FOR SELECT * FROM t; END;", true, "SELECT * FROM t", 0},
      {"begin\n open :c for select a from t where b = :2 ; end", true,
       "select a from t where b = ?1 ", 1},
      {"BEGIN OPEN :1 FOR SELECT ';' FROM t; END;", true, "SELECT ';' FROM t", 0},
      {"BEGIN OPEN :1 FOR SELECT 1; SELECT 2; END;", false, "", 0},
      {"BEGIN OPEN :1 FOR ; END;", false, "", 0},
      {"BEGIN OPEN c FOR SELECT 1; END;", false, "", 0},
      {"BEGIN NULL; END;", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    OpenCursor oc = parseOpenCursor(c.in);
    EXPECT_EQ(oc.matched, c.matched);
    // For a block that does not match, the other fields are not checked.
    if (!c.matched) continue;
    // The cursor is the block's first placeholder in every matching case.
    EXPECT_EQ(oc.cursorPosition, 1);
    EXPECT_EQ(oc.query.sql, c.query);
    EXPECT_EQ(oc.query.placeholders, c.queryPlaceholders);
  }
}

TEST(OciSqlText, RowidIsAddedOnlyToSingleTableQueries) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT b FROM docs WHERE id = 1", "SELECT b, docs.rowid FROM docs WHERE id = 1"},
      {"select * from main.docs d order by 1", "select *, d.rowid from main.docs d order by 1"},
      {"select b from docs as x", "select b, x.rowid from docs as x"},
      {"select (select max(b) from y) from docs",
       "select (select max(b) from y), docs.rowid from docs"},
      {"select b from a, c", ""},
      {"select b from a join c on 1", ""},
      {"select distinct b from a", ""},
      {"select b from a union select b from c", ""},
      {"select count(*) from a group by b", ""},
      {"with q as (select 1) select * from q", ""},
      {"select 1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withRowid(c.in), c.out) << c.in;
}

TEST(OciSqlText, ExpressionTypesFromTheSelectList) {
  struct {
    const char* sql;
    int index;
    const char* type;
  } cases[] = {
      {"SELECT count(*) AS n, name FROM t", 0, "NUMBER"},
      {"select a, -1.5, 'x' from t", 1, "NUMBER"},
      {"select a, -1.5, 'x' from t", 2, "VARCHAR2"},
      {"select cast(a as varchar2(12)) from t", 0, "varchar2(12)"},
      {"select cast(a as number(5, 2)) x from t", 0, "number(5, 2)"},
      {"select upper(b), sum(c) from t group by 1", 1, "NUMBER"},
      {"select distinct length(b) from t", 0, "NUMBER"},
      {"select max(b) from t", 0, ""},
      {"select f(a, b), g(c) from t", 1, ""},
      {"select *, count(*) from t", 1, ""},  // "*" makes positions unknown
      {"select a from t", 3, ""},
      {"update t set a = 1", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selectItemType(c.sql, c.index), c.type) << c.sql << " #" << c.index;
}

TEST(OciSqlText, LongColumnsAreDeclaredAsText) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"CREATE TABLE n (id NUMBER, body LONG)", "CREATE TABLE n (id NUMBER, body LONG VARCHAR)"},
      {"create table n (body long not null, r long raw)",
       "create table n (body long VARCHAR not null, r long raw)"},
      {"ALTER TABLE n ADD COLUMN b LONG", "ALTER TABLE n ADD COLUMN b LONG VARCHAR"},
      {"alter table n add \"b\" long", "alter table n add \"b\" long VARCHAR"},
      {"CREATE TABLE n (long INTEGER, x LONG VARCHAR)",
       "CREATE TABLE n (long INTEGER, x LONG VARCHAR)"},
      {"CREATE TABLE n (a TEXT DEFAULT 'b LONG')", "CREATE TABLE n (a TEXT DEFAULT 'b LONG')"},
      {"CREATE VIEW v AS SELECT a long FROM t", "CREATE VIEW v AS SELECT a long FROM t"},
      {"INSERT INTO n VALUES (1, 'x')", "INSERT INTO n VALUES (1, 'x')"},
  };
  for (const auto& c : cases) EXPECT_EQ(longColumnsAsText(c.in), c.out) << c.in;
}
