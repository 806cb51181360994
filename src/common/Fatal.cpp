#include "common/Fatal.h"

#include "common/State.h"

namespace tsfx {

void ReportFatal(const char* text, TextCoding coding) {
  Port().ShowBox(text, ProgramTitle, box::ICONERROR, coding);
  throw FatalError{RUN_FAILED};
}

// A plain string, not a catalogue message: it is needed before the catalogue exists.
void ReportHeaderCorrupt() {
  ReportFatal("Tessel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error");
}

void AbortRun() { throw FatalError{RUN_FAILED}; }

void NoteFailure() { ProgramFailed = true; }

bool FailureNoted() { return ProgramFailed; }

}  // namespace tsfx
