#include "platform/posix/ConsoleIo.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace tsfx::console {

namespace {

bool inputEnded = false;
bool progressOpen = false;  // a progress line is on screen without its line break
int popupDepth = 0;

volatile sig_atomic_t interrupted = 0;
struct sigaction previousInterrupt;
bool interruptCaught = false;

termios savedTerminal;
struct sigaction previousDuringSecret;

void Write(const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}

void Write(const std::string& text) { Write(text.data(), text.size()); }

// One byte from standard input; false at its end or on an error.
bool ReadByte(char& c) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads up to the line break; keeps at most limit bytes. False when the input
// ended before anything was read.
bool ReadRaw(char* buffer, size_t limit, size_t& length) {
  length = 0;
  if (inputEnded) return false;
  char c;
  bool any = false;
  while (ReadByte(c)) {
    any = true;
    if (c == '\n') break;
    if (length < limit) buffer[length++] = c;
  }
  if (!any) {
    inputEnded = true;
    return false;
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  return true;
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

// Columns available for one line on the terminal.
size_t TerminalWidth() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
  return 80;
}

void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C while the terminal does not echo: give the echo back, then end as Ctrl-C would.
void RestoreTerminalAndStop(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  sigaction(SIGINT, &previousDuringSecret, nullptr);
  raise(signal);
}

bool EchoOff() {
  if (!InputIsTerminal() || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return false;
  struct sigaction restore = {};
  restore.sa_handler = RestoreTerminalAndStop;
  sigemptyset(&restore.sa_mask);
  sigaction(SIGINT, &restore, &previousDuringSecret);
  termios quiet = savedTerminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  return true;
}

void EchoOn() {
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  sigaction(SIGINT, &previousDuringSecret, nullptr);
}

}  // namespace

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void EndProgress() {
  if (!progressOpen) return;
  progressOpen = false;
  Write("\n", 1);
}

bool ProgressOpen() { return progressOpen; }

void PrintLine(const std::string& text) {
  EndProgress();
  Write(text + "\n");
}

void PrintPrompt(const std::string& text) {
  EndProgress();
  Write(text);
}

void DrawProgress(const std::string& text) {
  if (!OutputIsTerminal()) {
    PrintLine(text);
    return;
  }
  // Padding wipes what a longer previous line left; the last column stays
  // free so that the terminal never wraps the line.
  const size_t width = TerminalWidth() - 1;
  // Cut where a character begins, so that no part of a UTF-8 one is left over.
  size_t cut = text.size() < width ? text.size() : width;
  while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string line = text.substr(0, cut);
  line.resize(width, ' ');
  Write("\r" + line);
  progressOpen = true;
}

bool ReadLine(std::string& line, size_t limit) {
  std::fflush(stdout);
  line.assign(limit, '\0');
  size_t length;
  const bool read = ReadRaw(line.data(), limit, length);
  line.resize(read ? length : 0);
  if (read && !InputIsTerminal()) Write(line + "\n");
  return read;
}

bool ReadSecret(char* buffer, size_t size) {
  std::fflush(stdout);
  const bool quiet = EchoOff();
  size_t length = 0;
  const bool read = ReadRaw(buffer, size - 1, length);
  buffer[length] = '\0';
  if (quiet) EchoOn();
  // The typed text is never shown; only the line break that ends it.
  if (read || quiet) Write("\n", 1);
  return read;
}

PopupScope::PopupScope() { ++popupDepth; }

PopupScope::~PopupScope() { --popupDepth; }

bool PopupOpen() { return popupDepth > 0; }

void CatchInterrupt(bool catching) {
  if (catching == interruptCaught) return;
  interruptCaught = catching;
  interrupted = 0;
  if (!catching) {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    return;
  }
  struct sigaction onInterrupt = {};
  onInterrupt.sa_handler = OnInterrupt;
  sigemptyset(&onInterrupt.sa_mask);
  // Reads of answers go on after a Ctrl-C; the run asks about it at its next poll.
  onInterrupt.sa_flags = SA_RESTART;
  sigaction(SIGINT, &onInterrupt, &previousInterrupt);
}

bool TakeInterrupt() {
  if (!interrupted) return false;
  interrupted = 0;
  return true;
}

}  // namespace tsfx::console
