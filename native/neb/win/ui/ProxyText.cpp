// Parsing of the proxy dialog's fields and of the registry's proxy value.
#include "ProxyText.h"

#include <cstring>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number at the start of text (after white space), as the 16 bits a
// port keeps; digits beyond any range only wrap, never overflow.
unsigned short leadingPort(const char* text, bool* hadDigits) {
  while (isWhite(*text)) ++text;
  unsigned value = 0;
  *hadDigits = false;
  for (; isDigit(*text); ++text) {
    value = (value * 10 + static_cast<unsigned>(*text - '0')) & 0xffffu;
    *hadDigits = true;
  }
  return static_cast<unsigned short>(value);
}

}  // namespace

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBlankText(const char* text) {
  for (; *text; ++text)
    if (!isWhite(*text)) return false;
  return true;
}

std::string firstWord(const char* text) {
  while (isWhite(*text)) ++text;
  const char* end = text;
  while (*end && !isWhite(*end)) ++end;
  return std::string(text, end);
}

bool parseProxyPortField(const char* text, unsigned short* port) {
  bool hadDigits = false;
  unsigned short value = leadingPort(text, &hadDigits);
  if (!hadDigits || value == 0) return false;
  *port = value;
  return true;
}

bool parseProxyServer(const char* value, ProxyAddress* out) {
  bool hadDigits = false;
  if (const char* http = strstr(value, "http=")) {
    const char* host = http + 5;
    const char* colon = strchr(host, ':');
    if (!colon || colon[1] == '\0') return false;
    out->host.assign(host, colon);
    out->port = leadingPort(colon + 1, &hadDigits);
    return true;
  }
  const char* colon = strchr(value, ':');
  if (!colon) return false;
  out->host.assign(value, colon);
  out->port = leadingPort(colon + 1, &hadDigits);
  return true;
}
