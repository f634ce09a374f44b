// Feeds arbitrary bytes to the index.sig parser, and checks that what it
// accepts is written back byte for byte (the format has one spelling).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  signature::SignatureFile sig;
  std::string why;
  const char* text = reinterpret_cast<const char*>(data);
  if (signature::parseSignatureFile(text, size, &sig, &why)) {
    if (sig.signature.size() != signature::kSignatureBytes) abort();
    if (signature::formatSignatureFile(sig) != std::string(text, size)) abort();
  } else if (why.empty()) {
    abort();
  }
  return 0;
}
