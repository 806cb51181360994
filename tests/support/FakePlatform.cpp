/*
 * Implements the platform port for tests over in-memory maps of files, folders, links and handles,
 * all keyed by backslash paths. FakePath makes a path absolute against the current instance's
 * currentFolder, and Resolved follows links by prefix. Constructing a FakePlatform makes it the
 * instance FakePath reads, and ResetProcessState installs it as the port and returns the program's
 * globals to their start values. Scripted fields such as answers, passwords, abortRequests,
 * failAllocation, writeLimit and shortReadsLeft decide outcomes, while processSteps, boxes,
 * launched and writeSizes record the calls for the test to check.
 */
#include "FakePlatform.h"

#include <cstdlib>
#include <cstring>

#include "common/State.h"
#include "common/Text.h"

namespace tsfx {

namespace {

// The most recently constructed FakePlatform. FakePath reads its currentFolder; with none, a
// relative path keeps only its slash conversion.
FakePlatform* current = nullptr;

bool IsAbsolute(const std::string& path) {
  // A drive path ("C:...") or one from the root ("\...") is absolute; any other is taken relative
  // to currentFolder.
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && path[0] == '\\');
}

// The last day of a month, for the DOS date check that DosDateTimeToFileTime makes.
int DaysInMonth(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: a year divisible by 4 is a leap year unless it is divisible by 100 and
  // not by 400, so a century year not divisible by 400 keeps 28 days in February.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return days[month - 1];
}

}  // namespace

std::string FakePath(const std::string& path) {
  std::string result = path;
  for (char& c : result)
    if (c == '/') c = '\\';
  if (!IsAbsolute(result) && current) {
    std::string base = current->currentFolder;
    // Example: currentFolder "C:\work" and "x.txt" give "C:\work\x.txt"; a folder already ending
    // in '\' gets no second one.
    if (!base.empty() && base.back() != '\\') base += '\\';
    result = base + result;
  }
  return result;
}

FakePlatform::FakePlatform() { current = this; }

// Clears `current` only if it still names this object, so a newer FakePlatform stays current when
// an older one is destroyed.
FakePlatform::~FakePlatform() {
  if (current == this) current = nullptr;
}

void FakePlatform::AddFile(const std::string& path, std::vector<uint8_t> data) {
  // operator[] creates the entry when absent; for an existing file only the bytes are replaced and
  // its other fields stay.
  files[FakePath(path)].data = std::move(data);
}

