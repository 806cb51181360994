// The Win32 backend: the port over the Windows API, and the window procedures
// of the main dialog, the meter and the password prompt.
#pragma once

#include <windows.h>
// The port's own names, not the ANSI/wide aliases that windows.h makes of them.
#undef CharNext
#undef OemToAnsi

#include <cstddef>
#include <cstdint>

#include "common/Platform.h"
#include "common/State.h"

namespace tsfx::win32 {

// A text for the wide functions, converted from ANSI or from UTF-8. A UTF-8
// text that is not well-formed is not valid.
class WideText {
 public:
  WideText(const char* text, TextCoding coding);
  bool Valid() const { return length_ >= 0; }
  const WCHAR* Text() const { return text_; }
  int Length() const { return length_; }  // without the NUL

 private:
  WCHAR text_[MESSAGE_BUFFER_SIZE];
  int length_;
};

class Win32Platform final : public Platform {
 public:
  void RestrictLibrarySearch() override;
  const char* CommandLine() override;
  uint32_t ModulePath(char* buffer, uint32_t size) override;
  uint32_t Version() override;
  uint32_t AnsiCodePage() override;
  void PrepareProcess() override;
  void CreateAsianFont() override;
  bool LoadShellBrowser() override;
  void ReleaseShellBrowser() override;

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

  void OemToAnsi(char* text, uint32_t count) override;
  const char* CharNext(const char* text) override;
  bool ConvertText(const char* text, TextCoding from, TextCoding to, char* out, uint32_t size) override;
  void DisplayForm(const char* text, char* out, uint32_t size) override;

  using Platform::ShowBox;
  int ShowBox(const char* text, const char* caption, unsigned style, TextCoding coding) override;
  void SetWaitCursor(bool wait) override;
  bool ShiftDown() override;
  bool AbortRequested() override;
  bool RunMainDialog(const uint8_t* dialogTemplate, size_t size) override;
  int RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) override;

  bool ArchiverCommand(char* buffer, uint32_t size) override;
  int RunCommandLine(const char* commandLine) override;
  int FindProgramFor(const char* file, const char* folder) override;
  int ShellOpen(const char* file, const char* parameters, const char* verb) override;
  bool BrowseForFolder(const char* title, char* folder) override;
};

// The main dialog's window once it exists, else null: the owner of every box.
HWND MainDialogWindow();

// The East Asian font of start-up, or null when none was made.
HFONT AsianFontHandle();

HCURSOR WaitCursor();

// Puts a window in the middle of the screen without activating it.
void CentreOnScreen(HWND window);

// Runs a modal dialog from a template copied into a movable global block.
// False when no block could be had; the dialog's end value otherwise.
bool RunTemplateDialog(const uint8_t* dialogTemplate, size_t size, HWND owner, DLGPROC procedure,
                       INT_PTR* result);

void RegisterMeterClass(HINSTANCE instance);
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The run's message poll: true when a click or key press aimed at the main
// dialog asks to stop the run.
bool PollMessages();

}  // namespace tsfx::win32
