// The builder's system interface on Windows: paths through the wide functions,
// the console without echo for passwords, random bytes from the system.
#include "System.h"

#include <windows.h>
#include <ntsecapi.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cwchar>

#include "Bytes.h"

namespace builder::sys {

namespace {

std::wstring Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// The text in a code page; false when some character has no exact form there.
// UTF-8 holds every character, and takes no question about substitutes.
bool Narrow(const std::wstring& wide, UINT codePage, std::string& text) {
  // CP_ACP is turned into its number so that the comparison with CP_UTF8 below sees the real page,
  // e.g. when the system's ANSI page is UTF-8 itself.
  if (codePage == CP_ACP) codePage = GetACP();
  BOOL lossy = FALSE;
  // For pages other than UTF-8, best-fit substitutes are forbidden, so a character without an
  // exact form sets lossy instead of being swapped.
  const bool exact = codePage != CP_UTF8;
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, exact ? &lossy : nullptr);
  text.assign(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), size, text.data(), length, nullptr, exact ? &lossy : nullptr);
  // A length of 0 for non-empty text means the conversion failed.
  return !lossy && (length > 0 || wide.empty());
}

std::string Utf8(const std::wstring& wide) {
  std::string text;
  // Narrow's result is not looked at; a failed conversion gives an empty text.
  Narrow(wide, CP_UTF8, text);
  return text;
}

// The console's input mode for the life of the object: lines, without echo.
class EchoOff {
 public:
  explicit EchoOff(HANDLE input) : input_(input) {
    GetConsoleMode(input_, &saved_);
    // Line input and processed input are switched on so that a read ends at Enter, and echo is
    // switched off; the destructor puts the earlier mode back.
    SetConsoleMode(input_, (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  }
  ~EchoOff() { SetConsoleMode(input_, saved_); }

 private:
  HANDLE input_;
  DWORD saved_ = 0;
};

class Console {
 public:
  // CONIN$ and CONOUT$ open the console itself, so the prompt works when the standard handles are
  // redirected.
  explicit Console(const std::string& what)
      : what_(what),
        input_(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr)),
        output_(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr)) {
    DWORD mode;
    // GetConsoleMode fails on a handle that is no console, which is refused the same as a missing
    // handle.
    if (input_ == INVALID_HANDLE_VALUE || output_ == INVALID_HANDLE_VALUE || !GetConsoleMode(input_, &mode)) {
      Close();
      throw Refusal(what + ": no console to ask on; use --password-file FILE");
    }
  }
  ~Console() { Close(); }

  void Say(const wchar_t* text) {
    DWORD written;
    if (!WriteConsoleW(output_, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr))
      throw Refusal(what_ + ": cannot write to the console");
  }

  HANDLE Input() const { return input_; }

 private:
  // Each handle is closed only if it was opened, so Close serves both the failed constructor and
  // the destructor.
  void Close() {
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
  }

  std::string what_;
  HANDLE input_;
  HANDLE output_;
};

// An argument as the C runtime of the started program splits its command line:
// quoted, a quote escaped, and the backslashes before a quote doubled.
std::wstring QuotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The program's path as the search path finds it, .exe added; empty when it is not there.
std::wstring FoundProgram(const std::string& name) {
  wchar_t path[MAX_PATH + 1];
  // SearchPathW adds .exe only to a name without an extension. A result longer than MAX_PATH comes
  // back as the size needed, which is rejected.
  const DWORD length = SearchPathW(nullptr, Wide(name).c_str(), L".exe", MAX_PATH + 1, path, nullptr);
  return length > 0 && length <= MAX_PATH ? std::wstring(path, length) : L"";
}

// The Windows handle behind a C stream, for the calls that need one.
HANDLE OsHandle(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// A file on a disk, not a folder, a pipe or a device; Refusal otherwise.
HANDLE OpenRegularHandle(const std::string& path) {
  // Sharing writes lets a file that is open for writing elsewhere still be read.
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw Refusal(path + ": cannot open (" + LastError() + ")");
  BY_HANDLE_FILE_INFORMATION facts;
  // Pipes and character devices report a file type other than disk, and a folder is refused by its
  // attribute.
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &facts) ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(file);
    throw Refusal(path + ": not a regular file");
  }
  return file;
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  // The UTF-8 arguments come from the wide command line rather than from argv.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::string OwnPath() {
  wchar_t path[32768];
  // A length equal to the buffer size means the path was cut off, so an empty path is given
  // instead.
  const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  return length > 0 && length < 32768 ? Utf8(std::wstring(path, length)) : "";
}

std::string StubText(const std::string& text, const std::string& what) {
  std::string ansi;
  // The stub reads this text in the ANSI code page, so the text is converted to it and refused if
  // any character has no exact form there.
  if (!Narrow(Wide(text), CP_ACP, ansi))
    throw Refusal(what + ": the text has characters that the ANSI code page " + std::to_string(GetACP()) +
                  " lacks, and the stub reads it in that code page");
  return ansi;
}

std::string LastError() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // FormatMessageW allocates the text itself, and it must be freed with LocalFree; when no message
  // is found, the error's number is shown.
  std::string message = length ? Utf8(std::wstring(text, length)) : "Windows error " + std::to_string(error);
  LocalFree(text);
  // Trailing line breaks and the final period are cut so the message fits inside the builder's
  // parentheses.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message;
}

std::filesystem::path PathOf(const std::string& path) { return Wide(path); }

