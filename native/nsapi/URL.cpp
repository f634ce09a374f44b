// The bridges' HTTP/1.0 connection (see URL.h).
#include "URL.h"

#include <cctype>
#include <cerrno>
#include <chrono>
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
  // Room for a usual request's headers, so that adding them does not
  // reallocate again and again.
  headers_.reserve(16);
  values_.reserve(16);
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
  socketTimeout_ = 0;
  if (ioTimeoutSecs_ > 0) {
    twnet::setIoTimeout(s_, ioTimeoutSecs_);
    socketTimeout_ = ioTimeoutSecs_;
  }
  return 0;
}

void URL::close() {
  twnet::closeSocket(s_);
  s_ = -1;
  connected_ = 0;
  reused_ = false;
  socketTimeout_ = -1;
}

void URL::adopt(int fd, bool reused, int socketTimeoutSecs) {
  close();
  s_ = fd;
  connected_ = 1;
  reused_ = reused;
  socketTimeout_ = socketTimeoutSecs;
  // A kept connection still has the time-out of the request that opened
  // it; set again only when this request's differs.
  if (ioTimeoutSecs_ > 0 && socketTimeout_ != ioTimeoutSecs_) {
    twnet::setIoTimeout(s_, ioTimeoutSecs_);
    socketTimeout_ = ioTimeoutSecs_;
  }
}

int URL::release() {
  int fd = connected_ ? s_ : -1;
  s_ = -1;
  connected_ = 0;
  reused_ = false;
  socketTimeout_ = -1;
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
  if (name == nullptr) name = "";
  if (value == nullptr) value = "";
  addHeaderSpan(name, std::strlen(name), value, std::strlen(value), lower);
}

