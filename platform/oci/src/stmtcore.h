// The parts of statement handling every back-end shares: bind values,
// conversion of a row's values into the defines, and piecewise fetch.
#ifndef TW_OCI_STMTCORE_H
#define TW_OCI_STMTCORE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "internal.h"

namespace tw::oci {

// One row held as bytes, column by column, for back-ends whose rows are not
// SQLite's. A cell's kind is one of the fundamental value kinds below; the
// conversions between them follow the SQLite path's (text to number by
// strtoll/strtod).
struct ValueRow {
  enum Kind {
    Integer = SQLITE_INTEGER,
    Float = SQLITE_FLOAT,
    Text = SQLITE_TEXT,
    Blob = SQLITE_BLOB,
    Null = SQLITE_NULL
  };
  struct Cell {
    int kind = Null;
    const char* p = nullptr;  // NUL-terminated for Integer, Float and Text
    size_t n = 0;
  };
  const Cell* cells = nullptr;
  int type(int c) const { return cells[c].kind; }
  long long int64(int c) const {
    if (cells[c].kind == Float) return (long long)strtod(cells[c].p, nullptr);
    return cells[c].p ? strtoll(cells[c].p, nullptr, 10) : 0;
  }
  double dbl(int c) const { return cells[c].p ? strtod(cells[c].p, nullptr) : 0.0; }
  const unsigned char* text(int c) const {
    return reinterpret_cast<const unsigned char*>(cells[c].p ? cells[c].p : "");
  }
  const void* blob(int c) const { return cells[c].p; }
  int bytes(int c) const { return (int)cells[c].n; }
};

std::string upper(const char* s);
// Reads the prepared text (s->text) into the statement type, placeholders,
// rewritten text and FOR UPDATE flag, as SQLite or as a PostgreSQL server
// reads it (dollar quotes, E'' escapes, nested comments, array brackets).
// The prepare reads it as SQLite; the PostgreSQL back-end again at execute.
void readStatementText(OCIStmt* s, bool postgres);
// Drops the statement's execution state and its description.
void clearDescription(OCIStmt* s);
// The values of the statement's binds for iteration `iter`, in placeholder order.
sword collectBinds(OCIStmt* s, ub4 iter, OCIError* err, std::vector<BindValue>* out);
sword materialise(OCIBind* b, ub4 iter, OCIError* err, BindValue* v);

template <typename Row>
sword fillDefine(OCIStmt* s, const Row& r, OCIDefine* d, ub4 row, OCIError* err, bool* info);
template <typename Row>
void takePieceValues(OCIStmt* s, const Row& r);
void loadPieceValue(OCIStmt* s);
sword pieceFetch(OCIStmt* s, OCIError* err);

}  // namespace tw::oci

#endif
