#include "startup/Startup.h"

#include <cstring>
#include <initializer_list>
#include <optional>

#include "catalogue/Catalogue.h"
#include "common/Fatal.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/HeaderStrings.h"
#include "startup/Integrity.h"
#include "startup/PortBlock.h"
#include "startup/SfxConfig.h"

namespace tsfx {

namespace {

constexpr int MSG_INCOMPLETE = 0;
constexpr int MSG_NOAUTO = 7;
constexpr int MSG_AUTO = 9;
constexpr int MSG_NEEDS_WINDOWS_95 = 10;
constexpr int MSG_BAD_FOLDER_ARGUMENT = 33;

constexpr uint32_t ASIAN_CODE_PAGES[] = {874, 932, 936, 949, 950};
constexpr uint32_t MODULE_PATH_SIZE = 512;
constexpr uint32_t VERSION_OUTSIDE_NT = 0x80000000;
constexpr char INFO_SWITCH[] = "-info";

bool IsAsianCodePage(uint32_t codePage) {
  for (uint32_t asian : ASIAN_CODE_PAGES)
    if (codePage == asian) return true;
  return false;
}

unsigned MajorVersion(uint32_t version) { return version & 0xFF; }

char* AfterLastSeparator(char* path) {
  char* name = path;
  for (char* at = path; *at; ++at)
    if (IsSeparator(*at)) name = at + 1;
  return name;
}

// Relative paths, such as a folder after the AUTO switch, are taken from the
// package's folder. A package in a drive's root leaves the bare drive.
void EnterPackageFolder() {
  char path[MODULE_PATH_SIZE] = {};
  if (Port().ModulePath(path, MODULE_PATH_SIZE) == 0) return;
  char* name = AfterLastSeparator(path);
  if (name == path) return;
  name[-1] = '\0';
  Port().SetCurrentFolder(path);
}

// Steps that never refuse; returns the Windows version for the later check.
uint32_t PrepareProcessState() {
  Port().RestrictLibrarySearch();
  UseAsianFont = IsAsianCodePage(Port().AnsiCodePage());
  if (UseAsianFont) Port().CreateAsianFont();
  Port().PrepareProcess();
  EnterPackageFolder();
  const uint32_t version = Port().Version();
  ShellBrowserLoaded = Port().LoadShellBrowser();
  return version;
}

char* AllocateText(uint32_t size) { return static_cast<char*>(Port().Allocate(size)); }

void AllocateTextBuffers() {
  CaptionText = AllocateText(CAPTION_TEXT_SIZE);
  PostCommand = AllocateText(POST_TEXT_SIZE);
  PostParameters = AllocateText(POST_TEXT_SIZE);
  InfoText = AllocateText(INFO_TEXT_SIZE);
  AboutInsert = AllocateText(ABOUT_INSERT_SIZE);
  MessageBuffer = AllocateText(MESSAGE_BUFFER_SIZE);
  if (!CaptionText || !PostCommand || !PostParameters || !InfoText || !AboutInsert || !MessageBuffer)
    ReportHeaderCorrupt();
}

// The program's own path with the long form of its file name; the short name
// stays when the long one would not fit.
void FindPackagePath() {
  Port().ModulePath(PackagePath, MAX_PATH_TEXT);
  FoundFile found;
  if (!Port().FindFile(PackagePath, &found, TextCoding::ANSI)) return;
  char* name = AfterLastSeparator(PackagePath);
  const size_t folderLength = static_cast<size_t>(name - PackagePath);
  if (folderLength + std::strlen(found.name) >= MAX_PATH_TEXT) return;
  CopyText(name, MAX_PATH_TEXT - folderLength, found.name);
}

int Refuse(const char* text, unsigned style) {
  Port().ShowBox(text, ProgramTitle, style);
  return EXIT_FAILED;
}

// False when the user declined the package's start-up message.
bool StartupMessageAccepted() {
  if (!StartupMessage) return true;
  const uint32_t flags = ReadSfxConfig().flags;
  const bool ownCaption = (flags & SFXF_CUSTOM_CAPTION) && CaptionText[0] != '\0';
  unsigned buttons = box::OK;
  if (flags & SFXF_PROMPT_CHOICE) buttons = (flags & SFXF_PROMPT_OKCANCEL) ? box::OKCANCEL : box::YESNO;
  const int answer = Port().ShowBox(StartupMessage, ownCaption ? CaptionText : ProgramTitle, buttons | box::TASKMODAL);
  if (answer == box::ANSWER_NO || answer == box::ANSWER_CANCEL) return false;
  Port().Release(StartupMessage);
  StartupMessage = nullptr;
  return true;
}

// The checks between the verified package and the dialog, in their order;
// the exit code when one of them ends the program.
std::optional<int> EndBeforeDialog(const char* tail, uint32_t version) {
  const SfxConfigFields config = ReadSfxConfig();
  if (!CheckEntryPoint()) return Refuse(Message(MSG_DAMAGED), box::ICONERROR);
  if (std::strstr(tail, INFO_SWITCH)) {
    Port().ShowBox(InfoText, ProgramTitle, box::OK);
    return EXIT_OK;
  }
  if ((version & VERSION_OUTSIDE_NT) && MajorVersion(version) < 4)
    return Refuse(Message(MSG_NEEDS_WINDOWS_95), box::OK);
  NewShell = MajorVersion(version) >= 4;
  if (config.completeMarker == 0) return Refuse(Message(MSG_INCOMPLETE), box::ICONERROR);
  OverwriteWithoutPrompt = (config.flags & SFXF_OVERWRITE) != 0;
  EntryEncrypted = (config.flags & SFXF_ENCRYPTED) != 0;
  if (!StartupMessageAccepted()) return EXIT_OK;
  return std::nullopt;
}

int ShowMainDialog() {
  PortBlock dialogTemplate(MAIN_TEMPLATE_COPY);
  // Without a block there is no dialog to show; the run did not happen.
  if (!dialogTemplate) return EXIT_FAILED;
  std::memcpy(dialogTemplate.get(), Message(MAIN_DIALOG_TEMPLATE), MAIN_TEMPLATE_COPY);
  // A dialog that could not be shown ran nothing: no message, but no success either.
  if (!Port().RunMainDialog(dialogTemplate.get(), MAIN_TEMPLATE_COPY)) return EXIT_FAILED;
  return FailureNoted() ? EXIT_FAILED : EXIT_OK;
}

int RunPackage(char* tail, uint32_t version) {
  AllocateTextBuffers();
  FindPackagePath();
  OpenAndCheckPackage();
  if (const std::optional<int> ended = EndBeforeDialog(tail, version)) return *ended;
  AutoUnzip = HasFlag(SFXF_AUTO);
  ParseAutoSwitch(tail);
  return ShowMainDialog();
}

void ReleaseBlock(uint8_t*& block) {
  if (block) Port().Release(block);
  block = nullptr;
}

void ReleaseText(char*& text) {
  if (text) Port().Release(text);
  text = nullptr;
}

void CloseFile(FileHandle& file) {
  if (file != NO_FILE) Port().Close(file);
  file = NO_FILE;
}

void Shutdown() {
  ReleaseExtractionResources();
  for (char** text : {&CaptionText, &PostCommand, &PostParameters, &InfoText, &AboutInsert, &MessageBuffer,
                      &StartupMessage})
    ReleaseText(*text);
  ReleaseCatalogue();
  Port().ReleaseShellBrowser();
}

// Where the folder of the AUTO switch starts, and its length.
const char* FolderArgument(char* text, size_t* length) {
  const bool quoted = *text == '"';
  if (quoted) ++text;
  const char* close = quoted ? std::strchr(text, '"') : nullptr;
  *length = close ? static_cast<size_t>(close - text) : std::strlen(text);
  return text;
}

}  // namespace

const char* CommandTail(const char* commandLine) {
  if (*commandLine == '\0') return commandLine;
  const char terminator = *commandLine == '"' ? '"' : ' ';
  const char* at = commandLine + 1;
  while (*at && *at != terminator) ++at;
  return *at ? at + 1 : at;
}

int Startup(char* commandTail) {
  const uint32_t version = PrepareProcessState();
  int status;
  try {
    status = RunPackage(commandTail, version);
  } catch (const FatalError&) {
    status = EXIT_FAILED;  // whoever raised it has shown its message
  }
  Shutdown();
  return status;
}

void ParseAutoSwitch(char* tail) {
  char* rest = std::strpbrk(tail, "-/");
  if (!rest) return;
  ++rest;
  const char* autoWord = Message(MSG_AUTO);
  const char* noAutoWord = Message(MSG_NOAUTO);
  const size_t autoLength = std::strlen(autoWord);
  if (std::strlen(rest) < autoLength) return;
  // Upper-cases letters, and changes digits and punctuation glued to the word too.
  for (char* at = rest; *at && *at != ' '; ++at) *at = static_cast<char>(*at & 0xDF);
  if (std::strncmp(rest, noAutoWord, std::strlen(noAutoWord)) == 0) {
    AutoUnzip = false;
    return;
  }
  if (std::strncmp(rest, autoWord, autoLength) != 0) return;
  AutoUnzip = true;
  char* text = rest + autoLength;
  while (*text == ' ') ++text;
  if (*text == '\0') return;
  size_t length;
  const char* folder = FolderArgument(text, &length);
  // Cutting a long folder could name another, existing one: refuse it instead.
  if (length >= MAX_PATH_TEXT) ReportFatal(Message(MSG_BAD_FOLDER_ARGUMENT));
  std::memcpy(UnzipFolder, folder, length);
  UnzipFolder[length] = '\0';
}

void ReleaseExtractionResources() {
  ReleaseBlock(InflateWindow);
  ReleaseBlock(InputBuffer);
  ReleaseBlock(OutputBuffer);
  CloseFile(ArchiveHandle);
  CloseFile(OutputHandle);
}

}  // namespace tsfx
