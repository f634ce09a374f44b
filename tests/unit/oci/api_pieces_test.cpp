// Piecewise transfer: LONG and LONG RAW fetched in pieces, values sent at
// execute time through the dynamic bind callback, and nested cursors opened
// by "BEGIN OPEN :n FOR <query>; END;".
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "oci_fixture.h"

namespace {

// Each test gets a logged-on session and one statement handle, st_, that prepare, execute and
// insert all reuse.
class OciPieceTest : public OnBothBackends<OciTest> {
 protected:
  void SetUp() override {
    OnBothBackends<OciTest>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logOn();
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st_, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  }
  sword prepare(OCIStmt* st, const std::string& sql) {
    return OCIStmtPrepare(st, err_, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, 0);
  }
  // Queries pass 0 iterations so that no row is fetched before their defines exist. Inserts pass
  // 1.
  sword execute(OCIStmt* st, ub4 iters) {
    return OCIStmtExecute(svc_, st, err_, iters, 0, nullptr, nullptr, OCI_DEFAULT);
  }
  // Inserts (id, a, b) with a LONG and a LONG RAW value; NULL when `*Null`.
  void insert(int id, const std::string& a, bool aNull, const std::string& b, bool bNull) {
    ASSERT_EQ(prepare(st_, "INSERT INTO l VALUES (:1, :2, :3)"), OCI_SUCCESS);
    // An indicator of -1 stores NULL whatever the buffer holds.
    sb2 ia = aNull ? -1 : 0, ib = bNull ? -1 : 0;
    OCIBind* bp = nullptr;
    // All three binds reuse bp; only the positions tell them apart.
    OCIBindByPos(st_, &bp, err_, 1, &id, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0);
    OCIBindByPos(st_, &bp, err_, 2, (void*)a.data(), (sb4)a.size(), SQLT_LNG, &ia, nullptr, nullptr,
                 0, nullptr, 0);
    OCIBindByPos(st_, &bp, err_, 3, (void*)b.data(), (sb4)b.size(), SQLT_LBI, &ib, nullptr, nullptr,
                 0, nullptr, 0);
    ASSERT_EQ(execute(st_, 1), OCI_SUCCESS) << errText();
  }
  OCIStmt* st_ = nullptr;
};

// One chunk as drain sees it: which LONG column it belongs to, the piece code reported, and the
// bytes received.
struct Piece {
  int column;  // 1-based among the LONG columns
  ub1 code;
  std::string data;
};

INSTANTIATE_BOTH(OciPieceTest);

TEST_P(OciPieceTest, LongColumnsArriveInPiecesStartingWithOnePiece) {
  exec("CREATE TABLE l (id INTEGER, a LONG, b LONG RAW)");
  std::string big(10000, 'x');
  // A cycling alphabet means pieces joined in the wrong order would not equal big.
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 26);
  std::string bin("\0\1\2", 3);
  insert(1, big, false, bin, false);
  // Text that looks like a number stays text in a LONG column.
  insert(3, "007", false, "", true);
  insert(2, "", true, std::string(4096, '\7'), false);
  ASSERT_EQ(prepare(st_, "SELECT id, a, b FROM l ORDER BY id"), OCI_SUCCESS);
  ASSERT_EQ(execute(st_, 0), OCI_SUCCESS);
  int id = 0;
  // The indicators start at 5, so any value the fetch writes shows.
  sb2 ind[3] = {5, 5, 5};
  ub2 rlen[3], rcode[3];
  OCIDefine *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
  ASSERT_EQ(OCIDefineByPos(st_, &d1, err_, 1, &id, 4, SQLT_INT, &ind[0], nullptr, nullptr, 0),
            OCI_SUCCESS);
  // With a null buffer and OCI_DYNAMIC_FETCH, the value comes only through buffers handed over by
  // OCIStmtSetPieceInfo.
  ASSERT_EQ(OCIDefineByPos(st_, &d2, err_, 2, nullptr, INT_MAX, SQLT_LNG, &ind[1], &rlen[1],
                           &rcode[1], OCI_DYNAMIC_FETCH),
            OCI_SUCCESS);
  ASSERT_EQ(OCIDefineByPos(st_, &d3, err_, 3, nullptr, INT_MAX, SQLT_LBI, &ind[2], &rlen[2],
                           &rcode[2], OCI_DYNAMIC_FETCH),
            OCI_SUCCESS);
  // Fetching with a piece pending and no buffer set is refused.
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_NEED_DATA);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_ERROR);
  EXPECT_EQ(errCode(), 3130);
  EXPECT_EQ(errText(), "ORA-03130: the buffer for the next piece to be fetched is required");
  // drain repeats GetPieceInfo, SetPieceInfo with a 4096-byte buffer, and Fetch until the fetch
  // stops returning NEED_DATA. A piece coded OCI_ONE_PIECE marks the start of a new column, so
  // column counts 1 for a and 2 for b.
  auto drain = [&](std::vector<Piece>* pieces) {
    sword st = OCI_NEED_DATA;
    int column = 0;
    while (st == OCI_NEED_DATA) {
      dvoid* h = nullptr;
      ub4 type = 0, iter = 9, idx = 9;
      ub1 inout = 0, code = 9;
      ASSERT_EQ(OCIStmtGetPieceInfo(st_, err_, &h, &type, &inout, &iter, &idx, &code), OCI_SUCCESS);
      EXPECT_EQ(type, (ub4)OCI_HTYPE_DEFINE);
      EXPECT_EQ(inout, OCI_PARAM_OUT);
      if (code == OCI_ONE_PIECE) column++;
      EXPECT_EQ(h, column == 1 ? (dvoid*)d2 : (dvoid*)d3);
      char buf[4096];
      ub4 alen = sizeof buf;
      ASSERT_EQ(OCIStmtSetPieceInfo(h, OCI_HTYPE_DEFINE, err_, buf, &alen, code, nullptr, nullptr),
                OCI_SUCCESS);
      // After the fetch, alen holds the number of bytes placed in this piece.
      st = OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0);
      pieces->push_back(Piece{column, code, std::string(buf, alen)});
    }
    EXPECT_EQ(st, OCI_SUCCESS);
  };
  std::vector<Piece> row1;
  // Start again: the refused fetch left the piece pending.
  drain(&row1);
  // The 10000 bytes arrive as 4096 + 4096 + 1808, and then the 3-byte LONG RAW fits in one piece,
  // so there are 4 pieces.
  ASSERT_EQ(row1.size(), 4u);
  EXPECT_EQ(row1[0].code, OCI_ONE_PIECE);
  EXPECT_EQ(row1[1].code, OCI_NEXT_PIECE);
  EXPECT_EQ(row1[0].data.size(), 4096u);
  EXPECT_EQ(row1[1].data.size(), 4096u);
  EXPECT_EQ(row1[2].data.size(), 1808u);
  EXPECT_EQ(row1[0].data + row1[1].data + row1[2].data, big);
  EXPECT_EQ(row1[3].column, 2);
  EXPECT_EQ(row1[3].code, OCI_ONE_PIECE);
  EXPECT_EQ(row1[3].data, bin);
  EXPECT_EQ(ind[1], 0);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_NEED_DATA);
  EXPECT_EQ(id, 2);
  std::vector<Piece> row2;
  drain(&row2);
  // A NULL LONG still takes its one (empty) piece; an exact fit takes one.
  ASSERT_EQ(row2.size(), 2u);
  EXPECT_EQ(row2[0].data, "");
  EXPECT_EQ(ind[1], -1);
  // Code 1405 is the column return code for a NULL value.
  EXPECT_EQ(rcode[1], 1405);
  EXPECT_EQ(row2[1].data, std::string(4096, '\7'));
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_NEED_DATA);
  std::vector<Piece> row3;
  drain(&row3);
  // Row 3 has "007" in one piece and a NULL LONG RAW in one empty piece.
  ASSERT_EQ(row3.size(), 2u);
  EXPECT_EQ(row3[0].data, "007");
  EXPECT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
}

