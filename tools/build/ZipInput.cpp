/*
 * Reads an existing ZIP archive from a mapped file into a ZipArchive whose entries point into that
 * mapping. ReadInputArchive maps the file and hands it to ArchiveReader. Read then finds the
 * archive's own end record, walks the central directory, and follows each entry to its local
 * header, checking it against the directory. The reader keeps where the directory really starts
 * and the shift between recorded and real offsets, so offsets still fit when data stands before
 * the archive. Once each record's room up to the next header is known, SettleEntry gives how far
 * its bytes reach. Bytes no entry covers, encrypted entries and an archive hidden in the comment
 * are then reported with Warn, and what the stub cannot take is refused with Refusal.
 */
#include "ZipInput.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "EntryCheck.h"

namespace builder {

namespace {

// The extra-field block id that marks ZIP64 sizes or offsets; an entry holding it in either header
// is refused.
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
// A local header's signature as its bytes lie in the file, low byte first, for searching raw
// bytes.
constexpr uint8_t LOCAL_SIGNATURE[] = {'P', 'K', 3, 4};

// The fields of one end record as read from the file; offset is where its signature stands.
struct EndRecordView {
  uint64_t offset = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  uint16_t commentLength = 0;

  uint64_t CommentStart() const { return offset + END_RECORD_SIZE; }
  uint64_t End() const { return CommentStart() + commentLength; }
  // True when the other record's whole 22 bytes lie in this record's comment. E.g. this record at
  // 1000 with a 50-byte comment has its comment from 1022 to 1072, so a record at 1030 (ending at
  // 1052) is held, but one at 1060 (ending at 1082) is not.
  bool HoldsInComment(const EndRecordView& other) const {
    return other.offset >= CommentStart() && other.offset + END_RECORD_SIZE <= End();
  }
};

bool HasZip64Extra(const Bytes& extra) {
  // Each block is 4 bytes of id and length, then that many bytes; the loop stops when fewer than 4
  // bytes remain, so a partial block at the end is never read as one.
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(&extra[at + 2]))
    if (Get16(&extra[at]) == ZIP64_EXTRA_ID) return true;
  return false;
}

// Blocks of an id, a length and that many bytes, filling the field exactly; readers
// refuse an archive whose blocks do not, so a package leaves such a field out.
void DropMalformedExtra(const ZipEntry& entry, const char* which, Bytes& extra) {
  // at lands exactly on the field's end only when every block's length fits. E.g. a 10-byte field
  // with one block of length 6 ends at 10 and is kept; with length 8 it would reach 12, and the
  // field is cleared.
  size_t at = 0;
  while (at + 4 <= extra.size()) at += 4 + Get16(&extra[at + 2]);
  if (at == extra.size()) return;
  Warn("entry " + Quoted(entry.name) + ": its " + which + " extra field is malformed; it is left out");
  extra.clear();
}

// True when all four signature bytes start within [from, to); a signature cut off by to is not
// found.
bool HoldsLocalSignature(const uint8_t* data, uint64_t from, uint64_t to) {
  return std::search(data + from, data + to, std::begin(LOCAL_SIGNATURE), std::end(LOCAL_SIGNATURE)) != data + to;
}

// Where a record's bytes lie in the file: the local header up to the end of the data
// or the data descriptor.
struct Extent {
  uint64_t start = 0;
  uint64_t end = 0;
};

class ArchiveReader {
 public:
  ArchiveReader(const std::string& path, const MappedFile& file) : path_(path), data_(file.data()), size_(file.size()) {}

