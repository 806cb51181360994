#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "common/State.h"
#include "common/Text.h"

namespace tsfx::win32 {

namespace {

using BrowseForFolderFunction = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOA);
using GetMallocFunction = HRESULT(WINAPI*)(IMalloc**);
using PathFromIdListFunction = BOOL(WINAPI*)(LPCITEMIDLIST, LPSTR);

HCURSOR waitCursor;
HCURSOR arrowCursor;
HFONT asianFont;

HMODULE shellLibrary;
BrowseForFolderFunction browseForFolder;
GetMallocFunction getMalloc;
PathFromIdListFunction pathFromIdList;

constexpr UINT QUIET_ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
constexpr DWORD BROWSE_FLAGS = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
const char* const ARCHIVER_KEY = "tessel\\shell\\open\\command";

HFILE AsHfile(FileHandle file) { return static_cast<HFILE>(file); }
HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)); }

// Loaded from the system folder by its full path: by bare name, a DLL planted
// beside a downloaded package would be loaded instead and run inside it.
HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 16];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  AppendText(path, sizeof path, "\\");
  AppendText(path, sizeof path, name);
  return LoadLibraryA(path);
}

template <typename Function>
Function Lookup(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(shellLibrary, name)));
}

}  // namespace

HFONT AsianFontHandle() { return asianFont; }

HCURSOR WaitCursor() { return waitCursor; }

// --- Process and module -------------------------------------------------------

const char* Win32Platform::CommandLine() { return GetCommandLineA(); }

uint32_t Win32Platform::ModulePath(char* buffer, uint32_t size) {
  return GetModuleFileNameA(static_cast<HMODULE>(Instance), buffer, size);
}

uint32_t Win32Platform::Version() { return GetVersion(); }

uint32_t Win32Platform::AnsiCodePage() { return GetACP(); }

void Win32Platform::PrepareProcess() {
  waitCursor = LoadCursorA(nullptr, IDC_WAIT);
  arrowCursor = LoadCursorA(nullptr, IDC_ARROW);
  SetErrorMode(QUIET_ERROR_MODE);
}

void Win32Platform::CreateAsianFont() {
  LOGFONTA font = {};
  font.lfHeight = 14;
  font.lfWeight = FW_DONTCARE;
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_STROKE_PRECIS | CLIP_LH_ANGLES;
  font.lfQuality = PROOF_QUALITY;
  font.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
  CopyText(font.lfFaceName, sizeof font.lfFaceName, "Helv");
  asianFont = CreateFontIndirectA(&font);
}

bool Win32Platform::LoadShellBrowser() {
  shellLibrary = LoadSystemLibrary("Shell32.dll");
  if (shellLibrary == nullptr) return false;
  browseForFolder = Lookup<BrowseForFolderFunction>("SHBrowseForFolder");
  getMalloc = Lookup<GetMallocFunction>("SHGetMalloc");
  pathFromIdList = Lookup<PathFromIdListFunction>("SHGetPathFromIDList");
  return browseForFolder && getMalloc && pathFromIdList;
}

void Win32Platform::ReleaseShellBrowser() {
  if (shellLibrary == nullptr) return;
  FreeLibrary(shellLibrary);
  shellLibrary = nullptr;
  browseForFolder = nullptr;
  getMalloc = nullptr;
  pathFromIdList = nullptr;
}

// --- Memory -------------------------------------------------------------------

void* Win32Platform::Allocate(size_t size) { return LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size); }

void Win32Platform::Release(void* block) { LocalFree(block); }

// --- Files ----------------------------------------------------------------------

FileHandle Win32Platform::Open(const char* path, OpenMode mode) {
  const int share = mode == OpenMode::ReadDenyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE;
  return _lopen(path, OF_READ | share);
}

FileHandle Win32Platform::Create(const char* path) { return _lcreat(path, 0); }

int32_t Win32Platform::Read(FileHandle file, void* buffer, uint32_t count) {
  return static_cast<int32_t>(_lread(AsHfile(file), buffer, count));
}

int32_t Win32Platform::Write(FileHandle file, const void* buffer, uint32_t count) {
  return static_cast<int32_t>(_lwrite(AsHfile(file), static_cast<LPCCH>(buffer), count));
}

int32_t Win32Platform::Seek(FileHandle file, int32_t offset, int origin) {
  return _llseek(AsHfile(file), offset, origin);
}

void Win32Platform::Close(FileHandle file) { _lclose(AsHfile(file)); }

bool Win32Platform::StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local;
  FILETIME universal;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &universal)) return false;
  return SetFileTime(AsHandle(file), &universal, &universal, &universal) != 0;
}

// --- Paths, folders and drives ------------------------------------------------

