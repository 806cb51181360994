// Traditional PKWARE encryption (APPNOTE) for the entries of an encrypted package,
// and where its password comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Bytes.h"
#include "Options.h"
#include "codec/CipherKeys.h"
#include "codec/PasswordPrompt.h"

namespace builder {

// The longest password the stub's prompt accepts.
constexpr size_t MAX_PASSWORD = tsfx::PASSWORD_FIELD_SIZE - 1;

class ZipCipher {
 public:
  explicit ZipCipher(const std::string& password);

  // Encrypts in place, advancing the keys with each plain byte.
  void Encrypt(uint8_t* bytes, size_t count);

 private:
  tsfx::CipherKeys keys_ = tsfx::INITIAL_CIPHER_KEYS;
};

// The 12-byte encryption header for a fresh cipher: 11 bytes from the OS random source
// and the check byte, encrypted; the cipher is then ready for the entry's data.
Bytes EncryptionHeader(ZipCipher& cipher, uint8_t checkByte);

// The password the options ask for, or none: the first line of a file, the text of
// --password (with a warning), or typed twice on the terminal without echo.
std::optional<std::string> ObtainPassword(PasswordSource source, const std::string& argument);

}  // namespace builder
