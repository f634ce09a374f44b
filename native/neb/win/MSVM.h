// The Microsoft VM (msjava.dll): its library and entry points, and running
// a program's main class on it through its COM execution object.
#ifndef NEB_MSVM_H
#define NEB_MSVM_H

#include "VM.h"
#include "com_raii.h"
#include "msjava_api.h"

class MSVM : public VM {
 public:
  // Loads msjava.dll and resolves its ten entry points, once per process.
  // Throws "cannot load msjava.dll: error %d" or "missing VM symbol in
  // msjava.dll: '%s'" naming the first one missing.
  void load(Properties* props) override;
  // Puts the class path into CLASSPATH, hands the properties to the VM's
  // execution object and calls mainClass.main(String[]) on this thread.
  // Returns when main returns; throws a message text.
  void invokeMain(const char* mainClass, Classpath* cp, Properties* props,
                  StringList* args) override;
  // Never returns: the program ends the process.
  void waitForDeath() override;

 private:
  // Kept while the program runs; declared in this order so that the
  // object is released before COM is left.
  ComApartment com_;
  ComRef<msjava::IVmExecution> exec_;
};

#endif  // NEB_MSVM_H
