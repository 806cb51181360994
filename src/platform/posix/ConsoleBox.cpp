#include "platform/posix/ConsoleBox.h"

#include <cctype>
#include <string>
#include <vector>

#include "common/Platform.h"
#include "platform/posix/ConsoleIo.h"

namespace tsfx::console {

namespace {

struct Button {
  const char* label;  // the first letter answers
  int answer;
};

constexpr unsigned BUTTONS_MASK = 0xF;
constexpr unsigned ICON_MASK = 0xF0;
constexpr unsigned DEFAULT_SHIFT = 8;
constexpr unsigned DEFAULT_MASK = 0xF;
constexpr size_t ANSWER_LIMIT = 256;

std::vector<Button> ButtonsOf(unsigned style) {
  using namespace box;
  switch (style & BUTTONS_MASK) {
    case OKCANCEL: return {{"OK", ANSWER_OK}, {"Cancel", ANSWER_CANCEL}};
    case ABORTRETRYIGNORE: return {{"Abort", ANSWER_ABORT}, {"Retry", ANSWER_RETRY}, {"Ignore", ANSWER_IGNORE}};
    case YESNOCANCEL: return {{"Yes", ANSWER_YES}, {"No", ANSWER_NO}, {"Cancel", ANSWER_CANCEL}};
    case YESNO: return {{"Yes", ANSWER_YES}, {"No", ANSWER_NO}};
    default: return {{"OK", ANSWER_OK}};
  }
}

const char* IconName(unsigned style) {
  switch (style & ICON_MASK) {
    case 0x10: return "error";
    case 0x20: return "question";
    case 0x30: return "warning";
    case 0x40: return "information";
    default: return nullptr;
  }
}

// MB_DEFBUTTON2 and MB_DEFBUTTON3 pick the second and third button.
const Button& DefaultButton(const std::vector<Button>& buttons, unsigned style) {
  size_t index = (style >> DEFAULT_SHIFT) & DEFAULT_MASK;
  return buttons[index < buttons.size() ? index : 0];
}

// What Escape (or the end of input) answers.
const Button& EscapeButton(const std::vector<Button>& buttons, unsigned style) {
  for (const Button& button : buttons)
    if (button.answer == box::ANSWER_CANCEL || button.answer == box::ANSWER_ABORT) return button;
  return DefaultButton(buttons, style);
}

std::string AnswerPrompt(const std::vector<Button>& buttons, unsigned style) {
  std::string prompt = "Answer";
  if (const char* icon = IconName(style)) prompt += std::string(" (") + icon + ")";
  for (const Button& button : buttons) prompt += std::string(" [") + button.label[0] + "]" + (button.label + 1);
  return prompt + ", Enter = " + DefaultButton(buttons, style).label + ": ";
}

const Button* ButtonFor(const std::vector<Button>& buttons, const std::string& line) {
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return nullptr;
  const int letter = std::toupper(static_cast<unsigned char>(line[start]));
  for (const Button& button : buttons)
    if (button.label[0] == letter) return &button;
  return nullptr;
}

}  // namespace

int ShowBox(const char* text, const char* caption, unsigned style) {
  const std::vector<Button> buttons = ButtonsOf(style);
  PopupScope popup;
  PrintLine(std::string(caption) + ": " + text);
  const std::string prompt = AnswerPrompt(buttons, style);
  for (;;) {
    PrintPrompt(prompt);
    std::string line;
    if (!ReadLine(line, ANSWER_LIMIT)) {
      const Button& escape = EscapeButton(buttons, style);
      PrintLine(std::string("<end of input: ") + escape.label + ">");
      return escape.answer;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) return DefaultButton(buttons, style).answer;
    if (const Button* button = ButtonFor(buttons, line)) return button->answer;
  }
}

}  // namespace tsfx::console
