// Statements through the C interface: types from the SQL text, describe,
// binds, defines, array fetch with indicators and return codes, errors and
// Oracle-style transactions.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "oci_fixture.h"

namespace {

// Runs every statement test once per back-end. SetUp logs on and allocates the one statement
// handle st_, which all the helpers below share. Each helper returns the raw sword, so a test can
// assert success, error or no-data itself.
class OciStmtTest : public OnBothBackends<OciTest> {
 protected:
  // Cases written in SQLite's SQL or checking SQLite's own texts.
  std::vector<Difference> differences() const override {
    // The named test is skipped on PostgreSQL for the reason in the second string.
    return {
        {"OracleErrorNumbersForCommonFailures",
         "checks SQLite's error texts and its number for a wrong argument count; the server's "
         "are checked by oci_pg_tests"},
    };
  }
  // The base SetUp must run first, because it builds the environment, service and error handles
  // and decides whether this back-end is skipped. Returning on a skip keeps a skipped run from
  // logging on. Otherwise every test starts logged on, with st_ allocated.
  void SetUp() override {
    OnBothBackends<OciTest>::SetUp();
    if (IsSkipped()) return;
    logOn();
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st_, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  }
  // Passes the length explicitly, so the text is bounded by size() and not by a terminator.
  // Preparing again on the same handle replaces the earlier statement, and the describe test at
  // the end relies on this.
  sword prepare(const std::string& sql) {
    return OCIStmtPrepare(st_, err_, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX,
                          OCI_DEFAULT);
  }
  // iters is the iteration count. For a query, 0 only runs it and a larger count also fetches that
  // many rows into the defines. For DML, 0 is refused with 24333. The row offset is always 0 here;
  // the array-DML test calls OCIStmtExecute directly to set it.
  sword execute(ub4 iters, ub4 mode = OCI_DEFAULT) {
    return OCIStmtExecute(svc_, st_, err_, iters, 0, nullptr, nullptr, mode);
  }
  // Binds by 1-based position. The bind handle is a local that is thrown away, so a bind cannot be
  // adjusted later. ind and alen are optional and, when given, hold one entry per iteration.
  sword bind(ub4 pos, void* v, sb4 size, ub2 type, sb2* ind = nullptr, ub2* alen = nullptr) {
    OCIBind* b = nullptr;
    return OCIBindByPos(st_, &b, err_, pos, v, size, type, ind, alen, nullptr, 0, nullptr,
                        OCI_DEFAULT);
  }
  // Defines by 1-based position. ind, rlen and rcode, when not null, hold one entry per row of an
  // array fetch. The value buffer steps by size per row, so an int array defined with size 4 takes
  // row i at byte 4*i.
  sword define(ub4 pos, void* v, sb4 size, ub2 type, sb2* ind, ub2* rlen, ub2* rcode) {
    OCIDefine* d = nullptr;
    return OCIDefineByPos(st_, &d, err_, pos, v, size, type, ind, rlen, rcode, OCI_DEFAULT);
  }
  // For a query the attribute counts the rows fetched so far across all fetches (2, then 4, then 5
  // in the array-fetch test). For DML it counts the rows affected. The call's result is ignored,
  // so a failed read gives 0.
  ub4 rowCount() {
    ub4 n = 0;
    OCIAttrGet(st_, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, err_);
    return n;
  }
  // Inserts ids 1 to 5, named name1 to name5, born on 2000-01-0N at 10:20:30. The single-digit day
  // only works while N stays at 9 or below. The commit makes the rows visible to countRows and
  // keeps them through later rollbacks.
  void people() {
    exec("CREATE TABLE people (id NUMBER(10) PRIMARY KEY, name VARCHAR2(10), born DATE)");
    for (int i = 1; i <= 5; i++)
      exec("INSERT INTO people VALUES (" + std::to_string(i) + ", 'name" + std::to_string(i) +
           "', '2000-01-0" + std::to_string(i) + " 10:20:30')");
    ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  }
  // Owned by the fixture after SetUp. DmlRowCountAndZeroIterations swaps it out for a while and
  // puts it back.
  OCIStmt* st_ = nullptr;
};

INSTANTIATE_BOTH(OciStmtTest);

TEST_P(OciStmtTest, StatementTypeAndFunctionCodeComeFromTheFirstKeyword) {
  struct {
    const char* sql;
    ub2 type, fn;
  } cases[] = {
      {"select 1", OCI_STMT_SELECT, 3},
      {"  /* c */ -- x\n (SELECT 1)", OCI_STMT_SELECT, 3},
      {"WITH a AS (SELECT 1) SELECT * FROM a", OCI_STMT_SELECT, 3},
      {"Update t set a=1", OCI_STMT_UPDATE, 6},
      {"delete from t", OCI_STMT_DELETE, 7},
      {"insert into t values (1)", OCI_STMT_INSERT, 2},
      {"create table t (a int)", OCI_STMT_CREATE, 1},
      {"drop table t", OCI_STMT_DROP, 12},
      {"alter table t add b int", OCI_STMT_ALTER, 15},
      {"begin open :1 for select 1; end;", OCI_STMT_BEGIN, 47},
      {"declare x number; begin null; end;", OCI_STMT_DECLARE, 47},
      {"pragma user_version", 0, 0},
      {"'select'", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(prepare(c.sql), OCI_SUCCESS);
    // The 99 sentinels make a call that writes nothing fail the comparison, and not pass by
    // accident with a zero.
    ub2 type = 99, fn = 99;
    ASSERT_EQ(OCIAttrGet(st_, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, err_),
              OCI_SUCCESS);
    ASSERT_EQ(OCIAttrGet(st_, OCI_HTYPE_STMT, &fn, nullptr, OCI_ATTR_SQLFNCODE, err_), OCI_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(fn, c.fn);
  }
}

TEST_P(OciStmtTest, DescribeOnlyMapsDeclaredTypesWithoutRunningTheQuery) {
  exec(
      "CREATE TABLE t (a VARCHAR2(10) NOT NULL, b CHAR(5), c NUMBER(10,2), d NUMBER, e DATE,"
      " f RAW(16), g LONG, h LONG RAW, i CLOB, j BLOB, k INTEGER, l NUMBER(9))");
  ASSERT_EQ(prepare("select a, b, c, d, e, f, g, h, i, j, k, l, count(*) cnt from t"
                    " group by a, b, c, d, e, f, g, h, i, j, k, l"),
            OCI_SUCCESS);
  // With OCI_DESCRIBE_ONLY and 0 iterations, the column metadata is built from the declared types;
  // the statement is not run.
  ASSERT_EQ(execute(0, OCI_DESCRIBE_ONLY), OCI_SUCCESS) << errText();
  // The server keeps no RAW length (its most is given), and its count(*) is
  // a bigint (an INTEGER); SQLite's count(*) has no declared type.
  bool sqlite = backend_ == Backend::Sqlite;
  // PostgreSQL reports the RAW maximum, 2000, where SQLite reports the declared RAW(16).
  ub2 rawSize = sqlite ? 16 : 2000;
  // Precision 38 on the server is the same as for INTEGER column K. On SQLite, count(*) has no
  // declared type and gets precision 0.
  sb2 countPrec = sqlite ? 0 : 38;
  struct {
    const char* name;
    ub2 type, size;
    sb2 prec;
    sb1 scale;
    ub1 nullable;
  } want[] = {
      {"A", SQLT_CHR, 10, 0, 0, 0},
      {"B", SQLT_AFC, 5, 0, 0, 1},
      {"C", SQLT_NUM, 22, 10, 2, 1},
      {"D", SQLT_NUM, 22, 0, 0, 1},
      {"E", SQLT_DAT, 7, 0, 0, 1},
      {"F", SQLT_BIN, rawSize, 0, 0, 1},
      {"G", SQLT_LNG, 0, 0, 0, 1},
      {"H", SQLT_LBI, 0, 0, 0, 1},
      {"I", SQLT_CLOB, 4000, 0, 0, 1},
      {"J", SQLT_BLOB, 4000, 0, 0, 1},
      {"K", SQLT_NUM, 22, 38, 0, 1},
      {"L", SQLT_NUM, 22, 9, 0, 1},
      {"CNT", SQLT_NUM, 22, countPrec, 0, 1},
  };
  // This must equal the 13 entries of want: the twelve columns plus cnt.
  ub4 count = 0;
  ASSERT_EQ(OCIAttrGet(st_, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, err_),
            OCI_SUCCESS);
  ASSERT_EQ(count, sizeof want / sizeof want[0]);
  for (ub4 i = 0; i < count; i++) {
    SCOPED_TRACE(want[i].name);
    OCIParam* p = nullptr;
    // Parameter positions are 1-based, hence i + 1.
    ASSERT_EQ(OCIParamGet(st_, OCI_HTYPE_STMT, err_, (dvoid**)&p, i + 1), OCI_SUCCESS);
    ub2 type = 0, size = 0;
    // The -1 and 9 sentinels show an attribute that was never written, since 0 is a valid expected
    // value for each.
    sb2 prec = -1;
    sb1 scale = -1;
    ub1 nullable = 9;
    text* name = nullptr;
    ub4 namelen = 0;
    OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err_);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &prec, nullptr, OCI_ATTR_PRECISION, err_);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, err_);
    OCIAttrGet(p, OCI_DTYPE_PARAM, &nullable, nullptr, OCI_ATTR_IS_NULL, err_);
    ASSERT_EQ(OCIAttrGet(p, OCI_DTYPE_PARAM, &name, &namelen, OCI_ATTR_NAME, err_), OCI_SUCCESS);
    EXPECT_EQ(std::string((char*)name, namelen), want[i].name);
    EXPECT_EQ(type, want[i].type);
    EXPECT_EQ(size, want[i].size);
    EXPECT_EQ(prec, want[i].prec);
    EXPECT_EQ(scale, want[i].scale);
    EXPECT_EQ(nullable, want[i].nullable);
  }
  // Position 14 is one past the 13 columns, so it is refused with 24334.
  EXPECT_EQ(OCIParamGet(st_, OCI_HTYPE_STMT, err_, (dvoid**)&count, 14), OCI_ERROR);
  EXPECT_EQ(errCode(), 24334);
  // Nothing was executed: there are no rows to fetch.
  EXPECT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_ERROR);
  EXPECT_EQ(errCode(), 24338);
  // A second query prepared on the same handle can be described at once.
  ASSERT_EQ(prepare("SELECT e, f FROM t"), OCI_SUCCESS);
  OCIParam* p = nullptr;
  ASSERT_EQ(OCIParamGet(st_, OCI_HTYPE_STMT, err_, (dvoid**)&p, 2), OCI_SUCCESS) << errText();
  ub2 type = 0;
  OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_);
  EXPECT_EQ(type, SQLT_BIN);
}

