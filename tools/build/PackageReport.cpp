/*
 * Reads a finished package back as the stub would and prints a report of it. Inspector finds the
 * configuration record by its marker and decodes it. It then prints the record, the header
 * strings, where the pieces of the file lie and the archive's entries, and finally runs the stub's
 * own checks. The steps add a pass, skip or fail to checks_, and every failure is also kept in
 * failed_; PrintChecks lists them and turns any failure into exit code 1. For a disk set the
 * archive is assembled from the volume files beside the package. The package file is only read,
 * through a mapping.
 */
#include "PackageReport.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "Bytes.h"
#include "ElfImage.h"
#include "Files.h"
#include "HeaderBlock.h"
#include "PeImage.h"
#include "StubImage.h"
#include "System.h"
#include "ZipFormat.h"
#include "startup/PostCommand.h"
#include "startup/SfxConfig.h"

namespace builder {

namespace {

namespace fs = std::filesystem;

// The flag bits the report can name, in the order FlagNames prints them.
constexpr struct {
  uint32_t bit;
  const char* name;
} FLAG_NAMES[] = {
    {tsfx::SFXF_OVERWRITE, "SFXF_OVERWRITE"},
    {tsfx::SFXF_CUSTOM_CAPTION, "SFXF_CUSTOM_CAPTION"},
    {tsfx::SFXF_ENCRYPTED, "SFXF_ENCRYPTED"},
    {tsfx::SFXF_AUTO, "SFXF_AUTO"},
    {tsfx::SFXF_CRC_AFTER_HEADERS, "SFXF_CRC_AFTER_HEADERS"},
    {tsfx::SFXF_SPANNED, "SFXF_SPANNED"},
    {tsfx::SFXF_EXE_VOLUMES, "SFXF_EXE_VOLUMES"},
    {tsfx::SFXF_INSTALL_VERB, "SFXF_INSTALL_VERB"},
    {tsfx::SFXF_SETUP_TITLE, "SFXF_SETUP_TITLE"},
    {tsfx::SFXF_PROMPT_CHOICE, "SFXF_PROMPT_CHOICE"},
    {tsfx::SFXF_PROMPT_OKCANCEL, "SFXF_PROMPT_OKCANCEL"},
    {tsfx::SFXF_POST_COMMAND, "SFXF_POST_COMMAND"},
};

// Indexed by a text's position in the block; COMMAND_TEXT picks the second text, the program to
// start.
constexpr const char* HEADER_TEXT_NAMES[HEADER_TEXT_COUNT] = {"folder", "command", "message", "caption", "info"};
constexpr size_t COMMAND_TEXT = 1;

// Each known bit is cleared after its turn, so whatever survives the loop has no name and is
// printed as one hex value after the names.
std::string FlagNames(uint32_t flags) {
  std::string names;
  for (const auto& flag : FLAG_NAMES) {
    if (flags & flag.bit) names += std::string(" ") + flag.name;
    flags &= ~flag.bit;
  }
  if (flags) names += " " + Hex(flags);
  return names;
}

class Inspector {
 public:
  // Keeps pointers into the mapped file and a reference to the path, so both must outlive the
  // Inspector, as they do in InspectPackage.
  Inspector(const std::string& path, const MappedFile& file)
      : path_(path), data_(file.data()), size_(file.size()) {}

  int Run() {
    const std::optional<size_t> marker = FindMarker(data_, size_);
    // The whole record must lie inside the file before it is decoded.
    if (!marker || *marker + tsfx::SFX_CONFIG_SIZE > size_)
      throw Refusal(path_ + ": no configuration record; not a package");
    record_ = tsfx::DecodeSfxConfig(data_ + *marker);
    // Order matters: the header strings, entries and stub checks add results to checks_ that
    // PrintChecks prints last.
    PrintRecord(*marker);
    PrintHeaderStrings();
    PrintLayout();
    PrintEntries();
    CheckStub();
    return PrintChecks();
  }

 private:
  bool Spanned() const { return record_.flags & tsfx::SFXF_SPANNED; }

  const char* Kind() const {
    if (IsPeImage(data_, size_)) return "Windows PE";
    if (IsElfImage(data_, size_)) return "ELF";
    return "unknown executable";
  }

