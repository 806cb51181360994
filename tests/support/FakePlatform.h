// A scripted platform for tests: in-memory files and folders, recorded message
// boxes with scripted answers, and injectable faults.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/Platform.h"

namespace tsfx {

class FakePlatform : public Platform {
 public:
  struct File {
    std::vector<uint8_t> data;
    TextCoding coding = TextCoding::ANSI;  // of the path it was created under
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    bool stamped = false;
  };
  struct Box {
    std::string text;
    std::string caption;
    unsigned style;
    int answer;
    TextCoding coding;
  };

  FakePlatform();
  ~FakePlatform() override;

  // --- Scripting -----------------------------------------------------------
  std::string commandLine = "setup.exe";
  std::string modulePath = "C:\\setup.exe";
  std::string windowsFolder = "C:\\WINDOWS";
  std::string currentFolder = "C:\\";
  uint32_t version = 0x0A280105;  // NT family, major 5
  uint32_t codePage = 1252;
  bool shellBrowser = true;
  std::map<std::string, std::string> environment;
  std::map<std::string, std::string> labels;      // drive root ("A:") to label
  std::set<char> invalidDrives;                   // letters with no drive behind them
  std::map<std::string, File> files;              // path to contents
  std::set<std::string> folders;
  std::set<std::string> utf8Folders;              // folders created under a UTF-8 path
  std::map<std::string, std::string> links;       // a link (its path with no link on the way)
                                                  // to the path it leads to
  std::set<std::string> unwritableFolders;        // CreateFolder fails here
  std::set<std::string> failingOpens;             // Open/Create fail for these paths
  int failAllocation = -1;                        // the n-th allocation (0-based) fails
  long writeLimit = -1;                           // bytes the disk takes before it is full
  int shortReadsLeft = 0;                         // the next reads deliver one byte less
  std::deque<int> answers;                        // box answers, in order
  std::deque<std::string> passwords;              // what the password prompt is typed
  bool passwordDialogFails = false;               // the prompt cannot be shown (-1)
  int abortRequests = 0;                          // polls that see an abort request
  std::function<void()> onPoll;                   // what the window system dispatches in a poll
  std::function<void(const Box&)> onBox;          // runs while a box is up (disk swaps)
  bool mainDialogShown = true;                    // false: the dialog cannot be created
  std::function<void()> onMainDialog;             // the main dialog's run
  std::string archiverCommand;                    // registry value; empty = missing
  bool shiftDown = false;
  int commandLineResult = 33;                     // what starting a command line answers
  int findProgramResult = 42;                     // the association check's answer
  int shellOpenResult = 42;
  std::string browsedFolder;                      // the folder browser's pick; empty = cancelled
  std::map<std::string, std::string> longNames;   // path to the long file name FindFile reports
  std::function<void(char*, uint32_t)> oemToAnsi; // the OEM-to-ANSI conversion; none: identity
  std::function<std::string(const std::string&)> displayForm;  // how names are shown; none: as they are

  // --- Observations --------------------------------------------------------
  std::vector<std::string> processSteps;          // the process operations called, in order
  std::vector<Box> boxes;
  std::vector<std::string> launched;              // command lines; "verb|file|parameters" for
                                                  // shell opens, with "-" for a null pointer
  std::vector<std::string> associationChecks;     // "folder|file"
  std::vector<std::string> browseTitles;
  std::vector<uint32_t> writeSizes;               // bytes asked for by each Write, in order
  int allocations = 0;
  int releases = 0;
  int passwordPrompts = 0;
  std::vector<uint8_t> passwordTemplate;          // the template the prompt was shown from
  bool waitCursor = false;
  int asianFonts = 0;
  std::vector<uint8_t> mainDialogTemplate;        // the template the main dialog was run from

  void AddFile(const std::string& path, std::vector<uint8_t> data);
  void AddFile(const std::string& path, const std::string& text);
  bool HasFile(const std::string& path) const;
  std::string FileText(const std::string& path) const;
  int OpenHandles() const { return static_cast<int>(handles.size()); }

  // --- Platform ------------------------------------------------------------
  void RestrictLibrarySearch() override { processSteps.push_back("RestrictLibrarySearch"); }
  const char* CommandLine() override;
  uint32_t ModulePath(char* buffer, uint32_t size) override;
  uint32_t Version() override;
  uint32_t AnsiCodePage() override;
  void PrepareProcess() override { processSteps.push_back("PrepareProcess"); }
  void CreateAsianFont() override {
    processSteps.push_back("CreateAsianFont");
    ++asianFonts;
  }
  bool LoadShellBrowser() override;
  void ReleaseShellBrowser() override {}
  void* Allocate(size_t size) override;
  void Release(void* block) override;
  FileHandle Open(const char* path, OpenMode mode) override;
  FileHandle Create(const char* path, TextCoding coding) override;
  int32_t Read(FileHandle file, void* buffer, uint32_t count) override;
  int32_t Write(FileHandle file, const void* buffer, uint32_t count) override;
  int32_t Seek(FileHandle file, int32_t offset, int origin) override;
  void Close(FileHandle file) override;
  bool StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) override;
  bool FindFile(const char* path, FoundFile* found, TextCoding coding) override;
  bool CreateFolder(const char* path, TextCoding coding) override;
  bool LeadsInside(const char* path, const char* folder, TextCoding coding) override;
  unsigned DriveType(const char* root) override;
  bool VolumeLabel(const char* root, char* label, uint32_t size) override;
  uint32_t EnvironmentVariable(const char* name, char* buffer, uint32_t size) override;
  uint32_t WindowsFolder(char* buffer, uint32_t size) override;
  uint32_t CurrentFolder(char* buffer, uint32_t size) override;
  bool SetCurrentFolder(const char* path) override;
  void OemToAnsi(char* text, uint32_t count) override {
    if (oemToAnsi) oemToAnsi(text, count);
  }
  const char* CharNext(const char* text) override;
  // The ANSI code page is Latin-1 here: U+0000..U+00FF are its bytes, and
  // nothing else converts into it.
  bool ConvertText(const char* text, TextCoding from, TextCoding to, char* out, uint32_t size) override;
  void DisplayForm(const char* text, char* out, uint32_t size) override;
  using Platform::ShowBox;
  int ShowBox(const char* text, const char* caption, unsigned style, TextCoding coding) override;
  void SetWaitCursor(bool wait) override { waitCursor = wait; }
  bool ShiftDown() override { return shiftDown; }
  bool AbortRequested() override;
  bool RunMainDialog(const uint8_t* dialogTemplate, size_t size) override;
  int RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) override;
  bool ArchiverCommand(char* buffer, uint32_t size) override;
  int RunCommandLine(const char* commandLine) override;
  int FindProgramFor(const char* file, const char* folder) override;
  int ShellOpen(const char* file, const char* parameters, const char* verb) override;
  bool BrowseForFolder(const char* title, char* folder) override;

  // Double-byte lead bytes for CharNext (empty: a single-byte code page).
  std::set<uint8_t> leadBytes;

 private:
  struct Handle {
    std::string path;
    size_t position = 0;
  };
  // The path with every link on it followed; empty for a loop of links.
  std::string Resolved(std::string path) const;

  std::map<FileHandle, Handle> handles;
  FileHandle nextHandle = 3;
  long written = 0;
};

// Normalises a path the way the fake stores it: '/' becomes '\'.
std::string FakePath(const std::string& path);

// Puts every process-wide variable back to its state before start-up, and
// installs the port.
void ResetProcessState(FakePlatform& port);

}  // namespace tsfx
