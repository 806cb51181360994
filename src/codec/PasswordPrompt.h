// The password prompt: its template and what OK does with the typed text.
#pragma once

namespace tsfx {

constexpr int IDC_PASSWORD_TEXT = 401;
constexpr int IDC_PASSWORD = 402;
constexpr int PASSWORD_FIELD_SIZE = 255;

// False tells the Unzip command to stop.
bool PromptForPassword();

// OK in the prompt: true when the text became the Password and the prompt may end.
bool AcceptPassword(const char* typed);

}  // namespace tsfx
