/*
 * Implements the recording dialog view on a map of controls keyed by id. The constructor fills the
 * map with every control of the main dialog, and each operation reads or writes that control's
 * state. An id that is not in the map, such as one removed by Destroy, is ignored, reads back as
 * empty text or unchecked, and the meter answers 0. Status texts, meter positions and timer starts
 * are also appended to history vectors, so tests can check the sequence and not just the final
 * state.
 */
#include "FakeView.h"

#include "common/Text.h"

namespace tsfx {

FakeView::FakeView() {
  for (int id : {IDC_UNZIP, IDC_CLOSE, IDC_DESCRIPTION, IDC_OVERWRITE, IDC_OPEN_AFTER_TEXT, IDC_HELP_BUTTON,
                 IDC_FOLDER_LABEL, IDC_FOLDER, IDC_STATUS, IDC_OPEN_AFTER, IDC_ABOUT, IDC_RUN_ARCHIVER, IDC_BROWSE,
                 IDC_METER})
    controls[id] = Control{};
}

bool FakeView::HasControl(int id) { return controls.count(id) != 0; }

// Like the window system, operations on a missing control do nothing.
void FakeView::SetText(int id, const char* text, TextCoding coding) {
  if (!HasControl(id)) return;
  controls[id].text = text;
  controls[id].coding = coding;
  // Every call is recorded, repeats included, so a test can check the order of status messages and
  // not only the last one.
  if (id == IDC_STATUS) statusTexts.push_back(text);
}

void FakeView::GetText(int id, char* buffer, int size) {
  CopyText(buffer, static_cast<size_t>(size), HasControl(id) ? controls[id].text.c_str() : "");
}

void FakeView::Show(int id, bool visible) {
  if (HasControl(id)) controls[id].visible = visible;
}

void FakeView::Enable(int id, bool enabled) {
  if (HasControl(id)) controls[id].enabled = enabled;
}

bool FakeView::IsChecked(int id) { return HasControl(id) && controls[id].checked; }

void FakeView::SetCheck(int id, bool checked) {
  if (HasControl(id)) controls[id].checked = checked;
}

void FakeView::LimitText(int id, int characters) {
  if (HasControl(id)) controls[id].limit = characters;
}

void FakeView::ApplyAsianFont(int id) {
  // Id 0 stands for the dialog itself and is recorded in dialogAsianFont, not in any control.
  if (id == 0)
    dialogAsianFont = true;
  else if (HasControl(id))
    controls[id].asianFont = true;
}

uint32_t FakeView::SendMeter(unsigned message, uint32_t value) {
  // Once the meter is destroyed, every message answers 0 and METER_SETPOS leaves no entry in
  // meterPositions.
  if (!HasControl(IDC_METER)) return 0;
  switch (message) {
    // Only the low 16 bits are kept; for example, 0x00010064 sets the range to 100.
    case METER_SETRANGE: meterRange = value & 0xFFFF; return 0;
    case METER_SETPOS:
      meterPosition = value & 0xFFFF;
      meterPositions.push_back(meterPosition);
      return 0;
    case METER_GETRANGE: return meterRange;
    case METER_GETPOS: return meterPosition;
    default: return 0;
  }
}

void FakeView::Invalidate(int id) {
  if (HasControl(id)) controls[id].invalidated = true;
}

unsigned FakeView::StartTimer(unsigned id, unsigned milliseconds) {
  timerStarts.emplace_back(id, milliseconds);
  // The request is recorded even when timers are unavailable; the 0 returned then means failure,
  // and the id never joins the running set.
  if (!timersAvailable) return 0;
  timers.insert(id);
  return id;
}

}  // namespace tsfx
