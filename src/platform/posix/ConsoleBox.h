// Message boxes on the console.
//
// A box prints "CAPTION: TEXT" (the text as it stands, line breaks included),
// then the answer prompt on a line of its own:
//   Answer (ICON) [Y]es [N]o, Enter = No:
// ICON is error, question, warning or information and is left out for a box
// without one. The user answers with a button's first letter (either case,
// a whole word will do) or Enter for the default button. At the end of input
// the box takes its Cancel or Abort answer where it has one, otherwise its
// default button, and says so: "<end of input: Cancel>".
#pragma once

namespace tsfx::console {

// Returns the answer with its Win32 value (box::ANSWER_*).
int ShowBox(const char* text, const char* caption, unsigned style);

}  // namespace tsfx::console
