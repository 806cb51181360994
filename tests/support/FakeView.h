// A recording main dialog for tests: the controls of the template as plain
// state, and every timer, posted command and end that the logic asks for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/DialogView.h"

namespace tsfx {

class FakeView : public DialogView {
 public:
  struct Control {
    std::string text;
    TextCoding coding = TextCoding::ANSI;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    int limit = 0;
    bool invalidated = false;
    bool asianFont = false;
  };

  FakeView();  // every control of the main dialog's template

  // --- Scripting -----------------------------------------------------------
  bool timersAvailable = true;
  bool popupOpen = false;

  // --- Observations --------------------------------------------------------
  std::map<int, Control> controls;
  std::string title;
  int defaultButton = IDC_UNZIP;
  bool centred = false;
  bool inFront = false;
  bool dialogAsianFont = false;
  uint32_t meterRange = 100;
  uint32_t meterPosition = 50;
  std::vector<uint32_t> meterPositions;  // every METER_SETPOS, in order
  std::set<unsigned> timers;             // running
  std::vector<std::pair<unsigned, unsigned>> timerStarts;  // id and delay
  std::vector<std::string> statusTexts;  // every text the status line was given
  std::vector<int> posted;
  std::vector<int> ends;

  const std::string& Text(int id) { return controls.at(id).text; }
  bool Visible(int id) { return controls.at(id).visible; }
  bool Ended() const { return !ends.empty(); }

  // --- DialogView ----------------------------------------------------------
  bool HasControl(int id) override;
  using DialogView::SetText;
  void SetText(int id, const char* text, TextCoding coding) override;
  void GetText(int id, char* buffer, int size) override;
  void SetTitle(const char* text) override { title = text; }
  void Show(int id, bool visible) override;
  void Destroy(int id) override { controls.erase(id); }
  void Enable(int id, bool enabled) override;
  bool IsChecked(int id) override;
  void SetCheck(int id, bool checked) override;
  void LimitText(int id, int characters) override;
  void MakeDefaultButton(int id, int previous) override { defaultButton = id; }
  void Centre() override { centred = true; }
  void BringToFront() override { inFront = true; }
  void ApplyAsianFont(int id) override;
  uint32_t SendMeter(unsigned message, uint32_t value) override;
  void Invalidate(int id) override;
  void Update() override {}
  unsigned StartTimer(unsigned id, unsigned milliseconds) override;
  void StopTimer(unsigned id) override { timers.erase(id); }
  void PostCommand(int id) override { posted.push_back(id); }
  void End(int result) override { ends.push_back(result); }
  bool PopupOpen() override { return popupOpen; }
};

}  // namespace tsfx
