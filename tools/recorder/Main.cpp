// tsfx-recorder.exe, a test tool: the stand-in for a program that a package
// starts. It writes its whole command line and its working folder, one a
// line, to its own path plus ".cmdline", and ends. A GUI program, so that it
// starts without a console wherever it is launched from.
#include <windows.h>

namespace {

void WriteLine(HANDLE file, const char* text) {
  DWORD written;
  WriteFile(file, text, lstrlenA(text), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH + 16];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  lstrcatA(path, ".cmdline");
  char folder[MAX_PATH];
  if (GetCurrentDirectoryA(MAX_PATH, folder) == 0) folder[0] = '\0';
  // Written under another name first: a test that sees the record sees all of it.
  char part[MAX_PATH + 24];
  lstrcpyA(part, path);
  lstrcatA(part, ".part");
  const HANDLE file = CreateFileA(part, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  WriteLine(file, GetCommandLineA());
  WriteLine(file, folder);
  CloseHandle(file);
  return MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
