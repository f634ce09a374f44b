// Calls that tests can have the progress window thread make.
#ifndef NEB_WIN_UI_PROGRESSHOOKS_H
#define NEB_WIN_UI_PROGRESSHOOKS_H

#include <functional>

// Both run on the window thread.
struct ProgressWindowHooks {
  // Before any window exists.
  std::function<void()> beforeCreate;
  // Once the windows were made and offered to the opener: adopted is false
  // when the opener had already stopped waiting, and the windows are then
  // destroyed at once.
  std::function<void(bool adopted)> afterOffer;
};

#endif  // NEB_WIN_UI_PROGRESSHOOKS_H
