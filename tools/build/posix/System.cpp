// The builder's system interface on Linux.
#include "System.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Bytes.h"

extern char** environ;

namespace builder::sys {

namespace {

// Terminal echo off for the life of the object.
class EchoOff {
 public:
  // isTerminal_ comes from tcgetattr in the initializer, so a descriptor that is no terminal is
  // left untouched and the destructor restores nothing.
  explicit EchoOff(int descriptor) : descriptor_(descriptor), isTerminal_(tcgetattr(descriptor, &saved_) == 0) {
    if (!isTerminal_) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH drops input typed but not yet read, so nothing typed before the prompt ends up in
    // the answer.
    tcsetattr(descriptor_, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (isTerminal_) tcsetattr(descriptor_, TCSAFLUSH, &saved_);
  }

 private:
  int descriptor_;
  struct termios saved_;
  bool isTerminal_;
};

class Terminal {
 public:
  // Opens the controlling terminal itself, so the prompt works even when standard input and output
  // are redirected.
  explicit Terminal(const std::string& what) : what_(what), descriptor_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
    if (descriptor_ < 0) throw Refusal(what + ": no terminal to ask on; use --password-file FILE");
  }
  ~Terminal() { close(descriptor_); }

  void Say(const char* text) {
    if (write(descriptor_, text, std::strlen(text)) < 0) throw Refusal(what_ + ": cannot write to the terminal");
  }

  int Descriptor() const { return descriptor_; }

 private:
  std::string what_;
  int descriptor_;
};

// Opened without blocking, so that a FIFO or a device named in place of a file is
// refused at once instead of waiting for a writer.
int OpenRegularDescriptor(const std::string& path, struct stat& status) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) throw Refusal(path + ": cannot open (" + LastError() + ")");
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    throw Refusal(path + ": not a regular file");
  }
  // Blocking is turned back on once the file is known to be regular, so later reads wait for data
  // as usual.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string OwnPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating null; a length that fills the whole buffer may be cut off, so it
  // gives an empty path.
  return length > 0 && static_cast<size_t>(length) < sizeof path ? std::string(path, static_cast<size_t>(length)) : "";
}

// On Linux the stub's text is used as given; the name for messages is not needed.
std::string StubText(const std::string& text, const std::string&) { return text; }

std::string LastError() { return std::strerror(errno); }

std::filesystem::path PathOf(const std::string& path) { return path; }

std::string TextOf(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* OpenRegularFile(const std::string& path) {
  struct stat status;
  const int descriptor = OpenRegularDescriptor(path, status);
  std::FILE* file = fdopen(descriptor, "rb");
  if (!file) {
    const std::string error = LastError();
    close(descriptor);
    throw Refusal(path + ": cannot open (" + error + ")");
  }
  return file;
}

std::FILE* CreateBeside(const std::string& path, std::string& name) {
  // mkstemp replaces the six X's with a unique suffix and creates the file, so name holds the real
  // name afterwards.
  name = path + ".XXXXXX";
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) return nullptr;
  std::FILE* file = fdopen(descriptor, "w+b");
  if (!file) {
    close(descriptor);
    // When no stream can be made, the new file is removed and nullptr is returned.
    unlink(name.c_str());
  }
  return file;
}

std::FILE* CreateTemporary() { return std::tmpfile(); }

bool SeekFile(std::FILE* file, uint64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool TruncateFile(std::FILE* file, uint64_t length) {
  return std::fflush(file) == 0 && ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

bool FinishPermissions(std::FILE* file, bool executable) {
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // Mode 0777 or 0666 less the umask, as a newly created file would get; e.g. umask 022 gives 0755
  // for an executable.
  return std::fflush(file) == 0 && fchmod(fileno(file), (executable ? 0777 : 0666) & ~mask) == 0;
}

Mapping MapFile(const std::string& path) {
  struct stat status;
  const int descriptor = OpenRegularDescriptor(path, status);
  Mapping mapping;
  mapping.size = static_cast<uint64_t>(status.st_size);
  // An empty file is not mapped, since mmap refuses a length of 0; data stays null and UnmapFile
  // skips it.
  if (mapping.size > 0) {
    void* data = mmap(nullptr, mapping.size, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (data == MAP_FAILED) {
      const std::string error = LastError();
      close(descriptor);
      throw Refusal(path + ": cannot map (" + error + ")");
    }
    mapping.data = static_cast<const uint8_t*>(data);
  }
  // The mapping stays valid after the descriptor is closed.
  close(descriptor);
  return mapping;
}

void UnmapFile(const Mapping& mapping) {
  if (mapping.data) munmap(const_cast<uint8_t*>(mapping.data), mapping.size);
}

uint32_t UnixMode(const std::filesystem::file_status& status) {
  const uint32_t type = status.type() == std::filesystem::file_type::directory ? S_IFDIR : S_IFREG;
  // Only the permission bits, 07777, are kept, with the type given as folder or regular file.
  return type | (static_cast<uint32_t>(status.permissions()) & 07777);
}

bool LocalTime(int64_t seconds, std::tm& local) {
  const time_t when = static_cast<time_t>(seconds);
  return localtime_r(&when, &local) != nullptr;
}

bool OnSearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "";
  // start <= size lets an empty PATH or a trailing colon give one empty folder, tried as "/"
  // followed by the name.
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    if (access((folders.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child;
  // posix_spawnp searches PATH for argv[0] and returns its error instead of setting errno, so it
  // is copied to errno for LastError.
  if (const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    errno = error;
    return -1;
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives 128 plus the signal number, as shells report it; e.g. SIGKILL
  // (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Echo goes off before the prompt shows, so nothing typed after it is echoed.
std::string AskWithoutEcho(const char* prompt, const std::string& what) {
  Terminal terminal(what);
  std::string line;
  {
    EchoOff quiet(terminal.Descriptor());
    terminal.Say(prompt);
    // Reading ends at a newline, at end of input or on an error; the newline is not kept.
    char c;
    while (read(terminal.Descriptor(), &c, 1) == 1 && c != '\n') line += c;
  }
  // The newline typed was not echoed, so one is written to move the terminal to the next line.
  terminal.Say("\n");
  return line;
}

void FillRandom(uint8_t* bytes, size_t count) {
  while (count > 0) {
    // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t got = getrandom(bytes, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Refusal("cannot read the OS random source (" + LastError() + ")");
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}

}  // namespace builder::sys
