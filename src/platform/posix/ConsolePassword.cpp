/*
 * Shows the password dialog as a console prompt. The template supplies the title and the
 * IDC_PASSWORD_TEXT control's text, and each line read without echo is passed to AcceptPassword
 * until one is accepted or the input ends.
 */
#include <cstring>

#include "codec/PasswordPrompt.h"
#include "platform/posix/ConsoleDialog.h"
#include "platform/posix/ConsoleIo.h"
#include "platform/posix/DialogTemplate.h"

namespace tsfx::console {

namespace {

const TemplateControl* PromptText(const DialogLayout& layout) {
  for (const TemplateControl& control : layout.controls)
    if (control.id == IDC_PASSWORD_TEXT) return &control;
  return nullptr;
}

}  // namespace

// Each line is one press of OK; an empty one is refused and asked again.
int RunPasswordPrompt(const uint8_t* dialogTemplate, size_t size) {
  DialogLayout layout;
  if (!ReadDialogTemplate(dialogTemplate, size, layout)) return -1;
  const TemplateControl* text = PromptText(layout);
  if (!text) return -1;
  PopupScope popup;
  char typed[PASSWORD_FIELD_SIZE];
  int result = 0;
  for (;;) {
    PrintPrompt(layout.title + ": " + WithoutMnemonic(text->text) + " ");
    if (!ReadSecret(typed, sizeof typed)) {
      PrintLine("<end of input: Cancel>");
      break;
    }
    if (AcceptPassword(typed)) {
      result = 1;
      break;
    }
  }
  // The typed password is wiped from the stack buffer before returning, however the loop ended.
  std::memset(typed, 0, sizeof typed);
  return result;
}

}  // namespace tsfx::console