  void PrintRecord(size_t at) const {
    std::printf("package %s: %s, %llu bytes\n", path_.c_str(), Kind(), static_cast<unsigned long long>(size_));
    std::printf("record at %s\n", Hex(at).c_str());
    std::printf("  stubCrc          %s\n", Hex(record_.stubCrc).c_str());
    for (const auto& [name, value] : {std::pair{"stubLength", record_.stubLength}, {"headerOffset", record_.headerOffset},
                                      {"endRecordOffset", record_.endRecordOffset}, {"totalSize", record_.totalSize}})
      std::printf("  %-16s %u (%s)\n", name, value, Hex(value).c_str());
    std::printf("  flags            %s%s\n", Hex(record_.flags).c_str(), FlagNames(record_.flags).c_str());
    std::printf("  completeMarker   %s\n", Hex(record_.completeMarker).c_str());
    std::printf("  entryPoint       %s\n", Hex(record_.entryPoint).c_str());
  }

  void PrintHeaderStrings() {
    std::printf("header strings\n");
    // headerOffset 0 means the builder wrote no header block.
    if (record_.headerOffset == 0) {
      std::printf("  none (headerOffset 0)\n");
      return;
    }
    // The block runs from headerOffset to stubLength, so the start must come first and the end
    // must lie inside the file.
    if (record_.headerOffset > record_.stubLength || record_.stubLength > size_) {
      Fail("header strings", "the block lies outside the file or past stubLength");
      return;
    }
    const Bytes block(data_ + record_.headerOffset, data_ + record_.stubLength);
    const std::vector<std::string> texts = SplitHeaderBlock(block);
    for (size_t i = 0; i < texts.size(); ++i)
      std::printf("  %zu %-10s %s%s\n", i + 1, HEADER_TEXT_NAMES[i], Quoted(texts[i]).c_str(),
                  i == COMMAND_TEXT && !PostCommandMarked() ? " (skipped: no SFXF_POST_COMMAND)" : "");
    // Size is tested before the count, so an oversized block fails on size alone.
    if (block.size() > HEADER_BLOCK_LIMIT) Fail("header strings", std::to_string(block.size()) + " bytes, over 1256");
    else if (texts.size() < HEADER_TEXT_COUNT) Fail("header strings", "fewer than five NUL-terminated texts");
    else Pass("header strings");
    // The command is parsed only when the flag tells the stub to run it.
    if (PostCommandMarked() && texts.size() > COMMAND_TEXT) PrintPostCommand(texts[COMMAND_TEXT]);
  }

  bool PostCommandMarked() const { return record_.flags & tsfx::SFXF_POST_COMMAND; }

  // What the stub starts after unzipping, or why it refuses the package.
  void PrintPostCommand(const std::string& text) {
    // Each buffer holds POST_TEXT_LIMIT characters plus one.
    char program[tsfx::POST_TEXT_LIMIT + 1], arguments[tsfx::POST_TEXT_LIMIT + 1];
    if (!tsfx::SplitPostCommand(text.c_str(), program, arguments))
      return Fail("run command", "text 2 breaks the rules for a program to start; the stub refuses the header");
    std::printf("  runs after unzipping: %s with arguments %s\n", Quoted(program).c_str(), Quoted(arguments).c_str());
    Pass("run command");
  }

  // Where the payload lies: after the image, where Windows maps none of it, or inside a
  // section; and what follows the archive (a signature's certificate table).
  void PrintLayout() const {
    std::printf("layout\n");
    std::optional<PeLayout> pe;
    if (IsPeImage(data_, size_)) {
      // A PE whose headers cannot be parsed still gets a layout, just with no image line and no
      // section placement.
      try {
        pe = ReadPeLayout(data_, size_);
      } catch (const Refusal&) {
        std::printf("  (the PE headers cannot be read)\n");
      }
    }
    if (pe) std::printf("  %-16s %s, the headers and %zu sections\n", "image", Range(0, pe->imageFileEnd).c_str(),
                        pe->sections.size());
    if (record_.stubLength == 0) {
      std::printf("  %-16s none (stubLength 0)\n", "payload");
      return;
    }
    if (record_.headerOffset) PrintPiece("header strings", record_.headerOffset, record_.stubLength, pe);
    const std::optional<uint64_t> endRecord = EndRecordAt();
    // The archive ends after the end record's fixed part and its comment, whose 16-bit length ZIP
    // puts 20 bytes into the record; with no end record found the archive is taken to run to the
    // file's end.
    const uint64_t archiveEnd = endRecord ? *endRecord + END_RECORD_SIZE + Get16(data_ + *endRecord + 20) : size_;
    // A disk set's archive is either on separate .ZIP volumes or starts after the stub and runs on
    // into the next .EXE volume.
    if (Spanned() && !(record_.flags & tsfx::SFXF_EXE_VOLUMES))
      std::printf("  %-16s on the .ZIP volumes of the disk set\n", "archive");
    else if (Spanned())
      PrintPiece("archive", record_.stubLength, size_, pe, ", continued on the next volume");
    else
      PrintPiece("archive", record_.stubLength, archiveEnd, pe,
                 endRecord ? ", end record at " + Hex(*endRecord) : ", no end record found");
    // A signature's certificate table is shown when present; otherwise bytes after the archive's
    // end are shown, except in a disk set, whose archive runs to the end of this file.
    if (pe && pe->certificateSize)
      PrintPiece("certificates", pe->certificateOffset, uint64_t(pe->certificateOffset) + pe->certificateSize, pe);
    else if (!Spanned() && archiveEnd < size_)
      std::printf("  %-16s %s\n", "after archive", Range(archiveEnd, size_).c_str());
  }

