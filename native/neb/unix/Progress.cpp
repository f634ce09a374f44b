// The silent progress sink of the Unix launcher.
#include "Progress.h"

void Progress::reset() {}
void Progress::setProgressLimit(int /*total*/) {}
void Progress::updateProgress(const char* /*title*/, const char* /*text*/, int /*amount*/) {}
void Progress::endProgress() {}
