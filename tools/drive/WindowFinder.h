// Finding and reading the windows of other programs in the same Wine session.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace drive {

// Waits are bounded by this many milliseconds unless a command says otherwise.
constexpr DWORD DEFAULT_TIMEOUT_MS = 20000;
constexpr DWORD POLL_INTERVAL_MS = 50;

// The static control of a message box that holds its text.
constexpr int MESSAGE_BOX_TEXT_ID = 65535;

// Texts are UTF-8 on our side and UTF-16 on the windows' side.
std::string Utf8Of(const WCHAR* text);
std::wstring WideOf(const std::string& text);

// A window's text in UTF-8, read through the window itself (controls of other
// processes keep theirs there) with a bound, so a busy program cannot hang us.
std::string TextOf(HWND window);
std::string ClassOf(HWND window);

// Visible top-level windows, topmost first.
std::vector<HWND> TopLevelWindows();
std::vector<HWND> ChildrenOf(HWND window);

// A visible top-level window whose title contains the text and, when id is
// not 0, that has a control with that id; null when there is none.
HWND FindWindowWith(const std::string& title, int id = 0);

// A message box whose text contains the given text.
HWND FindMessageBox(const std::string& text);

// Polls the finder until it yields a window or the time is up.
template <typename Finder>
HWND WaitFor(Finder finder, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND found = finder()) return found;
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(POLL_INTERVAL_MS);
  }
}

// Writes the screen area of the window (the client area of a control when
// id is not 0) as a 24-bit BMP file.
bool SaveScreenshot(HWND window, const char* file);

}  // namespace drive
