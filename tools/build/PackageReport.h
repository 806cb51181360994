// tsfx-build --inspect: what a package holds and whether it passes the stub's checks.
#pragma once

#include <string>

namespace builder {

// Prints the record, the flags, the header strings, the entries and the checks; returns
// the exit code: 0 when every check passes, 1 when one fails.
int InspectPackage(const std::string& path);

}  // namespace builder