void FakePlatform::AddFile(const std::string& path, const std::string& text) {
  AddFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FakePlatform::HasFile(const std::string& path) const { return files.count(FakePath(path)) != 0; }

std::string FakePlatform::FileText(const std::string& path) const {
  auto it = files.find(FakePath(path));
  // An absent file reads as empty text, the same as an empty file.
  return it == files.end() ? std::string() : std::string(it->second.data.begin(), it->second.data.end());
}

const char* FakePlatform::CommandLine() { return commandLine.c_str(); }

uint32_t FakePlatform::ModulePath(char* buffer, uint32_t size) {
  // Each start-up query appends its name, so a test can check which queries were made and in what
  // order.
  processSteps.push_back("ModulePath");
  CopyText(buffer, size, modulePath.c_str());
  return static_cast<uint32_t>(std::strlen(buffer));
}

uint32_t FakePlatform::Version() {
  processSteps.push_back("Version");
  return version;
}

uint32_t FakePlatform::AnsiCodePage() {
  processSteps.push_back("AnsiCodePage");
  return codePage;
}

bool FakePlatform::LoadShellBrowser() {
  processSteps.push_back("LoadShellBrowser");
  return shellBrowser;
}

void* FakePlatform::Allocate(size_t size) {
  // Every request is counted, and the one whose zero-based index equals failAllocation gets null:
  // with failAllocation 2 the third call fails. A zero size is rounded up to one so that calloc's
  // answer cannot be mistaken for a failure.
  if (allocations++ == failAllocation) return nullptr;
  return std::calloc(1, size ? size : 1);
}

void FakePlatform::Release(void* block) {
  // Counted so a test can match releases against allocations.
  ++releases;
  std::free(block);
}

FileHandle FakePlatform::Open(const char* path, OpenMode) {
  std::string key = FakePath(path);
  // Looks up the path as given, without following links; the new handle starts at position 0.
  if (failingOpens.count(key) || !files.count(key)) return FILE_ERROR;
  FileHandle handle = nextHandle++;
  handles[handle] = Handle{key, 0};
  return handle;
}

FileHandle FakePlatform::Create(const char* path, TextCoding coding) {
  // Links are followed before the name is stored. The parent must be a known folder or a bare
  // drive such as "C:", or the name has no '\' at all. An existing file is replaced by an empty
  // one carrying the coding.
  std::string key = Resolved(FakePath(path));
  std::string folder = key.substr(0, key.find_last_of('\\'));
  bool folderExists = key.find('\\') == std::string::npos || folders.count(folder) || folder.size() == 2;
  if (failingOpens.count(key) || folders.count(key) || !folderExists) return FILE_ERROR;
  files[key] = File{};
  files[key].coding = coding;
  FileHandle handle = nextHandle++;
  handles[handle] = Handle{key, 0};
  return handle;
}

int32_t FakePlatform::Read(FileHandle file, void* buffer, uint32_t count) {
  auto it = handles.find(file);
  if (it == handles.end()) return FILE_ERROR;
  const std::vector<uint8_t>& data = files[it->second.path].data;
  size_t position = it->second.position;
  size_t available = position < data.size() ? data.size() - position : 0;
  size_t n = count < available ? count : available;
  // Each of the first shortReadsLeft reads that would return data returns one byte fewer: 10
  // requested from a long file gives 9.
  if (shortReadsLeft > 0 && n > 0) {
    --shortReadsLeft;
    --n;
  }
  if (n) std::memcpy(buffer, data.data() + position, n);
  it->second.position += n;
  return static_cast<int32_t>(n);
}

int32_t FakePlatform::Write(FileHandle file, const void* buffer, uint32_t count) {
  auto it = handles.find(file);
  if (it == handles.end()) return FILE_ERROR;
  // Records the size asked for, not the size stored.
  writeSizes.push_back(count);
  uint32_t n = count;
  // A writeLimit that is not negative caps the bytes all handles together may write: with limit
  // 100 and 90 already written, a 20-byte write stores 10 and returns 10.
  if (writeLimit >= 0 && written + static_cast<long>(n) > writeLimit) n = static_cast<uint32_t>(writeLimit - written);
  std::vector<uint8_t>& data = files[it->second.path].data;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  // Writing past the end grows the file, and resize zero-fills any gap left by a seek beyond it.
  if (data.size() < it->second.position + n) data.resize(it->second.position + n);
  if (n) std::memcpy(data.data() + it->second.position, bytes, n);
  it->second.position += n;
  written += n;
  return static_cast<int32_t>(n);
}

int32_t FakePlatform::Seek(FileHandle file, int32_t offset, int origin) {
  auto it = handles.find(file);
  if (it == handles.end()) return FILE_ERROR;
  // Any origin other than SEEK_FROM_START counts from the current position; there is no
  // end-relative case.
  long base = origin == SEEK_FROM_START ? 0 : static_cast<long>(it->second.position);
  long target = base + offset;
  if (target < 0) return FILE_ERROR;
  it->second.position = static_cast<size_t>(target);  // past the end is allowed, as _llseek allows it
  return static_cast<int32_t>(target);
}

// Forgets the handle only; the file's bytes stay in `files`.
void FakePlatform::Close(FileHandle file) { handles.erase(file); }

bool FakePlatform::StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  auto it = handles.find(file);
  if (it == handles.end()) return false;
  int day = dosDate & 31, month = (dosDate >> 5) & 15, year = 1980 + (dosDate >> 9);
  // DOS date bits: day in 0-4, month in 5-8, years since 1980 in 9-15. A zero day or month, or a
  // day past the month's end such as the 30th of February, is refused; dosTime is stored
  // unchecked.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year)) return false;
  File& f = files[it->second.path];
  f.dosDate = dosDate;
  f.dosTime = dosTime;
  f.stamped = true;
  return true;
}

