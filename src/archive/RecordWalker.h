// Walks the archive's records from the first local header to its end.
#pragma once

#include <cstdint>

namespace tsfx {

// General-purpose flag: CRC and sizes also follow the data in a descriptor.
constexpr uint16_t LOCAL_FLAG_DATA_DESCRIPTOR = 0x0008;
// General-purpose flag: the name is UTF-8.
constexpr uint16_t LOCAL_FLAG_UTF8 = 0x0800;

enum Signature { SIG_LOCAL_HEADER, SIG_CENTRAL_HEADER, SIG_END_RECORD, SIG_SPLIT_TEMP, SIG_SPLIT };

// Builds SignatureTable at run time, so that no whole signature stands in the stub.
void AssembleSignatureTable();

void WalkRecords();
void ProcessLocalEntry();
void SkipCentralEntry();
void ReadEndRecord();

}  // namespace tsfx
