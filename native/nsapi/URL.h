// The bridges' HTTP/1.0 connection to one application server: request line
// and headers out, response header block in, body bytes both ways. One
// object per forwarded request; not shared between threads.
#ifndef TW_BRIDGE_URL_H
#define TW_BRIDGE_URL_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class URL {
 public:
  static constexpr int kHostSize = 268;
  static constexpr int kBufSize = 2048;
  // A response header block larger than this, or with more lines than
  // kMaxHeaderLines, is refused: a server cannot make the bridge hold more.
  static constexpr size_t kMaxHeaderBlock = 1 << 20;
  static constexpr int kMaxHeaderLines = 1000;
  // Interim (1xx) responses dropped before the final one, at most.
  static constexpr int kMaxInterim = 32;

  URL(const char* host, const char* file, uint16_t port);
  ~URL();
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  // Points the object at another server; cut to kHostSize - 1 characters.
  void setHost(const char* host);
  void setPort(uint16_t port) { port_ = port; }
  const char* getHost() const { return host_; }
  uint16_t getPort() const { return port_; }
  void setMethod(const char* meth) { meth_ = meth; }
  const char* getMethod() const { return meth_.c_str(); }
  const char* getFile() const { return file_.c_str(); }
  // Seconds a socket read or write may block once connected (0: no limit).
  void setIoTimeout(int secs) { ioTimeoutSecs_ = secs; }

  // Takes over an already connected descriptor (a kept connection, or for
  // tests and fuzzing). `reused` marks one that carried a request before.
  // The read time-out set with setIoTimeout applies to it from now on;
  // `socketTimeoutSecs` is the one the socket already has (-1: not known),
  // so that an unchanged time-out costs no system call.
  void adopt(int fd, bool reused = false, int socketTimeoutSecs = -1);
  // The read/write time-out currently set on the socket (0: none, -1: not
  // known).
  int socketTimeout() const { return socketTimeout_; }
  // Gives up the descriptor without closing it (to keep the connection for
  // another request): the descriptor, or -1 when not connected.
  int release();
  // The connection carried an earlier request.
  bool isReused() const { return reused_; }
  // After a failed send or parseHeaders: not a byte of the response
  // arrived (the server closed or reset first).
  bool receivedNothing() const { return bytesReceived_ == 0; }
  // Why the last parseHeaders failed.
  enum class Failure {
    kNone,
    kClosed,     // the server closed or reset the connection
    kTimedOut,   // the head did not come within the read time-out
    kMalformed,  // not an HTTP/1.x response head (or over the limits)
    kSwitch,     // a 101: the server wants another protocol
    kRefused,    // the request itself could not be sent as it stands
    kIo,         // another socket error
  };
  Failure failure() const { return failure_; }
  // An interim (1xx) response came before the final one.
  bool sawInterim() const { return sawInterim_; }
  // True when the method, the target and every header can go on the wire
  // as they are: tokens where HTTP wants tokens, no CR, LF or NUL anywhere,
  // no blank in the target.
  bool requestIsSendable() const;
  // Body bytes read with the header block and not yet handed out.
  size_t bufferedBody() const { return body_.size() - bodyOffset_; }

  // 0 when connected (also when already connected), 1 otherwise.
  int connect();
  void close();
  bool isConnected() const { return connected_ != 0; }

  // Adds one header; a name already present is kept too. Trailing white
  // space of the value goes; `lower` lower-cases the name.
  void addHeader(const char* name, const char* value, int lower);
  // Sends the request line and headers: 0 or -1 (also when the request
  // line does not fit the staging buffer).
  int sendHeaders();
  // Sends the request header if not yet done, then reads the response
  // header block: 0 or -1.
  int parseHeaders();
  // Body bytes: count, 0 at the end, negative on error.
  int read(char* buffer, int size);
  // Request body bytes: -1 when not connected, else the send result.
  int write(const char* data, int length);

  const char* getHeader(const char* name) const;
  const char* getHeader(int index) const;
  const char* getHeaderValue(int index) const;
  int getStatus() const { return status_; }
  int getContentLength() const;
  int getHeaderLen() const { return headerlen_; }
  bool wroteHeaders() const { return wroteHeaders_ != 0; }

  // Opens the TCP connection to url's host and port: descriptor or -1.
  static int connectSocket(const URL* url);

 private:
  int sendAll(const char* data, size_t len);
  void clearHeaders();
  void storeHeaderLine(const char* line, size_t len);
  void addHeaderSpan(const char* name, size_t nameLen, const char* value, size_t valueLen,
                     int lower);
  // Reads one response head (interim or final), starting with `carried`
  // bytes already received, by `deadline` when a read time-out is set: 0,
  // or -1 with failure_ set.
  int readHead(std::string carried, std::chrono::steady_clock::time_point deadline);

  char host_[kHostSize];
  std::string file_;
  char buf_[kBufSize];
  uint16_t port_;
  std::string meth_;
  int s_;
  int connected_;
  int wroteHeaders_;
  int parsedHeaders_;
  int status_;
  std::vector<std::string> headers_;  // slots in use, in order
  std::vector<std::string> values_;
  int headerlen_;     // slot capacity: 4, doubled when full
  std::string body_;  // body bytes that arrived with the header block
  size_t bodyOffset_;
  int ioTimeoutSecs_;
  int socketTimeout_ = -1;
  bool reused_ = false;
  size_t bytesReceived_ = 0;  // response bytes received on this connection
  Failure failure_ = Failure::kNone;
  bool sawInterim_ = false;
};

#endif  // TW_BRIDGE_URL_H
