// Helpers shared by the statement and LOB calls: the connection behind a
// service context, and Oracle-style implicit transactions over SQLite.
#ifndef TW_OCI_SESSION_H
#define TW_OCI_SESSION_H

#include "internal.h"

namespace tw::oci {

// The open connection of a logged-on service context, or OCI_ERROR recorded
// on `err` (not connected, not logged on).
sword connFor(OCISvcCtx* svc, OCIError* err, ConnPtr* out);
// Starts a transaction unless one is open: Oracle opens one implicitly with
// the first change. REQUIRES: c.mu held.
sword beginImplicit(Conn& c, OCIError* err);
// Commits or rolls back the open transaction, if any. REQUIRES: c.mu held.
sword endTransaction(Conn& c, OCIError* err, bool commit);

// The SQLite back-end's parts kept here: its transactions, its account
// check and the closing of its database.
sword endSqliteTransaction(Conn& c, OCIError* err, bool commit);
bool checkSqliteAccount(Conn& c, const std::string& user, const std::string& password);
void closeSqlite(Conn& c);
// OCI_SUCCESS while the database file is still where it was attached;
// ORA-01116 when it was deleted or moved since (writes would go to a file no
// one can open again, and be lost when the connection closes).
sword checkSqliteFile(Conn& c, OCIError* err);
// ORA-12154 with SQLite's reason when the last account check failed because
// of the file's state (not a database, corrupted, unreadable); else
// ORA-01017, the refused logon.
sword failSqliteLogon(Conn& c, OCIError* err);

}  // namespace tw::oci

#endif
