/*
 * Turns the parsed options into a finished package. BuildPackage loads the stub, settles the
 * checksum mode, obtains the password and takes entries either from a --zip archive or from files
 * and folders. It runs its input checks before any output file is opened. A single-file package is
 * the stub prefix, the local records, the central directory and the end record. The prefix is
 * first written unsealed to reserve its bytes, then rewritten at offset 0 once the record's
 * offsets and sizes are known, and the PE checksum over the whole file comes last. Disk sets hand
 * the same job to WriteDiskSet.
 */
#include "Package.h"

#include <algorithm>
#include <cstdio>

#include "DiskSet.h"
#include "FolderInput.h"
#include "HeaderBlock.h"
#include "ZipCrypto.h"
#include "ZipInput.h"
#include "startup/SfxConfig.h"

namespace builder {

namespace {

// Both limits bound the finished file in CheckPackageSize; the Windows one, 2 GiB - 1, also bounds
// --span in BuildPackage.
constexpr uint64_t LARGEST_WINDOWS_FILE = 0x7FFFFFFF;  // the stub seeks with signed 32-bit offsets
constexpr uint64_t LARGEST_FILE = 0xFFFFFFFF;           // the record's offsets are 32 bits

// Refuses the input before anything is written: no entries, more entries than a non-ZIP64
// directory holds, bad or miscoded names, already-encrypted entries with a password, or an
// uncompressed total past 32 bits.
void CheckArchive(const ZipArchive& archive, bool encrypting, bool windows) {
  if (archive.entries.empty()) throw Refusal("nothing to package: the input holds no entries");
  if (archive.entries.size() > MAX_ENTRIES)
    throw Refusal(std::to_string(archive.entries.size()) + " entries; more than " + std::to_string(MAX_ENTRIES) +
                  " need ZIP64, which the stub does not read");
  // Summed in 64 bits so the check itself cannot wrap; TotalSize relies on this refusal to cast
  // the same sum to 32 bits without loss.
  uint64_t total = 0;
  for (const ZipEntry& entry : archive.entries) {
    CheckEntryName(entry.name, windows);
    CheckNameCoding(entry.name, entry.flags);
    // A password makes the writer encrypt every entry, so an entry that already carries the
    // encryption bit is refused rather than encrypted a second time.
    if (encrypting && (entry.flags & FLAG_ENCRYPTED))
      throw Refusal("entry " + Quoted(entry.name) +
                    ": already encrypted; a password option cannot be combined with an encrypted --zip input");
    total += entry.uncompressedSize;
  }
  if (total > 0xFFFFFFFFu)
    throw Refusal("the entries add up to " + std::to_string(total) + " bytes; totalSize holds at most 4 GiB - 1");
  // Run last, after each name has passed on its own.
  CheckNamesApart(archive.entries, windows);
}

// Only warns, and only once, naming the first encrypted entry; the package is still written. A
// password sets SFXF_ENCRYPTED in the flags, which silences the warning.
void WarnAboutUnannouncedEncryption(const ZipArchive& archive, uint32_t flags) {
  if (flags & tsfx::SFXF_ENCRYPTED) return;
  for (const ZipEntry& entry : archive.entries) {
    if (entry.flags & FLAG_ENCRYPTED) {
      Warn("entry " + Quoted(entry.name) +
           " is encrypted but --encrypted was not given: the package will not ask for a password and stops "
           "there with \"No password specified\"");
      return;
    }
  }
}

// The package must never replace what it is made from.
void CheckOutputIsNoInput(const BuildOptions& options, const std::string& stubPath, const ZipArchive& archive) {
  // Paths left empty, such as --zip when files were given, are skipped by the comparison below.
  std::vector<std::pair<std::string, std::string>> inputs{{"--stub", stubPath}, {"--zip", options.zipPath}};
  if (options.passwordSource == PasswordSource::FILE) inputs.push_back({"--password-file", options.passwordArgument});
  for (const std::string& path : options.paths) inputs.push_back({"the input", path});
  // Each entry's source file is compared too, so a folder input cannot contain the output path.
  for (const ZipEntry& entry : archive.entries) inputs.push_back({"the input", entry.sourcePath});
  for (const auto& [what, path] : inputs)
    if (!path.empty() && SameFile(options.output, path))
      throw Refusal("-o " + options.output + ": that is " + what + " " + path + ", which the package would replace");
}

// An unset option takes the stub's default. For an ELF stub only an explicit true is refused; an
// explicit false passes.
bool ResolveCrcAfterHeaders(const BuildOptions& options, StubKind kind) {
  if (kind == StubKind::ELF) {
    if (options.crcAfterHeaders.value_or(false))
      throw Refusal("--crc-after-headers: only for Windows stubs; an ELF stub has no PE section table");
    return false;
  }
  return options.crcAfterHeaders.value_or(true);
}

// E.g. options.flags 0 with a password and a span gives SFXF_ENCRYPTED | SFXF_SPANNED, plus
// SFXF_CRC_AFTER_HEADERS when a Windows stub keeps its default.
uint32_t Flags(const BuildOptions& options, bool crcAfterHeaders, bool encrypting) {
  uint32_t flags = options.flags;
  if (crcAfterHeaders) flags |= tsfx::SFXF_CRC_AFTER_HEADERS;
  if (encrypting) flags |= tsfx::SFXF_ENCRYPTED;
  if (options.spanSize) flags |= tsfx::SFXF_SPANNED;
  return flags;
}

// The central directory and the end record, with the archive's own comment.
uint64_t WriteDirectory(const PackageJob& job, OutputFile& out, const std::vector<RecordLayout>& layouts) {
  const uint64_t directoryStart = out.Position();
  // Layouts come from WriteEntries in entry order, so index i pairs each entry with its own local
  // record. The 32-bit offset cast holds because CheckPackageSize already bounded the position
  // after the entries.
  for (size_t i = 0; i < layouts.size(); ++i)
    out.Write(CentralHeader(job.archive.entries[i], 0, static_cast<uint32_t>(layouts[i].start)));
  EndRecordFields end;
  // Fits 16 bits because CheckArchive refused more than MAX_ENTRIES.
  end.entries = end.entriesHere = static_cast<uint16_t>(layouts.size());
  end.directorySize = static_cast<uint32_t>(out.Position() - directoryStart);
  end.directoryOffset = static_cast<uint32_t>(directoryStart);
  // Returned for the record's endRecordOffset field.
  const uint64_t endRecordOffset = out.Position();
  out.Write(EndRecord(end, job.archive.comment));
  return endRecordOffset;
}

void CheckPackageSize(const PackageJob& job, uint64_t size) {
  const uint64_t limit = job.Windows() ? LARGEST_WINDOWS_FILE : LARGEST_FILE;
  if (size > limit)
    throw Refusal("the package would be " + std::to_string(size) + " bytes; the " +
                  (job.Windows() ? "Windows stub reads files below 2 GiB" : "record's offsets reach 4 GiB - 1"));
}

void WriteSinglePackage(PackageJob& job) {
  OutputFile out(job.options.output);
  Bytes prefix = MakePrefix(job);
  out.Write(prefix);
  const std::vector<RecordLayout> layouts = WriteEntries(job, out);
  // Checked before the directory so its 32-bit offsets are exact, and again below for the finished
  // size.
  CheckPackageSize(job, out.Position());
  const uint64_t endRecordOffset = WriteDirectory(job, out, layouts);
  const uint64_t size = out.Position();
  // Sets the file's length to exactly the bytes written.
  out.Truncate(size);
  CheckPackageSize(job, size);
  tsfx::SfxConfigFields fields;
  fields.stubLength = static_cast<uint32_t>(prefix.size());
  fields.headerOffset = HeaderOffset(job);
  // 0 turns the stub's end-record check off, and the inspector skips that check for it.
  fields.endRecordOffset = job.options.endCheck ? static_cast<uint32_t>(endRecordOffset) : 0;
  fields.totalSize = TotalSize(job.archive);
  fields.flags = job.flags;
  SealPrefix(job, prefix, fields);
  out.WriteAt(0, prefix);
  // After the prefix is rewritten, because the PE checksum sums the whole file including the
  // sealed record.
  SealPeChecksum(job, out, size);
  out.Commit(true);
  if (!job.Quiet())
    std::printf("wrote %s: %llu bytes, %zu entries\n", job.options.output.c_str(), static_cast<unsigned long long>(size),
                layouts.size());
}

// Prints the bytes saved as a share of the original, rounded down; e.g. 1000 bytes deflated to 250
// prints 75%. A compressed size above the original counts as 0 saved, and an empty entry prints 0.
void ReportEntry(const ZipEntry& entry) {
  if (entry.method == METHOD_DEFLATED) {
    const uint64_t saved = entry.uncompressedSize - std::min<uint64_t>(entry.uncompressedSize, entry.compressedSize);
    std::printf("  adding: %s (deflated %llu%%)\n", Escaped(entry.name).c_str(),
                static_cast<unsigned long long>(entry.uncompressedSize ? saved * 100 / entry.uncompressedSize : 0));
  } else {
    std::printf("  adding: %s (stored 0%%)\n", Escaped(entry.name).c_str());
  }
}

void ReportRecord(size_t offset, const tsfx::SfxConfigFields& fields, uint32_t stubCrc) {
  std::printf("record at %s: stubCrc %s, stubLength %u, headerOffset %u, endRecordOffset %u, totalSize %u, "
              "flags %s, entryPoint %s\n",
              Hex(offset).c_str(), Hex(stubCrc).c_str(), fields.stubLength, fields.headerOffset,
              fields.endRecordOffset, fields.totalSize, Hex(fields.flags).c_str(), Hex(fields.entryPoint).c_str());
}

}  // namespace

void BuildPackage(const BuildOptions& options) {
  // Without --stub the default stub is tsfx.exe, or tsfx with linuxStub.
  const std::string stubPath =
      options.stubPath.empty() ? DefaultStubPath(options.linuxStub ? "tsfx" : "tsfx.exe") : options.stubPath;
  PackageJob job{options, LoadStub(stubPath)};
  job.crcAfterHeaders = ResolveCrcAfterHeaders(options, job.stub.kind);
  // Refused before any input is read.
  if (options.spanSize > LARGEST_WINDOWS_FILE && job.Windows())
    throw Refusal("--span: the Windows stub reads files below 2 GiB");
  job.password = ObtainPassword(options.passwordSource, options.passwordArgument);
  InputArchive input;
  // A --zip archive is used as it stands; otherwise entries are collected from the paths with the
  // excludes and junkPaths applied.
  if (!options.zipPath.empty()) {
    input = ReadInputArchive(options.zipPath);
    job.archive = std::move(input.archive);
  } else {
    job.archive.entries = CollectEntries(options.paths, {options.excludes, options.junkPaths});
  }
  CheckOutputIsNoInput(options, stubPath, job.archive);
  CheckArchive(job.archive, job.password.has_value(), job.Windows());
  // The program to start is checked against the entries only when the post command flag is set.
  if (options.flags & tsfx::SFXF_POST_COMMAND) CheckProgramToStart(options.texts, job.archive);
  // Set before the warning, which reads SFXF_ENCRYPTED from these flags.
  job.flags = Flags(options, job.crcAfterHeaders, job.password.has_value());
  WarnAboutUnannouncedEncryption(job.archive, job.flags);
  // Without header strings, headerBlock stays empty and HeaderOffset gives 0.
  if (options.headerStrings) job.headerBlock = MakeHeaderBlock(options.texts);
  if (options.spanSize) WriteDiskSet(job);
  else WriteSinglePackage(job);
}

Bytes MakePrefix(const PackageJob& job) {
  // stubLength in the record is this prefix's size: the stub bytes, then the header block if there
  // is one.
  Bytes prefix = job.stub.bytes;
  if (job.headerBlock) prefix.insert(prefix.end(), job.headerBlock->begin(), job.headerBlock->end());
  return prefix;
}

uint32_t HeaderOffset(const PackageJob& job) {
  return job.headerBlock ? static_cast<uint32_t>(job.stub.bytes.size()) : 0;
}

void SealPrefix(const PackageJob& job, Bytes& prefix, const tsfx::SfxConfigFields& recordFields) {
  tsfx::SfxConfigFields fields = recordFields;
  fields.entryPoint = job.stub.entryPoint;
  fields.completeMarker = COMPLETE;
  // The record lies inside the stub at recordOffset, so it is filled into this copy of the prefix,
  // not into the file.
  uint8_t* record = &prefix[job.stub.recordOffset];
  WriteRecord(record, fields);
  if (job.Windows()) Put32(&prefix[job.stub.pe.checkSumOffset], 0);
  uint32_t stubCrc = 0;
  // With the stub checksum off, 0 is stored; the inspector reads a stubCrc of 0 as a skipped
  // check.
  if (job.options.stubCrc) {
    const std::optional<uint32_t> crc =
        StubChecksum(prefix.data(), static_cast<uint32_t>(prefix.size()), job.crcAfterHeaders);
    if (!crc) throw Refusal("stub: no stub checksum can be computed over its first " + std::to_string(prefix.size()) + " bytes");
    stubCrc = *crc;
  }
  // Stored last, over the record's STUB_CRC field, after the checksum was computed over the prefix
  // as WriteRecord left it.
  Put32(record + tsfx::sfxconfig::STUB_CRC, stubCrc);
  if (job.Verbose()) ReportRecord(job.stub.recordOffset, fields, stubCrc);
}

void SealPeChecksum(const PackageJob& job, OutputFile& file, uint64_t length) {
  // Skipped for ELF stubs, and when a stub checksum does not start after the headers: then the
  // CheckSum field must stay the 0 that checksum was computed over.
  if (!job.Windows() || (job.options.stubCrc && !job.crcAfterHeaders)) return;
  Bytes value(4);
  Put32(value.data(), PeChecksum(file, length, job.stub.pe.checkSumOffset));
  file.WriteAt(job.stub.pe.checkSumOffset, value);
}

std::vector<RecordLayout> WriteEntries(PackageJob& job, OutputFile& out) {
  // Entries are passed by non-const reference and reported after writing, so the report and the
  // central directory see each entry as Write left it.
  EntryWriter writer(out, job.options.level, job.password);
  std::vector<RecordLayout> layouts;
  for (ZipEntry& entry : job.archive.entries) {
    layouts.push_back(writer.Write(entry));
    if (!job.Quiet()) ReportEntry(entry);
  }
  return layouts;
}

uint32_t TotalSize(const ZipArchive& archive) {
  uint64_t total = 0;
  for (const ZipEntry& entry : archive.entries) total += entry.uncompressedSize;
  // Exact, because CheckArchive refused totals over 4 GiB - 1.
  return static_cast<uint32_t>(total);
}

}  // namespace builder