bool FakePlatform::FindFile(const char* path, FoundFile* found, TextCoding) {
  // The folders on the way are followed, the last component is looked at.
  std::string key = FakePath(path);
  const size_t last = key.find_last_of('\\');
  // Only the folder part goes through Resolved, so a link in the last component is reported as a
  // link rather than followed.
  if (last != std::string::npos) key = Resolved(key.substr(0, last)) + key.substr(last);
  if (links.count(key)) {
    if (found) {
      found->isLink = true;
      // Tells whether the link's resolved target is a known folder.
      found->isDirectory = folders.count(Resolved(key)) != 0;
    }
    return true;
  }
  // A registered long name answers for its key and sets only found->name.
  auto longName = longNames.find(key);
  if (longName != longNames.end()) {
    if (found) CopyText(found->name, sizeof found->name, longName->second.c_str());
    return true;
  }
  bool isFolder = folders.count(key) != 0;
  if (!isFolder && !files.count(key)) return false;
  if (found) {
    found->isDirectory = isFolder;
    CopyText(found->name, sizeof found->name, key.substr(key.find_last_of('\\') + 1).c_str());
  }
  return true;
}

bool FakePlatform::CreateFolder(const char* path, TextCoding coding) {
  std::string key = Resolved(FakePath(path));
  // Fails for a path in unwritableFolders or a name already used by a folder or file; the parent
  // folder is not checked.
  if (unwritableFolders.count(key) || folders.count(key) || files.count(key)) return false;
  folders.insert(key);
  if (coding == TextCoding::UTF8) utf8Folders.insert(key);
  return true;
}

std::string FakePlatform::Resolved(std::string path) const {
  // A bounded number of steps: a loop of links resolves to nothing.
  for (int step = 0; step < 40; ++step) {
    bool followed = false;
    for (const auto& [link, target] : links) {
      if (path.compare(0, link.size(), link) != 0) continue;
      // A link matches only whole leading components: "C:\a" matches "C:\a" and "C:\a\b" but not
      // "C:\ab".
      if (path.size() != link.size() && path[link.size()] != '\\') continue;
      // The target is made absolute and the rest appended, then the scan restarts, since the new
      // path may begin with another link.
      path = FakePath(target) + path.substr(link.size());
      followed = true;
      break;
    }
    if (!followed) return path;
  }
  return std::string();
}

bool FakePlatform::LeadsInside(const char* path, const char* folder, TextCoding) {
  const std::string target = Resolved(FakePath(path));
  const std::string base = Resolved(FakePath(folder));
  // A side that resolves to nothing, such as a link loop, makes the answer false. The prefix must
  // end at a component boundary: "C:\out\x" is inside "C:\out", but "C:\outer" is not.
  if (target.empty() || base.empty() || target.compare(0, base.size(), base) != 0) return false;
  return target.size() == base.size() || target[base.size()] == '\\';
}

unsigned FakePlatform::DriveType(const char* root) {
  char letter = root[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // Letters in invalidDrives answer 1 and every other letter 3, with upper and lower case treated
  // alike.
  return invalidDrives.count(letter) ? 1 : 3;
}

bool FakePlatform::VolumeLabel(const char* root, char* label, uint32_t size) {
  // Keyed by the first two characters of root, e.g. "C:" for "C:\".
  auto it = labels.find(std::string(root, 2));
  if (it == labels.end()) return false;
  CopyText(label, size, it->second.c_str());
  return true;
}

uint32_t FakePlatform::EnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  auto it = environment.find(name);
  if (it == environment.end()) return 0;
  // A buffer too small gets back the needed size counting the NUL and nothing written; success
  // returns the length without it. Value "abc" with size 3 returns 4, with size 4 returns 3.
  if (it->second.size() + 1 > size) return static_cast<uint32_t>(it->second.size() + 1);
  CopyText(buffer, size, it->second.c_str());
  return static_cast<uint32_t>(it->second.size());
}