TEST_P(OciStmtTest, ArrayFetchFillsRowsAndEndsWithAShortBatch) {
  people();
  ASSERT_EQ(prepare("SELECT id, name, born FROM people ORDER BY id"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  // Each value array holds two rows. The ind, rlen and rcode arrays are indexed [column][row].
  int ids[2];
  char names[2][31];
  ub1 born[2][7];
  sb2 ind[3][2];
  ub2 rlen[3][2], rcode[3][2];
  ASSERT_EQ(define(1, ids, 4, SQLT_INT, ind[0], rlen[0], rcode[0]), OCI_SUCCESS);
  ASSERT_EQ(define(2, names, 31, SQLT_STR, ind[1], rlen[1], rcode[1]), OCI_SUCCESS);
  ASSERT_EQ(define(3, born, 7, SQLT_DAT, ind[2], rlen[2], rcode[2]), OCI_SUCCESS);
  // The first batch fills rows 0 and 1 with ids 1 and 2.
  ASSERT_EQ(OCIStmtFetch(st_, err_, 2, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_STREQ(names[1], "name2");
  // rlen counts the 5 characters of name2 without the terminator that SQLT_STR adds.
  EXPECT_EQ(rlen[1][1], 5);
  // The seven-byte DATE form in which the first person's inserted time is expected to come back.
  const ub1 first[7] = {120, 100, 1, 1, 11, 21, 31};
  EXPECT_EQ(memcmp(born[0], first, 7), 0);
  EXPECT_EQ(rowCount(), 2u);
  // The second batch carries ids 3 and 4. The row count is cumulative, so it reads 4, not 2.
  ASSERT_EQ(OCIStmtFetch(st_, err_, 2, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_EQ(rowCount(), 4u);
  // The last batch holds one row and says there is no more data.
  ids[0] = 0;
  // Two rows are asked for and only one is left. The row is still delivered, the call returns
  // OCI_NO_DATA with ORA-01403, and the count becomes 5.
  ASSERT_EQ(OCIStmtFetch(st_, err_, 2, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
  EXPECT_EQ(ids[0], 5);
  EXPECT_EQ(rowCount(), 5u);
  EXPECT_EQ(errCode(), 1403);
  EXPECT_EQ(errText(), "ORA-01403: no data found");
  // A fetch past the end keeps returning no data and leaves the count at 5.
  EXPECT_EQ(OCIStmtFetch(st_, err_, 2, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
  EXPECT_EQ(rowCount(), 5u);
}

TEST_P(OciStmtTest, ExecuteWithIterationsFetchesTheFirstRows) {
  people();
  ASSERT_EQ(prepare("SELECT id FROM people WHERE id > 3 ORDER BY id"), OCI_SUCCESS);
  int ids[4] = {0};
  sb2 ind[4];
  ASSERT_EQ(define(1, ids, 4, SQLT_INT, ind, nullptr, nullptr), OCI_SUCCESS);
  // The prefetch is far larger than the result. The rows placed in the defines still follow the
  // iteration count and the rows that exist.
  ub4 prefetch = 50;
  ASSERT_EQ(OCIAttrSet(st_, OCI_HTYPE_STMT, &prefetch, 4, OCI_ATTR_PREFETCH_ROWS, err_),
            OCI_SUCCESS);
  // Four iterations are asked for and only ids 4 and 5 match. Both land in the defines, the call
  // reports OCI_NO_DATA, and the count is 2.
  EXPECT_EQ(execute(4), OCI_NO_DATA);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(rowCount(), 2u);
  // Without defines an execute with iterations keeps its rows for the fetches.
  OCIStmt* plain = nullptr;
  // A second handle keeps st_'s defines and position untouched.
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&plain, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  const char* sql = "SELECT id FROM people ORDER BY id";
  ASSERT_EQ(OCIStmtPrepare(plain, err_, (const text*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX, 0),
            OCI_SUCCESS);
  // One iteration with no defines in place: the fetched row is kept, and the define made
  // afterwards still receives id 1 on the first fetch.
  ASSERT_EQ(OCIStmtExecute(svc_, plain, err_, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  int first = 0;
  sb2 find;
  OCIDefine* fd = nullptr;
  OCIDefineByPos(plain, &fd, err_, 1, &first, 4, SQLT_INT, &find, nullptr, nullptr, 0);
  ASSERT_EQ(OCIStmtFetch(plain, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_EQ(first, 1);
  OCIHandleFree(plain, OCI_HTYPE_STMT);
  // An empty result, and a query executed again from the start.
  EXPECT_EQ(execute(1), OCI_SUCCESS);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(rowCount(), 1u);
}

TEST_P(OciStmtTest, NullsAndTruncationPerRow) {
  exec("CREATE TABLE v (k INTEGER, s VARCHAR2(20), r RAW(8))");
  exec("INSERT INTO v VALUES (0, NULL, NULL)");
  // Six raw bytes. k=1 binds the first five and k=2 binds all six.
  const char* bytes = "\1\2\3\4\5\6";
  for (int k = 1; k <= 2; k++) {
    ASSERT_EQ(prepare("INSERT INTO v VALUES (:1, :2, :3)"), OCI_SUCCESS);
    ASSERT_EQ(bind(1, &k, 4, SQLT_INT), OCI_SUCCESS);
    // The bound length, 4+k, bounds the value: k=1 stores abcde and k=2 stores abcdef. The
    // literal's terminator is not used.
    ASSERT_EQ(bind(2, (void*)"abcdef", 4 + k, SQLT_CHR), OCI_SUCCESS);
    ASSERT_EQ(bind(3, (void*)bytes, 4 + k, SQLT_BIN), OCI_SUCCESS);
    ASSERT_EQ(execute(1), OCI_SUCCESS) << errText();
  }
  ASSERT_EQ(prepare("SELECT s, r FROM v ORDER BY k"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  // s holds 5 characters plus a terminator and r holds 5 bytes. Row 1 fits exactly and row 2 is
  // one too long.
  char s[3][6];
  ub1 r[3][5];
  sb2 ind[2][3];
  ub2 rlen[2][3], rcode[2][3];
  ASSERT_EQ(define(1, s, 6, SQLT_STR, ind[0], rlen[0], rcode[0]), OCI_SUCCESS);
  ASSERT_EQ(define(2, r, 5, SQLT_BIN, ind[1], rlen[1], rcode[1]), OCI_SUCCESS);
  // One truncated row turns the whole three-row fetch into OCI_SUCCESS_WITH_INFO with 1406. Every
  // row is still delivered.
  EXPECT_EQ(OCIStmtFetch(st_, err_, 3, OCI_FETCH_NEXT, 0), OCI_SUCCESS_WITH_INFO);
  EXPECT_EQ(errCode(), 1406);
  // Row 0: NULL, reported by indicator and return code.
  EXPECT_EQ(ind[0][0], -1);
  EXPECT_EQ(rcode[0][0], 1405);
  EXPECT_EQ(ind[1][0], -1);
  // Row 1: exact fit (5 characters and the terminator; 5 bytes).
  EXPECT_EQ(ind[0][1], 0);
  EXPECT_EQ(rcode[0][1], 0);
  EXPECT_STREQ(s[1], "abcde");
  EXPECT_EQ(rlen[1][1], 5);
  EXPECT_EQ(rcode[1][1], 0);
  // Row 2: one too long: cut, terminated, indicator holds the full length.
  EXPECT_STREQ(s[2], "abcde");
  // The indicator keeps the full length, 6, while rlen gives the 5 characters actually stored.
  EXPECT_EQ(ind[0][2], 6);
  EXPECT_EQ(rlen[0][2], 5);
  EXPECT_EQ(rcode[0][2], 1406);
  EXPECT_EQ(ind[1][2], 6);
  EXPECT_EQ(rcode[1][2], 1406);
  EXPECT_EQ(memcmp(r[2], "\1\2\3\4\5", 5), 0);
}

TEST_P(OciStmtTest, NullWithoutIndicatorFailsTheFetch) {
  exec("CREATE TABLE n (a INTEGER)");
  exec("INSERT INTO n VALUES (NULL)");
  ASSERT_EQ(prepare("SELECT a FROM n"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  int a = 7;
  // There is no indicator to report NULL. The NULL row therefore fails the fetch with 1405 instead
  // of leaving a = 7 unchanged.
  ASSERT_EQ(define(1, &a, 4, SQLT_INT, nullptr, nullptr, nullptr), OCI_SUCCESS);
  EXPECT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_ERROR);
  EXPECT_EQ(errCode(), 1405);
  EXPECT_EQ(errText(), "ORA-01405: fetched column value is NULL");
}

// An integer define too narrow for the value fails that row with ORA-01455
// instead of wrapping; values that fit arrive exactly, at every width.
TEST_P(OciStmtTest, IntegerDefineTooNarrowReportsOverflow) {
  struct Case {
    const char* value;  // SQL literal
    sb4 size;
    bool fits;
    long long expected;
  };
  // Each width is tried at its signed limits and one past them: 127 and 128 for one byte, 32768
  // for two, 2^31 for four, 2^63-1 for eight. Also tried are values beyond eight bytes, a text
  // literal too long for eight bytes, and a fractional literal that fits (-7.0) or does not
  // (3000000000.0).
  const Case cases[] = {
      {"127", 1, true, 127},
      {"-128", 1, true, -128},
      {"128", 1, false, 0},
      {"-32768", 2, true, -32768},
      {"32768", 2, false, 0},
      {"2147483647", 4, true, 2147483647LL},
      {"5000000000", 4, false, 0},
      {"-2147483649", 4, false, 0},
      {"9223372036854775807", 8, true, 9223372036854775807LL},
      {"1e30", 8, false, 0},
      {"-1e30", 8, false, 0},
      {"9.3e18", 8, false, 0},
      {"'99999999999999999999'", 8, false, 0},
      {"3000000000.0", 4, false, 0},
      {"-7.0", 1, true, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " into " + std::to_string(c.size) + " bytes");
    // A table-free SELECT of the literal yields exactly one row.
    ASSERT_EQ(prepare(std::string("SELECT ") + c.value), OCI_SUCCESS);
    ASSERT_EQ(execute(0), OCI_SUCCESS);
    unsigned char buf[8];
    // Filling with 0xAA, with ind 5 and rcode 7, makes it visible whether the fetch wrote each of
    // them.
    memset(buf, 0xAA, sizeof buf);
    sb2 ind = 5;
    ub2 rcode = 7;
    ASSERT_EQ(define(1, buf, c.size, SQLT_INT, &ind, nullptr, &rcode), OCI_SUCCESS);
    sword rc = OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0);
    if (c.fits) {
      ASSERT_EQ(rc, OCI_SUCCESS) << errText();
      long long got = 0;
      // memcpy into a fixed-width signed type avoids any alignment assumption and sign-extends to
      // long long, so -128 reads as -128.
      switch (c.size) {
        case 1: {
          int8_t v;
          memcpy(&v, buf, 1);
          got = v;
          break;
        }
        case 2: {
          int16_t v;
          memcpy(&v, buf, 2);
          got = v;
          break;
        }
        case 4: {
          int32_t v;
          memcpy(&v, buf, 4);
          got = v;
          break;
        }
        // Size 8, the only other width in the cases.
        default: {
          int64_t v;
          memcpy(&v, buf, 8);
          got = v;
          break;
        }
      }
      EXPECT_EQ(got, c.expected);
      EXPECT_EQ(rcode, 0);
    } else {
      // An overflow fails the fetch outright, with OCI_ERROR and not with-info, and records 1455
      // in that row's return code.
      EXPECT_EQ(rc, OCI_ERROR);
      EXPECT_EQ(errCode(), 1455);
      EXPECT_EQ(errText(), "ORA-01455: converting column overflows integer datatype");
      EXPECT_EQ(rcode, 1455);
      // Nothing is stored into the row's buffer.
      for (int i = 0; i < c.size; i++) EXPECT_EQ(buf[i], 0xAA) << i;
    }
  }
}

// The rows before an overflowing one arrive; the fetch stops at it.
TEST_P(OciStmtTest, OverflowStopsTheArrayFetchAtItsRow) {
  exec("CREATE TABLE big (k INTEGER, n NUMBER(19))");
  exec("INSERT INTO big VALUES (1, 1)");
  exec("INSERT INTO big VALUES (2, 5000000000)");
  exec("INSERT INTO big VALUES (3, 3)");
  ASSERT_EQ(prepare("SELECT n FROM big ORDER BY k"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  // Zero-filling shows that n[2] is never written, because the fetch stops at the overflowing row.
  int32_t n[3] = {0, 0, 0};
  sb2 ind[3];
  ub2 rcode[3] = {9, 9, 9};
  ASSERT_EQ(define(1, n, 4, SQLT_INT, ind, nullptr, rcode), OCI_SUCCESS);
  // Row k=1 arrives, row k=2 overflows and the fetch stops there. The count of 2 includes the
  // failed row as consumed.
  EXPECT_EQ(OCIStmtFetch(st_, err_, 3, OCI_FETCH_NEXT, 0), OCI_ERROR);
  EXPECT_EQ(errCode(), 1455);
  EXPECT_EQ(n[0], 1);
  EXPECT_EQ(rcode[0], 0);
  EXPECT_EQ(rcode[1], 1455);
  EXPECT_EQ(n[2], 0);
  EXPECT_EQ(rowCount(), 2u);
  // The next fetch goes on after the failed row.
  EXPECT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  // Because the failed row was consumed, this single fetch delivers k=3.
  EXPECT_EQ(n[0], 3);
}

TEST_P(OciStmtTest, BindsByPositionForEachExternalType) {
  exec(
      "CREATE TABLE b (i INTEGER, f NUMBER, s VARCHAR2(20), c VARCHAR2(20), d DATE, r RAW(4),"
      " l LONG, lr LONG RAW, z VARCHAR2(5))");
  ASSERT_EQ(prepare("INSERT INTO b VALUES (:1, :2, :3, :4, :5, :6, :7, :8, :9)"), OCI_SUCCESS);
  int i = -42;
  double f = 2.5;
  char s[8] = "hello";
  char c[5] = {'w', 'o', 'r', 'l', 'd'};
  // clen gives the length of c, which has no terminator.
  ub2 clen = 5;
  ub1 d[7] = {119, 192, 11, 30, 16, 18, 1};  // 1992-11-30 15:17:00
  ub1 r[4] = {0, 1, 0xfe, 0xff};
  char l[] = "long text";
  ub1 lr[3] = {9, 0, 9};
  // An empty string bound as SQLT_STR. The CASE in the query reads it back as 1, so it is stored
  // as NULL.
  char empty[4] = "";
  ASSERT_EQ(bind(1, &i, 4, SQLT_INT), OCI_SUCCESS);
  ASSERT_EQ(bind(2, &f, 8, SQLT_FLT), OCI_SUCCESS);
  ASSERT_EQ(bind(3, s, sizeof s, SQLT_STR), OCI_SUCCESS);
  ASSERT_EQ(bind(4, c, 5, SQLT_CHR, nullptr, &clen), OCI_SUCCESS);
  ASSERT_EQ(bind(5, d, 7, SQLT_DAT), OCI_SUCCESS);
  ASSERT_EQ(bind(6, r, 4, SQLT_BIN), OCI_SUCCESS);
  ASSERT_EQ(bind(7, l, (sb4)strlen(l), SQLT_LNG), OCI_SUCCESS);
  ASSERT_EQ(bind(8, lr, 3, SQLT_LBI), OCI_SUCCESS);
  ASSERT_EQ(bind(9, empty, sizeof empty, SQLT_STR), OCI_SUCCESS);
  ASSERT_EQ(execute(1), OCI_SUCCESS) << errText();
  EXPECT_EQ(rowCount(), 1u);
  ASSERT_EQ(prepare("SELECT i, f, s, c, d, r, l, lr, CASE WHEN z IS NULL THEN 1 ELSE 0 END FROM b"),
            OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  // The RAW and LONG RAW columns (6 and 8) come back as bytes, the rest as text.
  char out[9][40];
  sb2 ind[9];
  ub2 len[9];
  // k 5 and 7 are the zero-based positions of RAW column r and LONG RAW column lr.
  for (ub4 k = 0; k < 9; k++)
    ASSERT_EQ(define(k + 1, out[k], 40, k == 5 || k == 7 ? SQLT_BIN : SQLT_STR, &ind[k], &len[k],
                     nullptr),
              OCI_SUCCESS);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << errText();
  // The empty entries stand for the two binary columns, which are compared by length below. The
  // DATE comes back as text in YYYY-MM-DD HH:MI:SS form.
  const char* want[9] = {"-42", "2.5",       "hello", "world", "1992-11-30 15:17:00",
                         "",    "long text", "",      "1"};
  for (int k = 0; k < 9; k++) {
    if (k != 5 && k != 7) {
      EXPECT_STREQ(out[k], want[k]) << k;
    }
  }
  // The comparison is bounded by the returned length, because the bytes contain zeros that would
  // end a C string early.
  EXPECT_EQ(std::string(out[5], len[5]), std::string((const char*)r, 4));
  EXPECT_EQ(std::string(out[7], len[7]), std::string((const char*)lr, 3));
}

TEST_P(OciStmtTest, PlaceholdersAreNumberedByPositionOutsideLiterals) {
  exec("CREATE TABLE p (a TEXT, b TEXT, c TEXT)");
  // A repeated name is two positions; ':x' inside a literal is text.
  ASSERT_EQ(prepare("INSERT INTO p VALUES (:v, ':x', :v)"), OCI_SUCCESS);
  char one[] = "one", two[] = "two";
  // Positions 1 and 2 are the two :v occurrences, giving a = one and c = two, while b keeps the
  // literal ':x'.
  ASSERT_EQ(bind(1, one, 4, SQLT_STR), OCI_SUCCESS);
  ASSERT_EQ(bind(2, two, 4, SQLT_STR), OCI_SUCCESS);
  ASSERT_EQ(execute(1), OCI_SUCCESS) << errText();
  // The :z in the trailing comment is not a placeholder. Nothing is bound, and the statement still
  // runs without ORA-01008.
  ASSERT_EQ(prepare("SELECT a || b || c FROM p -- :z\n"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS) << errText();
  char out[20];
  sb2 ind;
  define(1, out, 20, SQLT_STR, &ind, nullptr, nullptr);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_STREQ(out, "one:xtwo");
}

TEST_P(OciStmtTest, OracleErrorNumbersForCommonFailures) {
  exec("CREATE TABLE u (a INTEGER PRIMARY KEY)");
  exec("INSERT INTO u VALUES (1)");
  struct {
    const char* sql;
    sb4 code;
    const char* text;
  } cases[] = {
      {"SELECT * FROM missing", 942,
       "ORA-00942: table or view does not exist (no such table: missing)"},
      {"INSERT INTO u VALUES (1)", 1, "ORA-00001: unique constraint (u.a) violated"},
      {"SELEKT 1", 900, "ORA-00900: invalid SQL statement (near \"SELEKT\": syntax error)"},
      {"SELECT nope FROM u", 904, "ORA-00904: invalid identifier (no such column: nope)"},
      {"INSERT INTO u VALUES (:1)", 1008, "ORA-01008: not all variables bound"},
      {"BEGIN NULL; END;", 6550, nullptr},
      {"SELECT abs(1,2)", 20001, "ORA-20001: wrong number of arguments to function abs()"},
  };
  // For the PL/SQL block only the number 6550 is checked. Each SQLite reason is shown in
  // parentheses after the Oracle text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(c.sql), OCI_ERROR);
    EXPECT_EQ(errCode(), c.code);
    if (c.text) {
      EXPECT_EQ(errText(), c.text);
    }
  }
}

TEST_P(OciStmtTest, TransactionsBeginImplicitlyAndEndByCommitOrRollback) {
  exec("CREATE TABLE tx (a INTEGER)");
  exec("INSERT INTO tx VALUES (1)");
  EXPECT_EQ(countRows("tx"), 0);  // not visible to another connection yet
  ASSERT_EQ(OCITransRollback(svc_, err_, 0), OCI_SUCCESS);
  exec("INSERT INTO tx VALUES (2)");
  ASSERT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  EXPECT_EQ(countRows("tx"), 1);
  // Commit-on-success commits row 3 together with the row 2 already committed, so the count is 2.
  ASSERT_EQ(run("INSERT INTO tx VALUES (3)", OCI_COMMIT_ON_SUCCESS), OCI_SUCCESS);
  EXPECT_EQ(countRows("tx"), 2);
  // A failed statement under commit-on-success commits nothing.
  exec("INSERT INTO tx VALUES (4)");
  // The failed statement commits nothing, so row 4 stays pending.
  ASSERT_EQ(run("INSERT INTO nowhere VALUES (5)", OCI_COMMIT_ON_SUCCESS), OCI_ERROR);
  EXPECT_EQ(countRows("tx"), 2);
  // A definition commits the work before it, as Oracle does.
  exec("CREATE TABLE other (b INTEGER)");
  // The CREATE TABLE committed the pending row 4, so the count goes from 2 to 3.
  EXPECT_EQ(countRows("tx"), 3);
  // Ending the session rolls back what is left.
  exec("INSERT INTO tx VALUES (6)");
  ASSERT_EQ(OCISessionEnd(svc_, err_, ses_, 0), OCI_SUCCESS);
  EXPECT_EQ(countRows("tx"), 3);
  // After the session ends, any statement is refused with 1012.
  EXPECT_EQ(run("SELECT 1"), OCI_ERROR);
  EXPECT_EQ(errCode(), 1012);
}

TEST_P(OciStmtTest, DmlRowCountAndZeroIterations) {
  people();
  ASSERT_EQ(prepare("UPDATE people SET name = 'x' WHERE id >= :1"), OCI_SUCCESS);
  int from = 3;
  ASSERT_EQ(bind(1, &from, 4, SQLT_INT), OCI_SUCCESS);
  // DML needs at least one iteration. Zero is refused with 24333.
  EXPECT_EQ(execute(0), OCI_ERROR);
  EXPECT_EQ(errCode(), 24333);
  // ids 3, 4 and 5 satisfy id >= 3, so 3 rows are updated.
  ASSERT_EQ(execute(1), OCI_SUCCESS);
  EXPECT_EQ(rowCount(), 3u);
  // A definition after the update changes no rows.
  OCIStmt* keep = st_;
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st_, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(prepare("CREATE TABLE after_update (a INTEGER)"), OCI_SUCCESS);
  ASSERT_EQ(execute(1), OCI_SUCCESS);
  EXPECT_EQ(rowCount(), 0u);
  OCIHandleFree(st_, OCI_HTYPE_STMT);
  st_ = keep;
  // A bind at position 5, which the statement lacks, is accepted here and refused only at execute,
  // with 1036.
  EXPECT_EQ(bind(5, &from, 4, SQLT_INT), OCI_SUCCESS);
  EXPECT_EQ(execute(1), OCI_ERROR);
  EXPECT_EQ(errCode(), 1036);
}

TEST_P(OciStmtTest, CharColumnsComeBackBlankPadded) {
  exec("CREATE TABLE ch (c CHAR(5), v VARCHAR2(5))");
  exec("INSERT INTO ch VALUES ('ab', 'ab')");
  ASSERT_EQ(prepare("SELECT c, v FROM ch"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  char c[16], v[16];
  sb2 ind[2];
  define(1, c, 16, SQLT_STR, &ind[0], nullptr, nullptr);
  define(2, v, 16, SQLT_STR, &ind[1], nullptr, nullptr);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  // The CHAR(5) value is padded with blanks to 5 characters; the VARCHAR2 value is not.
  EXPECT_STREQ(c, "ab   ");
  EXPECT_STREQ(v, "ab");
}

TEST_P(OciStmtTest, DmlIterationsTakeOneArrayElementEach) {
  exec("CREATE TABLE arr (n INTEGER, s VARCHAR2(8))");
  ASSERT_EQ(prepare("INSERT INTO arr VALUES (:1, :2)"), OCI_SUCCESS);
  int n[3] = {10, 20, 30};
  char s[3][8] = {"ten", "twenty", "thirty"};
  sb2 ind[3] = {0, -1, 0};
  ASSERT_EQ(bind(1, n, 4, SQLT_INT), OCI_SUCCESS);
  // Each element of s takes 8 bytes. ind[1] = -1 makes iteration 1 insert a NULL s.
  ASSERT_EQ(bind(2, s, 8, SQLT_STR, ind), OCI_SUCCESS);
  // Three iterations with row offset 1 use elements 1 and 2 only: (20, NULL) and (30, thirty).
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 3, 1, nullptr, nullptr, OCI_DEFAULT), OCI_SUCCESS)
      << errText();
  EXPECT_EQ(rowCount(), 2u);  // rows 1 and 2: the row offset skips row 0
  // coalesce turns the NULL from element 1 into '-' so it can be checked as text.
  ASSERT_EQ(prepare("SELECT n, coalesce(s, '-') FROM arr ORDER BY n"), OCI_SUCCESS);
  ASSERT_EQ(execute(0), OCI_SUCCESS);
  int got[2];
  char txt[2][8];
  sb2 gi[2][2];
  define(1, got, 4, SQLT_INT, gi[0], nullptr, nullptr);
  define(2, txt, 8, SQLT_STR, gi[1], nullptr, nullptr);
  EXPECT_EQ(OCIStmtFetch(st_, err_, 2, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_EQ(got[0], 20);
  EXPECT_STREQ(txt[0], "-");
  EXPECT_EQ(got[1], 30);
  EXPECT_STREQ(txt[1], "thirty");
}

TEST_P(OciStmtTest, DateValuesRoundTripAndBadDatesAreRefused) {
  exec("CREATE TABLE d (x DATE)");
  struct {
    ub1 b[7];
    sb4 code;
  } cases[] = {
      {{119, 192, 11, 30, 16, 18, 1}, 0},
      {{120, 100, 2, 29, 24, 60, 60}, 0},  // 2000-02-29 23:59:59
      {{120, 101, 2, 29, 1, 1, 1}, 1847},  // 2001 is no leap year
      {{120, 100, 13, 1, 1, 1, 1}, 1843},
      {{120, 100, 1, 1, 25, 1, 1}, 1850},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM d");  // the one row read back below
    ASSERT_EQ(prepare("INSERT INTO d VALUES (:1)"), OCI_SUCCESS);
    ASSERT_EQ(bind(1, (void*)c.b, 7, SQLT_DAT), OCI_SUCCESS);
    sword rc = execute(1);
    // A non-zero code means the bind must be refused with that number. continue skips the
    // read-back, since nothing was stored.
    if (c.code != 0) {
      EXPECT_EQ(rc, OCI_ERROR);
      EXPECT_EQ(errCode(), c.code);
      continue;
    }
    ASSERT_EQ(rc, OCI_SUCCESS) << errText();
    ASSERT_EQ(prepare("SELECT x FROM d"), OCI_SUCCESS);
    ASSERT_EQ(execute(0), OCI_SUCCESS);
    ub1 got[7] = {0};
    sb2 ind;
    define(1, got, 7, SQLT_DAT, &ind, nullptr, nullptr);
    ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << errText();
    // A value that is accepted must come back byte for byte as bound.
    EXPECT_EQ(memcmp(got, c.b, 7), 0);
  }
}

}  // namespace

// A NUMBER holds neither infinity nor NaN: a double bind of one is refused
// with ORA-01426 and nothing is stored (not NULL, not a number).
TEST_P(OciStmtTest, InfinityAndNanIntoNumberAreRefused) {
  exec("CREATE TABLE nums (v NUMBER)");
  const double inf = std::numeric_limits<double>::infinity();
  // Positive infinity, negative infinity and a NaN each go through the same bind and execute.
  for (double v : {inf, -inf, std::nan("")}) {
    SCOPED_TRACE(v);
    ASSERT_EQ(prepare("INSERT INTO nums VALUES (:1)"), OCI_SUCCESS);
    ASSERT_EQ(bind(1, &v, sizeof v, SQLT_FLT), OCI_SUCCESS);
    EXPECT_EQ(execute(1), OCI_ERROR);
    EXPECT_EQ(errCode(), 1426);
    EXPECT_EQ(errText(), "ORA-01426: numeric overflow");
  }
  // A count of 0 confirms that no row was stored, not even a NULL.
  EXPECT_EQ(countRows("nums"), 0);
}
