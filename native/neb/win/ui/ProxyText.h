// The texts of proxy settings: what the proxy dialog's fields and the
// system's "ProxyServer" registry value mean. Pure functions, no windows.
#ifndef NEB_WIN_UI_PROXYTEXT_H
#define NEB_WIN_UI_PROXYTEXT_H

#include <string>

// Space, tab, CR and LF: the white space of the dialogs' fields.
bool isWhite(char c);
// True when text is empty or holds only white space.
bool isBlankText(const char* text);
// The text from its first non-white character up to the next white one.
std::string firstWord(const char* text);
// The port field: after leading white space at least one digit; the value
// of the digits taken as 16 bits must not be 0. Text after the digits is
// ignored. False (port unchanged) otherwise.
bool parseProxyPortField(const char* text, unsigned short* port);

struct ProxyAddress {
  std::string host;
  unsigned short port = 0;
};
// A "ProxyServer" value: "http=host:port;..." gives the entry after "http="
// (only when something follows its ':'), otherwise "host:port" gives the
// text around the first ':'. The port is the number at the start of the
// text after the ':' (0 when there is none). False when the value names no
// proxy that way.
bool parseProxyServer(const char* value, ProxyAddress* out);

#endif  // NEB_WIN_UI_PROXYTEXT_H