uint32_t FakePlatform::WindowsFolder(char* buffer, uint32_t size) {
  if (windowsFolder.size() + 1 > size) return static_cast<uint32_t>(windowsFolder.size() + 1);
  CopyText(buffer, size, windowsFolder.c_str());
  return static_cast<uint32_t>(windowsFolder.size());
}

uint32_t FakePlatform::CurrentFolder(char* buffer, uint32_t size) {
  CopyText(buffer, size, currentFolder.c_str());
  // Returns the folder's full length whatever the size, so a caller must compare it against the
  // buffer.
  return static_cast<uint32_t>(currentFolder.size());
}

bool FakePlatform::SetCurrentFolder(const char* path) {
  std::string key = FakePath(path);
  // Accepts a bare drive ("C:"), a drive root ("C:\") or a known folder; links are not followed.
  if (!(key.size() == 2 || (key.size() == 3 && key[2] == '\\') || folders.count(key))) return false;
  currentFolder = key;
  return true;
}

const char* FakePlatform::CharNext(const char* text) {
  if (*text == '\0') return text;
  // A byte in leadBytes takes the next byte with it unless that is the terminator, so a trailing
  // lead byte never steps past the string.
  if (leadBytes.count(static_cast<uint8_t>(*text)) && text[1] != '\0') return text + 2;
  return text + 1;
}

bool FakePlatform::ConvertText(const char* text, TextCoding from, TextCoding to, char* out, uint32_t size) {
  std::string result;
  const auto* at = reinterpret_cast<const uint8_t*>(text);
  if (from == to) {
    result = text;
  } else if (to == TextCoding::UTF8) {
    for (; *at; ++at) {
      if (*at < 0x80) {
        result += static_cast<char>(*at);
      } else {
        result += static_cast<char>(0xC0 | (*at >> 6));
        result += static_cast<char>(0x80 | (*at & 0x3F));
      }
    }
  } else {
    for (; *at; ++at) {
      if (*at < 0x80) {
        result += static_cast<char>(*at);
      } else if ((*at == 0xC2 || *at == 0xC3) && (at[1] & 0xC0) == 0x80) {
        result += static_cast<char>(((*at & 0x03) << 6) | (at[1] & 0x3F));
        ++at;
      } else {
        return false;
      }
    }
  }
  // The output must hold the result and its NUL, or nothing is written and the call fails.
  if (result.size() + 1 > size) return false;
  CopyText(out, size, result.c_str());
  return true;
}

void FakePlatform::DisplayForm(const char* text, char* out, uint32_t size) {
  // displayForm, when set, rewrites the text; otherwise the text is copied as given.
  CopyText(out, size, displayForm ? displayForm(text).c_str() : text);
}

int FakePlatform::ShowBox(const char* text, const char* caption, unsigned style, TextCoding coding) {
  int answer;
  // Scripted answers are used in order. Once they run out, the default is yes for the yes/no
  // styles, abort for abort/retry/ignore, and OK otherwise.
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  } else {
    switch (style & 0xF) {
      case box::YESNO:
      case box::YESNOCANCEL: answer = box::ANSWER_YES; break;
      case box::ABORTRETRYIGNORE: answer = box::ANSWER_ABORT; break;
      default: answer = box::ANSWER_OK; break;
    }
  }
  Box shown{text, caption, style, answer, coding};
  boxes.push_back(shown);
  // Runs after the box is recorded, so the callback already finds it in boxes.
  if (onBox) onBox(shown);
  return answer;
}

bool FakePlatform::AbortRequested() {
  // onPoll runs on every poll, even with no abort pending; abortRequests counts down by one per
  // true answer.
  if (onPoll) onPoll();
  if (abortRequests <= 0) return false;
  --abortRequests;
  return true;
}

bool FakePlatform::RunMainDialog(const uint8_t* dialogTemplate, size_t size) {
  // The template is kept even when mainDialogShown is false and the call reports failure.
  mainDialogTemplate.assign(dialogTemplate, dialogTemplate + size);
  if (!mainDialogShown) return false;
  if (onMainDialog) onMainDialog();
  return true;
}

