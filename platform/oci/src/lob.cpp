// LOB locators: length, character set, and reads and writes by 1-based
// offsets, over a table row (SQLite incremental blob I/O, or an UPDATE when
// the value grows) or over a temporary in-memory value. Character LOBs are
// stored as UTF-8 text; character-set ID 1000 reads and writes UTF-16 code
// units in host byte order, with offsets and amounts in characters.
#include <sqlite3.h>

#include "lob.h"

#include <algorithm>
#include <cstring>

#include "session.h"
#include "values.h"

using namespace tw::oci;

namespace tw::oci {
namespace {

// Reported as the character-set ID of any locator whose kind is Clob; other kinds report 0.
constexpr ub2 kDatabaseCharset = 873;  // AL32UTF8

// Wraps the name in double quotes and doubles each quote inside it, so a"b becomes "a""b" and the
// name can be placed in SQL text as one identifier.
std::string quoteIdent(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Owns a prepared statement so that every early return in readRow and writeRow finalizes it; a
// statement never prepared stays null, and finalizing null does nothing.
struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() { sqlite3_finalize(p); }
};

// Reads the whole stored value. A BLOB is first read through incremental blob I/O in one
// sqlite3_blob_read. When that handle cannot be opened, or the kind is not Blob, it falls back to
// a SELECT by rowid.
sword readRow(const LobState& s, OCIError* err, std::string* out) {
  sqlite3* db = s.conn->db;
  if (db == nullptr) return fail(err, kOraNotConnected);
  if (s.kind == LobState::Blob) {
    sqlite3_blob* b = nullptr;
    if (sqlite3_blob_open(db, "main", s.table.c_str(), s.column.c_str(), s.rowid, 0, &b) ==
        SQLITE_OK) {
      int n = sqlite3_blob_bytes(b);
      out->assign((size_t)n, '\0');
      // A zero-length value skips the read and leaves out empty, which also avoids indexing an
      // empty string.
      int rc = n > 0 ? sqlite3_blob_read(b, &(*out)[0], n, 0) : SQLITE_OK;
      sqlite3_blob_close(b);
      return rc == SQLITE_OK ? OCI_SUCCESS : failSqlite(err, db, rc);
    }
    sqlite3_blob_close(b);
  }
  Stmt st;
  std::string sql =
      "SELECT " + quoteIdent(s.column) + " FROM " + quoteIdent(s.table) + " WHERE rowid = ?1";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st.p, nullptr);
  if (rc != SQLITE_OK) return failSqlite(err, db, rc);
  sqlite3_bind_int64(st.p, 1, s.rowid);
  rc = sqlite3_step(st.p);
  // No row for that rowid means the row was deleted after the locator was made.
  if (rc == SQLITE_DONE) return fail(err, kOraInvalidLob, "the row no longer exists");
  if (rc != SQLITE_ROW) return failSqlite(err, db, rc);
  // A CLOB is fetched as text so that SQLite hands back UTF-8; the byte count is taken after that
  // call, so it measures that form. A NULL column yields a null pointer, read as an empty value.
  const void* p = s.kind == LobState::Clob ? (const void*)sqlite3_column_text(st.p, 0)
                                           : sqlite3_column_blob(st.p, 0);
  out->assign(static_cast<const char*>(p ? p : ""), (size_t)sqlite3_column_bytes(st.p, 0));
  return OCI_SUCCESS;
}

// A locator with a row version is written by the connection's back-end instead. Otherwise the
// whole value replaces the column by rowid, inside the implicit transaction begun first.
sword writeRow(LobState& s, OCIError* err, const std::string& value) {
  if (s.rowVersion != nullptr) return s.conn->backend->writeLob(s, value, err);
  Conn& c = *s.conn;
  if (c.db == nullptr) return fail(err, kOraNotConnected);
  if (beginImplicit(c, err) != OCI_SUCCESS) return OCI_ERROR;
  Stmt st;
  std::string sql =
      "UPDATE " + quoteIdent(s.table) + " SET " + quoteIdent(s.column) + " = ?1 WHERE rowid = ?2";
  int rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st.p, nullptr);
  if (rc != SQLITE_OK) return failSqlite(err, c.db, rc);
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value need not outlive the step.
  if (s.kind == LobState::Clob)
    sqlite3_bind_text64(st.p, 1, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  else
    sqlite3_bind_blob64(st.p, 1, value.data(), value.size(), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.p, 2, s.rowid);
  rc = sqlite3_step(st.p);
  if (rc != SQLITE_DONE) return failSqlite(err, c.db, rc);
  // An UPDATE that matched nothing means the row is gone; it is reported instead of silently
  // losing the write.
  if (sqlite3_changes(c.db) == 0) return fail(err, kOraInvalidLob, "the row no longer exists");
  return OCI_SUCCESS;
}

// Writes bytes in place through incremental blob I/O when the value does not
// grow. Returns false when that path does not apply.
bool writeInPlace(const LobState& s, size_t pos, const std::string& data, OCIError* err,
                  sword* result) {
  // Incremental I/O cannot change a value's size, so this path only applies to a non-empty BLOB
  // write on a SQLite row that ends within the current length.
  if (s.kind != LobState::Blob || data.empty() || s.rowVersion != nullptr) return false;
  Conn& c = *s.conn;
  sqlite3_blob* b = nullptr;
  if (sqlite3_blob_open(c.db, "main", s.table.c_str(), s.column.c_str(), s.rowid, 1, &b) !=
      SQLITE_OK) {
    sqlite3_blob_close(b);
    return false;
  }
  // Example: a 10-byte blob with pos 8 and 3 bytes of data gives 11 > 10, so the caller rewrites
  // the whole value instead.
  if (pos + data.size() > (size_t)sqlite3_blob_bytes(b)) {
    sqlite3_blob_close(b);
    return false;
  }
  *result = beginImplicit(c, err);
  // The transaction is begun only after the write is known to fit, so a false return begins
  // nothing.
  if (*result == OCI_SUCCESS) {
    int rc = sqlite3_blob_write(b, data.data(), (int)data.size(), (int)pos);
    if (rc != SQLITE_OK) *result = failSqlite(err, c.db, rc);
  }
  sqlite3_blob_close(b);
  // True means the path was taken even when the write failed; the caller reads the outcome from
  // *result.
  return true;
}

// A temporary LOB needs no connection and runs unlocked. A row-backed one runs under the
// connection's CallLock and fails when the connection is no longer open.
template <typename F>
sword withLob(OCILobLocator* loc, OCIError* err, F&& f) {
  LobState& s = *loc->state;
  if (!s.rowBacked()) return f(s);
  CallLock g(*s.conn);
  if (!s.conn->isOpen()) return fail(err, kOraNotConnected);
  return f(s);
}

// Null unless the handle checks as a LOB descriptor and has state, so callers need only one test.
OCILobLocator* locator(const OCILobLocator* p) {
  OCILobLocator* l = checked<OCILobLocator>(p, OCI_DTYPE_LOB);
  return (l != nullptr && l->state) ? l : nullptr;
}

// A LOB of unknown kind counts as character data only when the caller asks for OCI_UCS2ID.
bool isClob(const LobState& s, ub2 csid) {
  return s.kind == LobState::Clob || (s.kind == LobState::Unknown && csid == OCI_UCS2ID);
}

// Replaces the value's units from `pos` on with `data`, padding a gap.
template <typename S>
void splice(S* value, size_t pos, const S& data, typename S::value_type pad) {
  // A gap is padded first. Example: value "abc", pos 5, data "xy", pad ' ' gives "abc  xy".
  if (pos > value->size()) value->append(pos - value->size(), pad);
  // The replaced range is clamped to the value's end, so a write past it grows the value. Example:
  // "abc", pos 1, "XYZW" replaces [1,3) and gives "aXYZW".
  size_t end = std::min(value->size(), pos + data.size());
  value->replace(pos, end - pos, data);
}

}  // namespace

