// The Microsoft VM (msjava.dll): its library and exported entry points.
// Running a program on it (the COM execution object and the property
// enumerator) is not part of this build: invokeMain reports that.
#ifndef NEB_MSVM_H
#define NEB_MSVM_H

#include "VM.h"

class MSVM : public VM {
 public:
  // Loads msjava.dll and resolves its ten entry points, once per process.
  // Throws "cannot load msjava.dll: error %d" or "missing VM symbol in
  // msjava.dll: '%s'", and when all are there, that this build cannot
  // run a program on it, so that the choice goes on to the next kind.
  void load(Properties* props) override;
  // Always throws "VM not initialized": load() never succeeds.
  void invokeMain(const char* mainClass, Classpath* cp, Properties* props,
                  StringList* args) override;
  void waitForDeath() override {}
};

#endif  // NEB_MSVM_H
