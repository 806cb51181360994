/*
 * Implements the port over the Windows API. Files go through the old _l* handle functions, but
 * UTF-8 paths are converted to wide text and given to the wide functions. Folder browsing is
 * loaded on demand from Shell32 in the system folder, and dialogs run from templates copied into
 * global memory. The cursors, the Asian font and the shell entry points are file-level state set
 * by PrepareProcess, CreateAsianFont and LoadShellBrowser. The cursor, font and browser calls read
 * that state and find null until those calls have run.
 */
#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>

#include "common/State.h"
#include "common/Text.h"

namespace tsfx::win32 {

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCSTR);
using BrowseForFolderFunction = LPITEMIDLIST(WINAPI*)(LPBROWSEINFOA);
using GetMallocFunction = HRESULT(WINAPI*)(IMalloc**);
using PathFromIdListFunction = BOOL(WINAPI*)(LPCITEMIDLIST, LPSTR);
using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// Both are loaded by PrepareProcess. Until then both are null, and SetCursor with null hides the
// cursor.
HCURSOR waitCursor;
HCURSOR arrowCursor;
// Made by CreateAsianFont and not deleted here. It stays null when none was made, which the
// callers of AsianFontHandle check.
HFONT asianFont;

// All three are set together by LoadShellBrowser and cleared together by ReleaseShellBrowser.
// BrowseForFolder needs every entry point to be non-null.
HMODULE shellLibrary;
BrowseForFolderFunction browseForFolder;
GetMallocFunction getMalloc;
PathFromIdListFunction pathFromIdList;

// The system's critical-error and open-file message boxes are suppressed, so a missing disk or
// file fails the call instead of halting the run on a system prompt.
constexpr UINT QUIET_ERROR_MODE = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
// Only folders of the file system can be chosen.
constexpr DWORD BROWSE_FLAGS = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
// ArchiverCommand reads this key's default value under HKEY_CLASSES_ROOT.
const char* const ARCHIVER_KEY = "tessel\\shell\\open\\command";
// Counted in WCHARs. FinalPath rejects anything that does not fit.
constexpr DWORD FINAL_PATH_SIZE = 1024;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// FileHandle carries either an HFILE from _lopen/_lcreat or a HANDLE from CreateFileW. These two
// casts read it back each way, and StampFileTime uses the HANDLE view.
HFILE AsHfile(FileHandle file) { return static_cast<HFILE>(file); }
HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)); }

// Loaded from the system folder by its full path: by bare name, a DLL planted
// beside a downloaded package would be loaded instead and run inside it.
HMODULE LoadSystemLibrary(const char* name) {
  // The buffer holds MAX_PATH for the folder, plus room for the backslash and the library's name.
  char path[MAX_PATH + 16];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  // Zero means failure. A length of MAX_PATH or more means the folder did not fit, and loading
  // from a cut path is refused.
  if (length == 0 || length >= MAX_PATH) return nullptr;
  AppendText(path, sizeof path, "\\");
  AppendText(path, sizeof path, name);
  return LoadLibraryA(path);
}

