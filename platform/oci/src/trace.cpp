// The layer's trace file (see trace.h).
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tw::oci {
namespace {

std::mutex g_mu;
bool g_opened = false;
FILE* g_file = nullptr;  // kept open for the life of the process

}  // namespace

void traceLine(const char* text) {
  std::lock_guard<std::mutex> g(g_mu);
  if (!g_opened) {
    g_opened = true;
    const char* path = getenv("TW_OCI_TRACE");
    if (path != nullptr && *path != 0) g_file = fopen(path, "a");
  }
  if (g_file == nullptr || text == nullptr) return;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') n--;
  fprintf(g_file, "%.*s\n", (int)n, text);
  fflush(g_file);
}

}  // namespace tw::oci
