// See pg_cluster.h.
#include "pg_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

// Runs the command through the shell and returns std::system's status; callers treat only 0 as
// success.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Binds a loopback TCP socket to port 0 so the kernel picks a free port, reads the port back with
// getsockname, and closes the socket. Returns -1 if bind or getsockname fails.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace

bool PgCluster::start(std::string* why) {
  // mkdtemp rewrites the six X's in place, so the template must be a writable array; dir_ then
  // holds the created path.
  char tmpl[] = "/tmp/twpgXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return *why = "mkdtemp failed", false;
  dir_ = tmpl;
  // Under root the directory is given to nobody, and as_ prefixes every later server command so it
  // runs as that user; otherwise as_ stays empty.
  if (geteuid() == 0) {
    // The server refuses to run as root.
    struct passwd* pw = getpwnam("nobody");
    if (pw == nullptr || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      return *why = "no user nobody to run the server as", false;
    as_ = "runuser -u nobody -- ";
  }
  std::random_device rd;
  char hex[33];
  // Writes 16 random bytes as two hex digits each. Size 3 leaves room for the two digits and a
  // terminating zero, so the last call puts the zero at hex[32], ending a 32-character password.
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", (unsigned)(rd() & 0xff));
  password_ = hex;
  std::string pwfile = dir_ + "/pw";
  {
    std::ofstream f(pwfile);
    f << password_ << "\n";
  }
  if (geteuid() == 0 && sh("chown nobody " + pwfile) != 0) return *why = "chown failed", false;
  int rc = sh(as_ + PG_BINDIR "/initdb -D " + dir_ + "/data -U " + kUser +
              " -A scram-sha-256 --pwfile=" + pwfile + " -E UTF8 --locale=C >" + dir_ +
              "/initdb.log 2>&1");
  // The password file is removed right after initdb, whatever initdb returned, so the password is
  // kept only in password_.
  unlink(pwfile.c_str());
  if (rc != 0) return *why = "initdb failed (" + dir_ + "/initdb.log)", false;
  port_ = freePort();
  if (port_ <= 0) return *why = "no free port", false;
  // -w makes pg_ctl wait until the server is up, and -k puts its Unix socket in the temporary
  // directory.
  started_ = sh(as_ + PG_BINDIR "/pg_ctl -D " + dir_ + "/data -l " + dir_ +
                "/server.log -w -o \"-p " + std::to_string(port_) + " -k " + dir_ +
                " -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null") == 0;
  if (!started_) return *why = "the server did not start", false;
  return true;
}

void PgCluster::stop() {
  if (started_) sh(as_ + PG_BINDIR "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null");
  started_ = false;
  // dir_ is empty when start failed at mkdtemp or stop already ran, so no rm command runs then.
  if (!dir_.empty()) sh("rm -rf " + dir_);
  dir_.clear();
}

std::string PgCluster::url(const std::string& database) const {
  return "postgresql://127.0.0.1:" + std::to_string(port_) + "/" + database;
}