bool FakePlatform::ArchiverCommand(char* buffer, uint32_t size) {
  if (archiverCommand.empty()) return false;
  CopyText(buffer, size, archiverCommand.c_str());
  return true;
}

int FakePlatform::RunCommandLine(const char* line) {
  launched.push_back(line);
  return commandLineResult;
}

int FakePlatform::FindProgramFor(const char* file, const char* folder) {
  // Recorded as folder|file, e.g. "C:\out|setup.exe".
  associationChecks.push_back(std::string(folder) + "|" + file);
  return findProgramResult;
}

int FakePlatform::ShellOpen(const char* file, const char* parameters, const char* verb) {
  // Recorded as verb|file|parameters, with "-" standing for a null verb or null parameters.
  launched.push_back(std::string(verb ? verb : "-") + "|" + file + "|" + (parameters ? parameters : "-"));
  return shellOpenResult;
}

bool FakePlatform::BrowseForFolder(const char* title, char* folder) {
  browseTitles.push_back(title);
  // An empty browsedFolder answers as a cancelled browse and leaves folder untouched.
  if (browsedFolder.empty()) return false;
  CopyText(folder, MAX_PATH_TEXT, browsedFolder.c_str());
  return true;
}

}  // namespace tsfx

#include "codec/PasswordPrompt.h"
#include "common/ByteStream.h"
#include "startup/SfxConfig.h"

namespace tsfx {

int FakePlatform::RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) {
  ++passwordPrompts;
  passwordTemplate.assign(dialogTemplate, dialogTemplate + size);
  // -1 when scripted to fail; otherwise 0 once the passwords run out with none accepted.
  if (passwordDialogFails) return -1;
  // Each scripted text is one press of OK; the prompt ends once one is accepted.
  while (!passwords.empty()) {
    std::string typed = passwords.front();
    passwords.pop_front();
    // Each text is cut to what the password field holds, PASSWORD_FIELD_SIZE less its NUL, before
    // AcceptPassword sees it.
    if (AcceptPassword(typed.substr(0, PASSWORD_FIELD_SIZE - 1).c_str())) return 1;
  }
  return 0;
}

// Installs the port first, then returns every listed global to its start value so one test's run
// does not carry into the next.
void ResetProcessState(FakePlatform& port) {
  InstallPort(&port);
  Instance = nullptr;
  std::memset(PackagePath, 0, sizeof PackagePath);
  std::memset(UnzipFolder, 0, sizeof UnzipFolder);
  CaptionText = PostCommand = PostParameters = InfoText = AboutInsert = MessageBuffer = StartupMessage = nullptr;
  OverwriteWithoutPrompt = AutoUnzip = UseAsianFont = NewShell = ShellBrowserLoaded = false;
  ArchiveHandle = NO_FILE;
  InputBuffer = nullptr;
  InputCursor = nullptr;
  InputCount = 0;
  EntryRemaining = 0;
  EntryEncrypted = false;
  // Volumes are numbered from 1.
  CurrentVolume = 1;
  SpannedSet = ExeVolumes = false;
  LocalHeader = {};
  std::memset(EntryName, 0, sizeof EntryName);
  std::memset(DisplayName, 0, sizeof DisplayName);
  NameCoding = TextCoding::ANSI;
  std::memset(EntryFolder, 0, sizeof EntryFolder);
  OutputHandle = NO_FILE;
  OutputBuffer = nullptr;
  OutputCursor = nullptr;
  OutputCount = 0;
  MemoryOutput = false;
  MemoryOutputEnd = nullptr;
  BytesDone = LastProgressStep = 0;
  FilesExtracted = 0;
  InflateWindow = nullptr;
  Password = nullptr;
  MainWindow = nullptr;
  RunInProgress = CloseRequested = MeterVisible = ProgramFailed = false;
  MeterTimer = 0;
}

}  // namespace tsfx
