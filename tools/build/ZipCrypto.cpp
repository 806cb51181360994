#include "ZipCrypto.h"

#include <fcntl.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Crc.h"
#include "Files.h"
#include "ZipFormat.h"

namespace builder {

ZipCipher::ZipCipher(const std::string& password) {
  EnsureCrc32Table();
  for (unsigned char c : password) keys_.Advance(c);
}

void ZipCipher::Encrypt(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t plain = bytes[i];
    bytes[i] = plain ^ keys_.Keystream();
    keys_.Advance(plain);
  }
}

namespace {

void FillRandom(uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t got = getrandom(bytes, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Refusal(std::string("cannot read the OS random source (") + std::strerror(errno) + ")");
    bytes += got;
    count -= static_cast<size_t>(got);
  }
}

std::string CheckedPassword(std::string password, const std::string& origin) {
  if (password.empty()) throw Refusal(origin + ": the password is empty");
  // No prompt of the stub can enter a line break, a tab or another control character.
  if (std::any_of(password.begin(), password.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
    throw Refusal(origin + ": the password holds a control character, which no password prompt can enter");
  if (password.size() > MAX_PASSWORD)
    throw Refusal(origin + ": the password is " + std::to_string(password.size()) + " bytes; the stub's prompt takes at most " +
                  std::to_string(MAX_PASSWORD));
  return password;
}

std::string FirstLine(const Bytes& bytes) {
  std::string line(bytes.begin(), bytes.end());
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Terminal echo off for the life of the object.
class EchoOff {
 public:
  explicit EchoOff(int descriptor) : descriptor_(descriptor), isTerminal_(tcgetattr(descriptor, &saved_) == 0) {
    if (!isTerminal_) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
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
  Terminal() : descriptor_(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
    if (descriptor_ < 0) throw Refusal("--encrypt: no terminal to ask on; use --password-file FILE");
  }
  ~Terminal() { close(descriptor_); }

  // Echo goes off before the prompt shows, so nothing typed after it is echoed.
  std::string AskWithoutEcho(const char* prompt) {
    std::string line;
    {
      EchoOff quiet(descriptor_);
      Say(prompt);
      char c;
      while (read(descriptor_, &c, 1) == 1 && c != '\n') line += c;
    }
    Say("\n");
    return line;
  }

 private:
  void Say(const char* text) {
    if (write(descriptor_, text, std::strlen(text)) < 0) throw Refusal("--encrypt: cannot write to the terminal");
  }

  int descriptor_;
};

std::string PromptTwice() {
  Terminal terminal;
  const std::string password = terminal.AskWithoutEcho("Enter password: ");
  if (terminal.AskWithoutEcho("Verify password: ") != password) throw Refusal("--encrypt: the passwords differ");
  return CheckedPassword(password, "--encrypt");
}

}  // namespace

Bytes EncryptionHeader(ZipCipher& cipher, uint8_t checkByte) {
  Bytes header(ENCRYPTION_HEADER_SIZE);
  FillRandom(header.data(), header.size() - 1);
  header.back() = checkByte;
  cipher.Encrypt(header.data(), header.size());
  return header;
}

std::optional<std::string> ObtainPassword(PasswordSource source, const std::string& argument) {
  switch (source) {
    case PasswordSource::NONE:
      return std::nullopt;
    case PasswordSource::FILE:
      return CheckedPassword(FirstLine(ReadWholeFile(argument)), "--password-file " + argument);
    case PasswordSource::TEXT:
      Warn("a password given with --password is insecure: other users can see it in the process list and it "
           "stays in the shell's history; prefer --password-file or --encrypt");
      return CheckedPassword(argument, "--password");
    case PasswordSource::PROMPT:
      return PromptTwice();
  }
  return std::nullopt;
}

}  // namespace builder
