// Entry and start-up sequence.
#pragma once

namespace tsfx {

// Process exit codes: 0 for a completed run, a closed dialog, "-info" and a
// declined start-up message; 1 when start-up refused the package or a run did
// not complete.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// The command tail of a command line: after the quoted or blank-ended program name.
const char* CommandTail(const char* commandLine);

// Runs the whole program on the installed port; returns the exit code.
int Startup(char* commandTail);

// The AUTO and NOAUTO switches; may rewrite the tail in place.
void ParseAutoSwitch(char* tail);

void ReleaseExtractionResources();

}  // namespace tsfx
