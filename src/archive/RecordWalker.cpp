#include "archive/RecordWalker.h"

#include <cstring>

#include "archive/ArchiveSource.h"
#include "catalogue/Catalogue.h"
#include "codec/ZipDecryptor.h"
#include "common/Fatal.h"
#include "common/LittleEndian.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/NameCoding.h"
#include "extract/OutputPaths.h"
#include "extract/OutputWriter.h"

namespace tsfx {

namespace {

constexpr int MSG_NO_PASSWORD = 5;
constexpr int MSG_WRONG_PASSWORD = 6;
constexpr int MSG_INVALID_HEADER = 31;
constexpr int MSG_NAME_TOO_LONG = 50;

constexpr int READ_ERROR_LOCAL_HEADER_SPANNED = 3;
constexpr int READ_ERROR_LOCAL_HEADER = 4;
constexpr int READ_ERROR_CENTRAL_HEADER = 6;
constexpr int READ_ERROR_END_RECORD = 7;
constexpr int READ_ERROR_SIGNATURE_SPANNED = 8;
constexpr int READ_ERROR_SIGNATURE = 9;

constexpr uint32_t SIGNATURE_SIZE = 4;
constexpr uint32_t LOCAL_HEADER_SIZE = 26;
constexpr uint32_t CENTRAL_HEADER_SIZE = 42;
constexpr uint32_t END_RECORD_SIZE = 18;
constexpr uint32_t DATA_DESCRIPTOR_SIZE = 16;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;

// Only the last three bytes of each signature stand in the stub's data, and
// they are read back through a volatile pointer so that the compiler cannot
// fold a whole signature into the code: a ZIP reader scanning the package
// must not take the stub's own bytes for a record.
const char SignatureTails[5][4] = {
    "K\3\4",  // SIG_LOCAL_HEADER
    "K\1\2",  // SIG_CENTRAL_HEADER
    "K\5\6",  // SIG_END_RECORD
    "K00",    // SIG_SPLIT_TEMP
    "K\7\10", // SIG_SPLIT
};

bool Matches(const uint8_t* bytes, Signature signature) {
  return std::memcmp(bytes, SignatureTable[signature], SIGNATURE_SIZE) == 0;
}

// A fixed-size part of a record; a spanned set continues it from the start
// of the next volume (what the old volume gave is dropped).
void ReadRecordPart(void* buffer, uint32_t count, int spannedError, int singleError) {
  if (ReadExactly(ArchiveHandle, buffer, count)) return;
  if (!SpannedSet) ReportReadError(singleError);
  SwitchVolume(static_cast<uint16_t>(CurrentVolume + 1), ExeVolumes);
  if (!ReadExactly(ArchiveHandle, buffer, count)) ReportReadError(spannedError);
}

// Sizes are unsigned 32-bit; the seek takes a signed offset, so a large skip
// goes in pieces and never turns into a step backwards.
void SkipForward(uint32_t count) {
  constexpr uint32_t LARGEST_STEP = 0x7FFFFFFF;
  while (count > 0) {
    const uint32_t step = count < LARGEST_STEP ? count : LARGEST_STEP;
    Port().Seek(ArchiveHandle, static_cast<int32_t>(step), SEEK_FROM_CURRENT);
    count -= step;
  }
}

void ReportMessage(int index) { ReportFatal(Message(index)); }

void CheckNameLength(uint16_t length) {
  if (length > MAX_ENTRY_NAME) ReportMessage(MSG_NAME_TOO_LONG);
}

void ReadLocalHeader() {
  uint8_t bytes[LOCAL_HEADER_SIZE];
  ReadRecordPart(bytes, sizeof bytes, READ_ERROR_LOCAL_HEADER_SPANNED, READ_ERROR_LOCAL_HEADER);
  LocalHeader.versionNeeded = Load16(bytes + 0);
  LocalHeader.flags = Load16(bytes + 2);
  LocalHeader.method = Load16(bytes + 4);
  LocalHeader.time = Load16(bytes + 6);
  LocalHeader.date = Load16(bytes + 8);
  LocalHeader.crc32 = Load32(bytes + 10);
  LocalHeader.compressedSize = Load32(bytes + 14);
  LocalHeader.uncompressedSize = Load32(bytes + 18);
  LocalHeader.nameLength = Load16(bytes + 22);
  LocalHeader.extraLength = Load16(bytes + 24);
  EntryRemaining = LocalHeader.compressedSize;
}

void ProcessDirectoryEntry() {
  MakeFolders();
  if (LocalHeader.uncompressedSize == 0) SkipForward(LocalHeader.compressedSize);
}

void ProcessFileEntry() {
  BuildOutputPath();
  MakeFolders();
  if (!ConfirmOverwrite()) {
    SkipForward(LocalHeader.compressedSize);
    return;
  }
  if (EntryEncrypted && !ReadEncryptionHeader()) ReportMessage(Password ? MSG_WRONG_PASSWORD : MSG_NO_PASSWORD);
  ExtractEntry();
}

}  // namespace

void AssembleSignatureTable() {
  const volatile char* tails = &SignatureTails[0][0];
  for (int signature = 0; signature < 5; ++signature) {
    SignatureTable[signature][0] = 'P';
    for (int i = 0; i < 3; ++i) SignatureTable[signature][i + 1] = static_cast<uint8_t>(tails[signature * 4 + i]);
  }
}

void WalkRecords() {
  for (;;) {
    uint8_t signature[SIGNATURE_SIZE];
    ReadRecordPart(signature, sizeof signature, READ_ERROR_SIGNATURE_SPANNED, READ_ERROR_SIGNATURE);
    if (Matches(signature, SIG_LOCAL_HEADER)) {
      ProcessLocalEntry();
    } else if (Matches(signature, SIG_SPLIT)) {
      if (!SpannedSet) ReportMessage(MSG_INVALID_HEADER);
    } else if (Matches(signature, SIG_CENTRAL_HEADER)) {
      if (SpannedSet) return;
      SkipCentralEntry();
    } else if (Matches(signature, SIG_END_RECORD)) {
      ReadEndRecord();
      return;
    } else if (!Matches(signature, SIG_SPLIT_TEMP) && !SpannedSet) {
      ReportMessage(MSG_INVALID_HEADER);
    }
  }
}

void ProcessLocalEntry() {
  ReadLocalHeader();
  EntryEncrypted = (LocalHeader.flags & FLAG_ENCRYPTED) != 0;
  CheckNameLength(LocalHeader.nameLength);
  ReadName(LocalHeader.nameLength, EntryName);
  SkipForward(LocalHeader.extraLength);
  // A name that is empty (or starts with a NUL) names nothing to write.
  if (EntryName[0] == '\0') ReportMessage(MSG_INVALID_HEADER);
  SettleEntryName((LocalHeader.flags & LOCAL_FLAG_UTF8) != 0);
  RefuseUnsafeEntryName();
  if (IsSeparator(EntryName[std::strlen(EntryName) - 1])) {
    ProcessDirectoryEntry();
  } else {
    ProcessFileEntry();
  }
  if (LocalHeader.flags & LOCAL_FLAG_DATA_DESCRIPTOR) SkipForward(DATA_DESCRIPTOR_SIZE);
}

void SkipCentralEntry() {
  uint8_t bytes[CENTRAL_HEADER_SIZE];
  if (!ReadExactly(ArchiveHandle, bytes, sizeof bytes)) ReportReadError(READ_ERROR_CENTRAL_HEADER);
  const uint16_t nameLength = Load16(bytes + 24);
  CheckNameLength(nameLength);
  ReadName(nameLength, EntryName);
  SkipForward(Load16(bytes + 26));
  SkipForward(Load16(bytes + 28));
}

void ReadEndRecord() {
  uint8_t bytes[END_RECORD_SIZE];
  if (!ReadExactly(ArchiveHandle, bytes, sizeof bytes)) ReportReadError(READ_ERROR_END_RECORD);
  SkipForward(Load16(bytes + 16));
}

}  // namespace tsfx