  // The steps depend on one another. The directory start and the shift come from the end record,
  // local offsets need the shift, rooms need every header's start, and the settled extents feed
  // the gap report.
  ZipArchive Read() {
    const EndRecordView end = FindEndRecord();
    // The directory is taken to end right where the end record starts, so its size cannot exceed
    // the bytes before it.
    if (end.directorySize > end.offset) Fail("the central directory is damaged");
    directoryStart_ = end.offset - end.directorySize;
    // Recorded offsets count from the archive's own start. E.g. a directory found at 5000 but
    // recorded at 904 gives a shift of 4096 bytes of leading data.
    shift_ = int64_t(directoryStart_) - int64_t(end.directoryOffset);
    ZipArchive archive;
    std::vector<uint32_t> localOffsets;
    ReadDirectory(end.offset, archive.entries, localOffsets);
    // A wrong count is only warned about: the records actually walked in the directory are what
    // get packaged.
    if (archive.entries.size() != end.entries)
      Warn(path_ + ": the end record counts " + std::to_string(end.entries) + " entries, its central directory holds " +
           std::to_string(archive.entries.size()) + "; all " + std::to_string(archive.entries.size()) +
           " are packaged");
    std::vector<InputRecord> records;
    std::vector<Extent> extents;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
      // The extent is pushed first so that ReadLocalRecord can write the record's start straight
      // into it.
      extents.push_back({});
      records.push_back(ReadLocalRecord(archive.entries[i], localOffsets[i], extents.back().start));
    }
    // Rooms need every record's start, so they are set only after all local headers are read.
    SetRooms(records, extents);
    for (size_t i = 0; i < records.size(); ++i)
      extents[i].end = uint64_t(records[i].data - data_) + SettleEntry(records[i]);
    ReportUnreachedData(extents);
    ReportEncryptedEntries(archive.entries);
    // The comment is kept only when no other archive was found in it.
    if (!commentHoldsArchive_) archive.comment.assign(data_ + end.CommentStart(), data_ + end.End());
    return archive;
  }

 private:
  [[noreturn]] void Fail(const std::string& problem) const { throw Refusal(path_ + ": " + problem); }

  // End records whose comment fits in the file, the last first; `plausible` keeps those
  // whose central directory begins where they say.
  std::vector<EndRecordView> EndRecords(bool plausible) const {
    std::vector<EndRecordView> found;
    if (size_ < END_RECORD_SIZE) return found;
    // The lowest place a record can start and still have a 65535-byte comment reach the file's
    // end; for files no bigger than that, 0.
    const uint64_t lowest = size_ > END_RECORD_SIZE + MAX_COMMENT ? size_ - END_RECORD_SIZE - MAX_COMMENT : 0;
    // at starts one past the last place a record fits and is decremented in the test, so lowest is
    // still tried and the unsigned value never goes below it in the body.
    for (uint64_t at = size_ - END_RECORD_SIZE + 1; at-- > lowest;) {
      const uint8_t* record = data_ + at;
      // A record whose comment length would run past the file's end is no candidate.
      if (Get32(record) != SIG_END_RECORD || at + END_RECORD_SIZE + Get16(record + 20) > size_) continue;
      const EndRecordView view{at, Get16(record + 10), Get32(record + 12), Get32(record + 16), Get16(record + 20)};
      // An empty directory needs nothing there; otherwise the directory, assumed to end at the
      // record, must begin with a central header's signature.
      const bool directoryThere = view.directorySize == 0 ||
                                  (view.directorySize <= at && Get32(data_ + at - view.directorySize) == SIG_CENTRAL_HEADER);
      if (!plausible || directoryThere) found.push_back(view);
    }
    return found;
  }

