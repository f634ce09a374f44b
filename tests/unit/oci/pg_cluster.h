// A throw-away PostgreSQL cluster for the OCI layer's tests: initdb on a
// loopback port in a temporary directory (as an unprivileged user when run
// as root), removed when stopped.
#ifndef TW_OCI_TEST_PG_CLUSTER_H
#define TW_OCI_TEST_PG_CLUSTER_H

#include <string>

class PgCluster {
 public:
  static constexpr const char* kUser = "twadmin";  // the cluster's superuser
  ~PgCluster() { stop(); }
  // Creates and starts the cluster; false (with the reason) on failure.
  bool start(std::string* why);
  void stop();
  // "postgresql://127.0.0.1:<port>/<database>"
  std::string url(const std::string& database = "postgres") const;
  const std::string& password() const { return password_; }  // made up for this run
  int port() const { return port_; }

 private:
  std::string dir_, as_, password_;
  int port_ = 0;
  bool started_ = false;
};

#endif
