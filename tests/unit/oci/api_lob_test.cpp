// LOB locators: fetched from BLOB and CLOB columns, read and written by
// 1-based offsets (bytes, or UTF-16 characters with character set 1000),
// piecewise writes, temporary LOBs bound as values.
#include <cstring>
#include <string>

#include "oci_fixture.h"

namespace {

class OciLobTest : public OnBothBackends<OciTest> {
 protected:
  void SetUp() override {
    OnBothBackends<OciTest>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logOn();
    ASSERT_EQ(OCIHandleAlloc(env_, (dvoid**)&st_, OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
    ASSERT_EQ(OCIDescriptorAlloc(env_, (dvoid**)&loc_, OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
    exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, b BLOB, c CLOB)");
  }
  sword prepare(const std::string& sql) {
    return OCIStmtPrepare(st_, err_, (const text*)sql.c_str(), (ub4)sql.size(), OCI_NTV_SYNTAX, 0);
  }
  // Selects column `col` ("b" or "c") of row `id` into loc_. The define
  // comes before the execute, so that the locator refers to its row on
  // either back-end (a locator defined later holds a copy on PostgreSQL).
  void fetchLocator(int id, const char* col, ub2 type, bool forUpdate = true) {
    std::string sql = std::string("SELECT ") + col + " FROM docs WHERE id = " + std::to_string(id) +
                      (forUpdate ? " FOR UPDATE" : "");
    ASSERT_EQ(prepare(sql), OCI_SUCCESS);
    OCIDefine* d = nullptr;
    ind_ = 5;
    ASSERT_EQ(OCIDefineByPos(st_, &d, err_, 1, &loc_, -1, type, &ind_, nullptr, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS) << errText();
    ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS) << errText();
  }
  // Inserts row `id` with the bytes `b` bound as a RAW value.
  void insertBlob(int id, const std::string& b) {
    ASSERT_EQ(prepare("INSERT INTO docs (id, b) VALUES (" + std::to_string(id) + ", :1)"),
              OCI_SUCCESS);
    OCIBind* bd = nullptr;
    ASSERT_EQ(OCIBindByPos(st_, &bd, err_, 1, (dvoid*)b.data(), (sb4)b.size(), SQLT_BIN, nullptr,
                           nullptr, nullptr, 0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << errText();
  }
  ub4 length() {
    ub4 n = 12345;
    EXPECT_EQ(OCILobGetLength(svc_, err_, loc_, &n), OCI_SUCCESS) << errText();
    return n;
  }
  std::string readBytes(ub4 offset, ub4 amount, ub4 bufl) {
    std::string buf(bufl, '#');
    ub4 amt = amount;
    EXPECT_EQ(OCILobRead(svc_, err_, loc_, &amt, offset, &buf[0], bufl, nullptr, nullptr, 0, 0),
              OCI_SUCCESS);
    return buf.substr(0, amt);
  }
  sword writeBytes(ub4 offset, const std::string& data, ub1 piece = OCI_ONE_PIECE,
                   ub4* amtOut = nullptr) {
    ub4 amt = (ub4)data.size();
    sword rc = OCILobWrite(svc_, err_, loc_, &amt, offset, (dvoid*)data.data(), (ub4)data.size(),
                           piece, nullptr, nullptr, 0, 0);
    if (amtOut) *amtOut = amt;
    return rc;
  }
  OCIStmt* st_ = nullptr;
  OCILobLocator* loc_ = nullptr;
  sb2 ind_ = 0;
};

INSTANTIATE_BOTH(OciLobTest);

TEST_P(OciLobTest, BlobReadAndWriteByOneBasedOffsets) {
  exec("INSERT INTO docs (id, b) VALUES (1, empty_blob())");
  fetchLocator(1, "b", SQLT_BLOB);
  EXPECT_EQ(ind_, 0);
  EXPECT_EQ(length(), 0u);
  ub2 csid = 9;
  ub1 form = 9;
  EXPECT_EQ(OCILobCharSetId(env_, err_, loc_, &csid), OCI_SUCCESS);
  EXPECT_EQ(OCILobCharSetForm(env_, err_, loc_, &form), OCI_SUCCESS);
  EXPECT_EQ(csid, 0);
  EXPECT_EQ(form, 0);
  ub4 amt = 0;
  ASSERT_EQ(writeBytes(1, "0123456789", OCI_ONE_PIECE, &amt), OCI_SUCCESS) << errText();
  EXPECT_EQ(amt, 10u);
  EXPECT_EQ(length(), 10u);
  // In place (incremental I/O), then past the end (the value grows).
  ASSERT_EQ(writeBytes(3, "ab"), OCI_SUCCESS);
  ASSERT_EQ(writeBytes(10, "XYZ"), OCI_SUCCESS);
  EXPECT_EQ(readBytes(1, 100, 100), "01ab45678XYZ");
  EXPECT_EQ(readBytes(4, 3, 100), "b45");
  EXPECT_EQ(readBytes(2, 100, 4), "1ab4");  // limited by the buffer
  EXPECT_EQ(readBytes(13, 5, 10), "");      // past the end
  // A gap is filled with zero bytes.
  ASSERT_EQ(writeBytes(15, "!"), OCI_SUCCESS);
  EXPECT_EQ(readBytes(12, 10, 10), std::string("Z\0\0!", 4));
  ub4 a = 1;
  char c;
  EXPECT_EQ(OCILobRead(svc_, err_, loc_, &a, 0, &c, 1, nullptr, nullptr, 0, 0), OCI_ERROR);
  EXPECT_EQ(errCode(), 24801);
  // The writes belong to the open transaction.
  EXPECT_EQ(OCITransCommit(svc_, err_, 0), OCI_SUCCESS);
  fetchLocator(1, "b", SQLT_BLOB, false);
  EXPECT_EQ(length(), 15u);
}

TEST_P(OciLobTest, PiecewiseWriteReportsNeedDataUntilTheLastPiece) {
  exec("INSERT INTO docs (id, b) VALUES (2, empty_blob())");
  fetchLocator(2, "b", SQLT_BLOB);
  EXPECT_EQ(writeBytes(1, "abc", OCI_NEXT_PIECE), OCI_ERROR);  // nothing started
  EXPECT_EQ(writeBytes(1, "abc", OCI_FIRST_PIECE), OCI_NEED_DATA);
  EXPECT_EQ(writeBytes(99, "def", OCI_NEXT_PIECE),
            OCI_NEED_DATA);  // offset of later pieces is ignored
  ub4 total = 0;
  EXPECT_EQ(writeBytes(99, "gh", OCI_LAST_PIECE, &total), OCI_SUCCESS);
  EXPECT_EQ(total, 8u);
  EXPECT_EQ(readBytes(1, 0, 64), "abcdefgh");
}

TEST_P(OciLobTest, ClobInUcs2CharactersAndSurrogatePairsAcrossPieces) {
  exec("INSERT INTO docs (id, c) VALUES (3, 'h\xC3\xA9llo')");  // "héllo"
  fetchLocator(3, "c", SQLT_CLOB);
  ub2 csid = 0;
  ub1 form = 0;
  OCILobCharSetId(env_, err_, loc_, &csid);
  OCILobCharSetForm(env_, err_, loc_, &form);
  EXPECT_NE(csid, 0);
  EXPECT_EQ(form, SQLCS_IMPLICIT);
  EXPECT_EQ(length(), 5u);
  char16_t buf[8] = {0};
  ub4 amt = 3;
  ASSERT_EQ(OCILobRead(svc_, err_, loc_, &amt, 2, buf, sizeof buf, nullptr, nullptr, OCI_UCS2ID, 1),
            OCI_SUCCESS);
  EXPECT_EQ(amt, 3u);
  EXPECT_EQ(std::u16string(buf, 3), u"\u00e9ll");
  // U+1F600 written as two pieces, each holding one half of the pair.
  const char16_t hi = 0xD83D, lo = 0xDE00;
  amt = 1;
  ASSERT_EQ(OCILobWrite(svc_, err_, loc_, &amt, 6, (dvoid*)&hi, 2, OCI_FIRST_PIECE, nullptr,
                        nullptr, OCI_UCS2ID, 1),
            OCI_NEED_DATA)
      << errText();
  ASSERT_EQ(OCILobWrite(svc_, err_, loc_, &amt, 6, (dvoid*)&lo, 2, OCI_LAST_PIECE, nullptr, nullptr,
                        OCI_UCS2ID, 1),
            OCI_SUCCESS);
  EXPECT_EQ(length(), 7u);
  OCITransCommit(svc_, err_, 0);
  // Stored as proper UTF-8.
  ASSERT_EQ(prepare("SELECT c FROM docs WHERE id = 3"), OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  char stored[64];
  sb2 ind;
  OCIDefine* d = nullptr;
  OCIDefineByPos(st_, &d, err_, 1, stored, sizeof stored, SQLT_STR, &ind, nullptr, nullptr, 0);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_STREQ(stored, "h\xC3\xA9llo\xF0\x9F\x98\x80");
}

TEST_P(OciLobTest, LocatorsSurviveTheNextFetchAndTemporaryLobsBindAsValues) {
  insertBlob(4, "\xAA\xAA");
  insertBlob(5, "\xBB\xBB\xBB");
  ASSERT_EQ(prepare("SELECT b FROM docs WHERE id IN (4, 5) ORDER BY id"), OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  OCIDefine* d = nullptr;
  ASSERT_EQ(OCIDefineByPos(st_, &d, err_, 1, &loc_, 0, SQLT_BLOB, &ind_, nullptr, nullptr, 0),
            OCI_SUCCESS);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  OCILobLocator* copy = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(env_, (dvoid**)&copy, OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(OCILobAssign(env_, err_, loc_, &copy), OCI_SUCCESS);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  ub4 n1 = 0, n2 = 0;
  OCILobGetLength(svc_, err_, copy, &n1);
  OCILobGetLength(svc_, err_, loc_, &n2);
  EXPECT_EQ(n1, 2u);
  EXPECT_EQ(n2, 3u);
  // A fresh locator holds a temporary value that can be bound into a row.
  OCILobLocator* temp = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(env_, (dvoid**)&temp, OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  ub4 amt = 4;
  ASSERT_EQ(OCILobWrite(svc_, err_, temp, &amt, 1, (dvoid*)"\1\2\3\4", 4, OCI_ONE_PIECE, nullptr,
                        nullptr, 0, 0),
            OCI_SUCCESS);
  ASSERT_EQ(prepare("INSERT INTO docs (id, b) VALUES (6, :1)"), OCI_SUCCESS);
  OCIBind* b = nullptr;
  sb2 bind_ind = 0;
  ASSERT_EQ(OCIBindByPos(st_, &b, err_, 1, &temp, sizeof temp, SQLT_BLOB, &bind_ind, nullptr,
                         nullptr, 0, nullptr, 0),
            OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << errText();
  fetchLocator(6, "b", SQLT_BLOB);
  EXPECT_EQ(readBytes(1, 10, 10), "\1\2\3\4");
  // A LOB from a query over two tables can be read but not written: its row
  // is unknown, and a write that never reached the table would be lost.
  ASSERT_EQ(prepare("SELECT d.b FROM docs d, docs e WHERE d.id = 4 AND e.id = 5"), OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  ASSERT_EQ(OCIDefineByPos(st_, &d, err_, 1, &loc_, 0, SQLT_BLOB, &ind_, nullptr, nullptr, 0),
            OCI_SUCCESS);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_EQ(readBytes(1, 10, 10), "\xAA\xAA");
  EXPECT_EQ(writeBytes(1, "z"), OCI_ERROR);
  EXPECT_EQ(errCode(), 22275);
  // A NULL LOB column leaves the indicator at -1.
  exec("INSERT INTO docs (id) VALUES (7)");
  fetchLocator(7, "c", SQLT_CLOB);
  EXPECT_EQ(ind_, -1);
}

TEST_P(OciLobTest, TemporaryClobWrittenInUcs2BindsAsText) {
  OCILobLocator* temp = nullptr;
  ASSERT_EQ(OCIDescriptorAlloc(env_, (dvoid**)&temp, OCI_DTYPE_LOB, 0, nullptr), OCI_SUCCESS);
  const char16_t text16[] = u"gr\u00fc\u00dfe";
  ub4 amt = 5;
  ASSERT_EQ(OCILobWrite(svc_, err_, temp, &amt, 1, (dvoid*)text16, 10, OCI_ONE_PIECE, nullptr,
                        nullptr, OCI_UCS2ID, SQLCS_IMPLICIT),
            OCI_SUCCESS);
  EXPECT_EQ(amt, 5u);
  ASSERT_EQ(prepare("INSERT INTO docs (id, c) VALUES (8, :1)"), OCI_SUCCESS);
  OCIBind* b = nullptr;
  ASSERT_EQ(OCIBindByPos(st_, &b, err_, 1, &temp, sizeof temp, SQLT_CLOB, nullptr, nullptr, nullptr,
                         0, nullptr, 0),
            OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 1, 0, nullptr, nullptr, 0), OCI_SUCCESS) << errText();
  // Stored as text: the type of the stored value as each back-end names it.
  std::string type = backend_ == Backend::Sqlite ? "typeof(c)" : "pg_typeof(c)";
  ASSERT_EQ(prepare("SELECT c, " + type + ", length(c) FROM docs WHERE id = 8"), OCI_SUCCESS);
  ASSERT_EQ(OCIStmtExecute(svc_, st_, err_, 0, 0, nullptr, nullptr, 0), OCI_SUCCESS);
  char out[3][16];
  sb2 ind[3];
  OCIDefine* d = nullptr;
  for (ub4 k = 0; k < 3; k++)
    OCIDefineByPos(st_, &d, err_, k + 1, out[k], 16, SQLT_STR, &ind[k], nullptr, nullptr, 0);
  ASSERT_EQ(OCIStmtFetch(st_, err_, 1, OCI_FETCH_NEXT, 0), OCI_SUCCESS);
  EXPECT_STREQ(out[0],
               "gr\xC3\xBC\xC3\x9F"
               "e");
  EXPECT_STREQ(out[1], "text");
  EXPECT_STREQ(out[2], "5");
}

}  // namespace
