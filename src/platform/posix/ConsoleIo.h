// The console's terminal: lines in and out, the progress line that redraws in
// place, popups (boxes and prompts answered on standard input) and Ctrl-C.
#pragma once

#include <cstddef>
#include <string>

namespace tsfx::console {

bool OutputIsTerminal();

// Prints whole lines; ends a progress line that is being redrawn first.
void PrintLine(const std::string& text);
// Prints a prompt and leaves the cursor after it.
void PrintPrompt(const std::string& text);
// Draws the progress line: redrawn in place on a terminal, one plain line otherwise.
void DrawProgress(const std::string& text);
// Ends a progress line that is being redrawn, so that other output starts afresh.
void EndProgress();
// True while a progress line is on the terminal, to be redrawn in place.
bool ProgressOpen();

// Reads one line of at most limit bytes (the rest of a longer line is
// dropped); false at the end of input, which stays ended. When the input is
// not a terminal, the line read is shown after the prompt.
bool ReadLine(std::string& line, size_t limit);
// Reads a secret: no echo on a terminal, never shown.
bool ReadSecret(char* buffer, size_t size);

// A message box or prompt is being answered while it lives.
class PopupScope {
 public:
  PopupScope();
  ~PopupScope();
  PopupScope(const PopupScope&) = delete;
  PopupScope& operator=(const PopupScope&) = delete;
};
bool PopupOpen();

// Ctrl-C during a run asks the abort question instead of ending the program.
void CatchInterrupt(bool catching);
// True once for each Ctrl-C since the last call.
bool TakeInterrupt();

}  // namespace tsfx::console