std::string TextOf(const std::filesystem::path& path) { return Utf8(path.wstring()); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::FILE* OpenRegularFile(const std::string& path) {
  const HANDLE file = OpenRegularHandle(path);
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  std::FILE* stream = descriptor >= 0 ? _fdopen(descriptor, "rb") : nullptr;
  if (!stream) {
    if (descriptor >= 0) _close(descriptor);
    else CloseHandle(file);
    throw Refusal(path + ": cannot open (" + LastError() + ")");
  }
  return stream;
}

std::FILE* CreateBeside(const std::string& path, std::string& name) {
  // Names are the path plus the process id and the attempt number. _O_EXCL makes creation fail on
  // an existing name, and only that failure moves on to the next of 100 attempts.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    name = path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    const int descriptor = _wsopen(Wide(name).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYNO,
                                   _S_IREAD | _S_IWRITE);
    if (descriptor >= 0) {
      if (std::FILE* file = _fdopen(descriptor, "w+b")) return file;
      _close(descriptor);
      DeleteFileW(Wide(name).c_str());
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Deleted by the system when closed, however the builder ends.
std::FILE* CreateTemporary() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // GetTempFileNameW with a number of 0 creates an empty file under a unique name, which _wfopen
  // then opens again.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"tsf", 0, name) == 0) return nullptr;
  // The D in the mode makes the C runtime treat the file as temporary, deleted when its last
  // handle closes.
  std::FILE* file = _wfopen(name, L"w+bD");
  if (!file) DeleteFileW(name);
  return file;
}

bool SeekFile(std::FILE* file, uint64_t offset) { return fseeko64(file, static_cast<off64_t>(offset), SEEK_SET) == 0; }

bool TruncateFile(std::FILE* file, uint64_t length) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(length);
  // The C stream is flushed first, so its buffer is written before the file's end moves.
  return std::fflush(file) == 0 && SetFilePointerEx(OsHandle(file), position, nullptr, FILE_BEGIN) &&
         SetEndOfFile(OsHandle(file));
}

// Windows files take no Unix mode; only the flush is done and its result returned.
bool FinishPermissions(std::FILE* file, bool) { return std::fflush(file) == 0; }

Mapping MapFile(const std::string& path) {
  const HANDLE file = OpenRegularHandle(path);
  Mapping mapping;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const std::string error = LastError();
    CloseHandle(file);
    throw Refusal(path + ": cannot open (" + error + ")");
  }
  mapping.size = static_cast<uint64_t>(size.QuadPart);
  // An empty file cannot be mapped, so data stays null and UnmapFile does nothing for it.
  if (mapping.size > 0) {
    mapping.handle = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    mapping.data = mapping.handle ? static_cast<const uint8_t*>(MapViewOfFile(mapping.handle, FILE_MAP_READ, 0, 0, 0))
                                  : nullptr;
    if (!mapping.data) {
      const std::string error = LastError();
      if (mapping.handle) CloseHandle(mapping.handle);
      CloseHandle(file);
      throw Refusal(path + ": cannot map (" + error + ")");
    }
  }
  // The file handle can be closed here: the mapping and its view keep the file open.
  CloseHandle(file);
  return mapping;
}

void UnmapFile(const Mapping& mapping) {
  if (!mapping.data) return;
  UnmapViewOfFile(mapping.data);
  CloseHandle(mapping.handle);
}

uint32_t UnixMode(const std::filesystem::file_status& status) {
  // Modes are made up from what Windows keeps: 0755 for folders, 0644 for files, or 0444 when the
  // owner cannot write.
  if (status.type() == std::filesystem::file_type::directory) return 040755;
  const bool writable = (status.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
  return writable ? 0100644 : 0100444;
}

bool LocalTime(int64_t seconds, std::tm& local) {
  const __time64_t when = seconds;
  // _localtime64 returns a shared buffer, so the result is copied out at once.
  const std::tm* converted = _localtime64(&when);
  if (!converted) return false;
  local = *converted;
  return true;
}

bool OnSearchPath(const std::string& name) { return !FoundProgram(name).empty(); }

int RunProgram(const std::vector<std::string>& arguments) {
  // The program is looked up first, so a missing one fails with ERROR_FILE_NOT_FOUND for LastError
  // rather than inside CreateProcessW.
  const std::wstring program = FoundProgram(arguments[0]);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  std::wstring line;
  // CreateProcessW passes the child one line that it splits again, so each argument is quoted for
  // that split.
  for (const std::string& argument : arguments) line += (line.empty() ? L"" : L" ") + QuotedArgument(Wide(argument));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // line.data() is passed because CreateProcessW may write into the command line.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  // status starts at 1, and that value stays if the exit code cannot be read.
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

// Echo goes off before the prompt shows, so nothing typed after it is echoed.
std::string AskWithoutEcho(const char* prompt, const std::string& what) {
  Console console(what);
  std::wstring line;
  {
    EchoOff quiet(console.Input());
    console.Say(Wide(prompt).c_str());
    wchar_t c;
    DWORD read;
    // The loop ends at the line feed; the carriage returns that Enter also gives are skipped.
    while (ReadConsoleW(console.Input(), &c, 1, &read, nullptr) && read == 1 && c != L'\n')
      if (c != L'\r') line += c;
  }
  console.Say(L"\r\n");
  return Utf8(line);
}

void FillRandom(uint8_t* bytes, size_t count) {
  if (!RtlGenRandom(bytes, static_cast<ULONG>(count))) throw Refusal("cannot read the system's random source");
}

}  // namespace builder::sys
