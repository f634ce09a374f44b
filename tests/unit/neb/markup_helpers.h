// Small helpers shared by the markup tests: parse from a string literal
// (the parser needs writable text) and capture what save() writes.
#ifndef NEB_TEST_MARKUP_HELPERS_H
#define NEB_TEST_MARKUP_HELPERS_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Runs write(f) on a memory stream and returns what it wrote.
inline std::string captured(const std::function<void(FILE*)>& write) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  write(f);
  fclose(f);
  std::string out(data, size);
  free(data);
  return out;
}

// A writable, NUL-terminated copy of text.
inline std::vector<char> writable(const std::string& text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  return buf;
}

#endif  // NEB_TEST_MARKUP_HELPERS_H
