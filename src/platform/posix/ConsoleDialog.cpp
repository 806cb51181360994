#include "platform/posix/ConsoleDialog.h"

#include <cctype>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "common/State.h"
#include "common/Text.h"
#include "platform/posix/ConsoleIo.h"
#include "platform/posix/DialogTemplate.h"
#include "ui/DialogView.h"
#include "ui/MainDialog.h"
#include "ui/Meter.h"

namespace tsfx::console {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t COMMAND_LIMIT = 1024;
constexpr int32_t BAR_WIDTH = 30;

struct Control {
  TemplateControl item;
  bool exists = true;
  bool visible = false;
  bool enabled = true;
  bool checked = false;

  bool Usable() const { return exists && visible && enabled; }
  bool IsPushButton() const {
    const uint32_t type = item.style & BUTTON_TYPE_MASK;
    return item.kind == ControlKind::Button && type <= BS_DEFPUSHBUTTON_STYLE;
  }
  bool IsCheckBox() const {
    const uint32_t type = item.style & BUTTON_TYPE_MASK;
    return item.kind == ControlKind::Button && (type == BS_CHECKBOX_STYLE || type == BS_AUTOCHECKBOX_STYLE);
  }
};

// "Unzip to &folder: " asks "Unzip to folder> ".
std::string PromptName(const std::string& label) {
  std::string name = WithoutMnemonic(label);
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
  return name;
}

class ConsoleDialog : public DialogView {
 public:
  explicit ConsoleDialog(const DialogLayout& layout);
  void Run();
  void FireDueTimer();

  bool HasControl(int id) override { return Find(id) != nullptr; }
  using DialogView::SetText;
  // The terminal takes UTF-8 and ANSI bytes alike; names come escaped.
  void SetText(int id, const char* text, TextCoding coding) override;
  void GetText(int id, char* buffer, int size) override;
  void SetTitle(const char* text) override { Change(title, std::string(text)); }
  void Show(int id, bool visible) override;
  void Destroy(int id) override;
  void Enable(int id, bool enabled) override;
  bool IsChecked(int id) override;
  void SetCheck(int id, bool checked) override;
  // A typed line is kept whole: the dialog refuses a text too long for its use, where
  // a cut one could name something else than what was typed.
  void LimitText(int id, int characters) override {}
  void MakeDefaultButton(int id, int previous) override { defaultButton = id; }
  void Centre() override {}
  void BringToFront() override {}
  void ApplyAsianFont(int id) override {}
  uint32_t SendMeter(unsigned message, uint32_t value) override;
  void Invalidate(int id) override;
  void Update() override {}
  unsigned StartTimer(unsigned id, unsigned milliseconds) override;
  void StopTimer(unsigned id) override;
  void PostCommand(int id) override { posted.push_back(id); }
  void End(int result) override { ended = true; }
  bool PopupOpen() override { return console::PopupOpen(); }

 private:
  Control* Find(int id);
  Control* NextControl(const Control& control);
  template <typename T>
  void Change(T& field, const T& value);

  void Render();
  std::string RenderControl(Control& control);
  std::string ButtonLine();
  std::string CommandPrompt();
  void HandleLine(const std::string& line);
  void Press(Control& control, const std::string& rest);
  void EditText(Control& edit, const std::string& label, std::string text);
  void Command(int id);

  void PaintMeter();

  std::vector<Control> controls;
  std::string title;
  std::deque<int> posted;
  bool ended = false;
  bool changed = true;  // something shown has changed since the last rendering
  int defaultButton = 0;

  uint16_t meterRange = METER_CREATED_RANGE;
  uint16_t meterPosition = METER_CREATED_POSITION;
  std::string meterDrawn;
  int meterPercentDrawn = -1;

