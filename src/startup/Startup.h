// Entry and start-up sequence.
#pragma once

#include <cstdint>

namespace tsfx {

// Process exit codes: 0 for a completed run, a closed dialog, "-info" and a
// declined start-up message; 1 when start-up refused the package or a run did
// not complete.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// The text buffers start-up allocates, in bytes.
constexpr uint32_t CAPTION_TEXT_SIZE = 65;
constexpr uint32_t POST_TEXT_SIZE = 257;  // PostCommand, PostParameters
constexpr uint32_t INFO_TEXT_SIZE = 512;
constexpr uint32_t ABOUT_INSERT_SIZE = 516;

// The command tail of a command line: after the quoted or blank-ended program name.
const char* CommandTail(const char* commandLine);

// Runs the whole program on the installed port; returns the exit code. The
// tail is writable: the switch parser rewrites it in place.
int Startup(char* commandTail);

// The AUTO and NOAUTO switches; may rewrite the tail in place. A folder that
// does not fit UnzipFolder is refused (FatalError after its message).
void ParseAutoSwitch(char* tail);

// Frees the Inflater window and the I/O buffers and closes the archive and
// output files, each only when it is there.
void ReleaseExtractionResources();

}  // namespace tsfx
