// The network transport under the launcher's HTTP client: TCP connections
// with time-outs, name resolution, and TLS over a connected socket. The
// platform layers provide it (unix/net_posix.cpp with unix/tls_openssl.cpp;
// win/net_win.cpp with win/tls_win.cpp).
#ifndef NEB_NET_H
#define NEB_NET_H

#include <memory>
#include <string>

// Parses a dotted IPv4 address into network byte order; false otherwise.
bool sysNetParseIPv4(const char* text, unsigned int* addr);
// The dotted text of an address in network byte order.
std::string sysNetDotted(unsigned int addr);
// Resolves name to an IPv4 address (network byte order): 0, or the
// resolver's error code.
int sysNetResolve(const char* name, unsigned int* addr);

// Connects to addr:port, waiting at most connectSeconds (0: no limit); a
// later read or write that waits longer than ioSeconds fails (0: no
// limit). Returns the socket, or -1 with *err set to the system error
// (ETIMEDOUT when the time ran out).
int sysNetConnect(unsigned int addr, unsigned short port, int connectSeconds, int ioSeconds,
                  int* err);
// One receive (interrupted calls retried): bytes, 0 at the end, -1 with
// errno set.
long sysNetRecv(int s, char* out, int n);
// One send (interrupted calls retried, no SIGPIPE): bytes, or -1 with errno
// set.
long sysNetSend(int s, const char* data, int n);
void sysNetClose(int s);

// A TLS session over a connected socket (which its owner closes).
class TlsConnection {
 public:
  virtual ~TlsConnection() = default;
  // Bytes, 0 at the end of the stream, -1 on failure.
  virtual int read(char* out, int n) = 0;
  // Bytes, or -1 on failure.
  virtual int write(const char* data, int n) = 0;
};

// Checks the peer's certificate chain (against caFile, or the system's
// trust store) and that it names host; throws NebError saying what failed.
std::unique_ptr<TlsConnection> sysTlsStart(int s, const std::string& host, int port);
// CA certificates for sessions started from now on (null/empty: the
// system's). Thread-safe.
void sysTlsSetCaFile(const char* caFile);

#endif  // NEB_NET_H
