// The bridge core's view of an Apache request, over the Apache 1.3 module
// interface.
#ifndef TW_AP_PROXY_H
#define TW_AP_PROXY_H

#include "ap13.h"
#include "bridge_binding.h"

class ApacheRequest : public BridgeRequest {
 public:
  ApacheRequest(request_rec* r, const BridgePolicy& policy) : r_(r), policy_(policy) {}

  const BridgePolicy& policy() const override { return policy_; }
  const char* requestLine() override { return r_->the_request; }
  const char* method() override { return r_->method; }
  const char* queryString() override { return r_->args; }
  const char* headerIn(const char* name) override { return ap_table_get(r_->headers_in, name); }
  void forEachHeaderIn(const std::function<void(const char*, const char*)>& fn) override;
  const char* clientIp() override { return r_->connection->remote_ip; }
  const char* remoteUser() override { return r_->connection->user; }
  const char* authType() override { return r_->connection->ap_auth_type; }
  const char* clientCert() override;
  int ioTimeoutSecs() override { return r_->server->timeout; }
  void* allocate(size_t size) override;
  int setupBody() override { return ap_setup_client_block(r_, REQUEST_CHUNKED_DECHUNK); }
  bool shouldReadBody() override { return ap_should_client_block(r_) != 0; }
  long bodyLength() override { return r_->remaining; }
  bool bodyChunked() override { return r_->read_chunked != 0; }
  long readBody(char* buf, long size) override;
  void clearHeadersOut() override { ap_table_clear(r_->headers_out); }
  void setHeaderOut(const char* name, const char* value) override {
    ap_table_set(r_->headers_out, name, value);
  }
  void addHeaderOut(const char* name, const char* value) override {
    ap_table_add(r_->headers_out, name, value);
  }
  void unsetHeaderOut(const char* name) override { ap_table_unset(r_->headers_out, name); }
  void setContentType(const char* type) override { r_->content_type = ap_pstrdup(r_->pool, type); }
  void setStatus(int status) override { r_->status = status; }
  // A response that carries a Location is not relayed: Apache answers
  // with its own redirect to that place instead (the handler returns
  // REDIRECT when redirected() says so), carrying the Location and every
  // Set-Cookie of the response and nothing else; the server's body is read
  // and dropped.
  void sendHeader() override;
  int write(const char* data, size_t len) override;
  void logError(const char* text) override;
  void abortResponse() override {
    if (!redirected_) r_->connection->aborted = 1;
  }
  bool redirected() const { return redirected_; }
  void hardTimeout(const char* name) override { ap_hard_timeout(name, r_); }
  void resetTimeout() override { ap_reset_timeout(r_); }
  void killTimeout() override { ap_kill_timeout(r_); }

 private:
  request_rec* r_;
  const BridgePolicy& policy_;
  bool redirected_ = false;
};

#endif  // TW_AP_PROXY_H