  void PrintPiece(const char* name, uint64_t start, uint64_t end, const std::optional<PeLayout>& pe,
                  const std::string& more = "") const {
    std::string where;
    // A section containing the start takes precedence over "after the image"; a start that is
    // neither gets no placement.
    if (const PeSection* section = pe ? SectionAt(*pe, start) : nullptr)
      where = ", inside section " + Quoted(section->name) + ", mapped with the image";
    else if (pe && start >= pe->imageFileEnd)
      where = ", after the image";
    std::printf("  %-16s %s%s%s\n", name, Range(start, end).c_str(), more.c_str(), where.c_str());
  }

  static std::string Range(uint64_t start, uint64_t end) {
    // An empty or reversed range prints 0 bytes instead of a wrapped count.
    return Hex(start) + "-" + Hex(end) + " (" + std::to_string(end > start ? end - start : 0) + " bytes)";
  }

  // The record's end record when it holds one; otherwise the last one whose comment
  // fits the file, as unzip finds it.
  std::optional<uint64_t> EndRecordAt() const {
    // A candidate fits when the signature matches and the record plus its comment end within the
    // file.
    const auto fits = [&](uint64_t at) {
      return at + END_RECORD_SIZE <= size_ && Get32(data_ + at) == SIG_END_RECORD &&
             at + END_RECORD_SIZE + Get16(data_ + at + 20) <= size_;
    };
    // The record's own offset is used only if it fits; otherwise the file is scanned backwards.
    if (record_.endRecordOffset && fits(record_.endRecordOffset)) return record_.endRecordOffset;
    if (size_ < END_RECORD_SIZE) return std::nullopt;
    // The lowest offset at which an end record with the longest comment could still end inside the
    // file; e.g. a file of END_RECORD_SIZE + MAX_COMMENT + 10 bytes gives 10.
    const uint64_t lowest = size_ > END_RECORD_SIZE + MAX_COMMENT ? size_ - END_RECORD_SIZE - MAX_COMMENT : 0;
    // at starts one past the last candidate and is decremented inside the test, so the loop visits
    // size_ - END_RECORD_SIZE down to lowest and never wraps below 0.
    for (uint64_t at = size_ - END_RECORD_SIZE + 1; at-- > lowest;)
      if (fits(at)) return at;
    return std::nullopt;
  }

  // The archive as the stub reads it: from stubLength of this file, or from the volume
  // files when the package is disk 1 of a disk set made by the builder.
  std::optional<Bytes> ArchiveBytes() const {
    // A stubLength past the end leaves no archive to read.
    if (record_.stubLength > size_) return std::nullopt;
    if (!Spanned()) return Bytes(data_ + record_.stubLength, data_ + size_);
    const bool exeVolumes = record_.flags & tsfx::SFXF_EXE_VOLUMES;
    const fs::path package = sys::PathOf(path_);
    // Volumes share the package's file name with an .EXE or .ZIP extension. With EXE volumes the
    // package itself holds the archive's first part after its stub.
    const fs::path volumeName = fs::path(package.filename()).replace_extension(exeVolumes ? ".EXE" : ".ZIP");
    Bytes archive;
    if (exeVolumes) archive.assign(data_ + record_.stubLength, data_ + size_);
    else if (!AppendFile(package.parent_path() / volumeName, archive)) return std::nullopt;
    const fs::path folder = fs::absolute(package).parent_path();
    // Further volumes are looked for only when the package sits in a folder named disk1; e.g.
    // out/disk1/setup.exe leads to out/disk2/setup.ZIP, out/disk3/setup.ZIP and so on until one is
    // missing.
    if (folder.filename() != "disk1") return archive;
    int disk = 2;
    while (AppendFile(folder.parent_path() / ("disk" + std::to_string(disk)) / volumeName, archive)) ++disk;
    return archive;
  }

