// The password prompt's dialog procedure.
#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

#include "codec/PasswordPrompt.h"

namespace tsfx::win32 {

namespace {

void SetAsianFont(HWND window) {
  const HFONT font = AsianFontHandle();
  if (font != nullptr && window != nullptr) SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void ConfirmPassword(HWND dialog) {
  char typed[PASSWORD_FIELD_SIZE];
  GetDlgItemTextA(dialog, IDC_PASSWORD, typed, sizeof typed);
  if (AcceptPassword(typed)) EndDialog(dialog, 1);
  // The text stays only in the Password block, not in a stale stack frame.
  SecureZeroMemory(typed, sizeof typed);
}

}  // namespace

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetAsianFont(dialog);
      CentreOnScreen(dialog);
      return TRUE;  // the focus goes to the first tab stop, the password field
    case WM_SETFONT:
      SetAsianFont(GetDlgItem(dialog, IDC_PASSWORD));
      return FALSE;
    case WM_COMMAND:
      if (wParam == IDOK) {
        ConfirmPassword(dialog);
        return TRUE;
      }
      if (wParam == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace tsfx::win32
