// The main dialog: the dialog logic's view over the real window, and the
// dialog procedure that hands the window system's events to that logic.
#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

#include "common/State.h"
#include "ui/MainDialog.h"

namespace tsfx::win32 {

namespace {

// Adapts the window to the DialogView interface that the dialog logic uses. Every member reaches
// its control by id inside the window held in handle, which is null before WM_SETFONT and after
// WM_DESTROY.
class DialogWindow final : public DialogView {
 public:
  HWND handle = nullptr;

  bool HasControl(int id) override { return Control(id) != nullptr; }
  using DialogView::SetText;
  // ANSI texts go straight to the A function. Any other coding is converted to wide text first, so
  // that a UTF-8 name shows with its own characters.
  void SetText(int id, const char* text, TextCoding coding) override {
    if (coding == TextCoding::ANSI) {
      SetDlgItemTextA(handle, id, text);
      return;
    }
    const WideText wide(text, coding);
    SetDlgItemTextW(handle, id, wide.Text());
  }
  void GetText(int id, char* buffer, int size) override { GetDlgItemTextA(handle, id, buffer, size); }
  void SetTitle(const char* text) override { SetWindowTextA(handle, text); }
  void Show(int id, bool visible) override { ShowWindow(Control(id), visible ? SW_SHOW : SW_HIDE); }
  void Destroy(int id) override { DestroyWindow(Control(id)); }
  void Enable(int id, bool enabled) override { EnableWindow(Control(id), enabled); }
  bool IsChecked(int id) override { return Send(id, BM_GETCHECK, 0) == BST_CHECKED; }
  void SetCheck(int id, bool checked) override { Send(id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED); }
  void LimitText(int id, int characters) override { Send(id, EM_LIMITTEXT, characters); }

  // The dialog's default id is changed first. Then the old button loses the thick default border
  // and the new one gains it, and both restyles repaint at once.
  void MakeDefaultButton(int id, int previous) override {
    SendMessageA(handle, DM_SETDEFID, id, 0);
    SendDlgItemMessageA(handle, previous, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(handle, id, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  }

  void Centre() override { CentreOnScreen(handle); }

  void BringToFront() override {
    SetForegroundWindow(handle);
    SetActiveWindow(handle);
  }

  void ApplyAsianFont(int id) override {
    const HFONT font = AsianFontHandle();
    if (font == nullptr) return;
    // Id 0 stands for the dialog itself, so the whole window's font can be set as well as one
    // control's. Nothing is sent when no Asian font was made.
    const HWND target = id == 0 ? handle : Control(id);
    SendMessageA(target, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }

  uint32_t SendMeter(unsigned message, uint32_t value) override {
    // The message goes to the IDC_METER control, and its result is cut to 32 bits.
    return static_cast<uint32_t>(Send(IDC_METER, message, value));
  }

  // Id 0 again means the whole dialog. The background is not erased before the repaint.
  void Invalidate(int id) override { InvalidateRect(id == 0 ? handle : Control(id), nullptr, FALSE); }
  void Update() override { UpdateWindow(handle); }

  unsigned StartTimer(unsigned id, unsigned milliseconds) override {
    return static_cast<unsigned>(SetTimer(handle, id, milliseconds, nullptr));
  }

  void StopTimer(unsigned id) override { KillTimer(handle, id); }
  void PostCommand(int id) override { PostMessageA(handle, WM_COMMAND, id, 0); }
  void End(int result) override { EndDialog(handle, result); }
  // GetLastActivePopup returns the window itself when it owns no popup, so any other answer means
  // a box or prompt is open over the dialog.
  bool PopupOpen() override { return GetLastActivePopup(handle) != handle; }

 private:
  HWND Control(int id) { return GetDlgItem(handle, id); }
  LRESULT Send(int id, UINT message, WPARAM wParam) { return SendDlgItemMessageA(handle, id, message, wParam, 0); }
};

// One main dialog per process; it outlives its window so that a late owner
// lookup finds no window rather than a dangling view.
DialogWindow mainDialog;

}  // namespace

// This is null until MainWindow in the shared state is set, even when the handle is already known
// during start-up.
HWND MainDialogWindow() { return MainWindow != nullptr ? mainDialog.handle : nullptr; }

// Every handler runs inside GuardDialogEvent with the single file-wide view, never with a view
// made per call.
INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // TRUE lets the system give the focus to the first control.
      mainDialog.handle = dialog;
      GuardDialogEvent(mainDialog, [] { OnInitDialog(mainDialog); });
      return TRUE;
    case WM_SETFONT:  // comes before WM_INITDIALOG, while the controls are being made
      // The handle is stored here too, because the font is set before WM_INITDIALOG arrives. FALSE
      // lets the default processing continue.
      mainDialog.handle = dialog;
      GuardDialogEvent(mainDialog, [] { OnSetFont(mainDialog); });
      return FALSE;
    case WM_COMMAND: {
      bool handled = false;
      // The handler's answer becomes the return value, so unhandled commands go on to the default
      // dialog processing.
      GuardDialogEvent(mainDialog, [&] { handled = OnCommand(mainDialog, static_cast<int>(wParam)); });
      return handled;
    }
    case WM_TIMER:
      // The timer id is captured by value for the guarded call.
      GuardDialogEvent(mainDialog, [=] { OnTimer(mainDialog, static_cast<unsigned>(wParam)); });
      return TRUE;
    case WM_DESTROY:
      // The handle is cleared so that later calls on the view find no window rather than a
      // destroyed one.
      mainDialog.handle = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

void CentreOnScreen(HWND window) {
  RECT frame;
  GetWindowRect(window, &frame);
  // The window keeps its size and is placed with equal gaps on each side. For example, a frame 400
  // pixels wide on a 1024-pixel screen goes to x = 312.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

}  // namespace tsfx::win32
