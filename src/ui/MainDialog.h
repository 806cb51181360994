// The main dialog's logic, written once for both front ends.
#pragma once

#include <cstddef>

#include "ui/DialogView.h"
#include "ui/ExtractionRun.h"

namespace tsfx {

class DialogView;

void OnInitDialog(DialogView& view);
void OnSetFont(DialogView& view);
void OnCommand(DialogView& view, int id);
void OnTimer(DialogView& view, unsigned id);

// "Unzipping NAME" for the current entry.
void FormatEntryStatus(char* out, size_t size);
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
