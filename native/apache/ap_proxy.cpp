// The Apache binding of the bridge core.
#include "ap_proxy.h"

#include <climits>
#include <cstring>

static int visitHeader(void* rec, const char* name, const char* value) {
  (*static_cast<const std::function<void(const char*, const char*)>*>(rec))(name, value);
  return 1;
}

void ApacheRequest::forEachHeaderIn(const std::function<void(const char*, const char*)>& fn) {
  ap_table_do(visitHeader, const_cast<std::function<void(const char*, const char*)>*>(&fn),
              r_->headers_in, nullptr);
}

const char* ApacheRequest::clientCert() {
  // Only a certificate the server's own TLS layer verified, as it exported
  // it; one claimed in a request header is not trusted, and neither is one
  // accepted without verification (SSLVerifyClient optional_no_ca).
  const char* verify = ap13_ssl_var(r_, "SSL_CLIENT_VERIFY");
  if (verify == nullptr || std::strcmp(verify, "SUCCESS") != 0) return nullptr;
  const char* cert =
      r_->subprocess_env ? ap_table_get(r_->subprocess_env, "SSL_CLIENT_CERT") : nullptr;
  return (cert != nullptr && cert[0] != '\0') ? cert : nullptr;
}

void ApacheRequest::logError(const char* text) {
  ap_log_rerror(APLOG_MARK, APLOG_ERR, r_, "%s", text);
}

void* ApacheRequest::allocate(size_t size) {
  if (size > static_cast<size_t>(INT_MAX)) return nullptr;
  return ap_pcalloc(r_->pool, static_cast<int>(size));
}

long ApacheRequest::readBody(char* buf, long size) {
  if (size > INT_MAX) size = INT_MAX;
  return ap_get_client_block(r_, buf, static_cast<int>(size));
}

static int keepCookie(void* rec, const char* /*name*/, const char* value) {
  ap_table_add(static_cast<table*>(rec), "Set-Cookie", value);
  return 1;
}

void ApacheRequest::sendHeader() {
  const char* location = ap_table_get(r_->headers_out, "Location");
  if (location == nullptr) {
    ap_send_http_header(r_);
    return;
  }
  // Apache's redirect carries err_headers_out, not headers_out.
  location = ap_pstrdup(r_->pool, location);
  ap_table_do(keepCookie, r_->err_headers_out, r_->headers_out, "Set-Cookie", nullptr);
  ap_table_clear(r_->headers_out);
  ap_table_set(r_->headers_out, "Location", location);
  redirected_ = true;
}

int ApacheRequest::write(const char* data, size_t len) {
  if (redirected_) return static_cast<int>(len);
  size_t off = 0;
  while (off < len) {
    size_t n = len - off;
    if (n > (1u << 30)) n = 1u << 30;
    if (ap_rwrite(data + off, static_cast<int>(n), r_) < 0) return -1;
    off += n;
  }
  return static_cast<int>(len);
}