// Temporary LOBs and back-end rows (with a row version) are served from the copy in temp. A SQLite
// row is read fresh on each call.
sword lobContent(const LobState& s, OCIError* err, std::string* out) {
  if (!s.rowBacked() || s.rowVersion != nullptr) {
    *out = s.temp;
    return OCI_SUCCESS;
  }
  return readRow(s, err, out);
}

}  // namespace tw::oci

extern "C" {

// dst takes src's state, so both locators then refer to the same LOB state. dst's writing flag is
// cleared, so a piecewise write on dst cannot continue.
sword OCILobAssign(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* src_locp,
                   OCILobLocator** dst_locpp) {
  if (checked<OCIEnv>(envhp, OCI_HTYPE_ENV) == nullptr || dst_locpp == nullptr)
    return OCI_INVALID_HANDLE;
  if (errhp) errhp->clear();
  OCILobLocator* src = locator(src_locp);
  OCILobLocator* dst = checked<OCILobLocator>(*dst_locpp, OCI_DTYPE_LOB);
  if (src == nullptr || dst == nullptr) return fail(errhp, kOraInvalidLob);
  dst->state = src->state;
  dst->writing = false;
  return OCI_SUCCESS;
}

sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp) {
  try {
    if (checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || lenp == nullptr)
      return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    OCILobLocator* loc = locator(locp);
    if (loc == nullptr) return fail(errhp, kOraInvalidLob);
    // The function code is set before any failure below, so an error is attributed to the LOB
    // call.
    loc->fncode = kFnLob;
    return withLob(loc, errhp, [&](LobState& s) -> sword {
      std::string v;
      if (lobContent(s, errhp, &v) != OCI_SUCCESS) return OCI_ERROR;
      *lenp = (ub4)(s.kind == LobState::Clob ? utf8ToUtf16(v).size() : v.size());
      return OCI_SUCCESS;
    });
  } catch (...) {
    // Any exception, such as a failed allocation, becomes OCI_ERROR with no error text set.
    return OCI_ERROR;
  }
}

