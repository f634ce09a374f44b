// Pure text and number mappings of the PostgreSQL back-end, for its unit
// tests and fuzzing. Every input is accepted.
#ifndef TW_OCI_POSTGRES_H
#define TW_OCI_POSTGRES_H

#include <cstddef>
#include <string>

namespace tw::oci {

// The Oracle number for a server error, from its five-character SQLSTATE.
int oraCodeForSqlstate(const char* state);
// The statement text for the server, from the shared rewriting's output
// ("?n" placeholders become "$n"); `definition` translates Oracle column
// types (CREATE/ALTER); `forUpdate` puts back a FOR UPDATE clause.
std::string postgresText(const std::string& sql, bool forUpdate, bool definition);
// The text a NUMBER shows for a server's numeric text `p` with a point and
// at most 15 characters ("12.50" gives "12.5", "0.00" gives "0"): the same
// as numberText of its double, without going through the double. False
// where that text is not a plain decimal (below 1e-4) or `p` is not such a
// numeric text.
bool shortNumericText(const char* p, size_t n, std::string* out);
// The declared-type spelling the SQLite path describes from, for a result
// column of type `oid` and type modifier `mod`.
std::string declForPostgresType(unsigned oid, int mod);

}  // namespace tw::oci

#endif
