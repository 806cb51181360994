// The builder's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace builder {

enum class PasswordSource { NONE, FILE, TEXT, PROMPT };
enum class Verbosity { QUIET, NORMAL, VERBOSE };

// The five header strings. Text 2 is the program to start after unzipping,
// with its arguments.
struct HeaderTexts {
  std::string folder;
  std::string program;
  std::string programArguments;
  std::string message;
  std::string caption;
  std::string info;
};

// How files take up a disk of a disk set. A floppy format is a FAT12 disk as mtools
// formats it: its files take whole clusters.
struct DiskFormat {
  uint32_t cluster = 1;
  int floppyKilobytes = 0;  // mformat -f; 0 for a size that names no floppy format
};

struct BuildOptions {
  bool help = false;
  std::string inspectPath;
  std::string bareStubPath;

  std::string output;
  std::string stubPath;  // empty: the default stub, found as DefaultStubPath finds it
  bool linuxStub = false;  // the default stub is tsfx, not tsfx.exe
  std::string zipPath;   // an existing archive, or else...
  std::vector<std::string> paths;  // ...files and folders to archive

  HeaderTexts texts;
  bool headerStrings = true;
  uint32_t flags = 0;  // the bits that options set directly
  std::optional<bool> crcAfterHeaders;  // unset: on for Windows stubs, off for ELF stubs
  bool stubCrc = true;
  bool endCheck = true;

  uint64_t spanSize = 0;  // the room for files on each disk; 0: a single-file package
  DiskFormat disk;
  std::string diskDir;
  bool diskImages = false;

  PasswordSource passwordSource = PasswordSource::NONE;
  std::string passwordArgument;  // the file for FILE, the password for TEXT

  int level = 9;
  std::vector<std::string> excludes;
  bool junkPaths = false;
  Verbosity verbosity = Verbosity::NORMAL;
};

// Refuses (Refusal) an unknown option, a missing or bad value, or a contradiction.
BuildOptions ParseCommandLine(int argc, char** argv);

extern const char* const HELP_TEXT;

}  // namespace builder
