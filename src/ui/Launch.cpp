#include "ui/Launch.h"

#include <cstring>

#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/SfxConfig.h"

namespace tsfx {

namespace {

constexpr int MSG_RUN_ERROR = 14;
constexpr int MSG_ARCHIVER_NOT_FOUND = 27;
constexpr int MSG_NO_ASSOCIATION = 46;

// The archiver's registry value: 260 characters and the NUL.
constexpr size_t ARCHIVER_VALUE_SIZE = MAX_PATH_TEXT;
// Its program part, a blank and the quoted package path, held whole.
constexpr size_t ARCHIVER_LINE_SIZE = ARCHIVER_VALUE_SIZE + 2 + MAX_PATH_TEXT;
// Any command the dialog launches, with its parameters.
constexpr size_t COMMAND_LINE_SIZE = 1024;
constexpr size_t LAUNCH_MESSAGE_SIZE = COMMAND_LINE_SIZE + 128;
// What Windows answers for a name it cannot hold, such as one with a '"'.
constexpr int ERROR_INVALID_NAME = 123;

void ShowLaunchBox(const char* text, unsigned style) { Port().ShowBox(text, ProgramTitle, style); }

void ReportLaunchError(int result, const char* command) {
  char text[LAUNCH_MESSAGE_SIZE];
  FormatText(text, sizeof text, Message(MSG_RUN_ERROR), result, command);
  ShowLaunchBox(text, box::OK);
}

// A path goes into a command line in double quotes. One that holds a double
// quote itself (no Windows name can, a console stub's file name can) would end
// the quoting early and hand the rest to the program as arguments of its own:
// it is refused, and the refusal reported.
bool Quotable(const char* path) {
  if (!std::strchr(path, '"')) return true;
  ReportLaunchError(ERROR_INVALID_NAME, path);
  return false;
}

int RunDirect(const char* command, const char* parameters) {
  char line[COMMAND_LINE_SIZE];
  // 0 is WinExec's own "out of resources": a line that does not fit is never cut.
  if (std::strlen(command) + 1 + std::strlen(parameters) >= sizeof line) return 0;
  CopyText(line, sizeof line, command);
  if (*parameters) {
    AppendText(line, sizeof line, " ");
    AppendText(line, sizeof line, parameters);
  }
  return Port().RunCommandLine(line);
}

// Writes the folder part of a command and returns its file part. A drive's
// root (and a folder ending in "\" or ".") keeps its backslash.
const char* SplitCommand(const char* command, char* folder) {
  const char* backslash = std::strrchr(command, '\\');
  if (!backslash) {
    folder[0] = '\0';
    return command;
  }
  size_t length = static_cast<size_t>(backslash - command);
  if (length > 0 && (backslash[-1] == ':' || backslash[-1] == '\\' || backslash[-1] == '.')) ++length;
  std::memcpy(folder, command, length);
  folder[length] = '\0';
  return backslash + 1;
}

int OpenAssociated(const char* command, const char* parameters) {
  char folder[COMMAND_LINE_SIZE];
  if (!Quotable(command)) return 0;
  if (std::strlen(command) >= sizeof folder) {
    ReportLaunchError(0, command);
    return 0;
  }
  const char* file = SplitCommand(command, folder);
  int result = Port().FindProgramFor(file, folder);
  if (result == launch::NO_ASSOCIATION) {
    char text[LAUNCH_MESSAGE_SIZE];
    FormatText(text, sizeof text, Message(MSG_NO_ASSOCIATION), command);
    ShowLaunchBox(text, box::ICONERROR);
    return 0;
  }
  if (result > launch::FOUND_ABOVE) {
    const char* verb = HasFlag(SFXF_INSTALL_VERB) ? "Install" : nullptr;
    result = Port().ShellOpen(command, *parameters ? parameters : nullptr, verb);
    if (result > launch::FOUND_ABOVE) return result;
  }
  ReportLaunchError(result, command);
  return 0;
}

// The registry value's program part (up to its first blank), a blank and the
// quoted package path. A value without a blank is a program path on its own;
// an empty program part counts as no archiver, since the line would then start
// the package itself. The package path is checked by the caller.
bool ComposeArchiverLine(char* line) {
  char value[ARCHIVER_VALUE_SIZE] = {};
  if (!Port().ArchiverCommand(value, sizeof value)) return false;
  const char* blank = std::strchr(value, ' ');
  const size_t programLength = blank ? static_cast<size_t>(blank - value) : std::strlen(value);
  if (programLength == 0) return false;
  std::memcpy(line, value, programLength);
  line[programLength] = ' ';
  FormatText(line + programLength + 1, ARCHIVER_LINE_SIZE - programLength - 1, "\"%s\"", PackagePath);
  // A set of .ZIP volumes is handed over as its .ZIP file, not as the running stub.
  const size_t pathLength = std::strlen(PackagePath);
  if (HasFlag(SFXF_SPANNED) && !HasFlag(SFXF_EXE_VOLUMES) && pathLength >= 3)
    std::memcpy(line + programLength + 2 + pathLength - 3, "zip", 3);
  return true;
}

}  // namespace

int LaunchCommand(const char* command, const char* parameters, LaunchMode mode) {
  return mode == LAUNCH_DIRECT ? RunDirect(command, parameters) : OpenAssociated(command, parameters);
}

bool RunCompanionArchiver() {
  char line[ARCHIVER_LINE_SIZE];
  if (Port().ShiftDown() || !ComposeArchiverLine(line)) {
    ShowLaunchBox(Message(MSG_ARCHIVER_NOT_FOUND), box::OK);
    return false;
  }
  return Quotable(PackagePath) && LaunchCommand(line, "", LAUNCH_DIRECT) > launch::STARTED_ABOVE;
}

}  // namespace tsfx
