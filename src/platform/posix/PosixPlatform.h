// The platform port on POSIX: the console stub's files, folders, processes and
// its text front end.
//
// Paths from the core are Windows-form: '\' becomes '/' on the way to the
// system. There are no drive letters: "X:" names a drive that is not valid.
// Stand-ins for what Windows has and POSIX lacks:
// - the volume label of the package's drive is the first line of the file
//   .windows-label in the package's folder;
// - the Windows folder is a folder of the user's own in the temporary area,
//   ${TMPDIR:-/tmp}/tsfx-UID, made (mode 0700) when first asked for;
// - the companion archiver's registry value is the environment variable
//   TSFX_ARCHIVER.
#pragma once

#include <string>

#include "common/Platform.h"

namespace tsfx {

class PosixPlatform : public Platform {
 public:
  // The command line is rebuilt from the arguments: the program path, then
  // each argument after one blank, in double quotes when it holds a blank.
  PosixPlatform(int argc, char** argv);

  void RestrictLibrarySearch() override {}  // libraries never come from the package's folder
  const char* CommandLine() override;
  uint32_t ModulePath(char* buffer, uint32_t size) override;
  uint32_t Version() override;
  uint32_t AnsiCodePage() override;
  void PrepareProcess() override {}
  void CreateAsianFont() override {}
  bool LoadShellBrowser() override { return false; }  // no folder browser on the console
  void ReleaseShellBrowser() override {}

  void* Allocate(size_t size) override;
  void Release(void* block) override;

  FileHandle Open(const char* path, OpenMode mode) override;
  FileHandle Create(const char* path, TextCoding coding) override;
  int32_t Read(FileHandle file, void* buffer, uint32_t count) override;
  int32_t Write(FileHandle file, const void* buffer, uint32_t count) override;
  int32_t Seek(FileHandle file, int32_t offset, int origin) override;
  void Close(FileHandle file) override;
  bool StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) override;

  bool FindFile(const char* path, FoundFile* found, TextCoding coding) override;
  bool CreateFolder(const char* path, TextCoding coding) override;
  bool LeadsInside(const char* path, const char* folder, TextCoding coding) override;
  unsigned DriveType(const char* root) override;
  bool VolumeLabel(const char* root, char* label, uint32_t size) override;
  uint32_t EnvironmentVariable(const char* name, char* buffer, uint32_t size) override;
  uint32_t WindowsFolder(char* buffer, uint32_t size) override;
  uint32_t CurrentFolder(char* buffer, uint32_t size) override;
  bool SetCurrentFolder(const char* path) override;

  void OemToAnsi(char* text, uint32_t count) override {}
  const char* CharNext(const char* text) override;
  // Linux names are bytes: UTF-8 and ANSI texts are taken as they stand.
  bool ConvertText(const char* text, TextCoding from, TextCoding to, char* out, uint32_t size) override;
  // Names are shown with their control characters escaped (\xNN).
  void DisplayForm(const char* text, char* out, uint32_t size) override;

  using Platform::ShowBox;
  int ShowBox(const char* text, const char* caption, unsigned style, TextCoding coding) override;
  // The run's wait cursor: while it shows, Ctrl-C asks to abort the run.
  void SetWaitCursor(bool wait) override;
  bool ShiftDown() override { return false; }
  bool AbortRequested() override;
  bool RunMainDialog(const uint8_t* dialogTemplate, size_t size) override;
  int RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) override;

  bool ArchiverCommand(char* buffer, uint32_t size) override;
  int RunCommandLine(const char* commandLine) override;
  int FindProgramFor(const char* file, const char* folder) override;
  int ShellOpen(const char* file, const char* parameters, const char* verb) override;
  bool BrowseForFolder(const char* title, char* folder) override { return false; }

 private:
  std::string commandLine;
};

// A Windows-form path as the system takes it.
std::string NativePath(const char* path);

}  // namespace tsfx