  unsigned timerId = 0;
  Clock::duration timerPeriod{};
  Clock::time_point timerDue;
};

ConsoleDialog* activeDialog = nullptr;

ConsoleDialog::ConsoleDialog(const DialogLayout& layout) : title(layout.title) {
  for (const TemplateControl& item : layout.controls) {
    Control control;
    control.item = item;
    control.visible = (item.style & WS_VISIBLE_STYLE) != 0;
    control.enabled = (item.style & WS_DISABLED_STYLE) == 0;
    if (control.IsPushButton() && (item.style & BUTTON_TYPE_MASK) == BS_DEFPUSHBUTTON_STYLE) defaultButton = item.id;
    controls.push_back(control);
  }
}

Control* ConsoleDialog::Find(int id) {
  for (Control& control : controls)
    if (control.item.id == id && control.exists) return &control;
  return nullptr;
}

// The control after a label in the template's order, as the dialog manager
// moves the focus from a label's mnemonic.
Control* ConsoleDialog::NextControl(const Control& control) {
  for (size_t i = 0; i + 1 < controls.size(); ++i)
    if (&controls[i] == &control) return controls[i + 1].exists ? &controls[i + 1] : nullptr;
  return nullptr;
}

template <typename T>
void ConsoleDialog::Change(T& field, const T& value) {
  if (field == value) return;
  field = value;
  changed = true;
}

void ConsoleDialog::SetText(int id, const char* text, TextCoding) {
  Control* control = Find(id);
  if (!control) return;
  Change(control->item.text, std::string(text));
  if (id == IDC_STATUS && control->visible && *text) PrintLine(text);
}

void ConsoleDialog::GetText(int id, char* buffer, int size) {
  const Control* control = Find(id);
  if (size > 0) CopyText(buffer, static_cast<size_t>(size), control ? control->item.text.c_str() : "");
}

void ConsoleDialog::Show(int id, bool visible) {
  Control* control = Find(id);
  if (!control) return;
  Change(control->visible, visible);
  if (id != IDC_METER) return;
  if (visible) {
    meterDrawn.clear();
    meterPercentDrawn = -1;
    PaintMeter();
  } else {
    EndProgress();
  }
}

void ConsoleDialog::Destroy(int id) {
  if (Control* control = Find(id)) Change(control->exists, false);
}

void ConsoleDialog::Enable(int id, bool enabled) {
  if (Control* control = Find(id)) Change(control->enabled, enabled);
}

bool ConsoleDialog::IsChecked(int id) {
  const Control* control = Find(id);
  return control && control->checked;
}

void ConsoleDialog::SetCheck(int id, bool checked) {
  if (Control* control = Find(id)) Change(control->checked, checked);
}

uint32_t ConsoleDialog::SendMeter(unsigned message, uint32_t value) {
  switch (message) {
    case METER_SETRANGE: meterRange = static_cast<uint16_t>(value); break;
    case METER_SETPOS: meterPosition = static_cast<uint16_t>(value); break;
    case METER_GETRANGE: return meterRange;
    case METER_GETPOS: return meterPosition;
    default: return 0;
  }
  PaintMeter();
  return 0;
}

void ConsoleDialog::Invalidate(int id) {
  if (id == IDC_METER) PaintMeter();
}

// The bar, the percentage and "Unzipping NAME"; drawn when it reads
// differently or other output has ended its line, and off a terminal only
// when the percentage has moved.
void ConsoleDialog::PaintMeter() {
  const Control* meter = Find(IDC_METER);
  if (!meter || !meter->visible) return;
  const MeterLayout layout = LayOutMeter(BAR_WIDTH, 1, meterRange, meterPosition, 1);
  const int32_t filled = layout.filledRight < BAR_WIDTH ? layout.filledRight : BAR_WIDTH;
  const int percent = meterRange ? static_cast<int>(uint32_t{meterPosition} * 100 / meterRange) : 0;
  char status[ENTRY_STATUS_SIZE];
  FormatEntryStatus(status, sizeof status);
  char line[ENTRY_STATUS_SIZE + BAR_WIDTH + 16];
  FormatText(line, sizeof line, "[%s%s] %3d%% %s", std::string(static_cast<size_t>(filled), '#').c_str(),
             std::string(static_cast<size_t>(BAR_WIDTH - filled), '-').c_str(), percent, status);
  const bool unchanged = OutputIsTerminal() ? line == meterDrawn && ProgressOpen() : percent == meterPercentDrawn;
  if (unchanged) return;
  meterDrawn = line;
  meterPercentDrawn = percent;
  DrawProgress(line);
}

unsigned ConsoleDialog::StartTimer(unsigned id, unsigned milliseconds) {
  timerId = id;
  timerPeriod = std::chrono::milliseconds(milliseconds);
  timerDue = Clock::now() + timerPeriod;
  return id;
}

void ConsoleDialog::StopTimer(unsigned id) {
  if (id == timerId) timerId = 0;
}

// Like WM_TIMER, the timer goes on firing until it is stopped.
void ConsoleDialog::FireDueTimer() {
  if (timerId == 0 || Clock::now() < timerDue) return;
  timerDue = Clock::now() + timerPeriod;
  const unsigned id = timerId;
  GuardDialogEvent(*this, [&] { OnTimer(*this, id); });
}

std::string ConsoleDialog::RenderControl(Control& control) {
  switch (control.item.kind) {
    case ControlKind::Static: {
      if (control.item.id == IDC_STATUS || control.item.text.empty()) return "";  // the status is printed as it comes
      Control* next = NextControl(control);
      if (next && next->item.kind == ControlKind::Edit && MnemonicOf(control.item.text))
        return ShowMnemonic(control.item.text) + next->item.text;
      return ShowMnemonic(control.item.text);
    }
    case ControlKind::Button:
      if (control.IsCheckBox()) return std::string(control.checked ? "[x] " : "[ ] ") + ShowMnemonic(control.item.text);
      return "";
    default: return "";
  }
}

std::string ConsoleDialog::ButtonLine() {
  std::string line = "Buttons:";
  for (const Control& control : controls)
    if (control.IsPushButton() && control.Usable()) line += "  " + ShowMnemonic(control.item.text);
  return line;
}

void ConsoleDialog::Render() {
  PrintLine("== " + title + " ==");
  for (Control& control : controls) {
    if (!control.exists || !control.visible) continue;
    const std::string text = RenderControl(control);
    if (!text.empty()) PrintLine(text);
  }
  PrintLine(ButtonLine());
  changed = false;
}

std::string ConsoleDialog::CommandPrompt() {
  const Control* button = Find(defaultButton);
  if (!button || !button->Usable()) return "Command (a letter): ";
  return "Command (a letter; Enter = " + WithoutMnemonic(button->item.text) + "): ";
}

void ConsoleDialog::Command(int id) {
  GuardDialogEvent(*this, [&] { OnCommand(*this, id); });
}

void ConsoleDialog::EditText(Control& edit, const std::string& label, std::string text) {
  if (text.empty()) {
    PrintPrompt(label + "> ");
    if (!ReadLine(text, COMMAND_LIMIT)) return;  // the end of input leaves the text as it was
  }
  Change(edit.item.text, text);
}

void ConsoleDialog::Press(Control& control, const std::string& rest) {
  if (control.IsPushButton()) {
    Command(control.item.id);
  } else if (control.IsCheckBox()) {
    Change(control.checked, !control.checked);
  } else if (control.item.kind == ControlKind::Static) {
    Control* edit = NextControl(control);
    if (edit && edit->item.kind == ControlKind::Edit && edit->Usable())
      EditText(*edit, PromptName(control.item.text), rest);
  }
}

void ConsoleDialog::HandleLine(const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) {
    Control* button = Find(defaultButton);
    if (button && button->Usable()) Command(button->item.id);
    return;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[start])));
  const size_t restStart = line.find_first_not_of(" \t", start + 1);
  const std::string rest = restStart == std::string::npos ? "" : line.substr(restStart);
  for (Control& control : controls) {
    if (control.Usable() && MnemonicOf(control.item.text) == letter) {
      Press(control, rest);
      return;
    }
  }
  PrintLine(std::string("No control answers to ") + letter + ".");
}

void ConsoleDialog::Run() {
  GuardDialogEvent(*this, [&] { OnInitDialog(*this); });
  Render();
  while (!ended) {
    if (!posted.empty()) {
      const int id = posted.front();
      posted.pop_front();
      Command(id);
      continue;
    }
    if (changed) Render();
    PrintPrompt(CommandPrompt());
    std::string line;
    if (!ReadLine(line, COMMAND_LIMIT)) {
      PrintLine("<end of input: Close>");
      Command(IDC_CLOSE);
      return;
    }
    HandleLine(line);
  }
}

}  // namespace

bool RunDialog(const uint8_t* dialogTemplate, size_t size) {
  DialogLayout layout;
  if (!ReadDialogTemplate(dialogTemplate, size, layout)) return false;
  ConsoleDialog dialog(layout);
  activeDialog = &dialog;
  dialog.Run();
  activeDialog = nullptr;
  EndProgress();
  if (MainWindow == &dialog) MainWindow = nullptr;
  return true;
}

void FireDueTimer() {
  if (activeDialog) activeDialog->FireDueTimer();
}

}  // namespace tsfx::console