sword OCILobCharSetId(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* locp, ub2* csid) {
  if (checked<OCIEnv>(envhp, OCI_HTYPE_ENV) == nullptr || csid == nullptr)
    return OCI_INVALID_HANDLE;
  if (errhp) errhp->clear();
  OCILobLocator* loc = locator(locp);
  if (loc == nullptr) return fail(errhp, kOraInvalidLob);
  *csid = loc->state->kind == LobState::Clob ? kDatabaseCharset : 0;
  return OCI_SUCCESS;
}

sword OCILobCharSetForm(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* locp, ub1* csfrm) {
  if (checked<OCIEnv>(envhp, OCI_HTYPE_ENV) == nullptr || csfrm == nullptr)
    return OCI_INVALID_HANDLE;
  if (errhp) errhp->clear();
  OCILobLocator* loc = locator(locp);
  if (loc == nullptr) return fail(errhp, kOraInvalidLob);
  *csfrm = loc->state->kind == LobState::Clob ? SQLCS_IMPLICIT : 0;
  return OCI_SUCCESS;
}

sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                 dvoid* bufp, ub4 bufl, dvoid* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1) {
  try {
    if (checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || amtp == nullptr)
      return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    OCILobLocator* loc = locator(locp);
    if (loc == nullptr) return fail(errhp, kOraInvalidLob);
    // Offsets are 1-based, so 0 is refused. A null buffer is accepted only with zero length.
    if (offset < 1 || (bufp == nullptr && bufl > 0)) return fail(errhp, kOraLobOffset);
    loc->fncode = kFnLob;
    return withLob(loc, errhp, [&](LobState& s) -> sword {
      size_t start = offset - 1, n = 0;
      // On this path offset and amount are in UTF-16 units while bufl is in bytes, hence bufl / 2
      // below.
      bool ucs2 = isClob(s, csid) && csid == OCI_UCS2ID;
      if (ucs2) {
        std::string v;
        if (lobContent(s, errhp, &v) != OCI_SUCCESS) return OCI_ERROR;
        std::u16string u = utf8ToUtf16(v);
        size_t avail = start < u.size() ? u.size() - start : 0;
        // An amount of 0 means all that is available. Example: 10 units, offset 4, amount 0, bufl
        // 8 gives avail 7 and bufl/2 4, so n is 4 (8 bytes).
        n = std::min<size_t>({*amtp ? *amtp : avail, avail, bufl / 2});
        if (n > 0) memcpy(bufp, u.data() + start, n * 2);
      } else if (s.rowBacked() && s.rowVersion == nullptr && s.kind == LobState::Blob) {
        // Incremental read of just the part asked for.
        sqlite3_blob* b = nullptr;
        // Only the asked-for range is read; if the handle cannot be opened, the whole value is
        // read and sliced instead.
        if (sqlite3_blob_open(s.conn->db, "main", s.table.c_str(), s.column.c_str(), s.rowid, 0,
                              &b) == SQLITE_OK) {
          size_t size = (size_t)sqlite3_blob_bytes(b);
          size_t avail = start < size ? size - start : 0;
          // Example: a 100-byte blob, offset 91, amount 50, bufl 64 gives avail 10, so n is 10.
          n = std::min<size_t>({*amtp ? *amtp : avail, avail, bufl});
          int rc = n > 0 ? sqlite3_blob_read(b, bufp, (int)n, (int)start) : SQLITE_OK;
          sqlite3_blob_close(b);
          if (rc != SQLITE_OK) return failSqlite(errhp, s.conn->db, rc);
        } else {
          sqlite3_blob_close(b);
          std::string v;
          if (lobContent(s, errhp, &v) != OCI_SUCCESS) return OCI_ERROR;
          size_t avail = start < v.size() ? v.size() - start : 0;
          n = std::min<size_t>({*amtp ? *amtp : avail, avail, bufl});
          if (n > 0) memcpy(bufp, v.data() + start, n);
        }
      } else {
        std::string v;
        if (lobContent(s, errhp, &v) != OCI_SUCCESS) return OCI_ERROR;
        size_t avail = start < v.size() ? v.size() - start : 0;
        n = std::min<size_t>({*amtp ? *amtp : avail, avail, bufl});
        if (n > 0) memcpy(bufp, v.data() + start, n);
      }
      *amtp = (ub4)n;
      // The callback runs once, with everything read as the last piece and its length in bytes; it
      // runs even when nothing was read. Any return other than OCI_CONTINUE fails the call.
      if (cbfp != nullptr &&
          cbfp(ctxp, bufp, (ub4)(ucs2 ? n * 2 : n), OCI_LAST_PIECE) != OCI_CONTINUE)
        return fail(errhp, kOraCallbackError);
      return OCI_SUCCESS;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                  dvoid* bufp, ub4 buflen, ub1 piece, dvoid*, OCICallbackLobWrite, ub2 csid, ub1) {
  try {
    if (checked<OCISvcCtx>(svchp, OCI_HTYPE_SVCCTX) == nullptr || amtp == nullptr)
      return OCI_INVALID_HANDLE;
    if (errhp) errhp->clear();
    OCILobLocator* loc = locator(locp);
    if (loc == nullptr) return fail(errhp, kOraInvalidLob);
    if (bufp == nullptr && buflen > 0) return fail(errhp, kOraLobOffset);
    // Piece codes above OCI_LAST_PIECE are refused.
    if (piece > OCI_LAST_PIECE) return fail(errhp, kOraLobOffset, "piece");
    // A NEXT or LAST piece needs a FIRST piece earlier on this same locator.
    if ((piece == OCI_NEXT_PIECE || piece == OCI_LAST_PIECE) && !loc->writing)
      return fail(errhp, kOraFetchSequence, "no piecewise LOB write in progress");
    // Only a ONE or FIRST piece takes an offset; later pieces continue at writePos.
    if ((piece == OCI_ONE_PIECE || piece == OCI_FIRST_PIECE) && offset < 1)
      return fail(errhp, kOraLobOffset);
    loc->fncode = kFnLob;
    return withLob(loc, errhp, [&](LobState& s) -> sword {
      // Writing to a copy that never reaches the database would lose data.
      if (s.snapshot)
        return fail(errhp, kOraInvalidLob,
                    "its row cannot be identified: select the LOB from a single table to write it");
      bool ucs2 = isClob(s, csid) && csid == OCI_UCS2ID;
      // The first write to a LOB of unknown kind fixes its kind from the csid.
      if (s.kind == LobState::Unknown) s.kind = ucs2 ? LobState::Clob : LobState::Blob;
      // In UTF-16 an odd trailing byte of the buffer is dropped.
      size_t units = ucs2 ? buflen / 2 : buflen;
      // The amount only shortens a one-piece write; other pieces always take the whole buffer.
      if (piece == OCI_ONE_PIECE && *amtp != 0 && *amtp < units) units = *amtp;
      size_t pos =
          (piece == OCI_ONE_PIECE || piece == OCI_FIRST_PIECE) ? offset - 1 : loc->writePos;
      bool later = piece == OCI_NEXT_PIECE || piece == OCI_LAST_PIECE;
      std::string value;
      bool inPlace = false;
      // placed differs from units when a carried half is prepended or a trailing high surrogate is
      // held back. writePos must advance by what was actually stored.
      size_t placed = units;  // code units this call puts into the value
      char16_t carry = 0;
      if (ucs2) {
        std::u16string data;
        // The high surrogate held back by the previous piece goes first.
        if (later && loc->carry != 0) data += loc->carry;
        size_t held = data.size();
        data.resize(held + units);
        if (units > 0) memcpy(&data[held], bufp, units * 2);
        // A piece that ends inside a surrogate pair keeps its first half
        // until the next piece: the stored value stays valid UTF-8, which a
        // PostgreSQL text column insists on.
        if ((piece == OCI_FIRST_PIECE || piece == OCI_NEXT_PIECE) && !data.empty() &&
            data.back() >= 0xD800 && data.back() <= 0xDBFF) {
          carry = data.back();
          data.pop_back();
        }
        placed = data.size();
        if (lobContent(s, errhp, &value) != OCI_SUCCESS) return OCI_ERROR;
        std::u16string u = utf8ToUtf16(value);
        // A gap before pos is filled with spaces, counted in UTF-16 units.
        splice(&u, pos, data, u' ');
        value = utf16ToUtf8(u);
      } else {
        // A null buffer reaches here only with zero units.
        std::string data(static_cast<const char*>(bufp ? bufp : ""), units);
        sword r = OCI_SUCCESS;
        // r changes only when the in-place path is taken, so it is checked before inPlace.
        inPlace = s.rowBacked() && writeInPlace(s, pos, data, errhp, &r);
        if (r != OCI_SUCCESS) return r;
        if (!inPlace) {
          if (lobContent(s, errhp, &value) != OCI_SUCCESS) return OCI_ERROR;
          // A gap is padded with spaces in a CLOB and zero bytes in a BLOB.
          splice(&value, pos, data, s.kind == LobState::Clob ? ' ' : '\0');
        }
      }
      if (inPlace) {
        // already written
      } else if (s.rowBacked()) {
        if (writeRow(s, errhp, value) != OCI_SUCCESS) return OCI_ERROR;
      } else {
        // A temporary LOB keeps the new value in temp; the old one is dropped with value.
        s.temp.swap(value);
      }
      // A ONE or LAST piece never holds a half back, so it always clears the carry.
      loc->carry = carry;
      if (piece == OCI_ONE_PIECE) {
        *amtp = (ub4)units;
        return OCI_SUCCESS;
      }
      // A FIRST piece starts the running total that the LAST piece reports.
      if (piece == OCI_FIRST_PIECE) {
        loc->writing = true;
        loc->writeTotal = 0;
      }
      // Example: a FIRST piece of 4 bytes at offset 1 leaves writePos at 4, the 0-based start of
      // the next piece.
      loc->writePos = (ub4)(pos + placed);
      // The total counts buffer units taken from the caller, not units placed.
      loc->writeTotal += (ub4)units;
      if (piece == OCI_LAST_PIECE) {
        loc->writing = false;
        *amtp = loc->writeTotal;
        return OCI_SUCCESS;
      }
      *amtp = (ub4)units;
      // OCI_NEED_DATA asks the caller for the next piece.
      return OCI_NEED_DATA;
    });
  } catch (...) {
    return OCI_ERROR;
  }
}

}  // extern "C"
