/*
 * Opens the package and checks it in a fixed order: the signature and CRC tables are built, the
 * package is opened, the stub checksum is verified when stubCrc is nonzero, and the spanned flags
 * are set. Then the buffers are allocated, the catalogue is unpacked, spanned sets switch to
 * volume 1, the header strings are read and the end record is checked. Any failure is reported
 * through ReportHeaderCorrupt or ReportFatal. CheckEntryPoint reopens PackagePath on its own
 * handle and compares the PE or ELF entry point with the record's entryPoint.
 */
#include "startup/Integrity.h"

#include <cstring>

#include "archive/ArchiveSource.h"
#include "archive/RecordWalker.h"
#include "catalogue/Catalogue.h"
#include "common/Crc32.h"
#include "common/Fatal.h"
#include "common/LittleEndian.h"
#include "common/State.h"
#include "startup/HeaderStrings.h"
#include "startup/PortBlock.h"
#include "startup/SfxConfig.h"
#include "startup/StubChecksum.h"

namespace tsfx {

namespace {


constexpr uint32_t MARKER_LENGTH = 8;
constexpr uint32_t DOS_HEADER_SIZE = 64;
constexpr uint32_t NEW_HEADER_FIELD = 60;  // e_lfanew
// PE signature, file header and the optional header of a 32-bit image.
constexpr uint32_t PE_HEADERS_SIZE = 248;
constexpr uint32_t PE_ENTRY_POINT_FIELD = 40;
constexpr uint32_t ELF_CLASS_FIELD = 4;
constexpr uint32_t ELF_DATA_FIELD = 5;
constexpr uint32_t ELF_ENTRY_FIELD = 24;
constexpr uint8_t ELF_CLASS_32 = 1;
constexpr uint8_t ELF_CLASS_64 = 2;
constexpr uint8_t ELF_LITTLE_ENDIAN = 1;

void AllocateExtractionBuffers() {
  InflateWindow = static_cast<uint8_t*>(Port().Allocate(INFLATE_WINDOW_ALLOCATION));
  InputBuffer = static_cast<uint8_t*>(Port().Allocate(IO_BUFFER_ALLOCATION));
  OutputBuffer = static_cast<uint8_t*>(Port().Allocate(IO_BUFFER_ALLOCATION));
  if (!InflateWindow || !InputBuffer || !OutputBuffer) ReportHeaderCorrupt();
}

bool EntryPointFromPe(FileHandle file, uint8_t* header, uint32_t* entry) {
  // The header buffer holds PE_HEADERS_SIZE bytes. The PE headers overwrite the DOS header once
  // e_lfanew has been read from it. Offset 40 is 4 signature bytes, plus the 20-byte file header,
  // plus 16 bytes into the optional header.
  if (!SeekFromStart(file, Load32(header + NEW_HEADER_FIELD))) return false;
  if (!ReadExactly(file, header, PE_HEADERS_SIZE)) return false;
  *entry = Load32(header + PE_ENTRY_POINT_FIELD);
  return true;
}

// The console stub is an ELF file; its e_entry must fit the record's 32 bits.
bool EntryPointFromElf(const uint8_t* header, uint32_t* entry) {
  if (header[ELF_DATA_FIELD] != ELF_LITTLE_ENDIAN) return false;
  if (header[ELF_CLASS_FIELD] == ELF_CLASS_32) {
    *entry = Load32(header + ELF_ENTRY_FIELD);
    return true;
  }
  // A 64-bit e_entry takes 8 bytes at offset 24. Its upper half must be zero to fit 32 bits: an
  // entry of 0x401000 passes, while 0x100401000 is refused.
  if (header[ELF_CLASS_FIELD] != ELF_CLASS_64 || Load32(header + ELF_ENTRY_FIELD + 4) != 0) return false;
  *entry = Load32(header + ELF_ENTRY_FIELD);
  return true;
}

bool ReadEntryPoint(FileHandle file, uint8_t* header, uint32_t* entry) {
  if (!ReadExactly(file, header, DOS_HEADER_SIZE)) return false;
  if (header[0] == 'M' && header[1] == 'Z') return EntryPointFromPe(file, header, entry);
  // Only the 64 DOS-header bytes were read, which covers every ELF field used here.
  if (std::memcmp(header, "\x7f" "ELF", 4) == 0) return EntryPointFromElf(header, entry);
  return false;
}

}  // namespace

void OpenAndCheckPackage() {
  AssembleSignatureTable();
  BuildCrc32Table();
  OpenPackage();
  const SfxConfigFields config = ReadSfxConfig();
  // A stubCrc of zero skips the checksum.
  if (config.stubCrc != 0) VerifyStubChecksum(config.stubLength, config.stubCrc, SfxConfig + sfxconfig::MARKER);
  SpannedSet = (config.flags & SFXF_SPANNED) != 0;
  ExeVolumes = (config.flags & SFXF_EXE_VOLUMES) != 0;
  AllocateExtractionBuffers();
  UnpackCatalogue();
  if (SpannedSet) SwitchVolume(1, true);
  ReadHeaderStrings();
  // Spanned sets, and records whose end offset is zero, have no end record to check.
  if (SpannedSet || config.endRecordOffset == 0) return;
  CheckEndRecord();
}

void VerifyStubChecksum(uint32_t length, uint32_t expected, const volatile uint8_t* marker) {
  uint8_t wanted[MARKER_LENGTH];
  // The marker is copied out of the volatile record into a plain array before the stub copy is
  // checksummed.
  for (uint32_t i = 0; i < MARKER_LENGTH; ++i) wanted[i] = marker[i];
  PortBlock copy(length);
  // The stub starts at byte 0 of the package, so an empty stub is refused.
  if (!copy || length == 0 || !SeekFromStart(ArchiveHandle, 0)) ReportHeaderCorrupt();
  if (!ReadExactly(ArchiveHandle, copy.get(), length)) ReportHeaderCorrupt();
  const std::optional<uint32_t> crc =
      StubChecksumOf(copy.get(), length, wanted, HasFlag(SFXF_CRC_AFTER_HEADERS));
  if (!crc || *crc != expected) ReportHeaderCorrupt();
}

void CheckEndRecord() {
  uint8_t signature[4];
  if (SeekFromStart(ArchiveHandle, ReadSfxConfig().endRecordOffset) && ReadExactly(ArchiveHandle, signature, 4) &&
      std::memcmp(signature, SignatureTable[SIG_END_RECORD], 4) == 0)
    return;
  ReportFatal(Message(MSG_DAMAGED));
}

bool CheckEntryPoint() {
  PortBlock header(PE_HEADERS_SIZE);
  if (!header) return false;
  const FileHandle file = Port().Open(PackagePath, OpenMode::ReadDenyNone);
  // Both handle values mean the package could not be opened.
  if (file == FILE_ERROR || file == NO_FILE) return false;
  uint32_t entry = 0;
  const bool found = ReadEntryPoint(file, header.get(), &entry);
  // The handle is closed before the result is compared, on every path after the open.
  Port().Close(file);
  return found && entry == ReadSfxConfig().entryPoint;
}

}  // namespace tsfx
