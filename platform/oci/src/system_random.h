// Random bytes from the operating system, for password salts and keys. Each
// system has its own implementation (system_random_posix.cpp here; the
// Windows one in win/).
#ifndef TW_OCI_SYSTEM_RANDOM_H
#define TW_OCI_SYSTEM_RANDOM_H

#include <cstddef>
#include <string>

namespace tw::oci {

// Replaces *out with n random bytes. Returns false when the system could not
// supply them (*out is then unspecified). Thread safe.
bool systemRandomBytes(std::string* out, size_t n);

}  // namespace tw::oci

#endif