bool Win32Platform::FindFile(const char* path, FoundFile* found) {
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA(path, &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  if (found) {
    found->isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CopyText(found->name, sizeof found->name, data.cFileName);
  }
  FindClose(search);
  return true;
}

bool Win32Platform::CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

unsigned Win32Platform::DriveType(const char* root) { return GetDriveTypeA(root); }

bool Win32Platform::VolumeLabel(const char* root, char* label, uint32_t size) {
  // The volume functions want the root with its backslash ("A:\"), while the
  // core names a drive by its letter and colon.
  char rootPath[MAX_PATH + 2];
  CopyText(rootPath, MAX_PATH, root);
  const size_t length = std::strlen(rootPath);
  if (length == 0 || !IsSeparator(rootPath[length - 1])) AppendText(rootPath, sizeof rootPath, "\\");
  return GetVolumeInformationA(rootPath, label, size, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

uint32_t Win32Platform::EnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariableA(name, buffer, size);
}

uint32_t Win32Platform::WindowsFolder(char* buffer, uint32_t size) { return GetWindowsDirectoryA(buffer, size); }

uint32_t Win32Platform::CurrentFolder(char* buffer, uint32_t size) { return GetCurrentDirectoryA(size, buffer); }

bool Win32Platform::SetCurrentFolder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

// --- Texts ----------------------------------------------------------------------

void Win32Platform::OemToAnsi(char* text, uint32_t count) { OemToCharBuffA(text, text, count); }

const char* Win32Platform::CharNext(const char* text) { return CharNextA(text); }

// --- User interaction -----------------------------------------------------------

int Win32Platform::ShowBox(const char* text, const char* caption, unsigned style) {
  return MessageBoxA(MainDialogWindow(), text, caption, style);
}

void Win32Platform::SetWaitCursor(bool wait) { SetCursor(wait ? waitCursor : arrowCursor); }

bool Win32Platform::ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }

bool Win32Platform::AbortRequested() { return PollMessages(); }

bool Win32Platform::RunMainDialog(const uint8_t* dialogTemplate, size_t size) {
  RegisterMeterClass(static_cast<HINSTANCE>(Instance));
  INT_PTR result;
  return RunTemplateDialog(dialogTemplate, size, nullptr, MainDialogProc, &result) && result != -1;
}

int Win32Platform::RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) {
  INT_PTR result;
  // No block for the template: the prompt is skipped and counts as cancelled.
  if (!RunTemplateDialog(dialogTemplate, size, MainDialogWindow(), PasswordDialogProc, &result)) return 0;
  return static_cast<int>(result);
}

bool RunTemplateDialog(const uint8_t* dialogTemplate, size_t size, HWND owner, DLGPROC procedure,
                       INT_PTR* result) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return false;
  void* copy = GlobalLock(block);
  if (copy == nullptr) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(copy, dialogTemplate, size);
  *result = DialogBoxIndirectParamA(static_cast<HINSTANCE>(Instance), static_cast<LPCDLGTEMPLATEA>(copy), owner,
                                    procedure, 0);
  GlobalUnlock(block);
  GlobalFree(block);
  return true;
}

// --- Launching and the companion archiver ----------------------------------------

bool Win32Platform::ArchiverCommand(char* buffer, uint32_t size) {
  LONG length = static_cast<LONG>(size);
  return RegQueryValueA(HKEY_CLASSES_ROOT, ARCHIVER_KEY, buffer, &length) == ERROR_SUCCESS;
}

int Win32Platform::RunCommandLine(const char* commandLine) {
  return static_cast<int>(WinExec(commandLine, SW_SHOWNORMAL));
}

int Win32Platform::FindProgramFor(const char* file, const char* folder) {
  char program[MAX_PATH];
  return static_cast<int>(reinterpret_cast<INT_PTR>(FindExecutableA(file, folder, program)));
}

int Win32Platform::ShellOpen(const char* file, const char* parameters, const char* verb) {
  const HINSTANCE result = ShellExecuteA(MainDialogWindow(), verb, file, parameters, nullptr, SW_SHOWNORMAL);
  return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

bool Win32Platform::BrowseForFolder(const char* title, char* folder) {
  if (!(browseForFolder && getMalloc && pathFromIdList)) return false;
  IMalloc* allocator = nullptr;
  if (FAILED(getMalloc(&allocator)) || allocator == nullptr) return false;
  char displayName[MAX_PATH] = {};
  BROWSEINFOA browse = {};
  browse.hwndOwner = MainDialogWindow();
  browse.pszDisplayName = displayName;
  browse.lpszTitle = title;
  browse.ulFlags = BROWSE_FLAGS;
  bool chosen = false;
  if (LPITEMIDLIST items = browseForFolder(&browse)) {
    // A failed conversion leaves the caller's folder as it was.
    char path[MAX_PATH] = {};
    chosen = pathFromIdList(items, path) != 0;
    if (chosen) CopyText(folder, MAX_PATH_TEXT, path);
    allocator->Free(items);
  }
  allocator->Release();
  return chosen;
}

}  // namespace tsfx::win32
