// Sockets on 127.0.0.1 with a port the system chose, for the test servers
// of the connection tests.
#ifndef TW_TEST_LOOPBACK_LISTENER_H
#define TW_TEST_LOOPBACK_LISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// Returns a TCP socket bound to 127.0.0.1 and stores its port in *port.
inline int bindLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// Returns the listening descriptor and stores its port in *port.
inline int listenOnLoopback(int backlog, int* port) {
  int fd = bindLoopback(port);
  ::listen(fd, backlog);
  return fd;
}

// A port on 127.0.0.1 where nothing listens (bound, never listened on,
// closed again): a connection to it is refused at once.
inline std::string closedLoopbackPort() {
  int port = 0;
  ::close(bindLoopback(&port));
  return std::to_string(port);
}

#endif  // TW_TEST_LOOPBACK_LISTENER_H
