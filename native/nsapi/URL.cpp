// The bridges' HTTP/1.0 connection (see URL.h).
#include "URL.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bridge_config.h"
#include "twnet.h"

URL::URL(const char* host, const char* file, uint16_t port)
    : file_(file ? file : ""),
      port_(port),
      meth_("GET"),
      s_(-1),
      connected_(0),
      wroteHeaders_(0),
      parsedHeaders_(0),
      status_(-1),
      headerlen_(4),
      bodyOffset_(0),
      ioTimeoutSecs_(0) {
  setHost(host ? host : "");
  buf_[0] = '\0';
}

URL::~URL() { close(); }

void URL::setHost(const char* host) { tw_copy_bounded(host_, kHostSize, host); }

int URL::connect() {
  if (connected_) return 0;
  int fd = connectSocket(this);
  if (fd < 0) return 1;
  s_ = fd;
  connected_ = 1;
  reused_ = false;
  twnet::setNoDelay(s_);
  if (ioTimeoutSecs_ > 0) twnet::setIoTimeout(s_, ioTimeoutSecs_);
  return 0;
}

void URL::close() {
  twnet::closeSocket(s_);
  s_ = -1;
  connected_ = 0;
  reused_ = false;
}

int URL::release() {
  int fd = connected_ ? s_ : -1;
  s_ = -1;
  connected_ = 0;
  reused_ = false;
  return fd;
}

int URL::connectSocket(const URL* url) {
  if (url->host_[0] == '\0') return -1;
  if (std::strcmp(url->host_, "255.255.255.255") == 0) return -1;
  uint32_t addr;
  if (!twnet::parseIPv4(url->host_, &addr) && !twnet::resolveIPv4(url->host_, &addr)) return -1;
  return twnet::connectIPv4(addr, url->port_);
}

void URL::addHeader(const char* name, const char* value, int lower) {
  std::string n(name ? name : "");
  std::string v(value ? value : "");
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.pop_back();
  if (lower)
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (static_cast<int>(headers_.size()) >= headerlen_) headerlen_ *= 2;
  headers_.push_back(std::move(n));
  values_.push_back(std::move(v));
}

