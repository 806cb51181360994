#include "platform/posix/PosixPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "common/ControlEscapes.h"
#include "common/State.h"
#include "common/Text.h"
#include "platform/posix/ConsoleBox.h"
#include "platform/posix/ConsoleDialog.h"
#include "platform/posix/ConsoleIo.h"
#include "platform/posix/Spawn.h"

namespace tsfx {

namespace {

// GetVersion's layout for Windows 7 (NT 6.1, build 7601): the NT family and a
// new shell.
constexpr uint32_t WINDOWS_VERSION = (7601u << 16) | (1u << 8) | 6u;
constexpr uint32_t ANSI_CODE_PAGE = 1252;

constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_FIXED = 3;

constexpr int FIND_EXECUTABLE_FOUND = launch::FOUND_ABOVE + 10;
constexpr int FILE_NOT_FOUND = 2;

const char* const LABEL_FILE = ".windows-label";
const char* const ARCHIVER_VARIABLE = "TSFX_ARCHIVER";

// Handles are descriptors plus one, so that no open file is ever NO_FILE.
FileHandle HandleOf(int descriptor) { return descriptor + 1; }
int DescriptorOf(FileHandle file) { return file - 1; }

// Only regular files: the package, its volumes and the files written. A
// folder, a device or a pipe is refused the way Windows refuses to open a folder.
FileHandle OpenRegularFile(const std::string& path, int flags, mode_t mode = 0) {
  const int descriptor = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (descriptor < 0) return FILE_ERROR;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return FILE_ERROR;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return HandleOf(descriptor);
}

// Copies a text with the API's convention: the length without the NUL, or
// the size needed (NUL included) when the buffer is too small.
uint32_t ReturnText(const std::string& text, char* buffer, uint32_t size) {
  if (text.size() + 1 > size) return static_cast<uint32_t>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<uint32_t>(text.size());
}

int DaysInMonth(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

// A local DOS date and time as calendar time; false when it is no real date or time.
bool DosTimeToCalendar(uint16_t dosDate, uint16_t dosTime, time_t& when) {
  const int day = dosDate & 31, month = (dosDate >> 5) & 15, year = 1980 + (dosDate >> 9);
  const int second = (dosTime & 31) * 2, minute = (dosTime >> 5) & 63, hour = dosTime >> 11;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year)) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  when = mktime(&local);
  return when != static_cast<time_t>(-1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string QuotedWhenBlank(const std::string& text) {
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

std::string OwnExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 && static_cast<size_t>(length) < sizeof path ? std::string(path, static_cast<size_t>(length))
                                                                   : std::string();
}

// A folder of the user's own: one that another user made first is not taken.
bool IsPrivateFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What the kernel starts: a script or an ELF program.
bool BeginsAsProgram(int descriptor) {
  char start[4] = {};
  const ssize_t count = read(descriptor, start, sizeof start);
  return (count >= 2 && std::memcmp(start, "#!", 2) == 0) || (count == 4 && std::memcmp(start, "\x7f" "ELF", 4) == 0);
}

}  // namespace

std::string NativePath(const char* path) {
  std::string native = path;
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

PosixPlatform::PosixPlatform(int argc, char** argv) {
  const std::string program = argc > 0 && argv[0][0] ? argv[0] : OwnExecutable();
  commandLine = QuotedWhenBlank(program);
  for (int i = 1; i < argc; ++i) commandLine.append(" ").append(QuotedWhenBlank(argv[i]));
}

const char* PosixPlatform::CommandLine() { return commandLine.c_str(); }

uint32_t PosixPlatform::ModulePath(char* buffer, uint32_t size) {
  const std::string path = OwnExecutable();
  if (path.empty() || size == 0) return 0;
  CopyText(buffer, size, path.c_str());
  // As GetModuleFileNameA: a path cut to the buffer reports the buffer's size.
  return path.size() < size ? static_cast<uint32_t>(path.size()) : size;
}

uint32_t PosixPlatform::Version() { return WINDOWS_VERSION; }

uint32_t PosixPlatform::AnsiCodePage() { return ANSI_CODE_PAGE; }

void* PosixPlatform::Allocate(size_t size) { return std::calloc(1, size ? size : 1); }

void PosixPlatform::Release(void* block) { std::free(block); }

FileHandle PosixPlatform::Open(const char* path, OpenMode) { return OpenRegularFile(NativePath(path), O_RDONLY); }

// An existing link is not followed: a file is written where its name says.
FileHandle PosixPlatform::Create(const char* path, TextCoding) {
  return OpenRegularFile(NativePath(path), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

int32_t PosixPlatform::Read(FileHandle file, void* buffer, uint32_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = read(DescriptorOf(file), bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FILE_ERROR;
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

// A short count tells the caller the disk is full; nothing written at all is an error.
int32_t PosixPlatform::Write(FileHandle file, const void* buffer, uint32_t count) {
  const int descriptor = DescriptorOf(file);
  if (count == 0) {  // _lwrite of nothing ends the file where it stands
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    return position >= 0 && ftruncate(descriptor, position) == 0 ? 0 : FILE_ERROR;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = write(descriptor, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? static_cast<int32_t>(done) : FILE_ERROR;
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

int32_t PosixPlatform::Seek(FileHandle file, int32_t offset, int origin) {
  const int whence = origin == SEEK_FROM_START ? SEEK_SET : origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_END;
  const off_t position = lseek(DescriptorOf(file), offset, whence);
  return position < 0 || position > INT32_MAX ? FILE_ERROR : static_cast<int32_t>(position);
}

void PosixPlatform::Close(FileHandle file) { close(DescriptorOf(file)); }

bool PosixPlatform::StampFileTime(FileHandle file, uint16_t dosDate, uint16_t dosTime) {
  time_t when;
  if (!DosTimeToCalendar(dosDate, dosTime, when)) return false;
  const timespec times[2] = {{when, 0}, {when, 0}};
  return futimens(DescriptorOf(file), times) == 0;
}

// The path itself is looked at, not followed: a link is reported as one.
bool PosixPlatform::FindFile(const char* path, FoundFile* found, TextCoding) {
  const std::string native = NativePath(path);
  struct stat status;
  if (lstat(native.c_str(), &status) != 0) return false;
  if (found) {
    found->isLink = S_ISLNK(status.st_mode);
    if (found->isLink && stat(native.c_str(), &status) != 0) status.st_mode = 0;  // leads nowhere
    found->isDirectory = S_ISDIR(status.st_mode);
    CopyText(found->name, sizeof found->name, native.substr(native.find_last_of('/') + 1).c_str());
  }
  return true;
}

bool PosixPlatform::CreateFolder(const char* path, TextCoding) { return mkdir(NativePath(path).c_str(), 0777) == 0; }

bool PosixPlatform::LeadsInside(const char* path, const char* folder, TextCoding) {
  char target[PATH_MAX];
  char base[PATH_MAX];
  if (!realpath(NativePath(path).c_str(), target) || !realpath(NativePath(folder).c_str(), base)) return false;
  const size_t length = std::strlen(base);
  if (std::strncmp(target, base, length) != 0) return false;
  return target[length] == '\0' || target[length] == '/' || (length > 0 && base[length - 1] == '/');
}

unsigned PosixPlatform::DriveType(const char* root) {
  return root[0] != '\0' && root[1] == ':' ? DRIVE_NO_ROOT_DIR : DRIVE_FIXED;
}

// The package's folder is its drive; the label file is read like Wine reads it.
bool PosixPlatform::VolumeLabel(const char* root, char* label, uint32_t size) {
  std::ifstream file(FolderOf(NativePath(PackagePath)) + "/" + LABEL_FILE);
  std::string line;
  if (!file || !std::getline(file, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  CopyText(label, size, line.c_str());
  return true;
}

uint32_t PosixPlatform::EnvironmentVariable(const char* name, char* buffer, uint32_t size) {
  const char* value = std::getenv(name);
  return value ? ReturnText(value, buffer, size) : 0;
}

uint32_t PosixPlatform::WindowsFolder(char* buffer, uint32_t size) {
  const char* temporary = std::getenv("TMPDIR");
  std::string folder = temporary && *temporary ? temporary : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/tsfx-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  if (!IsPrivateFolder(folder)) return 0;
  return ReturnText(folder, buffer, size);
}

uint32_t PosixPlatform::CurrentFolder(char* buffer, uint32_t size) {
  char folder[PATH_MAX];
  return getcwd(folder, sizeof folder) ? ReturnText(folder, buffer, size) : 0;
}

bool PosixPlatform::SetCurrentFolder(const char* path) { return chdir(NativePath(path).c_str()) == 0; }

const char* PosixPlatform::CharNext(const char* text) { return *text ? text + 1 : text; }

bool PosixPlatform::ConvertText(const char* text, TextCoding, TextCoding, char* out, uint32_t size) {
  if (std::strlen(text) + 1 > size) return false;
  CopyText(out, size, text);
  return true;
}

void PosixPlatform::DisplayForm(const char* text, char* out, uint32_t size) {
  EscapeControls(text, std::strlen(text), out, size);
}

int PosixPlatform::ShowBox(const char* text, const char* caption, unsigned style, TextCoding) {
  return console::ShowBox(text, caption, style);
}

void PosixPlatform::SetWaitCursor(bool wait) { console::CatchInterrupt(wait); }

bool PosixPlatform::AbortRequested() {
  console::FireDueTimer();
  return console::TakeInterrupt();
}

bool PosixPlatform::RunMainDialog(const uint8_t* dialogTemplate, size_t size) {
  return console::RunDialog(dialogTemplate, size);
}

int PosixPlatform::RunPasswordDialog(const uint8_t* dialogTemplate, size_t size) {
  return console::RunPasswordPrompt(dialogTemplate, size);
}

// The registry value's stand-in; a value that does not fit is an error, as
// RegQueryValueA reports one.
bool PosixPlatform::ArchiverCommand(char* buffer, uint32_t size) {
  const char* value = std::getenv(ARCHIVER_VARIABLE);
  if (!value || std::strlen(value) + 1 > size) return false;
  CopyText(buffer, size, value);
  return true;
}

int PosixPlatform::RunCommandLine(const char* line) {
  return Spawn(SplitCommandLine(line), ProgramLookup::SEARCH_PATH);
}

// No file associations on the console: a program stands for itself, and any
// other file has no program to open it. A program is one even without its
// execute bits, which no file the stub unzips has.
int PosixPlatform::FindProgramFor(const char* file, const char* folder) {
  std::string path = NativePath(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += NativePath(file);
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return FILE_NOT_FOUND;
  struct stat status;
  const bool program = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                       (access(path.c_str(), X_OK) == 0 || BeginsAsProgram(descriptor));
  close(descriptor);
  return program ? FIND_EXECUTABLE_FOUND : launch::NO_ASSOCIATION;
}

// The file is started as the program it is, by its path and without a shell,
// once it may be executed by whoever may read it. The verb has no meaning here.
int PosixPlatform::ShellOpen(const char* file, const char* parameters, const char* verb) {
  if (FindProgramFor(file, "") != FIND_EXECUTABLE_FOUND) return launch::NO_ASSOCIATION;
  const std::string path = NativePath(file);
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && (status.st_mode & S_IXUSR) == 0)
    chmod(path.c_str(), status.st_mode | ((status.st_mode & 0444) >> 2));
  std::vector<std::string> arguments = SplitCommandLine(parameters ? parameters : "");
  arguments.insert(arguments.begin(), path);
  return Spawn(arguments, ProgramLookup::PATH_AS_GIVEN);
}

}  // namespace tsfx
