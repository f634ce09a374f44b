// The Windows build of the OCI layer has the SQLite back-end only (libpq is
// not built for Windows here). A PostgreSQL attach name is still recognised,
// so that it is refused at logon with a clear reason instead of being taken
// for a database file name.
#include "backend.h"
#include "internal.h"

namespace tw::oci {
namespace {

const char kNotBuilt[] = "this build of the OCI layer has no PostgreSQL back-end";

bool startsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

class UnavailableBackend : public Backend {
 public:
  bool isOpen() const override { return true; }  // so that logon runs and says why
  std::string version() const override { return std::string(); }
  sword logon(const std::string&, const std::string&, OCIError* err) override {
    return fail(err, kOraConnectIdentifier, kNotBuilt);
  }
  sword endTransaction(OCIError* err, bool) override { return fail(err, kOraNotConnected); }
  void requestBreak() override {}
  sword execute(OCIStmt*, ub4, ub4, ub4, OCIError* err) override {
    return fail(err, kOraNotConnected);
  }
  sword describe(OCIStmt*, OCIError* err) override { return fail(err, kOraNotConnected); }
  sword writeLob(LobState&, const std::string&, OCIError* err) override {
    return fail(err, kOraNotConnected);
  }
  void close() override {}
};

}  // namespace

bool isPostgresName(const std::string& name) {
  return startsWithNoCase(name, "postgresql://") || startsWithNoCase(name, "postgres://") ||
         startsWithNoCase(name, "pg:");
}

std::unique_ptr<Backend> postgresBackend(Conn&, const std::string&) {
  return std::make_unique<UnavailableBackend>();
}

}  // namespace tw::oci
