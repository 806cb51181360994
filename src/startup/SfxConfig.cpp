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

uint32_t Word32(const volatile uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

const volatile uint8_t* SfxConfig = StubRecord;

SfxConfigFields DecodeSfxConfig(const volatile uint8_t* record) {
  using namespace sfxconfig;
  SfxConfigFields fields;
  fields.stubCrc = Word32(record + STUB_CRC);
  fields.stubLength = Word32(record + STUB_LENGTH);
  fields.headerOffset = Word32(record + HEADER_OFFSET);
  fields.endRecordOffset = Word32(record + END_RECORD_OFFSET);
  fields.totalSize = Word32(record + TOTAL_SIZE);
  fields.flags = Word32(record + FLAGS);
  fields.completeMarker = static_cast<uint16_t>(record[COMPLETE_MARKER] | (record[COMPLETE_MARKER + 1] << 8));
  fields.entryPoint = Word32(record + ENTRY_POINT);
  return fields;
}

SfxConfigFields ReadSfxConfig() { return DecodeSfxConfig(SfxConfig); }

}  // namespace tsfx
