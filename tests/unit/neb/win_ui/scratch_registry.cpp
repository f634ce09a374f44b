// The per-test registry sandbox.
#include "scratch_registry.h"

#include <gtest/gtest.h>

namespace {
// A counter for the whole process, so several instances alive at once, as in the shortcut tests,
// still get different roots.
int made = 0;
}  // namespace

ScratchRegistry::ScratchRegistry()
    : root_("Software\\TarnwickTests\\win-ui-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++made)) {
  // Removes a key left by an earlier run with the same process id and count before creating it
  // again.
  RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
  // Both keys are made under the real HKEY_CURRENT_USER, before it is mapped away.
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, (root_ + "\\user").c_str(), 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &user_, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, (root_ + "\\config").c_str(), 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &config_, nullptr));
  // From here on, HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG of this process lead to user_ and
  // config_.
  EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_CONFIG, config_));
  EXPECT_EQ(ERROR_SUCCESS, RegOverridePredefKey(HKEY_CURRENT_USER, user_));
}

ScratchRegistry::~ScratchRegistry() {
  // The mappings are removed first, so that RegDeleteTreeA below reaches the real
  // HKEY_CURRENT_USER, where root_ lives.
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_CONFIG, nullptr);
  RegCloseKey(user_);
  RegCloseKey(config_);
  RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str());
}

// The caller closes the key returned; creating an existing key just opens it.
HKEY ScratchRegistry::create(bool config, const char* path) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(config ? config_ : user_, path, 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  return key;
}

void ScratchRegistry::setString(bool config, const char* path, const char* name,
                                const char* value) {
  HKEY key = create(config, path);
  // The byte count includes the terminating null.
  EXPECT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                           static_cast<DWORD>(strlen(value) + 1)));
  RegCloseKey(key);
}

void ScratchRegistry::setDword(bool config, const char* path, const char* name, DWORD value) {
  HKEY key = create(config, path);
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof value));
  RegCloseKey(key);
}
