// Placeholder bodies until this layer is written.
#include "codec/PasswordPrompt.h"

namespace tsfx {

bool PromptForPassword() { return true; }
bool AcceptPassword(const char* typed) { return false; }

}  // namespace tsfx