// State shared with streamCallback through the context pointer. It records the piece code OCI
// passed in on each call, and with failAt2 set the second call fails.
struct Stream {
  std::vector<std::string> chunks;  // handed out one per call
  size_t next = 0;
  int calls = 0;
  bool failAt2 = false;
  std::vector<ub1> pieceCodes;
};

// The callback hands out the chunks in order and leaves the piece code OCI proposed. Once the
// chunks run out, it answers with an empty buffer marked OCI_LAST_PIECE, so n chunks take n+1
// calls.
sb4 streamCallback(dvoid* ctx, OCIBind*, ub4, ub4, dvoid** bufpp, ub4* alenp, ub1* piecep,
                   dvoid** indpp) {
  auto* s = static_cast<Stream*>(ctx);
  s->calls++;
  s->pieceCodes.push_back(*piecep);
  if (s->failAt2 && s->calls == 2) return OCI_ERROR;
  // The indicator is static, so its address is still valid after the callback returns.
  static sb2 notNull = 0;
  *indpp = &notNull;
  if (s->next >= s->chunks.size()) {
    *bufpp = nullptr;
    *alenp = 0;
    *piecep = OCI_LAST_PIECE;
    return OCI_CONTINUE;
  }
  std::string& c = s->chunks[s->next++];
  *bufpp = &c[0];
  *alenp = (ub4)c.size();
  return OCI_CONTINUE;
}