  static bool AppendFile(const fs::path& path, Bytes& out) {
    std::error_code error;
    // A missing or non-regular file ends the search; the error_code overload keeps is_regular_file
    // from throwing.
    if (!fs::is_regular_file(path, error)) return false;
    const Bytes bytes = ReadWholeFile(sys::TextOf(path));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }

  void PrintEntries() {
    std::printf("entries\n");
    const std::optional<Bytes> archive = ArchiveBytes();
    if (!archive) {
      std::printf("  (the archive's volumes are not beside the package)\n");
      Fail("archive walk", "the archive was not found");
      return;
    }
    std::printf("  %-9s %10s %12s  %-8s  %-9s  %s\n", "method", "compressed", "uncompressed", "crc", "encrypted", "name");
    Walk(*archive);
  }

  // The walk of the stub's record walker: local headers in file order, up to the end
  // record, or up to the first central directory header in a disk set.
  void Walk(const Bytes& archive) {
    size_t at = 0;
    std::string problem;
    // Every branch either moves at forward or sets a problem, so the loop cannot spin; it also
    // ends on an end record, or on a central header in a disk set.
    while (problem.empty()) {
      if (at + 4 > archive.size()) {
        problem = "the archive ends before its " + std::string(Spanned() ? "central directory" : "end record");
        break;
      }
      const uint32_t signature = Get32(&archive[at]);
      if (signature == SIG_LOCAL_HEADER) {
        at = LocalEntry(archive, at, problem);
      } else if (signature == SIG_CENTRAL_HEADER && !Spanned()) {
        at = SkipCentralHeader(archive, at, problem);
      } else if (signature == SIG_CENTRAL_HEADER || signature == SIG_END_RECORD) {
        break;
      } else if (signature == SIG_SPLIT_TEMP || Spanned()) {
        at += 4;
      } else {
        problem = "an unknown record at archive offset " + Hex(at) + " (the stub stops: \"Invalid ZIP header\")";
      }
    }
    if (problem.empty()) Pass("archive walk");
    else Fail("archive walk", problem);
  }

  size_t LocalEntry(const Bytes& archive, size_t at, std::string& problem) {
    if (at + LOCAL_HEADER_SIZE > archive.size()) {
      problem = "a local header is cut short at archive offset " + Hex(at);
      return at;
    }
    const uint8_t* header = &archive[at];
    // Read at the ZIP local header offsets: flags 6, method 8, CRC 14, compressed size 18,
    // uncompressed size 22, name and extra lengths 26 and 28.
    const uint16_t flags = Get16(header + 6), method = Get16(header + 8), nameLength = Get16(header + 26);
    const uint32_t compressed = Get32(header + 18);
    // Header, name, extra field, compressed data and, with the descriptor flag, a data descriptor;
    // e.g. name 8, extra 0 and 100 compressed bytes end at at + LOCAL_HEADER_SIZE + 108.
    const size_t end = at + LOCAL_HEADER_SIZE + nameLength + Get16(header + 28) + compressed +
                       ((flags & FLAG_DESCRIPTOR) ? DESCRIPTOR_SIZE : 0);
    // Clipped to the bytes left so a cut-short archive still prints a name.
    const std::string name(header + LOCAL_HEADER_SIZE,
                           header + LOCAL_HEADER_SIZE + std::min<size_t>(nameLength, archive.size() - at - LOCAL_HEADER_SIZE));
    std::printf("  %-9s %10u %12u  %08x  %-9s  %s\n",
                method == METHOD_STORED ? "stored" : method == METHOD_DEFLATED ? "deflated" : std::to_string(method).c_str(),
                compressed, Get32(header + 22), Get32(header + 14), (flags & FLAG_ENCRYPTED) ? "yes" : "no",
                Quoted(name).c_str());
    // One problem per entry, tested in this order; an empty NameProblem leaves problem empty and
    // the walk goes on.
    if (end > archive.size()) problem = "the archive ends inside entry " + Quoted(name);
    else if (method != METHOD_STORED && method != METHOD_DEFLATED) problem = "entry " + Quoted(name) + " has method " + std::to_string(method);
    else problem = NameProblem(name, flags);
    return end;
  }

  std::string NameProblem(const std::string& name, uint16_t flags) const {
    try {
      // Windows name rules apply when the package is a PE, as the builder applied them for a
      // Windows stub.
      CheckEntryName(name, IsPeImage(data_, size_));
      CheckNameCoding(name, flags);
      return "";
    } catch (const Refusal& refusal) {
      return refusal.what();
    }
  }