void URL::addHeaderSpan(const char* name, size_t nameLen, const char* value, size_t valueLen,
                        int lower) {
  while (valueLen > 0 && std::isspace(static_cast<unsigned char>(value[valueLen - 1]))) --valueLen;
  if (static_cast<int>(headers_.size()) >= headerlen_) headerlen_ *= 2;
  headers_.emplace_back(name, nameLen);
  values_.emplace_back(value, valueLen);
  if (lower)
    for (char& c : headers_.back())
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

// A token character of HTTP (method and header names).
static bool isTchar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

static bool isToken(const std::string& t) {
  if (t.empty()) return false;
  for (unsigned char c : t)
    if (c == 0 || !isTchar(c)) return false;
  return true;
}

bool URL::requestIsSendable() const {
  if (!isToken(meth_) || file_.empty()) return false;
  for (unsigned char c : file_)
    if (c <= 0x20 || c == 0x7f) return false;
  for (size_t i = 0; i < headers_.size(); ++i) {
    if (!isToken(headers_[i])) return false;
    for (unsigned char c : values_[i])
      if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

int URL::sendHeaders() {
  if (!connected_) return -1;
  if (!requestIsSendable()) {
    failure_ = Failure::kRefused;
    return -1;
  }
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

// The length of the text at `p` up to its first NUL, at most `max`: a NUL
// inside a received line ends the name or value there.
static size_t textLen(const char* p, size_t max) {
  const void* nul = std::memchr(p, '\0', max);
  return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - p) : max;
}

void URL::storeHeaderLine(const char* line, size_t len) {
  const char* colon = static_cast<const char*>(std::memchr(line, ':', len));
  if (colon == nullptr) {
    addHeaderSpan(line, textLen(line, len), "", 0, 0);
    return;
  }
  // Optional white space after the colon is skipped, so a value written
  // without a blank keeps its first character.
  size_t nameLen = static_cast<size_t>(colon - line);
  size_t v = nameLen + 1;
  while (v < len && (line[v] == ' ' || line[v] == '\t')) ++v;
  addHeaderSpan(line, textLen(line, nameLen), line + v, textLen(line + v, len - v), 1);
}

// A status line: "HTTP/1." digit, a blank, three digits from 100 to 599 (or
// 999),
// then a blank and the reason, or nothing. Anything else is not a response
// the bridge can relay.
static int statusOf(const char* line, size_t len) {
  if (len < 12 || std::memcmp(line, "HTTP/1.", 7) != 0 || !std::isdigit((unsigned char)line[7]) ||
      line[8] != ' ')
    return -1;
  for (int i = 9; i < 12; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
  if (len > 12 && line[12] != ' ') return -1;
  int code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  // 999 is the servers' own refusal of a session.
  return ((code >= 100 && code <= 599) || code == 999) ? code : -1;
}

int URL::parseHeaders() {
  status_ = -1;
  failure_ = Failure::kNone;
  sawInterim_ = false;
  if (!wroteHeaders_) {
    int rc = sendHeaders();
    if (rc != 0) {
      if (failure_ == Failure::kNone) failure_ = Failure::kIo;
      return rc;
    }
  }
  parsedHeaders_ = 1;
  bytesReceived_ = 0;
  std::string carried;
  // One deadline for every head of the response, interim ones included.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ioTimeoutSecs_);
  // Interim responses (100, 102, 103, ...) are read and dropped; only the
  // final one is kept. A 101 would hand the connection to another protocol.
  for (int interim = 0;; ++interim) {
    if (interim > kMaxInterim) {
      failure_ = Failure::kMalformed;
      return -1;
    }
    clearHeaders();
    body_.clear();
    bodyOffset_ = 0;
    if (readHead(std::move(carried), deadline) != 0) return -1;
    if (status_ >= 200) return 0;
    if (status_ == 101) {
      failure_ = Failure::kSwitch;
      return -1;
    }
    sawInterim_ = true;
    carried = body_.substr(bodyOffset_);
    status_ = -1;
  }
}

int URL::readHead(std::string carried, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // The whole head has one deadline: a server that sends it a byte at a time
  // does not hold the request longer than one read time-out.
  const bool bounded = ioTimeoutSecs_ > 0 && connected_;
  int socketTimeout = ioTimeoutSecs_;
  struct Restore {
    URL* u;
    int* current;
    ~Restore() {
      if (*current != u->ioTimeoutSecs_ && u->connected_) {
        twnet::setIoTimeout(u->s_, u->ioTimeoutSecs_);
        u->socketTimeout_ = u->ioTimeoutSecs_;
      }
    }
  } restore{this, &socketTimeout};

  std::string data = std::move(carried);
  // One buffer of a fixed size for the head (it becomes the body buffer
  // after it), so that the heap sees the same request every time instead
  // of pieces of every size.
  data.reserve(2 * kBufSize);
  size_t start = 0;     // first byte of the line being looked at
  size_t searched = 0;  // no LF in [start, searched)
  size_t blockBytes = 0;
  int lines = 0;
  bool first = true;
  char chunk[kBufSize];
  for (;;) {
    // Every complete line: it ends at its LF; a CR just before the LF is
    // dropped, and a CR anywhere else is refused (a server and the bridge
    // must not split the head in different places).
    for (;;) {
      size_t from = searched > start ? searched : start;
      size_t lf = data.find('\n', from);
      if (lf == std::string::npos) {
        searched = data.size();
        break;
      }
      size_t lineEnd = (lf > start && data[lf - 1] == '\r') ? lf - 1 : lf;
      size_t len = lineEnd - start;
      const char* line = data.data() + start;
      if (std::memchr(line, '\r', len) != nullptr) {
        failure_ = Failure::kMalformed;
        return -1;
      }
      blockBytes += lf + 1 - start;
      if (len == 0) {
        if (first) {  // no status line at all
          failure_ = Failure::kMalformed;
          return -1;
        }
        data.erase(0, lf + 1);
        body_.swap(data);
        bodyOffset_ = 0;
        return 0;
      }
      if (first) {
        status_ = statusOf(line, len);
        if (status_ < 0) {
          failure_ = Failure::kMalformed;
          return -1;
        }
        first = false;
      }
      if (++lines > kMaxHeaderLines || blockBytes > kMaxHeaderBlock) {
        failure_ = Failure::kMalformed;
        return -1;
      }
      storeHeaderLine(line, len);
      start = lf + 1;
      searched = start;
    }
    if (start > 0) {
      data.erase(0, start);
      searched -= start;
      start = 0;
    }
    if (blockBytes + data.size() > kMaxHeaderBlock) {
      failure_ = Failure::kMalformed;
      return -1;
    }
    if (bounded) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        failure_ = Failure::kTimedOut;
        errno = ETIMEDOUT;
        return -1;
      }
      int secs = static_cast<int>((left.count() + 999) / 1000);
      if (secs < socketTimeout) {
        socketTimeout = secs;
        twnet::setIoTimeout(s_, secs);
        socketTimeout_ = secs;
      }
    }
    long n = twnet::recvSome(s_, chunk, sizeof chunk);
    if (n < 0) {
      int e = errno;
      failure_ = (e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT)    ? Failure::kTimedOut
                 : (e == ECONNRESET || e == EPIPE || e == ECONNABORTED) ? Failure::kClosed
                                                                        : Failure::kIo;
      errno = e;
      return -1;
    }
    if (n == 0) {
      failure_ = Failure::kClosed;
      return -1;
    }
    bytesReceived_ += static_cast<size_t>(n);
    data.append(chunk, static_cast<size_t>(n));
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
