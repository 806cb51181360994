/*
 * Holds the single installed Platform; Port dereferences it, so InstallPort must run first.
 */
#include "common/Platform.h"

namespace tsfx {

namespace {
Platform* installedPort = nullptr;
}

Platform& Port() { return *installedPort; }

void InstallPort(Platform* port) { installedPort = port; }

}  // namespace tsfx
