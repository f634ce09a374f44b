// LOB content access shared by binds (a locator bound as a value) and the
// OCILob* calls.
#ifndef TW_OCI_LOB_H
#define TW_OCI_LOB_H

#include "internal.h"

namespace tw::oci {

// The whole value behind a locator: BLOB bytes or CLOB UTF-8 text.
// REQUIRES: the locator's connection lock held when it is row-backed.
sword lobContent(const LobState& s, OCIError* err, std::string* out);

}  // namespace tw::oci

#endif
