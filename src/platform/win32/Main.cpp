// The Windows stub's entry: the Win32 port, then start-up on the command tail.
#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

#include "common/State.h"
#include "startup/Startup.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  static tsfx::win32::Win32Platform port;
  tsfx::InstallPort(&port);
  tsfx::Instance = GetModuleHandleA(nullptr);
  // The switches are parsed in place, in the process's own command-line buffer.
  char* tail = const_cast<char*>(tsfx::CommandTail(GetCommandLineA()));
  ExitProcess(static_cast<UINT>(tsfx::Startup(tail)));
}
