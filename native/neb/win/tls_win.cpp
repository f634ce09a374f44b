// This Windows build has no TLS library: an "https://" URL fails closed,
// before any byte is sent, with a message that says so. Plain "http://"
// packages protected by neb.trust.key cannot be checked either (see
// crypto_win.cpp), so nothing downloaded runs unchecked.
#include "debug.h"
#include "net.h"

void sysTlsSetCaFile(const char*) {}

std::unique_ptr<TlsConnection> sysTlsStart(int, const std::string& host, int port) {
  throw NebError(util_sprintf(
      "TLS: https://%s:%d cannot be used: this Windows build of the launcher has no TLS support",
      host.c_str(), port));
}
