// The parts of statement handling every back-end shares: statement text,
// bind values, and the fetch of a cursor's rows into the defines (plain,
// array and piecewise).
#ifndef TW_OCI_STMTCORE_H
#define TW_OCI_STMTCORE_H

#include <string>
#include <vector>

#include "internal.h"

namespace tw::oci {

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
// For a "BEGIN OPEN :n FOR <query>; END;" block: checks the cursor
// variable and the block's arguments, and makes the statement bound as the
// variable a query of `s`'s connection holding the block's argument values,
// read as `postgres` says (see readStatementText). Returns it, ready for
// the back-end to run, or null after setting `err`.
OCIStmt* prepareOpenCursor(OCIStmt* s, bool postgres, OCIError* err);

// Fetches up to `nrows` rows of the statement's cursor into its defines,
// or the next piece of a piecewise fetch in progress. The one fetch loop of
// every back-end. REQUIRES: the connection's lock held, if any.
sword fetchRows(OCIStmt* s, ub4 nrows, OCIError* err);
// The number of columns the statement describes (OCI_ATTR_PARAM_COUNT).
ub4 stmtParamCount(OCIStmt* s);

}  // namespace tw::oci

#endif
