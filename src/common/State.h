// Process-wide state: one instance of each, owned by the layer named beside it.
// The program has one thread; nothing here is locked.
#pragma once

#include <cstdint>

#include "common/Platform.h"

namespace tsfx {

constexpr uint32_t MAX_PATH_TEXT = 261;     // 260 characters and the NUL
constexpr uint32_t MAX_ENTRY_NAME = 200;
// Folder, separator and a whole entry name, with room to spare; the folder
// may have grown to three bytes a character on its way to UTF-8.
constexpr uint32_t OUTPUT_PATH_SIZE = 1024;
// An output path as shown, each byte possibly written as four (\xNN).
constexpr uint32_t SHOWN_NAME_SIZE = 2048;
// Large enough for the longest message with a whole shown path in it.
constexpr uint32_t MESSAGE_BUFFER_SIZE = SHOWN_NAME_SIZE + 256;
constexpr uint32_t INPUT_BUFFER_SIZE = 2048;
constexpr uint32_t OUTPUT_BUFFER_SIZE = 2048;
constexpr uint32_t WINDOW_SIZE = 32768;
// The inflater's window holds the lap being written above the one before it,
// so that no back-reference wraps, and room for copies that run a little past
// their end.
constexpr uint32_t INFLATE_WINDOW_ALLOCATION = 2 * WINDOW_SIZE + 64;
constexpr uint16_t NO_VOLUME = 0xFFFF;

class DialogView;

// Start-up.
extern const char* const ProgramTitle;
extern void* Instance;
extern char PackagePath[MAX_PATH_TEXT];
extern char UnzipFolder[MAX_PATH_TEXT];
extern char* CaptionText;     // 65 bytes
extern char* PostCommand;     // 257 bytes
extern char* PostParameters;  // 257 bytes
extern char* InfoText;        // 512 bytes
extern char* AboutInsert;     // 516 bytes
extern char* MessageBuffer;   // MESSAGE_BUFFER_SIZE bytes
extern char* StartupMessage;  // 514 bytes, or null
extern bool OverwriteWithoutPrompt;
extern bool AutoUnzip;
extern bool UseAsianFont;
extern bool NewShell;
extern bool ShellBrowserLoaded;  // all three folder-browser entry points were found

// Archive source.
extern FileHandle ArchiveHandle;
extern uint8_t* InputBuffer;  // its cursor and count: common/ByteStream.h
extern uint32_t EntryRemaining;
extern bool EntryEncrypted;
extern uint16_t CurrentVolume;
extern bool SpannedSet;
extern bool ExeVolumes;

// Record walker.
struct LocalHeaderFields {
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
};
extern LocalHeaderFields LocalHeader;
extern char EntryName[OUTPUT_PATH_SIZE];
extern char DisplayName[OUTPUT_PATH_SIZE];
// How EntryName and DisplayName read, and UnzipFolder in that coding.
extern TextCoding NameCoding;
extern char EntryFolder[OUTPUT_PATH_SIZE];
extern uint8_t SignatureTable[5][4];

// Entry writer.
extern FileHandle OutputHandle;
extern uint8_t* OutputBuffer;  // its cursor and count: common/ByteStream.h
extern uint32_t BytesDone;
extern uint32_t LastProgressStep;
extern int32_t FilesExtracted;

// Inflater.
extern uint8_t* InflateWindow;

// Decryption: the password typed last, or null.
extern char* Password;

// User interface.
extern DialogView* MainWindow;  // the main dialog once it exists
extern bool RunInProgress;
extern bool CloseRequested;  // a Close arrived during the run: the next poll asks to abort
extern bool ProgramFailed;  // a run did not complete or a fatal error ended the program
extern bool MeterVisible;
extern unsigned MeterTimer;

}  // namespace tsfx
