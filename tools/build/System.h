// What the builder needs from the operating system, in one small interface:
// tools/build/posix implements it for Linux, tools/build/win32 for Windows.
// Paths and texts are UTF-8 in the builder (on Linux: the bytes the system
// gave); the implementations turn them into what the system takes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace builder::sys {

// --- The process --------------------------------------------------------------

// The command line's arguments, the program first.
std::vector<std::string> Arguments(int argc, char** argv);

// The builder's own path, links resolved; empty when it cannot be found.
std::string OwnPath();

// A text the stub shows or compares as ANSI bytes (header texts, passwords):
// on Windows converted into the ANSI code page, exactly or not at all (a
// Refusal naming `what`); elsewhere the bytes as given.
std::string StubText(const std::string& text, const std::string& what);

// What the last failed call of the system or the C library reported.
std::string LastError();

// --- Files and folders -------------------------------------------------------

std::filesystem::path PathOf(const std::string& path);
std::string TextOf(const std::filesystem::path& path);

// fopen(); null on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// A regular file opened for reading; a FIFO or a device named in its place is
// refused at once, never waited on. Refusal when it cannot be had.
std::FILE* OpenRegularFile(const std::string& path);
// A new file beside `path`, made by no one else; its name goes to `name`.
std::FILE* CreateBeside(const std::string& path, std::string& name);
// An anonymous file for intermediate data, gone once closed.
std::FILE* CreateTemporary();
bool SeekFile(std::FILE* file, uint64_t offset);
// Ends the file at `length`; the position is then undefined.
bool TruncateFile(std::FILE* file, uint64_t length);
// The permissions a new file gets, executable where asked.
bool FinishPermissions(std::FILE* file, bool executable);

// A whole regular file mapped read-only; null data for an empty file. Refusal
// as OpenRegularFile refuses, or when it cannot be mapped.
struct Mapping {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  void* handle = nullptr;
};
Mapping MapFile(const std::string& path);
void UnmapFile(const Mapping& mapping);

// The Unix mode stored for a file or folder (file type bits and permissions):
// its own on Linux; on Windows 0100644 for a file (0100444 when it is read-only)
// and 040755 for a folder, which Linux gives them by default.
uint32_t UnixMode(const std::filesystem::file_status& status);

// Seconds since 1970 as local time; false when they do not convert.
bool LocalTime(int64_t seconds, std::tm& local);

// --- Other programs ------------------------------------------------------------

// Whether a program of that name is on the search path (PATH).
bool OnSearchPath(const std::string& name);

// Runs a program found on the search path with the arguments (its name first),
// no shell between, and waits for it: its exit status, or -1 (LastError() says
// why) when it could not be started.
int RunProgram(const std::vector<std::string>& arguments);

// --- The console and randomness ------------------------------------------------

// One line typed on the console or terminal, not echoed; Refusal naming `what`
// when there is none to ask on.
std::string AskWithoutEcho(const char* prompt, const std::string& what);

// Bytes from the system's random source; Refusal when it fails.
void FillRandom(uint8_t* bytes, size_t count);

}  // namespace builder::sys