int URL::sendAll(const char* data, size_t len) {
  while (len > 0) {
    long n = twnet::sendSome(s_, data, len);
    if (n <= 0) return -1;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int URL::sendHeaders() {
  if (!connected_) return -1;
  int used = std::snprintf(buf_, kBufSize, "%s %s HTTP/1.0\r\n", meth_.c_str(), file_.c_str());
  // The request line must fit with room for the final blank line.
  if (used < 0 || used >= kBufSize - 2) return -1;
  for (size_t i = 0; i < headers_.size(); ++i) {
    const std::string& n = headers_[i];
    const std::string& v = values_[i];
    size_t entry = n.size() + v.size() + 4;
    if (static_cast<size_t>(used) + entry >= 2043) {
      if (sendAll(buf_, static_cast<size_t>(used)) < 0) return -1;
      used = 0;
    }
    if (entry >= 2042) {
      if (sendAll(n.data(), n.size()) < 0 || sendAll(": ", 2) < 0 ||
          sendAll(v.data(), v.size()) < 0 || sendAll("\r\n", 2) < 0)
        return -1;
    } else {
      std::memcpy(buf_ + used, n.data(), n.size());
      used += static_cast<int>(n.size());
      std::memcpy(buf_ + used, ": ", 2);
      used += 2;
      std::memcpy(buf_ + used, v.data(), v.size());
      used += static_cast<int>(v.size());
      std::memcpy(buf_ + used, "\r\n", 2);
      used += 2;
    }
  }
  std::memcpy(buf_ + used, "\r\n", 2);
  used += 2;
  wroteHeaders_ = 1;
  return sendAll(buf_, static_cast<size_t>(used));
}

void URL::clearHeaders() {
  headers_.clear();
  values_.clear();
}

void URL::storeHeaderLine(const char* line, size_t len) {
  std::string text(line, len);
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    addHeader(text.c_str(), "", 0);
    return;
  }
  // Optional white space after the colon is skipped, so a value written
  // without a blank keeps its first character.
  size_t v = colon + 1;
  while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
  addHeader(text.substr(0, colon).c_str(), text.c_str() + v, 1);
}

int URL::parseHeaders() {
  status_ = -1;
  if (!wroteHeaders_) {
    int rc = sendHeaders();
    if (rc != 0) return rc;
  }
  parsedHeaders_ = 1;
  clearHeaders();
  body_.clear();
  bodyOffset_ = 0;
  bytesReceived_ = 0;
  size_t blockBytes = 0;  // bytes of the header block consumed so far
  int lines = 0;

  std::vector<char> data;  // carried partial line plus newly read bytes
  data.reserve(kBufSize);
  bool first = true;
  size_t cap = kBufSize;
  char chunk[kBufSize];
  size_t searched = 0;  // the carried partial line holds no CR or LF before this
  for (;;) {
    // Consume every complete line in what has been read.
    size_t start = 0;
    bool done = false;
    for (;;) {
      size_t end = data.size();
      const char* base = data.data();
      size_t from = searched > start ? searched : start;
      const void* cr = from < end ? std::memchr(base + from, '\r', end - from) : nullptr;
      size_t lineEnd, next;
      if (cr != nullptr) {
        lineEnd = static_cast<size_t>(static_cast<const char*>(cr) - base);
        if (lineEnd + 1 >= end) break;  // the character after it is still to come
        next = lineEnd + 2;
      } else {
        const void* lf = from < end ? std::memchr(base + from, '\n', end - from) : nullptr;
        if (lf == nullptr) {
          searched = end;
          break;
        }
        lineEnd = static_cast<size_t>(static_cast<const char*>(lf) - base);
        next = lineEnd + 1;
      }
      size_t len = lineEnd - start;
      if (len == 0) {
        body_.assign(base + next, end - next);
        start = end;
        done = true;
        break;
      }
      if (first && len >= 6 && std::memcmp(base + start, "HTTP/1", 6) == 0) {
        std::string line(base + start, len);
        status_ = len > 9 ? static_cast<int>(tw_atol(line.c_str() + 9)) : 0;
      }
      first = false;
      blockBytes += next - start;
      if (++lines > kMaxHeaderLines || blockBytes > kMaxHeaderBlock) return -1;
      storeHeaderLine(base + start, len);
      start = next;
    }
    if (done) return 0;
    data.erase(data.begin(), data.begin() + static_cast<long>(start));
    searched = searched > start ? searched - start : 0;
    // Room left in the current buffer; double it when the carried line
    // fills it.
    while (data.size() + 2 >= cap) {
      cap *= 2;
      if (cap > kMaxHeaderBlock) return -1;
    }
    if (blockBytes + data.size() > kMaxHeaderBlock) return -1;
    size_t room = cap - 2 - data.size();
    if (room > sizeof chunk) room = sizeof chunk;
    long n = twnet::recvSome(s_, chunk, room);
    if (n <= 0) return -1;
    bytesReceived_ += static_cast<size_t>(n);
    data.insert(data.end(), chunk, chunk + n);
  }
}

int URL::read(char* buffer, int size) {
  if (size <= 0) return 0;
  if (bodyOffset_ < body_.size()) {
    size_t n = body_.size() - bodyOffset_;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    std::memcpy(buffer, body_.data() + bodyOffset_, n);
    bodyOffset_ += n;
    return static_cast<int>(n);
  }
  if (!connected_) return -1;
  return static_cast<int>(twnet::recvSome(s_, buffer, static_cast<size_t>(size)));
}

int URL::write(const char* data, int length) {
  if (!connected_) return -1;
  if (length < 0) return -1;
  return static_cast<int>(twnet::sendSome(s_, data, static_cast<size_t>(length)));
}

const char* URL::getHeader(const char* name) const {
  char key[1024];
  tw_copy_bounded(key, sizeof key, name);
  size_t klen = std::strlen(key);
  for (size_t i = 0; i < klen; ++i)
    key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
  for (size_t i = 0; i < headers_.size(); ++i)
    if (std::strncmp(headers_[i].c_str(), key, klen) == 0) return values_[i].c_str();
  return nullptr;
}

const char* URL::getHeader(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= headers_.size()) return nullptr;
  return headers_[static_cast<size_t>(index)].c_str();
}

const char* URL::getHeaderValue(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= values_.size()) return nullptr;
  return values_[static_cast<size_t>(index)].c_str();
}

int URL::getContentLength() const {
  const char* v = getHeader("content-length");
  return v ? static_cast<int>(tw_atol(v)) : -1;
}