TEST_P(OciPieceTest, RedefiningAColumnWhileItsPiecesArePendingIsRefused) {
  // The pending piece refers to the define handle; replacing that handle
  // under it would leave the fetch writing through a freed one.
  exec("CREATE TABLE l (id INTEGER, a LONG, b LONG RAW)");
  insert(1, std::string(100, 'q'), false, "", true);
  ASSERT_EQ(prepare(st_, "SELECT a FROM l"), OCI_SUCCESS);
  ASSERT_EQ(execute(st_, 0), OCI_SUCCESS);
  sb2 ind = 0;
  OCIDefine* d = nullptr;
  ASSERT_EQ(OCIDefineByPos(st_, &d, err_, 1, nullptr, INT_MAX, SQLT_LNG, &ind, nullptr, nullptr,
                           OCI_DYNAMIC_FETCH),
            OCI_SUCCESS);
  // A piece for define d is now pending.
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_NEED_DATA);
  OCIDefine* again = nullptr;
  char other[8];
  EXPECT_EQ(OCIDefineByPos(st_, &again, err_, 1, other, sizeof other, SQLT_CHR, &ind, nullptr,
                           nullptr, OCI_DEFAULT),
            OCI_ERROR);
  EXPECT_EQ(errCode(), 1002);
  // The pending piece still goes to the first define.
  dvoid* h = nullptr;
  ub4 type = 0, iter = 0, idx = 0;
  ub1 inout = 0, code = 0;
  ASSERT_EQ(OCIStmtGetPieceInfo(st_, err_, &h, &type, &inout, &iter, &idx, &code), OCI_SUCCESS);
  EXPECT_EQ(h, (dvoid*)d);
  char buf[256];
  ub4 alen = sizeof buf;
  // The 256-byte buffer holds all 100 bytes, so one piece completes the row.
  ASSERT_EQ(OCIStmtSetPieceInfo(h, OCI_HTYPE_DEFINE, err_, buf, &alen, code, nullptr, nullptr),
            OCI_SUCCESS);
  EXPECT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << errText();
  EXPECT_EQ(std::string(buf, alen), std::string(100, 'q'));
}

// In each case the expected number of calls is the number of chunks plus the final empty call.
TEST_P(OciPieceTest, DataAtExecuteBindPullsPiecesFromTheCallback) {
  exec("CREATE TABLE s (v LONG VARCHAR)");
  struct {
    std::vector<std::string> chunks;
    std::string want;
    int calls;
  } cases[] = {
      {{"abc", "def", "g"}, "abcdefg", 4},
      {{std::string(8, 'p')}, "pppppppp", 2},  // one full piece, then an empty last one
  };
  for (auto& c : cases) {
    exec("DELETE FROM s");
    ASSERT_EQ(prepare(st_, "INSERT INTO s VALUES (:1)"), OCI_SUCCESS);
    OCIBind* b = nullptr;
    sb2 ind = 0;
    // The value has no buffer here; OCI_DATA_AT_EXEC takes it from the callback that
    // OCIBindDynamic registers.
    ASSERT_EQ(OCIBindByPos(st_, &b, err_, 1, nullptr, 100, SQLT_LNG, &ind, nullptr, nullptr, 0,
                           nullptr, OCI_DATA_AT_EXEC),
              OCI_SUCCESS);
    // A fresh Stream per case starts calls and pieceCodes from zero.
    Stream s;
    s.chunks = c.chunks;
    ASSERT_EQ(OCIBindDynamic(b, err_, &s, streamCallback, &s, nullptr), OCI_SUCCESS);
    ASSERT_EQ(execute(st_, 1), OCI_SUCCESS) << errText();
    EXPECT_EQ(s.calls, c.calls);
    // The first call is offered OCI_FIRST_PIECE and the later ones OCI_NEXT_PIECE.
    EXPECT_EQ(s.pieceCodes[0], OCI_FIRST_PIECE);
    EXPECT_EQ(s.pieceCodes[1], OCI_NEXT_PIECE);
    ASSERT_EQ(prepare(st_, "SELECT v FROM s"), OCI_SUCCESS);
    ASSERT_EQ(execute(st_, 0), OCI_SUCCESS);
    char out[64] = {0};
    sb2 oind;
    OCIDefine* d = nullptr;
    OCIDefineByPos(st_, &d, err_, 1, out, sizeof out, SQLT_STR, &oind, nullptr, nullptr, 0);
    ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
    EXPECT_EQ(std::string(out), c.want);
  }
  // A callback that fails ends the execution with an error.
  ASSERT_EQ(prepare(st_, "INSERT INTO s VALUES (:1)"), OCI_SUCCESS);
  OCIBind* b = nullptr;
  ASSERT_EQ(OCIBindByPos(st_, &b, err_, 1, nullptr, 100, SQLT_LNG, nullptr, nullptr, nullptr, 0,
                         nullptr, OCI_DATA_AT_EXEC),
            OCI_SUCCESS);
  Stream s;
  s.chunks = {"a", "b", "c"};
  // The second call returns OCI_ERROR, and execute then fails with error 24343.
  s.failAt2 = true;
  OCIBindDynamic(b, err_, &s, streamCallback, &s, nullptr);
  EXPECT_EQ(execute(st_, 1), OCI_ERROR);
  EXPECT_EQ(errCode(), 24343);
}

