// A BridgeRequest over plain containers, for driving the bridge core
// without a web server.
#ifndef TW_TEST_FAKE_REQUEST_H
#define TW_TEST_FAKE_REQUEST_H

#include <strings.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bridge_binding.h"

// Stands in for a live request without a web server. The bridge core reads what a test sets up
// (request line, method, query, incoming headers, body) through the overrides. Everything the core
// sends back is kept in public fields for the test to inspect: outgoing headers, status, content
// type, written output, requested sleeps, logged errors and the abort flag. Client address,
// authentication, certificate and the five-second I/O time-out are fixed answers. The body is
// consumed from the front through a private offset, so reads after it is drained return 0.
class FakeRequest : public BridgeRequest {
 public:
  // One function-local static, so every fake and every subclass that does not override policy()
  // shares the same policy object; tests spot the internal-failure page by the second string,
  // "<PRE>bad</PRE>".
  static const BridgePolicy& testPolicy() {
    static const BridgePolicy p = {"<H2>pre</H2>", "<PRE>bad</PRE>", "noHost!",
                                   "noPort!",      "Jan  1 2000",    "00:00:00"};
    return p;
  }

  std::string line = "GET / HTTP/1.0";
  std::string meth = "GET";
  // Null stands for a request without a query string and is returned as is by queryString().
  const char* query = nullptr;
  std::vector<std::pair<std::string, std::string>> headersIn;
  std::vector<std::pair<std::string, std::string>> headersOut;
  std::string body;
  std::string contentType;
  int status = 200;
  std::string output;
  std::vector<int> sleeps;
  std::vector<std::string> logs;
  bool aborted = false;
  bool chunked = false;

  const BridgePolicy& policy() const override { return testPolicy(); }
  const char* requestLine() override { return line.c_str(); }
  const char* method() override { return meth.c_str(); }
  const char* queryString() override { return query; }
  // Names compare case-insensitively; when a name appears twice, the first entry in headersIn
  // wins.
  const char* headerIn(const char* name) override {
    for (auto& h : headersIn)
      if (strcasecmp(h.first.c_str(), name) == 0) return h.second.c_str();
    return nullptr;
  }
  void forEachHeaderIn(const std::function<void(const char*, const char*)>& fn) override {
    for (auto& h : headersIn) fn(h.first.c_str(), h.second.c_str());
  }
  const char* clientIp() override { return "192.0.2.7"; }
  const char* remoteUser() override { return nullptr; }
  const char* authType() override { return nullptr; }
  const char* clientCert() override { return nullptr; }
  int ioTimeoutSecs() override { return 5; }
  // Each block is a zero-filled string held in a deque, so appending a later block leaves pointers
  // to earlier blocks valid for the life of the request.
  void* allocate(size_t size) override {
    blocks_.emplace_back(size, '\0');
    return &blocks_.back()[0];
  }
  int setupBody() override { return 0; }
  bool shouldReadBody() override { return !body.empty(); }
  // A chunked body reports length 0, so the core has to read it until readBody returns 0 rather
  // than trust a count.
  long bodyLength() override { return chunked ? 0 : static_cast<long>(body.size()); }
  bool bodyChunked() override { return chunked; }
  // Copies at most size bytes from the current offset: a 5-byte body read with size 3 gives 3,
  // then 2, then 0.
  long readBody(char* buf, long size) override {
    long n = std::min<long>(size, static_cast<long>(body.size() - bodyPos_));
    body.copy(buf, static_cast<size_t>(n), bodyPos_);
    bodyPos_ += static_cast<size_t>(n);
    return n;
  }
  void clearHeadersOut() override { headersOut.clear(); }
  // Drops every same-named header, case-insensitively, before appending, whereas addHeaderOut
  // keeps duplicates.
  void setHeaderOut(const char* name, const char* value) override {
    unsetHeaderOut(name);
    headersOut.emplace_back(name, value);
  }
  void addHeaderOut(const char* name, const char* value) override {
    headersOut.emplace_back(name, value);
  }
  void unsetHeaderOut(const char* name) override {
    std::vector<std::pair<std::string, std::string>> keep;
    for (auto& h : headersOut)
      if (strcasecmp(h.first.c_str(), name) != 0) keep.push_back(h);
    headersOut.swap(keep);
  }
  void setContentType(const char* type) override { contentType = type; }
  void setStatus(int s) override { status = s; }
  // Records nothing; tests read headersOut, status and contentType directly.
  void sendHeader() override {}
  int write(const char* data, size_t len) override {
    output.append(data, len);
    return static_cast<int>(len);
  }
  void sleepSecs(int secs) override { sleeps.push_back(secs); }
  void logError(const char* text) override { logs.emplace_back(text); }
  void abortResponse() override { aborted = true; }

 private:
  std::deque<std::string> blocks_;
  size_t bodyPos_ = 0;
};

#endif  // TW_TEST_FAKE_REQUEST_H
