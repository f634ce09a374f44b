// A registry sandbox for one test: HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG
// of this process are mapped onto two fresh keys of the test's own, so the
// code under test reads what the test wrote and nothing of the prefix is
// changed. The keys are deleted at the end.
#ifndef NEB_WIN_UI_TESTS_SCRATCH_REGISTRY_H
#define NEB_WIN_UI_TESTS_SCRATCH_REGISTRY_H

#include <windows.h>

#include <string>

class ScratchRegistry {
 public:
  ScratchRegistry();
  ~ScratchRegistry();
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  // Writes a value under path of the mapped HKEY_CURRENT_USER (config:
  // HKEY_CURRENT_CONFIG), creating the key.
  void setString(bool config, const char* path, const char* name, const char* value);
  void setDword(bool config, const char* path, const char* name, DWORD value);

 private:
  HKEY create(bool config, const char* path);

  std::string root_;
  HKEY user_ = nullptr;
  HKEY config_ = nullptr;
};

#endif  // NEB_WIN_UI_TESTS_SCRATCH_REGISTRY_H
