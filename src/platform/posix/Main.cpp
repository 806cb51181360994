// The console stub: the same core behind the POSIX port.
#include <string>

#include "platform/posix/PosixPlatform.h"
#include "startup/Startup.h"

int main(int argc, char** argv) {
  tsfx::PosixPlatform port(argc, argv);
  tsfx::InstallPort(&port);
  std::string line = port.CommandLine();
  const size_t tailOffset = static_cast<size_t>(tsfx::CommandTail(line.c_str()) - line.c_str());
  return tsfx::Startup(line.data() + tailOffset);
}
