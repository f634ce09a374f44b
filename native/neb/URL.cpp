// Process-wide settings of the launcher's HTTP client, and Base64.
#include "URL.h"

#include <cstring>
#include <string>

#include "Properties.h"
#include "debug.h"

namespace {
const char pem_array[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

void B64Encode(const char* src, int offset, int len, char* dst) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src + offset);
  int i = 0;
  for (; i + 2 < len; i += 3) {
    *dst++ = pem_array[s[i] >> 2];
    *dst++ = pem_array[((s[i] & 0x3) << 4) | (s[i + 1] >> 4)];
    *dst++ = pem_array[((s[i + 1] & 0xf) << 2) | (s[i + 2] >> 6)];
    *dst++ = pem_array[s[i + 2] & 0x3f];
  }
  if (len - i == 2) {
    *dst++ = pem_array[s[i] >> 2];
    *dst++ = pem_array[((s[i] & 0x3) << 4) | (s[i + 1] >> 4)];
    *dst++ = pem_array[(s[i + 1] & 0xf) << 2];
    *dst++ = '=';
  } else if (len - i == 1) {
    *dst++ = pem_array[s[i] >> 2];
    *dst++ = pem_array[(s[i] & 0x3) << 4];
    *dst++ = '=';
    *dst++ = '=';
  }
  *dst = '\0';
}

std::unique_ptr<char[]> URL::proxyHost;
unsigned short URL::proxyPort = 0;
std::unique_ptr<char[]> URL::authHeader;

void URL::setProxy(const char* host, unsigned short port) {
  proxyHost.reset();
  if (host) {
    proxyHost.reset(StrDup(host));
    proxyPort = port;
  }
}

char* URL::getProxyHost() { return proxyHost.get(); }

unsigned short URL::getProxyPort() { return proxyPort; }

void URL::setAuthenticationInfo(const char* user, const char* password) {
  authHeader.reset();
  if (!user || !password) return;
  std::string cred = std::string(user) + ":" + password;
  if (cred.size() > static_cast<size_t>(kMaxCredentials))
    throw NebError(util_sprintf("credentials too long: %d bytes, at most %d allowed",
                                static_cast<int>(cred.size()), kMaxCredentials));
  const char prefix[] = "Basic ";
  int len = static_cast<int>(cred.size());
  std::unique_ptr<char[]> header(new char[sizeof prefix + 4 * ((len + 2) / 3)]);
  memcpy(header.get(), prefix, sizeof prefix - 1);
  B64Encode(cred.data(), 0, len, header.get() + sizeof prefix - 1);
  authHeader = std::move(header);
}

const char* URL::getAuthHeader() { return authHeader.get(); }
