// The layer's trace: lines that are neither results nor errors of a call,
// such as the notices and warnings a PostgreSQL server sends. They never go
// to the process's standard output or error (a Java VM's console); they are
// appended to the file named by the environment variable TW_OCI_TRACE, and
// dropped when it is not set.
#ifndef TW_OCI_TRACE_H
#define TW_OCI_TRACE_H

namespace tw::oci {

// Writes `text` as one line (a trailing newline is not doubled).
void traceLine(const char* text);

}  // namespace tw::oci

#endif
