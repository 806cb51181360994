// The keys of the traditional PKWARE stream cipher (APPNOTE), stepped the same
// way by the stub that decrypts and the builder that encrypts.
#pragma once

#include <cstdint>

#include "common/Crc32.h"

namespace tsfx {

struct CipherKeys {
  uint32_t key0;
  uint32_t key1;
  uint32_t key2;

  void Advance(uint8_t plain) {
    key0 = Crc32Step(key0, plain);
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = Crc32Step(key2, static_cast<uint8_t>(key1 >> 24));
  }

  // The byte the next data byte is XORed with.
  uint8_t Keystream() const {
    const uint32_t t = (key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
};

// The keys before the password's bytes step them.
constexpr CipherKeys INITIAL_CIPHER_KEYS{0x12345678, 0x23456789, 0x34567890};

}  // namespace tsfx
