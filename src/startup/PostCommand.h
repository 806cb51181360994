// The program a package starts once it is unzipped: header string 2, read only
// when SFXF_POST_COMMAND is set. The text is the program's path inside the
// unzip folder, then, when it has arguments, a tab and the arguments.
#pragma once

#include <cstddef>

#include "startup/Startup.h"

namespace tsfx {

constexpr char POST_ARGUMENTS_SEPARATOR = '\t';
// The longest command, and the longest parameters, PostCommand and PostParameters hold.
constexpr size_t POST_TEXT_LIMIT = POST_TEXT_SIZE - 1;

// A path the package may start: relative, inside the unzip folder (no root,
// drive, network form or ".." component), naming a file (not a folder or a
// device), with no control character and no double quote, which would end
// the quoting of a command line.
bool IsStartableName(const char* name);

// Splits the text into the command and its parameters, each into a buffer of
// POST_TEXT_LIMIT + 1 bytes; false, both left empty, when the command breaks
// the rules above or a part does not fit.
bool SplitPostCommand(const char* text, char* command, char* parameters);

}  // namespace tsfx
