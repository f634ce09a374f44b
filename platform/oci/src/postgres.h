// Pure text and number mappings of the PostgreSQL back-end, for its unit
// tests and fuzzing. Every input is accepted.
#ifndef TW_OCI_POSTGRES_H
#define TW_OCI_POSTGRES_H

#include <string>

namespace tw::oci {

// The Oracle number for a server error, from its five-character SQLSTATE.
int oraCodeForSqlstate(const char* state);
// The statement text for the server, from the shared rewriting's output
// ("?n" placeholders become "$n"); `definition` translates Oracle column
// types (CREATE/ALTER); `forUpdate` puts back a FOR UPDATE clause.
std::string postgresText(const std::string& sql, bool forUpdate, bool definition);
// The declared-type spelling the SQLite path describes from, for a result
// column of type `oid` and type modifier `mod`.
std::string declForPostgresType(unsigned oid, int mod);

}  // namespace tw::oci

#endif
