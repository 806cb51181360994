// Placeholder bodies until this layer is written.
#include "startup/Startup.h"

namespace tsfx {

const char* CommandTail(const char* commandLine) { return ""; }
int Startup(char* commandTail) { return 0; }
void ParseAutoSwitch(char* tail) {}
void ReleaseExtractionResources() {}

}  // namespace tsfx
