// The inflater over arbitrary bytes, decoded as a packed resource is: memory
// in, memory out. Whatever the input, the decode must end in order and never
// write outside the destination, which is smaller than many outputs.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FakePlatform.h"
#include "codec/Inflater.h"
#include "common/State.h"

using namespace tsfx;

namespace {

constexpr uint32_t DESTINATION_SIZE = 100000;

uint8_t window[INFLATE_WINDOW_ALLOCATION];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePlatform port;
  static const bool ready = [] {
    ResetProcessState(port);
    InflateWindow = window;
    return true;
  }();
  (void)ready;
  // An exact-size block, so that a write past its end is caught.
  auto* destination = static_cast<uint8_t*>(std::malloc(DESTINATION_SIZE));
  // Each run starts from a clean window, so that a finding reproduces alone.
  std::memset(window, 0, sizeof window);
  InflateInMemory(data, static_cast<uint32_t>(size), destination, DESTINATION_SIZE);
  std::free(destination);
  return 0;
}
