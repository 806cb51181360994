// What the dialog's command logic needs from a window system. Win32 implements
// it over the real dialog, the console front end over its text rendering.
#pragma once

#include <cstdint>

#include "common/TextCoding.h"

namespace tsfx {

// Control ids of the main dialog.
constexpr int IDC_UNZIP = 1;
constexpr int IDC_CLOSE = 2;
constexpr int IDC_DESCRIPTION = 101;
constexpr int IDC_OVERWRITE = 102;
constexpr int IDC_OPEN_AFTER_TEXT = 103;
constexpr int IDC_HELP_BUTTON = 104;
constexpr int IDC_FOLDER_LABEL = 105;
constexpr int IDC_FOLDER = 106;
constexpr int IDC_STATUS = 109;
constexpr int IDC_OPEN_AFTER = 111;
constexpr int IDC_ABOUT = 112;
constexpr int IDC_RUN_ARCHIVER = 113;
constexpr int IDC_BROWSE = 115;
constexpr int IDC_METER = 201;

constexpr unsigned IDT_SHOW_METER = 69;

// Meter messages.
constexpr unsigned METER_SETRANGE = 0x0400;
constexpr unsigned METER_GETRANGE = 0x0401;
constexpr unsigned METER_SETPOS = 0x0402;
constexpr unsigned METER_GETPOS = 0x0403;

class DialogView {
 public:
  virtual ~DialogView() = default;

  virtual bool HasControl(int id) = 0;
  // A text made with a UTF-8 name says so.
  virtual void SetText(int id, const char* text, TextCoding coding) = 0;
  void SetText(int id, const char* text) { SetText(id, text, TextCoding::ANSI); }
  virtual void GetText(int id, char* buffer, int size) = 0;
  virtual void SetTitle(const char* text) = 0;
  virtual void Show(int id, bool visible) = 0;
  virtual void Destroy(int id) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsChecked(int id) = 0;
  virtual void SetCheck(int id, bool checked) = 0;
  virtual void LimitText(int id, int characters) = 0;
  virtual void MakeDefaultButton(int id, int previous) = 0;
  virtual void Centre() = 0;
  virtual void BringToFront() = 0;
  // Gives a control (0: the dialog itself) the East Asian font; does nothing
  // when no such font was created.
  virtual void ApplyAsianFont(int id) = 0;
  virtual uint32_t SendMeter(unsigned message, uint32_t value) = 0;
  // Invalidates a control (0: the whole dialog) without erasing.
  virtual void Invalidate(int id) = 0;
  virtual void Update() = 0;
  // 0 when no timer could be had.
  virtual unsigned StartTimer(unsigned id, unsigned milliseconds) = 0;
  virtual void StopTimer(unsigned id) = 0;
  virtual void PostCommand(int id) = 0;
  virtual void End(int result) = 0;
  // True while a message box or the password prompt is open over the dialog.
  virtual bool PopupOpen() = 0;
};

}  // namespace tsfx
