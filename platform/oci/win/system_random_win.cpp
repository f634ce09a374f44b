// Random bytes on Windows: the system's preferred generator through BCrypt.
#include <windows.h>

#include <bcrypt.h>

#include "system_random.h"

namespace tw::oci {

bool systemRandomBytes(std::string* out, size_t n) {
  out->assign(n, '\0');
  if (n == 0) return true;
  if (n > ULONG_MAX) return false;
  NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&(*out)[0]),
                                static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return BCRYPT_SUCCESS(st);
}

}  // namespace tw::oci
