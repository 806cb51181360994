// The platform port: every operation the core needs from the operating system,
// named by what it does for the core. Three implementations: Win32 (the product),
// POSIX (the console stub) and a scripted fake for tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/TextCoding.h"

namespace tsfx {

// File handles follow HFILE conventions: 0 means "none", -1 is the error value.
using FileHandle = int32_t;
constexpr FileHandle NO_FILE = 0;
constexpr int32_t FILE_ERROR = -1;

enum class OpenMode { ReadDenyWrite, ReadDenyNone };

// Seek origins as _llseek takes them.
constexpr int SEEK_FROM_START = 0;
constexpr int SEEK_FROM_CURRENT = 1;

// Message box styles and answers carry the Win32 values, so that the core
// states exactly what a box looks like whatever the backend.
namespace box {
constexpr unsigned OK = 0x0;
constexpr unsigned OKCANCEL = 0x1;
constexpr unsigned ABORTRETRYIGNORE = 0x2;
constexpr unsigned YESNOCANCEL = 0x3;
constexpr unsigned YESNO = 0x4;
constexpr unsigned ICONERROR = 0x10;
constexpr unsigned ICONQUESTION = 0x20;
constexpr unsigned DEFBUTTON2 = 0x100;
constexpr unsigned TASKMODAL = 0x2000;

constexpr int ANSWER_OK = 1;
constexpr int ANSWER_CANCEL = 2;
constexpr int ANSWER_ABORT = 3;
constexpr int ANSWER_RETRY = 4;
constexpr int ANSWER_IGNORE = 5;
constexpr int ANSWER_YES = 6;
constexpr int ANSWER_NO = 7;
}  // namespace box

// Launch results, as WinExec, FindExecutableA and ShellExecuteA give them.
namespace launch {
constexpr int STARTED_ABOVE = 31;   // RunCommandLine: results up to this are errors
constexpr int NO_ASSOCIATION = 31;  // FindProgramFor: no program opens the file
constexpr int FOUND_ABOVE = 32;     // FindProgramFor and ShellOpen: results up to this are errors
}  // namespace launch

// GetDriveTypeA results at or below this name no drive.
constexpr unsigned DRIVE_NONE_LIMIT = 1;

struct FoundFile {
  bool isDirectory = false;  // also a link that leads to a folder
  bool isLink = false;       // a symbolic link, junction or other reparse point
  char name[261] = {};  // the long file name of what was found
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Process and module.
  // Libraries that system libraries load later come from the system folder only,
  // never from the package's folder; the first thing start-up does.
  virtual void RestrictLibrarySearch() = 0;
  virtual const char* CommandLine() = 0;
  virtual uint32_t ModulePath(char* buffer, uint32_t size) = 0;
  virtual uint32_t Version() = 0;       // GetVersion layout
  virtual uint32_t AnsiCodePage() = 0;
  virtual void PrepareProcess() = 0;    // error mode, cursors
  virtual void CreateAsianFont() = 0;
  virtual bool LoadShellBrowser() = 0;  // true when all three browse functions exist
  virtual void ReleaseShellBrowser() = 0;

  // Memory: zero-filled blocks; null when none can be had.
  virtual void* Allocate(size_t size) = 0;
  virtual void Release(void* block) = 0;

  // Files. The paths of output files and folders read in the coding given;
  // a UTF-8 path goes through the system's wide file functions.
  virtual FileHandle Open(const char* path, OpenMode mode) = 0;
  virtual FileHandle Create(const char* path, TextCoding coding) = 0;
  virtual int32_t Read(FileHandle file, void* buffer, uint32_t count) = 0;
  virtual int32_t Write(FileHandle file, const void* buffer, uint32_t count) = 0;
  virtual int32_t Seek(FileHandle file, int32_t offset, int origin) = 0;
  virtual void Close(FileHandle file) = 0;
  // Stamps creation, access and write time from a local DOS date and time;
  // false (and nothing set) when they do not convert.
  virtual bool StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) = 0;

  // Paths, folders and drives.
  virtual bool FindFile(const char* path, FoundFile* found, TextCoding coding) = 0;  // found may be null
  virtual bool CreateFolder(const char* path, TextCoding coding) = 0;
  // True when the path, every link on it followed, is the folder or lies
  // inside it; false when that cannot be established.
  virtual bool LeadsInside(const char* path, const char* folder, TextCoding coding) = 0;
  virtual unsigned DriveType(const char* root) = 0;
  virtual bool VolumeLabel(const char* root, char* label, uint32_t size) = 0;
  virtual uint32_t EnvironmentVariable(const char* name, char* buffer, uint32_t size) = 0;
  virtual uint32_t WindowsFolder(char* buffer, uint32_t size) = 0;
  virtual uint32_t CurrentFolder(char* buffer, uint32_t size) = 0;
  virtual bool SetCurrentFolder(const char* path) = 0;

  // Texts.
  virtual void OemToAnsi(char* text, uint32_t count) = 0;
  virtual const char* CharNext(const char* text) = 0;
  // Converts a text from one coding to the other; false when some character
  // has no exact counterpart (no best-fit substitutes) or the result does not fit.
  virtual bool ConvertText(const char* text, TextCoding from, TextCoding to, char* out, uint32_t size) = 0;
  // A name or path as the user is to read it in messages and on the status line.
  virtual void DisplayForm(const char* text, char* out, uint32_t size) = 0;

  // User interaction.
  // The caption is always ANSI; a text made with a UTF-8 name says so.
  virtual int ShowBox(const char* text, const char* caption, unsigned style, TextCoding coding) = 0;
  int ShowBox(const char* text, const char* caption, unsigned style) {
    return ShowBox(text, caption, style, TextCoding::ANSI);
  }
  virtual void SetWaitCursor(bool wait) = 0;
  virtual bool ShiftDown() = 0;
  // Drains pending input; true when the user asked the dialog to stop the run
  // (a click or key on the dialog, Ctrl-C on the console).
  virtual bool AbortRequested() = 0;
  // Runs the main dialog from its template; returns when it has ended, or
  // false at once when it could not be shown.
  virtual bool RunMainDialog(const uint8_t* dialogTemplate, size_t size) = 0;
  // Runs the password dialog; 0 when cancelled, 1 when confirmed, -1 when it
  // could not be shown.
  virtual int RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) = 0;

  // Launching and the companion archiver.
  virtual bool ArchiverCommand(char* buffer, uint32_t size) = 0;
  virtual int RunCommandLine(const char* commandLine) = 0;
  virtual int FindProgramFor(const char* file, const char* folder) = 0;
  // Opens the file (a full path) through its association; verb and
  // parameters may be null.
  virtual int ShellOpen(const char* file, const char* parameters, const char* verb) = 0;
  virtual bool BrowseForFolder(const char* title, char* folder) = 0;
};

// The port in force for the process.
Platform& Port();
void InstallPort(Platform* port);

}  // namespace tsfx
