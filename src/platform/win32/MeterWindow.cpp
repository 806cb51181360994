// The "Meter" control: a range and a position in its window words, painted as
// a highlight-coloured bar with the entry status centred across it.
#include "platform/win32/Win32Backend.h"  // first: it tames windows.h

#include "common/Text.h"
#include "ui/DialogView.h"
#include "ui/MainDialog.h"
#include "ui/Meter.h"

namespace tsfx::win32 {

namespace {

constexpr int RANGE_WORD = 0;
constexpr int POSITION_WORD = 2;
constexpr int METER_WINDOW_BYTES = 4;
constexpr UINT CENTRED_TOP = TA_CENTER | TA_TOP;
constexpr UINT FILLED_CLIPPED = ETO_OPAQUE | ETO_CLIPPED;

LRESULT StoreWord(HWND meter, int index, WPARAM value) {
  SetWindowWord(meter, index, LOWORD(value));
  // Repainted at once: during a run the queue is drained only after writes.
  InvalidateRect(meter, nullptr, FALSE);
  UpdateWindow(meter);
  return 0;
}

// Made afresh for each paint, at the display's resolution.
HFONT CreateMeterFont() {
  const HDC display = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  const int dotsPerInch = display != nullptr ? GetDeviceCaps(display, LOGPIXELSY) : 0;
  LOGFONTA description = {};
  description.lfHeight = MeterFontHeight(dotsPerInch);
  description.lfCharSet = SHIFTJIS_CHARSET;
  CopyText(description.lfFaceName, sizeof description.lfFaceName, "MS Sans Serif");
  const HFONT font = CreateFontIndirectA(&description);
  if (display != nullptr) DeleteDC(display);
  return font;
}

// The entry status as its coding wants it drawn: ANSI bytes through the
// font's character set, a UTF-8 name through the wide function.
struct StatusText {
  const char* bytes;
  const WideText* wide;  // null for an ANSI text
};

void DrawPart(HDC context, const MeterLayout& layout, const RECT& part, int background, int foreground,
              const StatusText& text) {
  SetBkColor(context, GetSysColor(background));
  SetTextColor(context, GetSysColor(foreground));
  if (text.wide)
    ExtTextOutW(context, layout.textX, layout.textY, FILLED_CLIPPED, &part, text.wide->Text(), text.wide->Length(),
                nullptr);
  else
    ExtTextOutA(context, layout.textX, layout.textY, FILLED_CLIPPED, &part, text.bytes, lstrlenA(text.bytes), nullptr);
}

void PaintMeter(HWND meter) {
  const auto range = static_cast<uint16_t>(SendMessageA(meter, METER_GETRANGE, 0, 0));
  const auto position = static_cast<uint16_t>(SendMessageA(meter, METER_GETPOS, 0, 0));
  char status[ENTRY_STATUS_SIZE];
  const TextCoding coding = FormatEntryStatus(status, sizeof status);
  const WideText wide(status, coding);
  const StatusText text{status, coding == TextCoding::UTF8 && wide.Valid() ? &wide : nullptr};

  PAINTSTRUCT paint;
  const HDC context = BeginPaint(meter, &paint);
  const HFONT font = CreateMeterFont();
  const HGDIOBJ previousFont = font != nullptr ? SelectObject(context, font) : nullptr;
  SetTextAlign(context, CENTRED_TOP);

  RECT client;
  GetClientRect(meter, &client);
  SIZE letter;
  const bool measured = GetTextExtentPoint32A(context, "X", 1, &letter) != 0;
  const MeterLayout layout = LayOutMeter(client.right, client.bottom, range, position, measured ? letter.cy : 0);

  const RECT filled = {0, 0, layout.filledRight, client.bottom};
  const RECT remainder = {layout.filledRight, 0, client.right, client.bottom};
  if (measured) DrawPart(context, layout, filled, COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, text);
  DrawPart(context, layout, remainder, COLOR_HIGHLIGHTTEXT, COLOR_HIGHLIGHT, text);

  if (font != nullptr) {
    SelectObject(context, previousFont);
    DeleteObject(font);
  }
  EndPaint(meter, &paint);
}

LRESULT CALLBACK MeterWindowProc(HWND meter, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SendMessageA(meter, METER_SETRANGE, METER_CREATED_RANGE, 0);
      SendMessageA(meter, METER_SETPOS, METER_CREATED_POSITION, 0);
      return 0;
    case WM_PAINT:
      PaintMeter(meter);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case METER_SETRANGE:
      return StoreWord(meter, RANGE_WORD, wParam);
    case METER_GETRANGE:
      return static_cast<WORD>(GetWindowWord(meter, RANGE_WORD));
    case METER_SETPOS:
      return StoreWord(meter, POSITION_WORD, wParam);
    case METER_GETPOS:
      return static_cast<WORD>(GetWindowWord(meter, POSITION_WORD));
    default:
      return DefWindowProcA(meter, message, wParam, lParam);
  }
}

}  // namespace

void RegisterMeterClass(HINSTANCE instance) {
  WNDCLASSA meterClass = {};
  meterClass.style = CS_HREDRAW | CS_VREDRAW;
  meterClass.lpfnWndProc = MeterWindowProc;
  meterClass.cbWndExtra = METER_WINDOW_BYTES;
  meterClass.hInstance = instance;
  meterClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  meterClass.lpszClassName = "Meter";
  RegisterClassA(&meterClass);  // a second registration fails harmlessly
}

}  // namespace tsfx::win32
