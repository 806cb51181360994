/*
 * Turns a Windows-form command line into an argument vector and starts it with posix_spawnp or
 * posix_spawn, in this process's environment, without waiting. Failures come back as WinExec's
 * error codes.
 */
#include "platform/posix/Spawn.h"

#include <spawn.h>

#include <cerrno>

extern char** environ;

namespace tsfx {

namespace {

int WinExecError(int error) {
  switch (error) {
    case ENOENT: return 2;   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES: return 5;   // ERROR_ACCESS_DENIED
    case ENOEXEC: return 11; // ERROR_BAD_FORMAT
    default: return 0;       // out of resources
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      ++at;
      continue;
    }
    std::string argument;
    bool quoted = false;
    for (; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
      if (line[at] == '"')
        quoted = !quoted;
      else
        argument += line[at] == '\\' ? '/' : line[at];
    }
    arguments.push_back(argument);
  }
  return arguments;
}

int Spawn(const std::vector<std::string>& arguments, ProgramLookup lookup) {
  if (arguments.empty() || arguments[0].empty()) return WinExecError(ENOENT);
  std::vector<char*> argv;
  // The pointers borrow the strings in arguments, which outlive the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  const int error = lookup == ProgramLookup::SEARCH_PATH
                        ? posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ)
                        : posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number rather than setting errno.
  return error == 0 ? SPAWN_STARTED : WinExecError(error);
}

}  // namespace tsfx
