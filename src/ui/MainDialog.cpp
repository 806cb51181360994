// Placeholder bodies until this layer is written.
#include "ui/MainDialog.h"

namespace tsfx {

void OnInitDialog(DialogView& view) {}
void OnSetFont(DialogView& view) {}
bool OnCommand(DialogView& view, int id) { return false; }
void OnTimer(DialogView& view, unsigned id) {}
void FormatEntryStatus(char* out, size_t size) { out[0] = 0; }
void ShowEntryStatus() {}

}  // namespace tsfx
