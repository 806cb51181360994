#include "startup/SfxConfig.h"

#include "common/LittleEndian.h"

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

}  // namespace

const volatile uint8_t* SfxConfig = StubRecord;

SfxConfigFields DecodeSfxConfig(const volatile uint8_t* record) {
  using namespace sfxconfig;
  SfxConfigFields fields;
  fields.stubCrc = Load32(record + STUB_CRC);
  fields.stubLength = Load32(record + STUB_LENGTH);
  fields.headerOffset = Load32(record + HEADER_OFFSET);
  fields.endRecordOffset = Load32(record + END_RECORD_OFFSET);
  fields.totalSize = Load32(record + TOTAL_SIZE);
  fields.flags = Load32(record + FLAGS);
  fields.completeMarker = Load16(record + COMPLETE_MARKER);
  fields.entryPoint = Load32(record + ENTRY_POINT);
  return fields;
}

SfxConfigFields ReadSfxConfig() { return DecodeSfxConfig(SfxConfig); }

}  // namespace tsfx
