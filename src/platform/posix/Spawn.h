// Starting programs without a shell: the composed line holds a package path
// that nobody checked, so it is split into arguments here and never parsed by
// /bin/sh.
#pragma once

#include <string>
#include <vector>

#include "common/Platform.h"

namespace tsfx {

constexpr int SPAWN_STARTED = launch::STARTED_ABOVE + 2;

// Splits a command line at blanks; double quotes group, and are dropped.
// Backslashes become slashes: the line's paths are Windows-form.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Starts the program named by the first argument and does not wait for it:
// searched on PATH when it names no folder, as WinExec searches, or taken as
// the path it is. SPAWN_STARTED, or WinExec's error code: 2 for a program not
// found, 3 for a missing folder, 5 for no access, 11 for a file that is not a
// program, 0 for anything else.
enum class ProgramLookup { SEARCH_PATH, PATH_AS_GIVEN };
int Spawn(const std::vector<std::string>& arguments, ProgramLookup lookup);

}  // namespace tsfx