  // The archive's own end record: the last one that does not lie in another's comment.
  // One that does belongs to an archive hidden in that comment, which is never taken.
  EndRecordView FindEndRecord() {
    std::vector<EndRecordView> candidates = EndRecords(true);
    if (candidates.empty()) candidates = EndRecords(false);  // the damage is named below
    if (candidates.empty()) Fail("not a ZIP archive (no end of central directory record)");
    // A candidate counts as hidden when any other candidate's comment holds it.
    auto inComment = [&](const EndRecordView& view) {
      return std::any_of(candidates.begin(), candidates.end(),
                         [&](const EndRecordView& other) { return other.HoldsInComment(view); });
    };
    // The lowest-placed candidate can lie in no other's comment, since each comment starts after
    // its own record, so a match is always found.
    const EndRecordView end = *std::find_if_not(candidates.begin(), candidates.end(), inComment);
    // The end record's signature as its bytes lie in the file; any occurrence in the chosen
    // comment means a second archive is stored there.
    const uint8_t signature[] = {'P', 'K', 5, 6};
    const uint8_t* hidden =
        std::search(data_ + end.CommentStart(), data_ + end.End(), std::begin(signature), std::end(signature));
    if (hidden != data_ + end.End()) {
      Warn(path_ + ": the archive's comment holds another ZIP archive (an end record at offset " +
           std::to_string(hidden - data_) + "); its entries are not taken, and the comment is left out");
      commentHoldsArchive_ = true;
    }
    const uint8_t* record = data_ + end.offset;
    // Bytes 4 and 6 hold this disk's number and the directory's disk; only both 0 means the
    // archive is one file.
    if (Get16(record + 4) != 0 || Get16(record + 6) != 0)
      Fail("the archive spans several disks; join it into one file first");
    // Any field at its ZIP64 maximum, or a ZIP64 locator in the 20 bytes just before the record,
    // marks ZIP64.
    const bool zip64 = end.entries == 0xFFFF || end.directorySize == 0xFFFFFFFF || end.directoryOffset == 0xFFFFFFFF ||
                       (end.offset >= 20 && Get32(record - 20) == SIG_ZIP64_LOCATOR);
    if (zip64) Fail("a ZIP64 archive; the stub reads only archives without ZIP64 records");
    return end;
  }

  // Every record of the central directory, however many the end record counts. Bytes
  // after the last record are left out, unless a record may hide among them.
  void ReadDirectory(uint64_t directoryEnd, std::vector<ZipEntry>& entries, std::vector<uint32_t>& localOffsets) const {
    uint64_t at = directoryStart_;
    // Records are read while their signature stands and their fixed 46 bytes fit before the end
    // record.
    while (at + CENTRAL_HEADER_SIZE <= directoryEnd && Get32(data_ + at) == SIG_CENTRAL_HEADER) {
      const uint8_t* header = data_ + at;
      // Bytes 28, 30 and 32 hold the name, extra and comment lengths; the whole record must end by
      // the end record.
      at += CENTRAL_HEADER_SIZE + Get16(header + 28) + Get16(header + 30) + Get16(header + 32);
      if (at > directoryEnd) Fail("the central directory is damaged");
      entries.push_back(CentralEntry(header));
      CheckSupported(entries.back(), Get16(header + 34));
      localOffsets.push_back(Get32(header + 42));
    }
    // Stopping exactly at the end record means every byte belonged to a record.
    if (at == directoryEnd) return;
    const uint8_t signature[] = {'P', 'K', 1, 2};
    // Trailing bytes are refused when no record was read at all, or when a central header
    // signature among them could be a record the walk missed; otherwise they are dropped with a
    // warning.
    if (entries.empty() || std::search(data_ + at, data_ + directoryEnd, std::begin(signature), std::end(signature)) !=
                               data_ + directoryEnd)
      Fail("the central directory is damaged");
    Warn(path_ + ": bytes " + std::to_string(at) + " to " + std::to_string(directoryEnd - 1) +
         " after its central directory's last record are no record; they are left out");
  }

  // Copies each field from its central-header offset; ReadDirectory has already checked that the
  // name, extra and comment end before the end record.
  static ZipEntry CentralEntry(const uint8_t* header) {
    ZipEntry entry;
    entry.versionMadeBy = Get16(header + 4);
    entry.versionNeeded = Get16(header + 6);
    entry.flags = Get16(header + 8);
    entry.method = Get16(header + 10);
    entry.time = Get16(header + 12);
    entry.date = Get16(header + 14);
    entry.crc = Get32(header + 16);
    entry.compressedSize = Get32(header + 20);
    entry.uncompressedSize = Get32(header + 24);
    entry.internalAttributes = Get16(header + 36);
    entry.externalAttributes = Get32(header + 38);
    const uint8_t* name = header + CENTRAL_HEADER_SIZE;
    const uint8_t* extra = name + Get16(header + 28);
    const uint8_t* comment = extra + Get16(header + 30);
    entry.name.assign(name, extra);
    entry.centralExtra.assign(extra, comment);
    entry.comment.assign(comment, comment + Get16(header + 32));
    return entry;
  }