template <typename Function>
Function Lookup(HMODULE library, const char* name) {
  // Casting through void* keeps the compiler from warning about a cast between unrelated function
  // pointer types.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Only two attributes are copied. Any reparse point, whether a symbolic link or a junction, is
// reported as a link.
void Describe(DWORD attributes, FoundFile* found) {
  found->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  found->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FindWide(const char* path, FoundFile* found) {
  const WideText wide(path, TextCoding::UTF8);
  // A malformed UTF-8 path is reported as not found rather than searched with replacement
  // characters.
  if (!wide.Valid()) return false;
  WIN32_FIND_DATAW data;
  const HANDLE search = FindFirstFileW(wide.Text(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  // A null found only asks whether anything matches the path, which may hold wildcards.
  if (found) {
    Describe(data.dwFileAttributes, found);
    if (WideCharToMultiByte(CP_UTF8, 0, data.cFileName, -1, found->name, sizeof found->name, nullptr, nullptr) == 0)
      found->name[0] = '\0';  // a long name that does not fit
  }
  FindClose(search);
  return true;
}

// The system's own name for what the path opens, every link on the way
// followed. Only Vista and later can tell it.
bool FinalPath(const char* path, TextCoding coding, WCHAR* out) {
  // The function is looked up at run time, so the stub still loads where it is absent.
  const auto finalPathOf = Lookup<FinalPathFunction>(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW");
  const WideText wide(path, coding);
  if (finalPathOf == nullptr || !wide.Valid()) return false;
  const HANDLE file =
      CreateFileW(wide.Text(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD length = finalPathOf(file, out, FINAL_PATH_SIZE, 0);
  CloseHandle(file);
  // When the buffer is short the function returns the size it needs, so a length of
  // FINAL_PATH_SIZE or more is a path that did not fit.
  return length > 0 && length < FINAL_PATH_SIZE;
}

// Without best-fit substitutes, and only a text that reads back the same.
bool ToAnsiExactly(const WideText& wide, char* out, uint32_t size) {
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS stops a character with no ANSI form from turning into a look-alike.
  // usedDefault then reports that a default character was put in.
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.Text(), -1, out, static_cast<int>(size),
                                   nullptr, &usedDefault);
  if (length == 0 && GetLastError() == ERROR_INVALID_FLAGS)  // before Windows 2000; the read-back still checks
    length = WideCharToMultiByte(CP_ACP, 0, wide.Text(), -1, out, static_cast<int>(size), nullptr, &usedDefault);
  if (length == 0 || usedDefault) return false;
  const WideText back(out, TextCoding::ANSI);
  // The result is converted back and compared with the original wide text, which catches any
  // substitution the flags did not report.
  return back.Valid() && std::wcscmp(back.Text(), wide.Text()) == 0;
}

}  // namespace

HFONT AsianFontHandle() { return asianFont; }

HCURSOR WaitCursor() { return waitCursor; }

// --- Process and module -------------------------------------------------------

// System libraries load others by bare name, which Windows would look for beside
// the package first: a DLL planted in a downloads folder would run inside it. Both
// functions are looked up, as older Windows lack them; SetDllDirectoryA("") at
// least takes the current folder out of the search.
void Win32Platform::RestrictLibrarySearch() {
  // The newer call is tried first. When it exists and succeeds, only System32 is searched and
  // nothing more is needed.
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (const auto setDefault = Lookup<SetDefaultDllDirectoriesFunction>(kernel, "SetDefaultDllDirectories"))
    if (setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // An empty string removes the current folder from the search order. The result is not checked.
  if (const auto setDirectory = Lookup<SetDllDirectoryFunction>(kernel, "SetDllDirectoryA")) setDirectory("");
}

const char* Win32Platform::CommandLine() { return GetCommandLineA(); }

uint32_t Win32Platform::ModulePath(char* buffer, uint32_t size) {
  return GetModuleFileNameA(static_cast<HMODULE>(Instance), buffer, size);
}

uint32_t Win32Platform::Version() { return GetVersion(); }

uint32_t Win32Platform::AnsiCodePage() { return GetACP(); }

void Win32Platform::PrepareProcess() {
  // Both are shared system cursors, so they need no release.
  waitCursor = LoadCursorA(nullptr, IDC_WAIT);
  arrowCursor = LoadCursorA(nullptr, IDC_ARROW);
  SetErrorMode(QUIET_ERROR_MODE);
}

void Win32Platform::CreateAsianFont() {
  LOGFONTA font = {};
  // The font is 14 logical units high in the Shift JIS character set. The face name is only a
  // request, and the font mapper picks the nearest face.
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
  browseForFolder = Lookup<BrowseForFolderFunction>(shellLibrary, "SHBrowseForFolder");
  getMalloc = Lookup<GetMallocFunction>(shellLibrary, "SHGetMalloc");
  pathFromIdList = Lookup<PathFromIdListFunction>(shellLibrary, "SHGetPathFromIDList");
  // The library stays loaded even when an entry point is missing, and ReleaseShellBrowser frees it
  // either way.
  return browseForFolder && getMalloc && pathFromIdList;
}

void Win32Platform::ReleaseShellBrowser() {
  // Nothing is done when no library was loaded, so this may follow a failed LoadShellBrowser.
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
  // ReadDenyWrite keeps others from writing while the file is open. Any other mode shares freely,
  // and files are only opened for reading here.
  const int share = mode == OpenMode::ReadDenyWrite ? OF_SHARE_DENY_WRITE : OF_SHARE_DENY_NONE;
  return _lopen(path, OF_READ | share);
}

// A UTF-8 path is created as _lcreat creates an ANSI one, through the wide function.
FileHandle Win32Platform::Create(const char* path, TextCoding coding) {
  // ANSI paths keep _lcreat's behaviour: the file is created or truncated, with normal attributes.
  if (coding == TextCoding::ANSI) return _lcreat(path, 0);
  const WideText wide(path, coding);
  if (!wide.Valid()) return FILE_ERROR;
  const HANDLE file = CreateFileW(wide.Text(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The HANDLE is carried in the FileHandle integer, the same form the _l* calls below take.
  return file == INVALID_HANDLE_VALUE ? FILE_ERROR : static_cast<FileHandle>(reinterpret_cast<INT_PTR>(file));
}

int32_t Win32Platform::Read(FileHandle file, void* buffer, uint32_t count) {
  // The count is passed on unchanged, and HFILE_ERROR comes back as -1 through the cast.
  return static_cast<int32_t>(_lread(AsHfile(file), buffer, count));
}

int32_t Win32Platform::Write(FileHandle file, const void* buffer, uint32_t count) {
  return static_cast<int32_t>(_lwrite(AsHfile(file), static_cast<LPCCH>(buffer), count));
}

int32_t Win32Platform::Seek(FileHandle file, int32_t offset, int origin) {
  // origin takes 0, 1 and 2 for the start, the current position and the end, as _llseek does.
  return _llseek(AsHfile(file), offset, origin);
}

void Win32Platform::Close(FileHandle file) { _lclose(AsHfile(file)); }

bool Win32Platform::StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local;
  FILETIME universal;
  // DOS stamps are local time, so they are converted to UTC before being set. The creation, access
  // and write times all get the same value.
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local)) return false;
  if (!LocalFileTimeToFileTime(&local, &universal)) return false;
  return SetFileTime(AsHandle(file), &universal, &universal, &universal) != 0;
}

// --- Paths, folders and drives ------------------------------------------------

bool Win32Platform::FindFile(const char* path, FoundFile* found, TextCoding coding) {
  // UTF-8 names go through the wide search. ANSI names use the A function, and their found names
  // are copied as they stand.
  if (coding == TextCoding::UTF8) return FindWide(path, found);
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA(path, &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  if (found) {
    Describe(data.dwFileAttributes, found);
    CopyText(found->name, sizeof found->name, data.cFileName);
  }
  FindClose(search);
  return true;
}

bool Win32Platform::CreateFolder(const char* path, TextCoding coding) {
  if (coding == TextCoding::ANSI) return CreateDirectoryA(path, nullptr) != 0;
  const WideText wide(path, coding);
  return wide.Valid() && CreateDirectoryW(wide.Text(), nullptr) != 0;
}

// Where a reparse point leads is known only from the final path of what it
// opens; before Vista that cannot be asked, and no link counts as inside.
bool Win32Platform::LeadsInside(const char* path, const char* folder, TextCoding coding) {
  WCHAR target[FINAL_PATH_SIZE];
  WCHAR base[FINAL_PATH_SIZE];
  // Both sides are resolved to final paths, so links on either side are followed before the
  // comparison.
  if (!FinalPath(path, coding, target) || !FinalPath(folder, coding, base)) return false;
  const size_t length = std::wcslen(base);
  if (std::wcsncmp(target, base, length) != 0) return false;
  // A prefix match alone is not enough. With base \\?\C:\dir, the target \\?\C:\dir2\x shares the
  // prefix but stops at '2', so it is outside, while \\?\C:\dir\x stops at '\' and is inside. The
  // base itself counts as inside, and a base that ends in '\' accepts any continuation.
  return target[length] == L'\0' || target[length] == L'\\' || (length > 0 && base[length - 1] == L'\\');
}

unsigned Win32Platform::DriveType(const char* root) { return GetDriveTypeA(root); }

bool Win32Platform::VolumeLabel(const char* root, char* label, uint32_t size) {
  // The volume functions want the root with its backslash ("A:\"), while the
  // core names a drive by its letter and colon.
  char rootPath[MAX_PATH + 2];
  // The root is copied into the first MAX_PATH bytes, which leaves room for the backslash. For
  // example, "A:" becomes "A:\", while a root whose last character is a separator is kept as it
  // is.
  CopyText(rootPath, MAX_PATH, root);
  const size_t length = std::strlen(rootPath);
  if (length == 0 || !IsSeparator(rootPath[length - 1])) AppendText(rootPath, sizeof rootPath, "\\");
  // Only the label is asked for. The serial number, name length, flags and file system name are
  // not needed.
  return GetVolumeInformationA(rootPath, label, size, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

uint32_t Win32Platform::EnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariableA(name, buffer, size);
}

uint32_t Win32Platform::WindowsFolder(char* buffer, uint32_t size) { return GetWindowsDirectoryA(buffer, size); }

// GetCurrentDirectoryA takes the size before the buffer, the reverse of the port's order.
uint32_t Win32Platform::CurrentFolder(char* buffer, uint32_t size) { return GetCurrentDirectoryA(size, buffer); }

bool Win32Platform::SetCurrentFolder(const char* path) { return SetCurrentDirectoryA(path) != 0; }

// --- Texts ----------------------------------------------------------------------

void Win32Platform::OemToAnsi(char* text, uint32_t count) { OemToCharBuffA(text, text, count); }

const char* Win32Platform::CharNext(const char* text) { return CharNextA(text); }

// Every conversion goes through wide text. The source is decoded strictly when it is UTF-8, then
// encoded either as exact ANSI or as UTF-8.
bool Win32Platform::ConvertText(const char* text, TextCoding from, TextCoding to, char* out, uint32_t size) {
  const WideText wide(text, from);
  if (!wide.Valid()) return false;
  if (to == TextCoding::ANSI) return ToAnsiExactly(wide, out, size);
  // A buffer too short for the UTF-8 form makes this return false.
  return WideCharToMultiByte(CP_UTF8, 0, wide.Text(), -1, out, static_cast<int>(size), nullptr, nullptr) > 0;
}

// Windows shows a name as it is.
void Win32Platform::DisplayForm(const char* text, char* out, uint32_t size) { CopyText(out, size, text); }

// --- User interaction -----------------------------------------------------------

int Win32Platform::ShowBox(const char* text, const char* caption, unsigned style, TextCoding coding) {
  // Every box is owned by the main dialog when it exists, and has no owner before that.
  if (coding == TextCoding::ANSI) return MessageBoxA(MainDialogWindow(), text, caption, style);
  const WideText wideText(text, coding);
  // Only the text may be UTF-8; the caption is always taken as ANSI.
  const WideText wideCaption(caption, TextCoding::ANSI);
  return MessageBoxW(MainDialogWindow(), wideText.Text(), wideCaption.Text(), style);
}

void Win32Platform::SetWaitCursor(bool wait) { SetCursor(wait ? waitCursor : arrowCursor); }

// GetKeyState sets the high bit of its SHORT result while the key is down, which makes the value
// negative.
bool Win32Platform::ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }

// The run notices the user only through this poll, which drains the queue and reports a click or
// key press on the main dialog.
bool Win32Platform::AbortRequested() { return PollMessages(); }

bool Win32Platform::RunMainDialog(const uint8_t* dialogTemplate, size_t size) {
  // The meter's window class must exist before the template's Meter control is created.
  // Registering on every run does no harm, since a repeat registration only fails.
  RegisterMeterClass(static_cast<HINSTANCE>(Instance));
  INT_PTR result;
  // DialogBoxIndirectParamA gives -1 when the dialog could not be made, so any other end value
  // counts as having run.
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
  // The template is copied into zeroed movable global memory, which stays locked for the dialog's
  // whole life and is freed only after the modal loop returns.
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
  if (block == nullptr) return false;
  void* copy = GlobalLock(block);
  if (copy == nullptr) {
    GlobalFree(block);
    return false;
  }
  // The dialog functions get this copy, not the caller's buffer.
  std::memcpy(copy, dialogTemplate, size);
  *result = DialogBoxIndirectParamA(static_cast<HINSTANCE>(Instance), static_cast<LPCDLGTEMPLATEA>(copy), owner,
                                    procedure, 0);
  GlobalUnlock(block);
  GlobalFree(block);
  return true;
}

// --- Launching and the companion archiver ----------------------------------------

bool Win32Platform::ArchiverCommand(char* buffer, uint32_t size) {
  // length works both ways: it holds the buffer's size going in and the bytes written, NUL
  // included, coming out. A value longer than the buffer makes the query fail.
  LONG length = static_cast<LONG>(size);
  return RegQueryValueA(HKEY_CLASSES_ROOT, ARCHIVER_KEY, buffer, &length) == ERROR_SUCCESS;
}

int Win32Platform::RunCommandLine(const char* commandLine) {
  // WinExec returns a value above 31 on success and an error code from 0 to 31 otherwise. The
  // value is passed on as it is.
  return static_cast<int>(WinExec(commandLine, SW_SHOWNORMAL));
}

int Win32Platform::FindProgramFor(const char* file, const char* folder) {
  char program[MAX_PATH];
  // Only the result code is used, where a value above 32 means a program was found. The program's
  // path in program is not passed on.
  return static_cast<int>(reinterpret_cast<INT_PTR>(FindExecutableA(file, folder, program)));
}

int Win32Platform::ShellOpen(const char* file, const char* parameters, const char* verb) {
  // As with FindProgramFor, a value above 32 means success.
  const HINSTANCE result = ShellExecuteA(MainDialogWindow(), verb, file, parameters, nullptr, SW_SHOWNORMAL);
  return static_cast<int>(reinterpret_cast<INT_PTR>(result));
}

bool Win32Platform::BrowseForFolder(const char* title, char* folder) {
  if (!(browseForFolder && getMalloc && pathFromIdList)) return false;
  IMalloc* allocator = nullptr;
  // The shell's allocator is needed to free the item list that the folder browser returns.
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
    // The caller's folder is taken to hold MAX_PATH_TEXT characters.
    if (chosen) CopyText(folder, MAX_PATH_TEXT, path);
    // The item list is freed whether or not its path could be read.
    allocator->Free(items);
  }
  allocator->Release();
  return chosen;
}

}  // namespace tsfx::win32
