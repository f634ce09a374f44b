// TLS for "https://" URLs through OpenSSL: the peer's chain is checked
// against the configured or the system's CA certificates, and must name
// the host in its subjectAltName.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <mutex>

#include "debug.h"
#include "net.h"

namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};

// The TLS client context of every "https://" connection: made on first use
// from the CA setting, and made again when the setting changes. Fetches run
// on several threads; SSL_new on a finished context is thread-safe.
class TlsContext {
 public:
  static TlsContext& instance() {
    static TlsContext t;
    return t;
  }
  void setCaFile(const char* caFile) {
    std::lock_guard<std::mutex> hold(lock_);
    caFile_ = caFile ? caFile : "";
    ctx_.reset();
  }
  // A new SSL object of the context; throws NebError when the context
  // cannot be made (an unreadable CA file, among others).
  SSL* newSsl() {
    std::lock_guard<std::mutex> hold(lock_);
    if (!ctx_) {
      std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
      if (!ctx) throw NebError("TLS: cannot make a client context");
      SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
      SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
      int ok = caFile_.empty() ? SSL_CTX_set_default_verify_paths(ctx.get())
                               : SSL_CTX_load_verify_locations(ctx.get(), caFile_.c_str(), nullptr);
      if (ok != 1) {
        ERR_clear_error();
        throw NebError(caFile_.empty()
                           ? std::string("TLS: cannot load the system's trusted certificates")
                           : "TLS: cannot load the CA certificates in neb.tls.ca file " + caFile_);
      }
      ctx_ = std::move(ctx);
    }
    SSL* ssl = SSL_new(ctx_.get());
    if (!ssl) throw NebError("TLS: cannot allocate a connection");
    return ssl;
  }

 private:
  std::mutex lock_;
  std::string caFile_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
};

class OpenSslConnection : public TlsConnection {
 public:
  explicit OpenSslConnection(SSL* ssl) : ssl_(ssl) {}
  int read(char* out, int n) override {
    int got = SSL_read(ssl_.get(), out, n);
    if (got > 0) return got;
    int err = SSL_get_error(ssl_.get(), got);
    ERR_clear_error();
    // A peer that closes without close_notify after the whole body is the
    // usual end of an HTTP/1.0 response; the caller counts the bytes.
    return err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0) ? 0 : -1;
  }
  int write(const char* data, int n) override {
    int sent = SSL_write(ssl_.get(), data, n);
    if (sent <= 0) ERR_clear_error();
    return sent <= 0 ? -1 : sent;
  }
  SSL* get() const { return ssl_.get(); }

 private:
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

void sysTlsSetCaFile(const char* caFile) { TlsContext::instance().setCaFile(caFile); }

std::unique_ptr<TlsConnection> sysTlsStart(int s, const std::string& host, int port) {
  auto conn = std::make_unique<OpenSslConnection>(TlsContext::instance().newSsl());
  SSL* ssl = conn->get();
  // The certificate must name the host in its subjectAltName; an address is
  // matched as one. The subject's Common Name is never taken for a name: a
  // certificate without subjectAltName names no host.
  in_addr ip4;
  in6_addr ip6;
  bool literal =
      inet_pton(AF_INET, host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(
      param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                      : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (named != 1 || (!literal && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) ||
      SSL_set_fd(ssl, s) != 1) {
    ERR_clear_error();
    throw NebError(util_sprintf("TLS: cannot set up the connection to %s:%d", host.c_str(), port));
  }
  int rc;
  do {
    rc = SSL_connect(ssl);
  } while (rc <= 0 && SSL_get_error(ssl, rc) == SSL_ERROR_SYSCALL && errno == EINTR);
  if (rc == 1) return conn;
  long verify = SSL_get_verify_result(ssl);
  std::string why;
  if (verify != X509_V_OK) {
    why = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  } else {
    unsigned long e = ERR_peek_last_error();
    char text[256] = "handshake failed";
    if (e) ERR_error_string_n(e, text, sizeof text);
    why = text;
  }
  ERR_clear_error();
  throw NebError(util_sprintf("TLS: %s:%d: %s", host.c_str(), port, why.c_str()));
}
