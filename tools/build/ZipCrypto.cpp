/*
 * Encrypts entry data with the traditional PKWARE cipher and obtains the password for it from a
 * file, the command line or the terminal. Every source passes the same checks in CheckedPassword.
 * An entry's encryption header is produced first with a fresh ZipCipher. That cipher's keys have
 * then advanced, so the entry's data can be encrypted next with the same object.
 */
#include "ZipCrypto.h"

#include <algorithm>

#include "Crc.h"
#include "Files.h"
#include "System.h"
#include "ZipFormat.h"

namespace builder {

ZipCipher::ZipCipher(const std::string& password) {
  EnsureCrc32Table();
  for (unsigned char c : password) keys_.Advance(c);
}

void ZipCipher::Encrypt(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t plain = bytes[i];
    // The keystream byte is taken before the keys advance, and the keys advance with the plain
    // byte. A decryptor that advances with each byte it recovers expects this order.
    bytes[i] = plain ^ keys_.Keystream();
    keys_.Advance(plain);
  }
}

namespace {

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
  // Only the first line counts, and a trailing CR is dropped, so "secret\r\nmore" gives "secret".
  // An empty file gives an empty password, which CheckedPassword refuses.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string PromptTwice() {
  const std::string password = sys::AskWithoutEcho("Enter password: ", "--encrypt");
  // The two typed texts are compared before conversion, while the length and control-byte checks
  // apply to the converted bytes.
  if (sys::AskWithoutEcho("Verify password: ", "--encrypt") != password)
    throw Refusal("--encrypt: the passwords differ");
  return CheckedPassword(sys::StubText(password, "--encrypt"), "--encrypt");
}

}  // namespace

Bytes EncryptionHeader(ZipCipher& cipher, uint8_t checkByte) {
  Bytes header(ENCRYPTION_HEADER_SIZE);
  sys::FillRandom(header.data(), header.size() - 1);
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
      return CheckedPassword(sys::StubText(argument, "--password"), "--password");
    case PasswordSource::PROMPT:
      return PromptTwice();
  }
  return std::nullopt;
}

}  // namespace builder
