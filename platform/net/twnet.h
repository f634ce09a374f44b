// The sockets the bridges and the stand-in web servers use, behind one
// small interface with a POSIX implementation (twnet_posix.cpp) and a
// Winsock one (platform/win32/net). A socket is an int: Winsock's handles
// are kernel handles, whose values fit in 32 bits. Every failing call
// leaves a POSIX error code in errno, so callers report errors one way.
#ifndef TW_NET_H
#define TW_NET_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace twnet {

// Starts the socket library for the process (once; further calls are
// cheap). False when it cannot be started. The calls below start it too.
bool startup();

// True when `text` is a dotted IPv4 address; its value (host order) in *addr.
bool parseIPv4(const char* text, uint32_t* addr);
// The first IPv4 address of a host name (host order); false when the name
// does not resolve.
bool resolveIPv4(const char* name, uint32_t* addr);

// A new TCP connection to addr:port (host order): the socket, or -1.
int connectIPv4(uint32_t addr, uint16_t port);
// Sends up to len bytes (never raising SIGPIPE): the count sent, or -1.
long sendSome(int s, const char* data, size_t len);
// Receives up to len bytes: the count, 0 at end of stream, or -1.
long recvSome(int s, char* buf, size_t len);
// An idle connection that is still open has nothing to read: false when the
// peer closed it or sent bytes nobody asked for.
bool idleAndOpen(int s);
void closeSocket(int s);
// Ends both directions at once; the socket stays to be closed.
void shutdownBoth(int s);
void setNoDelay(int s);
// Seconds a read or write may block (0: no limit).
void setIoTimeout(int s, int secs);
// The text of an errno value these calls left (strerror, with texts for the
// network codes the C library of the system may lack).
const char* errorText(int err);

// A listening socket on 127.0.0.1:port (0: a free port), -1 on failure;
// *boundPort gets the port.
int listenLoopback(int port, int* boundPort);
// The next connection (retrying transient failures), with the peer's
// dotted address in *peerIp; -1 when the listening socket is unusable.
int acceptClient(int listenSocket, std::string* peerIp);

}  // namespace twnet

#endif  // TW_NET_H
