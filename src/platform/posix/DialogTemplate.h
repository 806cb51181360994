// Reads a packed DLGTEMPLATE: the dialog's title and its controls with their
// ids, classes, styles and texts, so that the console shows what Windows would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsfx::console {

enum class ControlKind { Button, Edit, Static, Other };

struct TemplateControl {
  int id = 0;
  uint32_t style = 0;
  ControlKind kind = ControlKind::Other;
  std::string text;
};

struct DialogLayout {
  std::string title;
  std::vector<TemplateControl> controls;
};

// False when the bytes are not a whole template.
bool ReadDialogTemplate(const uint8_t* data, size_t size, DialogLayout& layout);

// Control texts mark their mnemonic with '&' ("&&" is a plain '&').
// The mnemonic letter in capitals, or 0 when there is none.
char MnemonicOf(const std::string& text);
// The text with its mnemonic shown as "[x]".
std::string ShowMnemonic(const std::string& text);
// The text as it reads, without the mark.
std::string WithoutMnemonic(const std::string& text);

// Window and button styles the console looks at.
constexpr uint32_t WS_VISIBLE_STYLE = 0x10000000;
constexpr uint32_t WS_DISABLED_STYLE = 0x08000000;
constexpr uint32_t BUTTON_TYPE_MASK = 0xF;
constexpr uint32_t BS_DEFPUSHBUTTON_STYLE = 0x1;
constexpr uint32_t BS_CHECKBOX_STYLE = 0x2;
constexpr uint32_t BS_AUTOCHECKBOX_STYLE = 0x3;

}  // namespace tsfx::console
