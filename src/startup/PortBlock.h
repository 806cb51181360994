// A zero-filled block from the port that is released on every way out,
// a FatalError included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Platform.h"

namespace tsfx {

class PortBlock {
 public:
  explicit PortBlock(size_t size) : bytes(static_cast<uint8_t*>(Port().Allocate(size))) {}
  ~PortBlock() {
    if (bytes) Port().Release(bytes);
  }
  PortBlock(const PortBlock&) = delete;
  PortBlock& operator=(const PortBlock&) = delete;

  uint8_t* get() const { return bytes; }
  explicit operator bool() const { return bytes != nullptr; }

 private:
  uint8_t* bytes;
};

}  // namespace tsfx
