#include "startup/SfxConfig.h"

namespace tsfx {

namespace {

// In writable, initialised data so that the builder can find it by its marker
// and the compiler cannot fold its values into the code.
volatile uint8_t StubRecord[SFX_CONFIG_SIZE] = {
    'T', 'S', 'X', 0x01, 's', 'f', 'x', 0x02,  // marker
    0, 0, 0, 0,                                // stubCrc
    0, 0, 0, 0,                                // stubLength
    0, 0, 0, 0,                                // headerOffset
    0, 0, 0, 0,                                // endRecordOffset
    0, 0, 0, 0,                                // totalSize
    0, 0, 0, 0,                                // flags
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // reserved
    0, 0,                                      // completeMarker
    8, 0,                                      // reserved, holds 8
    0, 0, 0, 0, 0, 0, 0, 0,                    // reserved
    0, 0, 0, 0,                                // entryPoint
};

uint32_t Word32(uint32_t offset) {
  return SfxConfig[offset] | (SfxConfig[offset + 1] << 8) | (SfxConfig[offset + 2] << 16) |
         (static_cast<uint32_t>(SfxConfig[offset + 3]) << 24);
}

}  // namespace

const volatile uint8_t* SfxConfig = StubRecord;

SfxConfigFields ReadSfxConfig() {
  using namespace sfxconfig;
  SfxConfigFields fields;
  fields.stubCrc = Word32(STUB_CRC);
  fields.stubLength = Word32(STUB_LENGTH);
  fields.headerOffset = Word32(HEADER_OFFSET);
  fields.endRecordOffset = Word32(END_RECORD_OFFSET);
  fields.totalSize = Word32(TOTAL_SIZE);
  fields.flags = Word32(FLAGS);
  fields.completeMarker = static_cast<uint16_t>(SfxConfig[COMPLETE_MARKER] | (SfxConfig[COMPLETE_MARKER + 1] << 8));
  fields.entryPoint = Word32(ENTRY_POINT);
  return fields;
}

}  // namespace tsfx
