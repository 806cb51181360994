// Package assembly shared by single-file packages and disk sets: the stub prefix with
// its record and checksums, and the archive's local records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "EntryWriter.h"
#include "Options.h"
#include "StubImage.h"
#include "ZipFormat.h"

namespace builder {

struct PackageJob {
  PackageJob(const BuildOptions& buildOptions, StubImage stubImage)
      : options(buildOptions), stub(std::move(stubImage)) {}

  const BuildOptions& options;
  StubImage stub;
  ZipArchive archive;
  std::optional<Bytes> headerBlock;  // none with --no-header-strings
  std::optional<std::string> password;
  uint32_t flags = 0;
  bool crcAfterHeaders = false;

  bool Windows() const { return stub.kind == StubKind::WINDOWS; }
  bool Quiet() const { return options.verbosity == Verbosity::QUIET; }
  bool Verbose() const { return options.verbosity == Verbosity::VERBOSE; }
};

// Everything from the command line to a finished package or disk set.
void BuildPackage(const BuildOptions& options);

// The stub and the header strings block after it: the file's first stubLength bytes,
// before the record and the checksums are filled in.
Bytes MakePrefix(const PackageJob& job);

// The header strings' offset for the record: the stub's end, or 0 without a block.
uint32_t HeaderOffset(const PackageJob& job);

// Fills the record into the prefix and computes the stub checksum last; the PE
// CheckSum field is zeroed first, as the stub checksum may cover it.
void SealPrefix(const PackageJob& job, Bytes& prefix, const tsfx::SfxConfigFields& fields);

// The PE checksum of the finished file, where the stub checksum leaves it free to change.
void SealPeChecksum(const PackageJob& job, OutputFile& file, uint64_t length);

// Writes every entry's local record and reports it unless quiet.
std::vector<RecordLayout> WriteEntries(PackageJob& job, OutputFile& out);

uint32_t TotalSize(const ZipArchive& archive);

}  // namespace builder