  static size_t SkipCentralHeader(const Bytes& archive, size_t at, std::string& problem) {
    if (at + CENTRAL_HEADER_SIZE > archive.size()) {
      problem = "a central directory header is cut short";
      return at;
    }
    const uint8_t* header = &archive[at];
    // Skips the fixed part plus the name, extra and comment lengths that ZIP puts at offsets 28,
    // 30 and 32.
    return at + CENTRAL_HEADER_SIZE + Get16(header + 28) + Get16(header + 30) + Get16(header + 32);
  }

  void CheckStub() {
    // Any nonzero value passes; the builder writes COMPLETE there when it seals the prefix.
    if (record_.completeMarker) Pass("complete marker");
    else Fail("complete marker", "0: a bare stub, which refuses to run");
    CheckStubCrc();
    CheckEntryPoint();
    CheckEndRecord();
  }

  void CheckStubCrc() {
    // The builder stores 0 when the stub checksum is off.
    if (record_.stubCrc == 0) return Skip("stub CRC", "stubCrc 0");
    if (record_.stubLength > size_) return Fail("stub CRC", "stubLength lies past the end of the file");
    // The same computation the builder uses, over the first stubLength bytes in the record's
    // CRC-after-headers mode.
    const std::optional<uint32_t> crc =
        StubChecksum(data_, record_.stubLength, record_.flags & tsfx::SFXF_CRC_AFTER_HEADERS);
    if (!crc) Fail("stub CRC", "the stub cannot compute it (marker or start outside stubLength)");
    else if (*crc != record_.stubCrc) Fail("stub CRC", "computed " + Hex(*crc) + ", the record holds " + Hex(record_.stubCrc));
    else Pass("stub CRC");
  }

  void CheckEntryPoint() {
    std::optional<uint32_t> entry;
    if (IsPeImage(data_, size_)) {
      // The PE header's offset sits at 0x3C in the DOS header; 248 bytes cover the signature, the
      // file header and a PE32 optional header, whose AddressOfEntryPoint lies 40 bytes past the
      // signature's start.
      const uint64_t peOffset = Get32(data_ + 0x3C);
      if (peOffset + 248 <= size_) entry = Get32(data_ + peOffset + 40);
    } else if (IsElfImage(data_, size_)) {
      try {
        entry = ElfEntryPoint(data_, size_);
      } catch (const Refusal&) {
      }
    }
    if (!entry) Fail("entry point", "no executable header to read it from");
    else if (*entry != record_.entryPoint) Fail("entry point", "the executable's is " + Hex(*entry));
    else Pass("entry point");
  }

  void CheckEndRecord() {
    // A disk set's end record is not looked for in this file.
    if (Spanned()) return Skip("end record", "disk set");
    if (record_.endRecordOffset == 0) return Skip("end record", "endRecordOffset 0");
    if (uint64_t(record_.endRecordOffset) + 4 <= size_ && Get32(data_ + record_.endRecordOffset) == SIG_END_RECORD)
      Pass("end record");
    else Fail("end record", "no end record at " + Hex(record_.endRecordOffset));
  }

  void Pass(const std::string& check) { checks_.push_back({check, "pass"}); }
  void Skip(const std::string& check, const std::string& why) { checks_.push_back({check, "skipped (" + why + ")"}); }
  // The failure's name is also kept in failed_ for the closing summary.
  void Fail(const std::string& check, const std::string& why) {
    checks_.push_back({check, "FAIL: " + why});
    failed_.push_back(check);
  }

  // Returns the exit code: 0 when nothing failed, 1 otherwise; skipped checks are not failures.
  int PrintChecks() const {
    std::printf("checks\n");
    for (const auto& [check, outcome] : checks_) std::printf("  %-16s %s\n", check.c_str(), outcome.c_str());
    if (failed_.empty()) {
      std::printf("passes the stub's checks\n");
      return 0;
    }
    std::string list;
    for (const std::string& check : failed_) list += (list.empty() ? "" : ", ") + check;
    std::printf("fails the stub's checks: %s\n", list.c_str());
    return 1;
  }

  // A reference, so the path string must outlive the Inspector.
  const std::string& path_;
  const uint8_t* data_;
  uint64_t size_;
  tsfx::SfxConfigFields record_;
  std::vector<std::pair<std::string, std::string>> checks_;
  std::vector<std::string> failed_;
};

}  // namespace

int InspectPackage(const std::string& path) {
  // The mapping stays alive through Run, since the Inspector reads only through its pointers.
  const MappedFile file(path);
  return Inspector(path, file).Run();
}

}  // namespace builder