TEST_P(OciPieceTest, NestedCursorFromBeginOpenFor) {
  exec("CREATE TABLE c (n INTEGER, s VARCHAR2(10))");
  for (int i = 1; i <= 4; i++)
    exec("INSERT INTO c VALUES (" + std::to_string(i) + ", 's" + std::to_string(i) + "')");
  OCIStmt* inner = nullptr;
  ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&inner, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(
      prepare(st_, "begin\n  OPEN :cur FOR SELECT n, s FROM c WHERE n > :lo ORDER BY n;\nend;"),
      OCI_SUCCESS);
  OCIBind* b = nullptr;
  // The inner statement handle is bound by address, with the size of a pointer, as SQLT_RSET, and
  // the execute turns it into an open cursor.
  ASSERT_EQ(OCIBindByPos(st_, &b, err_, 1, &inner, sizeof(OCIStmt*), SQLT_RSET, nullptr, nullptr,
                         nullptr, 0, nullptr, 0),
            OCI_SUCCESS);
  // With lo = 2, only rows 3 and 4 match.
  int lo = 2;
  ASSERT_EQ(
      OCIBindByPos(st_, &b, err_, 2, &lo, 4, SQLT_INT, nullptr, nullptr, nullptr, 0, nullptr, 0),
      OCI_SUCCESS);
  ASSERT_EQ(execute(st_, 1), OCI_SUCCESS) << errText();
  ub4 count = 0;
  OCIAttrGet(inner, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, err_);
  EXPECT_EQ(count, 2u);
  OCIParam* p = nullptr;
  ASSERT_EQ(OCIParamGet(inner, OCI_HTYPE_STMT, err_, (dvoid**)&p, 2), OCI_SUCCESS);
  ub2 type = 0;
  OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, err_);
  EXPECT_EQ(type, SQLT_CHR);
  int n[4] = {0};
  char s[4][11];
  sb2 ind[2][4];
  OCIDefine* d = nullptr;
  OCIDefineByPos(inner, &d, err_, 1, n, 4, SQLT_INT, ind[0], nullptr, nullptr, 0);
  OCIDefineByPos(inner, &d, err_, 2, s, 11, SQLT_STR, ind[1], nullptr, nullptr, 0);
  // An array fetch of 4 rows finds only 2, so it reports NO_DATA but still fills the first two
  // slots; ROW_COUNT confirms 2.
  EXPECT_EQ(OCIStmtFetch(inner, err_, 4, OCI_FETCH_NEXT, 0), OCI_NO_DATA);
  ub4 rows = 0;
  OCIAttrGet(inner, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT, err_);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(n[0], 3);
  EXPECT_STREQ(s[1], "s4");
  // The cursor variable must be a statement handle bound as SQLT_RSET.
  ASSERT_EQ(prepare(st_, "BEGIN OPEN :1 FOR SELECT 1; END;"), OCI_SUCCESS);
  EXPECT_EQ(execute(st_, 1), OCI_ERROR);
  EXPECT_EQ(errCode(), 1008);
}

}  // namespace
