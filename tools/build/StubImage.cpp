/*
 * Loads a stub executable, tells a PE32 stub from an ELF one, and locates its configuration record
 * by a marker that must occur exactly once. WriteRecord fills that record in place, and
 * WriteBareStub uses it to reset a linked stub. StubChecksum hands a copy of the stub's bytes to
 * the checksum code the stub itself runs.
 */
#include "StubImage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Crc.h"
#include "ElfImage.h"
#include "Files.h"
#include "System.h"
#include "startup/SfxConfig.h"
#include "startup/SfxConfigMarker.h"
#include "startup/StubChecksum.h"

namespace builder {

namespace {

size_t CountMarkers(const Bytes& bytes) {
  size_t count = 0;
  // After each hit the search resumes one byte past the hit's start, so overlapping occurrences
  // are counted too.
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), std::begin(tsfx::SFX_CONFIG_MARKER), std::end(tsfx::SFX_CONFIG_MARKER));
    if (at == bytes.end()) return count;
    ++count;
  }
}

}  // namespace

StubImage LoadStub(const std::string& path) {
  StubImage stub;
  stub.bytes = ReadRegularFile(path);
  const Bytes& bytes = stub.bytes;
  if (IsPeImage(bytes.data(), bytes.size())) {
    stub.kind = StubKind::WINDOWS;
    stub.pe = ReadPeLayout(bytes.data(), bytes.size());
    // The PE checks run before the marker count, so a signed or truncated stub is refused on those
    // grounds first.
    CheckStubImage(stub.pe, bytes.size());
    stub.entryPoint = stub.pe.entryPoint;
  } else if (IsElfImage(bytes.data(), bytes.size())) {
    stub.kind = StubKind::ELF;
    stub.entryPoint = ElfEntryPoint(bytes.data(), bytes.size());
  } else {
    throw Refusal(path + ": not a Windows (MZ) or ELF executable");
  }
  const size_t markers = CountMarkers(bytes);
  if (markers != 1)
    throw Refusal(path + ": the configuration record's marker occurs " + std::to_string(markers) +
                  " times; a stub holds it exactly once");
  // With exactly one marker, FindMarker cannot come back empty, and its offset is where the record
  // begins.
  stub.recordOffset = *FindMarker(bytes.data(), bytes.size());
  if (stub.recordOffset + tsfx::SFX_CONFIG_SIZE > bytes.size())
    throw Refusal(path + ": the configuration record runs past the end of the file");
  return stub;
}

std::string DefaultStubPath(const char* name) {
  namespace fs = std::filesystem;
  const std::string self = sys::OwnPath();
  if (self.empty()) throw Refusal("cannot find the builder's own folder; give --stub FILE");
  const fs::path folder = sys::PathOf(self).parent_path();
  for (const fs::path& stub : {folder / name, folder.parent_path() / "share" / "tsfx" / name}) {
    // The error_code form turns a failure to inspect the path into false, so the next candidate is
    // tried instead of an exception being thrown.
    std::error_code error;
    if (fs::is_regular_file(stub, error)) return sys::TextOf(stub);
  }
  throw Refusal(std::string("no stub ") + name + " beside tsfx-build or in ../share/tsfx from it; give --stub FILE");
}

std::optional<size_t> FindMarker(const uint8_t* data, size_t size) {
  const uint8_t* end = data + size;
  const uint8_t* at = std::search(data, end, std::begin(tsfx::SFX_CONFIG_MARKER), std::end(tsfx::SFX_CONFIG_MARKER));
  if (at == end) return std::nullopt;
  return static_cast<size_t>(at - data);
}

void WriteRecord(uint8_t* record, const tsfx::SfxConfigFields& fields) {
  using namespace tsfx::sfxconfig;
  Put32(record + STUB_CRC, 0);
  Put32(record + STUB_LENGTH, fields.stubLength);
  Put32(record + HEADER_OFFSET, fields.headerOffset);
  Put32(record + END_RECORD_OFFSET, fields.endRecordOffset);
  Put32(record + TOTAL_SIZE, fields.totalSize);
  Put32(record + FLAGS, fields.flags);
  Put16(record + COMPLETE_MARKER, fields.completeMarker);
  Put32(record + ENTRY_POINT, fields.entryPoint);
}

void WriteBareStub(const std::string& path) {
  StubImage stub = LoadStub(path);
  tsfx::SfxConfigFields fields;
  fields.entryPoint = stub.entryPoint;
  // Every field keeps its default value except entryPoint. The edited bytes then replace the whole
  // file at the same path.
  WriteRecord(&stub.bytes[stub.recordOffset], fields);
  OutputFile out(path);
  out.Write(stub.bytes);
  out.Commit(true);
}

std::optional<uint32_t> StubChecksum(const uint8_t* prefix, uint32_t length, bool afterHeaders) {
  EnsureCrc32Table();
  // StubChecksumOf gets a copy, so prefix stays as it is whatever the checksum code does to its
  // buffer.
  Bytes copy(prefix, prefix + length);
  return tsfx::StubChecksumOf(copy.data(), length, tsfx::SFX_CONFIG_MARKER, afterHeaders);
}

}  // namespace builder
