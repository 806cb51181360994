// The run's message poll. The run has no thread of its own: after each output
// write the queue is drained here, mouse movement keeps the wait cursor, and a
// click or key press on the dialog becomes a request to stop. Keyboard
// navigation is deliberately absent (no IsDialogMessage) while a run is on.
#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

namespace tsfx::win32 {

namespace {

enum class Treatment { KeepWaitCursor, AbortCandidate, Discard, Dispatch };

constexpr LPARAM KEY_TRANSITION_BIT = LPARAM(1) << 31;

Treatment TreatmentOf(const MSG& message) {
  switch (message.message) {
    case WM_SETCURSOR:
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
      return Treatment::KeepWaitCursor;
    case WM_VKEYTOITEM:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return Treatment::AbortCandidate;
    case WM_CHAR:
      return (message.lParam & KEY_TRANSITION_BIT) != 0 ? Treatment::AbortCandidate : Treatment::Discard;
    default:
      return Treatment::Dispatch;
  }
}

bool AimedAtDialog(HWND window) {
  const HWND dialog = MainDialogWindow();
  return dialog != nullptr && (window == dialog || GetParent(window) == dialog);
}

}  // namespace

bool PollMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    switch (TreatmentOf(message)) {
      case Treatment::KeepWaitCursor:
        SetCursor(WaitCursor());
        break;
      case Treatment::AbortCandidate:
        if (AimedAtDialog(message.hwnd)) return true;  // later messages wait for the next poll
        break;
      case Treatment::Discard:
        break;
      case Treatment::Dispatch:
        TranslateMessage(&message);
        DispatchMessageA(&message);
        break;
    }
  }
  return false;
}

}  // namespace tsfx::win32
