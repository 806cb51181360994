// The main dialog's logic, written once for both front ends.
#pragma once

#include <cstddef>

#include "common/State.h"
#include "ui/DialogView.h"
#include "ui/ExtractionRun.h"

namespace tsfx {

void OnInitDialog(DialogView& view);
void OnSetFont(DialogView& view);
// False for an id that is not one of the dialog's commands: the window system
// handles it.
bool OnCommand(DialogView& view, int id);
void OnTimer(DialogView& view, unsigned id);

// Holds the entry status text whole, whatever the length of DisplayName.
constexpr size_t ENTRY_STATUS_SIZE = SHOWN_NAME_SIZE + 32;

// "Unzipping NAME" for the current entry; returns the text's coding.
TextCoding FormatEntryStatus(char* out, size_t size);
void ShowEntryStatus();

// Runs one dialog event so that a FatalError never leaves through the window
// system: it ends the dialog and marks the program as failed.
template <typename Handler>
void GuardDialogEvent(DialogView& view, Handler handler) {
  try {
    handler();
  } catch (const FatalError&) {
    NoteFailure();
    view.End(1);
  }
}

}  // namespace tsfx
