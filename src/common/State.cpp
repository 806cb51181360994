/*
 * Defines the process-wide variables declared in State.h. ProgramTitle is the only constant. Every
 * other variable is zero-initialised as a static, so the char pointers are null, the flags are
 * false and the handles equal NO_FILE (0). CurrentVolume is the exception and starts at 1.
 */
#include "common/State.h"

namespace tsfx {

const char* const ProgramTitle = "Tessel Self-Extractor";
void* Instance;
char PackagePath[MAX_PATH_TEXT];
char UnzipFolder[MAX_PATH_TEXT];
char* CaptionText;
char* PostCommand;
char* PostParameters;
char* InfoText;
char* AboutInsert;
char* MessageBuffer;
char* StartupMessage;
bool OverwriteWithoutPrompt;
bool AutoUnzip;
bool UseAsianFont;
bool NewShell;
bool ShellBrowserLoaded;

FileHandle ArchiveHandle;
uint8_t* InputBuffer;
uint32_t EntryRemaining;
bool EntryEncrypted;
uint16_t CurrentVolume = 1;
bool SpannedSet;
bool ExeVolumes;

LocalHeaderFields LocalHeader;
char EntryName[OUTPUT_PATH_SIZE];
char DisplayName[OUTPUT_PATH_SIZE];
TextCoding NameCoding;
char EntryFolder[OUTPUT_PATH_SIZE];
uint8_t SignatureTable[5][4];

FileHandle OutputHandle;
uint8_t* OutputBuffer;
uint32_t BytesDone;
uint32_t LastProgressStep;
int32_t FilesExtracted;

uint8_t* InflateWindow;

char* Password;

DialogView* MainWindow;
bool RunInProgress;
bool CloseRequested;
bool ProgramFailed;
bool MeterVisible;
unsigned MeterTimer;

}  // namespace tsfx
