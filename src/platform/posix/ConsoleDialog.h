// The dialogs as text.
//
// The main dialog prints its title ("== TITLE =="), its texts, the folder box
// ("Unzip to [f]older: FOLDER"), the check box ("[x] [O]verwrite ...") and
// a line of the buttons that can be pressed ("Buttons: [U]nzip ..."), then
// asks "Command (a letter; Enter = Unzip): ". A letter presses the control
// it is the mnemonic of: a button runs its command, the check box toggles,
// the folder label edits the folder (the rest of the line, or a line asked
// for). Commands the dialog posts to itself run before more input is read.
// At the end of input the dialog closes as Escape would.
//
// The status line is printed whenever it is given a text while visible. The
// meter is a line "[####------]  40% Unzipping NAME", redrawn in place on a
// terminal and printed once per change of the percentage otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsfx::console {

// Runs the main dialog from its template until it ends; false when the
// template cannot be read.
bool RunDialog(const uint8_t* dialogTemplate, size_t size);

// The console has no message loop during a run: the run's poll fires the
// dialog's timer once its time has passed.
void FireDueTimer();

// The password prompt: prints the prompt's text and reads the password
// without echo. 1 when a password was accepted, 0 when cancelled (end of
// input), -1 when the template cannot be read.
int RunPasswordPrompt(const uint8_t* dialogTemplate, size_t size);

}  // namespace tsfx::console
