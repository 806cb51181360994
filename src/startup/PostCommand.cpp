/*
 * Checks and splits the post-unzip command. SplitPostCommand cuts the text at its first tab,
 * checks that each part fits, and passes the command to IsStartableName. Both outputs are left
 * empty whenever it returns false.
 */
#include "startup/PostCommand.h"

#include <cstring>

#include "common/Text.h"
#include "extract/EntryNames.h"

namespace tsfx {

bool IsStartableName(const char* name) {
  const size_t length = std::strlen(name);
  if (length == 0 || length > POST_TEXT_LIMIT) return false;
  // A trailing separator would name a folder, and a leading one would name a root.
  if (IsSeparator(name[0]) || IsSeparator(name[length - 1])) return false;
  for (const char* at = name; *at; ++at)
    if (static_cast<unsigned char>(*at) < 0x20 || *at == 0x7F || *at == '"') return false;
  return !IsUnsafeEntryName(name) && !HasDeviceComponent(name);
}

bool SplitPostCommand(const char* text, char* command, char* parameters) {
  command[0] = parameters[0] = '\0';
  // Only the first tab splits. For "setup.exe\t/q\tx", the command is "setup.exe" and the
  // parameters are "/q\tx".
  const char* separator = std::strchr(text, POST_ARGUMENTS_SEPARATOR);
  const size_t commandLength = separator ? static_cast<size_t>(separator - text) : std::strlen(text);
  const char* arguments = separator ? separator + 1 : "";
  const size_t argumentsLength = std::strlen(arguments);
  // Lengths are checked before any copy, so each buffer of POST_TEXT_LIMIT + 1 bytes is enough.
  if (commandLength > POST_TEXT_LIMIT || argumentsLength > POST_TEXT_LIMIT) return false;
  std::memcpy(command, text, commandLength);
  command[commandLength] = '\0';
  if (!IsStartableName(command)) {
    command[0] = '\0';
    return false;
  }
  // The + 1 copies the terminating NUL too.
  std::memcpy(parameters, arguments, argumentsLength + 1);
  return true;
}

}  // namespace tsfx
