// The fetch of a query's rows into the defines, for every back-end: the
// back-end's cursor hands out rows and cells (backend.h); this file turns
// each cell into the define's external type (integers, doubles, DATE, text
// with truncation and blank padding, raw bytes, LOB locators) and hands
// dynamic columns out piece by piece.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "stmtcore.h"
#include "values.h"

namespace tw::oci {
namespace {

bool isTextType(ub2 t) {
  return t == SQLT_CHR || t == SQLT_STR || t == SQLT_LNG || t == SQLT_AFC || t == SQLT_AVC;
}

// The bytes of a cell as text or raw data: a number in its text form
// (integers as "%lld" gives them, doubles as the shortest text that reads
// back the same), written to `scratch`.
void cellBytes(const Cell& v, std::string* scratch, const char** p, size_t* n) {
  switch (v.kind) {
    case Cell::Integer: {
      char t[24];
      scratch->assign(t, (size_t)integerText(v.i, t));
      break;
    }
    case Cell::Double:
      *scratch = numberText(v.d);
      break;
    case Cell::Number:
    case Cell::Text:
    case Cell::Blob:
      *p = v.p ? v.p : "";
      *n = v.p ? v.n : 0;
      return;
    case Cell::Null:
      *p = "";
      *n = 0;
      return;
  }
  *p = scratch->c_str();
  *n = scratch->size();
}

// The cell as a NUL-terminated text (a blob's bytes are copied to `scratch`
// to be terminated).
const char* cellText(const Cell& v, std::string* scratch) {
  if (v.kind == Cell::Text || v.kind == Cell::Number) return v.p ? v.p : "";
  const char* p;
  size_t n;
  cellBytes(v, scratch, &p, &n);
  if (p != scratch->c_str()) scratch->assign(p, n);
  return scratch->c_str();
}

bool inInt64Range(double f) {
  // Both bounds are exact powers of two; converting a double outside them
  // is undefined, so the test comes first.
  return f >= -9223372036854775808.0 && f < 9223372036854775808.0;
}

// Writes the value of column `col` of the cursor's current row into row
// `row` of define `d`. Sets *info on a truncation.
sword fillDefine(OCIStmt* s, Cursor& cur, OCIDefine* d, ub4 row, OCIError* err, bool* info) {
  int col = (int)d->position - 1;
  if (col < 0 || col >= s->columns) return fail(err, kOraNoDescriptor);
  sb2* ind = d->indp ? d->indp + row : nullptr;
  ub2* rlen = d->rlenp ? d->rlenp + row : nullptr;
  ub2* rcode = d->rcodep ? d->rcodep + row : nullptr;
  const Cell v = cur.cell(col);
  if (v.kind == Cell::Null) {
    if (ind == nullptr) return fail(err, kOraNullFetched);
    *ind = OCI_IND_NULL;
    if (rcode) *rcode = kOraNullFetched;
    if (rlen) *rlen = 0;
    return OCI_SUCCESS;
  }
  auto ok = [&](size_t n) {
    if (ind) *ind = 0;
    if (rcode) *rcode = 0;
    if (rlen) *rlen = (ub2)std::min<size_t>(n, 65535);
    return OCI_SUCCESS;
  };
  std::string scratch;
  if (d->dty == SQLT_CLOB || d->dty == SQLT_BLOB) {
    OCILobLocator* loc = d->valuep ? static_cast<OCILobLocator**>(d->valuep)[row] : nullptr;
    if (checked<OCILobLocator>(loc, OCI_DTYPE_LOB) == nullptr) return fail(err, kOraInvalidLob);
    auto state = std::make_shared<LobState>();
    state->kind = d->dty == SQLT_CLOB ? LobState::Clob : LobState::Blob;
    bool tied = cur.tieLob(col, *state);
    // A copy of the value: the whole LOB when the row cannot be named, or
    // the value as fetched beside a server row's version.
    if (!tied || state->rowVersion) {
      const char* p;
      size_t n;
      cellBytes(v, &scratch, &p, &n);
      state->temp.assign(p, n);
    }
    state->snapshot = !tied;
    loc->state = state;
    loc->writing = false;
    return ok(0);
  }
  char* out = static_cast<char*>(d->valuep) + (size_t)row * (size_t)std::max(d->valueSz, 0);
  size_t room = (size_t)std::max(d->valueSz, 0);
  if (d->valuep == nullptr) return fail(err, kOraDefineNotDone);
  switch (d->dty) {
    case SQLT_INT: {
      if (room != 1 && room != 2 && room != 4 && room != 8)
        return fail(err, kOraUnsupportedType, "integer size");
      long long x = v.i;
      bool fits = true;
      if (v.kind == Cell::Text || v.kind == Cell::Number || v.kind == Cell::Blob) {
        const char* t = cellText(v, &scratch);
        char* end = nullptr;
        errno = 0;
        x = strtoll(t, &end, 10);
        if (end != t && (*end == '.' || *end == 'e' || *end == 'E')) {
          // A number text with a fraction or an exponent ("1.5e+200"):
          // its integer part, as a double would give it.
          double f = strtod(t, &end);
          if (*end != 0) return fail(err, kOraInvalidNumber);
          fits = inInt64Range(f);
          x = fits ? (long long)f : 0;
        } else {
          if (end == t || *end != 0) return fail(err, kOraInvalidNumber);
          fits = errno != ERANGE;
        }
      } else if (v.kind == Cell::Double) {
        fits = inInt64Range(v.d);
        x = fits ? (long long)v.d : 0;
      }
      if (fits && room < 8) {
        long long lim = (long long)1 << (room * 8 - 1);
        fits = x >= -lim && x < lim;
      }
      if (!fits) {
        // As in Oracle: the row's return code and the fetch's error; the
        // buffer keeps what it held.
        if (rcode) *rcode = kOraIntegerOverflow;
        return fail(err, kOraIntegerOverflow);
      }
      switch (room) {
        case 1: {
          int8_t y = (int8_t)x;
          memcpy(out, &y, 1);
          break;
        }
        case 2: {
          int16_t y = (int16_t)x;
          memcpy(out, &y, 2);
          break;
        }
        case 4: {
          int32_t y = (int32_t)x;
          memcpy(out, &y, 4);
          break;
        }
        default: {
          int64_t y = x;
          memcpy(out, &y, 8);
          break;
        }
      }
      return ok(room);
    }
    case SQLT_FLT: {
      double x = v.kind == Cell::Integer ? (double)v.i : v.d;
      if (v.kind == Cell::Text || v.kind == Cell::Number) {
        char* end = nullptr;
        x = strtod(v.p, &end);
        if (end == v.p || *end != 0) return fail(err, kOraInvalidNumber);
      } else if (v.kind == Cell::Blob) {
        x = strtod(cellText(v, &scratch), nullptr);
      }
      if (room == 4) {
        float y = (float)x;
        memcpy(out, &y, 4);
      } else if (room == 8)
        memcpy(out, &x, 8);
      else
        return fail(err, kOraUnsupportedType, "floating-point size");
      return ok(room);
    }
    case SQLT_DAT: {
      const char* t = cellText(v, &scratch);
      ub1 b[7];
      if (!textToDate(t, strlen(t), b)) return fail(err, kOraLiteralFormat);
      if (room < 7) {
        *info = true;
        memcpy(out, b, room);
        if (ind) *ind = 7;
        if (rcode) *rcode = kOraTruncated;
        if (rlen) *rlen = (ub2)room;
        return OCI_SUCCESS;
      }
      memcpy(out, b, 7);
      return ok(7);
    }
    default:
      break;
  }
  // Text and binary forms.
  const char* data;
  size_t n;
  cellBytes(v, &scratch, &data, &n);
  // CHAR(n) values come back blank-padded to n, as Oracle stores them.
  const OCIParam* param = s->params[(size_t)col].get();
  if (param->dataType == SQLT_AFC && isTextType(d->dty) && n < param->dataSize) {
    if (data != scratch.c_str()) scratch.assign(data, n);
    scratch.append(param->dataSize - n, ' ');
    data = scratch.data();
    n = scratch.size();
  }
  bool terminated = d->dty == SQLT_STR || d->dty == SQLT_AVC;
  size_t cap = terminated ? (room > 0 ? room - 1 : 0) : room;
  if (terminated && room == 0) return fail(err, kOraDefineNotDone, "no room for the terminator");
  size_t copy = std::min(n, cap);
  if (copy > 0) memcpy(out, data, copy);
  if (terminated) out[copy] = 0;
  size_t delivered = copy;
  if (d->dty == SQLT_AFC && copy < room) {
    memset(out + copy, ' ', room - copy);  // CHAR values are blank-padded
    delivered = room;
  }
  if (n > cap) {
    *info = true;
    if (ind) *ind = n > 32767 ? (sb2)-2 : (sb2)n;
    if (rcode) *rcode = kOraTruncated;
    if (rlen) *rlen = (ub2)std::min<size_t>(copy, 65535);
    return OCI_SUCCESS;
  }
  return ok(delivered);
}

// Copies the values of the row's dynamic columns for the pieces to come.
void takePieceValues(OCIStmt* s, Cursor& cur) {
  s->pieceValues.clear();
  for (OCIDefine* d : s->pieceDefines) {
    int col = (int)d->position - 1;
    Cell v;
    if (col >= 0 && col < s->columns) v = cur.cell(col);
    std::string data;
    if (v.kind != Cell::Null) {
      const char* p;
      size_t n;
      cellBytes(v, &data, &p, &n);
      if (p != data.c_str()) data.assign(p, n);
    }
    s->pieceValues.emplace_back(v.kind == Cell::Null, std::move(data));
  }
}

void loadPieceValue(OCIStmt* s) {
  s->pieceOffset = 0;
  s->pieceFirst = true;
  s->pieceBufSet = false;
  s->pieceNull = s->pieceValues[s->pieceIndex].first;
  s->pieceData.swap(s->pieceValues[s->pieceIndex].second);
}

sword pieceFetch(OCIStmt* s, OCIError* err) {
  if (!s->pieceBufSet || s->pieceBuf == nullptr || s->pieceAlen == nullptr)
    return fail(err, kOraPieceBufferRequired);
  OCIDefine* d = s->pieceDefines[s->pieceIndex];
  size_t remaining = s->pieceData.size() - s->pieceOffset;
  size_t n = std::min<size_t>(*s->pieceAlen, remaining);
  if (n > 0) memcpy(s->pieceBuf, s->pieceData.data() + s->pieceOffset, n);
  *s->pieceAlen = (ub4)n;
  s->pieceOffset += n;
  s->pieceBufSet = false;
  s->pieceFirst = false;
  if (s->pieceInd) *s->pieceInd = s->pieceNull ? OCI_IND_NULL : 0;
  if (s->pieceRcode) *s->pieceRcode = s->pieceNull ? kOraNullFetched : 0;
  if (s->pieceOffset < s->pieceData.size()) return OCI_NEED_DATA;
  if (d->indp) d->indp[0] = s->pieceNull ? OCI_IND_NULL : 0;
  if (d->rcodep) d->rcodep[0] = s->pieceNull ? kOraNullFetched : 0;
  if (d->rlenp) d->rlenp[0] = (ub2)n;
  if (++s->pieceIndex < s->pieceDefines.size()) {
    loadPieceValue(s);
    return OCI_NEED_DATA;
  }
  s->piecePending = false;
  s->pieceDefines.clear();
  s->pieceValues.clear();
  s->pieceData.clear();
  return OCI_SUCCESS;
}

}  // namespace

ub4 stmtParamCount(OCIStmt* s) { return s->cursor ? (ub4)s->columns : 0; }

sword fetchRows(OCIStmt* s, ub4 nrows, OCIError* err) {
  if (s->piecePending) return pieceFetch(s, err);
  Cursor* cur = s->cursor.get();
  if (!s->executed || cur == nullptr || !cur->executed()) return fail(err, kOraNotExecuted);
  if (nrows == 0) {  // ends the cursor
    cur->close();
    s->done = true;
    s->rowsFetched = 0;
    return OCI_SUCCESS;
  }
  if (s->done) {
    s->rowsFetched = 0;
    fail(err, 1403);
    return OCI_NO_DATA;
  }
  std::vector<OCIDefine*> plain, dynamic;
  for (auto& kv : s->defines) (kv.second->dynamic() ? dynamic : plain).push_back(kv.second.get());
  if (!dynamic.empty()) nrows = 1;
  bool info = false;
  ub4 got = 0;
  while (got < nrows) {
    Cursor::Step step = cur->next(nrows - got, err);
    if (step != Cursor::Row) {
      s->done = true;
      if (step == Cursor::End) break;
      s->rowsFetched = got;
      return OCI_ERROR;
    }
    for (OCIDefine* d : plain) {
      if (fillDefine(s, *cur, d, got, err, &info) != OCI_SUCCESS) {
        s->rowCount++;
        s->rowsFetched = got + 1;
        return OCI_ERROR;
      }
    }
    s->rowCount++;
    got++;
    if (!dynamic.empty()) {
      s->rowsFetched = got;
      s->pieceDefines = dynamic;
      s->pieceIndex = 0;
      s->piecePending = true;
      takePieceValues(s, *cur);
      loadPieceValue(s);
      if (err) err->clear();
      return OCI_NEED_DATA;
    }
  }
  s->rowsFetched = got;
  if (got < nrows) {
    fail(err, 1403);
    return OCI_NO_DATA;
  }
  if (info) {
    fail(err, kOraTruncated);
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

}  // namespace tw::oci
