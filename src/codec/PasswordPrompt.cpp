#include "codec/PasswordPrompt.h"

#include <cstring>

#include "catalogue/Catalogue.h"
#include "common/Fatal.h"
#include "common/State.h"

namespace tsfx {

bool PromptForPassword() {
  if (!EntryEncrypted) return true;
  auto* dialogTemplate = static_cast<uint8_t*>(Port().Allocate(PASSWORD_TEMPLATE_BUFFER));
  if (!dialogTemplate) ReportFatal("no memory for resources");
  UnpackPasswordTemplate(dialogTemplate);
  // -1 means the dialog could not be shown; the run then goes ahead with
  // whatever Password is held and stops at the first encrypted entry.
  const int result = Port().RunPasswordDialog(dialogTemplate, PASSWORD_TEMPLATE_BUFFER);
  Port().Release(dialogTemplate);
  return result != 0;
}

bool AcceptPassword(const char* typed) {
  if (*typed == '\0') return false;
  if (Password) {
    // The freed block should not keep the old password for the next user of that memory.
    std::memset(Password, 0, std::strlen(Password));
    Port().Release(Password);
  }
  const size_t length = std::strlen(typed);
  Password = static_cast<char*>(Port().Allocate(length + 1));
  if (!Password) return false;
  std::memcpy(Password, typed, length);
  return true;
}

}  // namespace tsfx