  // The disk number is passed on its own, since ZipEntry has no field for it.
  static void CheckSupported(const ZipEntry& entry, uint16_t disk) {
    const std::string refusal = "entry " + Quoted(entry.name) + ": ";
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED)
      throw Refusal(refusal + "compression method " + std::to_string(entry.method) +
                    "; the stub unpacks only stored (0) and Deflate (8) entries");
    if (entry.flags & (FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADERS))
      throw Refusal(refusal + "strong encryption; the stub knows only traditional ZIP encryption");
    // A size of 0xFFFFFFFF means the true size sits in a ZIP64 extra block, so either sign refuses
    // the entry.
    if (entry.compressedSize == 0xFFFFFFFF || entry.uncompressedSize == 0xFFFFFFFF || HasZip64Extra(entry.centralExtra))
      throw Refusal(refusal + "a ZIP64 entry (4 GiB or more); the stub reads only entries without ZIP64");
    if (disk != 0) throw Refusal(refusal + "it starts on another disk of a spanned archive");
  }

  // Finds the entry's local header through the shift, checks it against the central record, and
  // fills the entry's local extra and data pointer. start receives the header's offset for the
  // extent.
  InputRecord ReadLocalRecord(ZipEntry& entry, uint32_t recordedOffset, uint64_t& start) const {
    const std::string refusal = "entry " + Quoted(entry.name) + ": ";
    const int64_t at = int64_t(recordedOffset) + shift_;
    // The header's fixed 30 bytes must lie wholly before the directory.
    if (at < 0 || uint64_t(at) + LOCAL_HEADER_SIZE > directoryStart_ || Get32(data_ + at) != SIG_LOCAL_HEADER)
      throw Refusal(refusal + "its local header is missing");
    start = uint64_t(at);
    const uint8_t* header = data_ + at;
    // The local flags sit at byte 6, the name length at 26, and the extra length at 28.
    const uint16_t flags = Get16(header + 6), nameLength = Get16(header + 26);
    const uint64_t dataStart = start + LOCAL_HEADER_SIZE + nameLength + Get16(header + 28);
    if (dataStart > directoryStart_) throw Refusal(refusal + "its local header runs into the central directory");
    if (nameLength != entry.name.size() || std::memcmp(header + LOCAL_HEADER_SIZE, entry.name.data(), nameLength) != 0)
      throw Refusal(refusal + "the local header names another entry");
    // Only the encryption bit must match; the other flags may differ between the two headers.
    if ((flags ^ entry.flags) & FLAG_ENCRYPTED)
      throw Refusal(refusal + "the local header and the central directory disagree about encryption");
    if (Get16(header + 8) != entry.method)
      throw Refusal(refusal + "the local header and the central directory disagree about the method");
    entry.localExtra.assign(header + LOCAL_HEADER_SIZE + nameLength, data_ + dataStart);
    // Checked before malformed fields are dropped, so a ZIP64 id found while walking the field
    // refuses the entry instead of being dropped with it.
    if (HasZip64Extra(entry.localExtra)) throw Refusal(refusal + "a ZIP64 entry; the stub reads only entries without ZIP64");
    DropMalformedExtra(entry, "local", entry.localExtra);
    DropMalformedExtra(entry, "central", entry.centralExtra);
    entry.storedData = data_ + dataStart;

    InputRecord record;
    record.entry = &entry;
    // The central directory's CRC and sizes, named for messages, kept to be compared with the
    // local header's.
    record.central = {"central directory", entry.crc, entry.compressedSize, entry.uncompressedSize};
    // With a data descriptor a local header may leave its fields 0.
    auto local = [&](size_t offset) -> std::optional<uint32_t> {
      const uint32_t value = Get32(header + offset);
      if (value == 0 && (flags & FLAG_DESCRIPTOR)) return std::nullopt;
      return value;
    };
    // Bytes 14, 18 and 22 hold the local CRC, compressed size and uncompressed size. A 0 left
    // there because of a data descriptor becomes no value rather than a claim of 0.
    record.local = {"local header", local(14), local(18), local(22)};
    record.localFlags = flags;
    record.localTime = Get16(header + 10);
    record.data = entry.storedData;
    return record;
  }

  // Each record's data may reach up to the next local header or the central directory.
  void SetRooms(std::vector<InputRecord>& records, const std::vector<Extent>& extents) const {
    std::vector<uint64_t> starts;
    for (const Extent& extent : extents) starts.push_back(extent.start);
    // Starts are sorted because records may lie in the file in another order than the directory
    // lists them.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < records.size(); ++i) {
      const uint64_t dataStart = uint64_t(records[i].data - data_);
      // upper_bound finds the first header starting after this one. E.g. headers at 0, 500 and 200
      // give the record at 200 a limit of 500, and the record at 500 the directory start. Two
      // entries recorded at one offset share one limit.
      const auto next = std::upper_bound(starts.begin(), starts.end(), extents[i].start);
      const uint64_t limit = next == starts.end() ? directoryStart_ : *next;
      // A data start past the limit means the header's name or extra overlaps the next header.
      if (limit < dataStart)
        throw Refusal("entry " + Quoted(records[i].entry->name) + ": its local header runs into the next record");
      records[i].room = limit - dataStart;
    }
  }

  // Bytes among the records that no listed entry covers: an entry the central directory
  // does not list, or data of no entry. They are left out, and the maker is told.
  void ReportUnreachedData(std::vector<Extent> extents) const {
    if (extents.empty()) return;
    // Sorted by start so that covered can sweep forward once.
    std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.start < b.start; });
    // Leading bytes are warned about only when a local header hides in them; plain leading data is
    // dropped without a word.
    if (HoldsLocalSignature(data_, 0, extents.front().start))
      Warn(path_ + ": the " + std::to_string(extents.front().start) +
           " bytes before its first listed entry hold a local header that its central directory does not list; "
           "they are left out as leading data");
    uint64_t covered = extents.front().start;
    for (const Extent& extent : extents) {
      if (extent.start > covered) ReportGap(covered, extent.start);
      // max keeps covered from moving back when an extent lies inside an earlier one.
      covered = std::max(covered, extent.end);
    }
    // Bytes between the last record and the directory count as a gap too.
    if (directoryStart_ > covered) ReportGap(covered, directoryStart_);
  }

  // to is exclusive, so the message shows to - 1 as the last byte.
  void ReportGap(uint64_t from, uint64_t to) const {
    const bool entry = HoldsLocalSignature(data_, from, to);
    Warn(path_ + ": bytes " + std::to_string(from) + " to " + std::to_string(to - 1) +
         " are not reached by its central directory" +
         (entry ? " and hold a local header of an entry it does not list" : "") + "; they are left out");
  }

  void ReportEncryptedEntries(const std::vector<ZipEntry>& entries) const {
    // Only the first encrypted entry is named, with ", ..." added when there are more.
    const auto count = std::count_if(entries.begin(), entries.end(),
                                     [](const ZipEntry& entry) { return entry.flags & FLAG_ENCRYPTED; });
    if (count == 0) return;
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [](const ZipEntry& entry) { return entry.flags & FLAG_ENCRYPTED; });
    Warn(path_ + ": " + std::to_string(count) + " encrypted " + (count == 1 ? "entry" : "entries") + " (" +
         Quoted(first->name) + (count > 1 ? ", ..." : "") +
         "): without the password their data cannot be decoded or its CRC-32 checked; only their sizes and places "
         "in the archive were checked");
  }

  // A reference: the path passed to the constructor must outlive the reader, as it does in
  // ReadInputArchive.
  const std::string& path_;
  const uint8_t* data_;
  uint64_t size_;
  // Where the central directory really starts in the file; set by Read before any header is read.
  uint64_t directoryStart_ = 0;
  int64_t shift_ = 0;  // added to recorded offsets: leading data the offsets do not count
  // Set by FindEndRecord when the chosen record's comment holds another end record's signature.
  bool commentHoldsArchive_ = false;
};

}  // namespace

// The mapping is stored in the result before reading, so each entry's storedData stays valid while
// the returned InputArchive holds it.
InputArchive ReadInputArchive(const std::string& path) {
  InputArchive input;
  input.file = std::make_unique<MappedFile>(path);
  input.archive = ArchiveReader(path, *input.file).Read();
  return input;
}

}  // namespace builder
