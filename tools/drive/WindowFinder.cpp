/*
 * Helpers for the driver: converting between UTF-8 and UTF-16, reading a window's text and class,
 * listing visible top-level windows and their descendants, and finding windows by a title
 * substring with an optional control id. It also finds message boxes by their text control and
 * saves a window's on-screen client area as a 24-bit BMP. Text is read with a timed message, so a
 * hung target costs at most READ_TIMEOUT_MS per read.
 */
#include "WindowFinder.h"

#include <cstdio>

namespace drive {

namespace {

constexpr UINT READ_TIMEOUT_MS = 2000;
constexpr size_t LONGEST_TEXT = 4096;

BOOL CALLBACK CollectWindow(HWND window, LPARAM list) {
  // Returning TRUE keeps the enumeration going, so every window is collected.
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

bool HasControl(HWND window, int id) { return GetDlgItem(window, id) != nullptr; }

}  // namespace

std::string Utf8Of(const WCHAR* text) {
  // The size counts the terminator: "abc" gives 4, trimmed to 3 below. A failed conversion gives
  // 0, and the one-character buffer then trims to an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

std::wstring WideOf(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string TextOf(HWND window) {
  WCHAR text[LONGEST_TEXT] = {};
  DWORD_PTR copied = 0;
  // Text longer than LONGEST_TEXT - 1 characters is cut short. If the message fails or times out,
  // GetWindowTextW is tried instead, and the zeroed buffer yields "" if both fail.
  if (!SendMessageTimeoutW(window, WM_GETTEXT, LONGEST_TEXT, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                           READ_TIMEOUT_MS, &copied))
    GetWindowTextW(window, text, LONGEST_TEXT);
  return Utf8Of(text);
}

std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> all;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&all));
  std::vector<HWND> visible;
  for (HWND window : all)
    if (IsWindowVisible(window)) visible.push_back(window);
  return visible;
}

std::vector<HWND> ChildrenOf(HWND window) {
  std::vector<HWND> children;
  // EnumChildWindows reaches every descendant, not only direct children.
  EnumChildWindows(window, CollectWindow, reinterpret_cast<LPARAM>(&children));
  return children;
}

HWND FindWindowWith(const std::string& title, int id) {
  for (HWND window : TopLevelWindows()) {
    // Matching is by substring, so an empty title matches the first visible window listed.
    if (TextOf(window).find(title) == std::string::npos) continue;
    if (id == 0 || HasControl(window, id)) return window;
  }
  return nullptr;
}

HWND FindMessageBox(const std::string& text) {
  for (HWND window : TopLevelWindows()) {
    // A top-level window counts as a message box only if it has a control with
    // MESSAGE_BOX_TEXT_ID.
    const HWND message = GetDlgItem(window, MESSAGE_BOX_TEXT_ID);
    if (message != nullptr && TextOf(message).find(text) != std::string::npos) return window;
  }
  return nullptr;
}

bool SaveScreenshot(HWND window, const char* file) {
  RECT area;
  GetClientRect(window, &area);
  // Passing two points converts the whole rectangle to screen coordinates.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&area), 2);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  // Copying from the screen captures whatever is shown there, including any windows overlapping
  // it.
  const bool copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != 0;
  // Pending drawing must finish before the DIB's pixels are read directly.
  GdiFlush();

  // BMP rows are padded to 4 bytes: a width of 5 gives 15, which is rounded up to 16.
  const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageBytes = rowBytes * height;
  BITMAPFILEHEADER header = {};
  header.bfType = 0x4D42;  // "BM"
  // A 24-bit image has no colour table, so the pixels follow the two headers directly.
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + imageBytes;
  info.bmiHeader.biSizeImage = imageBytes;

  bool saved = false;
  if (copied) {
    if (FILE* out = std::fopen(file, "wb")) {
      saved = std::fwrite(&header, sizeof header, 1, out) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
              std::fwrite(pixels, imageBytes, 1, out) == 1;
      // A failed close, which may lose buffered bytes, also counts as a failed save.
      saved = std::fclose(out) == 0 && saved;
    }
  }
  // The original bitmap goes back into the DC before ours is deleted.
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

}  // namespace drive
