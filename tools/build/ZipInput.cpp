#include "ZipInput.h"

#include <cstring>

namespace builder {

namespace {

constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;

struct EndRecordView {
  uint64_t offset = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  Bytes comment;
};

// The last end record whose comment fits in the file; trailing data after it is dropped.
EndRecordView FindEndRecord(const std::string& path, const uint8_t* data, uint64_t size) {
  if (size < END_RECORD_SIZE) throw Refusal(path + ": not a ZIP archive (no end of central directory record)");
  const uint64_t lowest = size > END_RECORD_SIZE + MAX_COMMENT ? size - END_RECORD_SIZE - MAX_COMMENT : 0;
  for (uint64_t at = size - END_RECORD_SIZE + 1; at-- > lowest;) {
    const uint8_t* record = data + at;
    if (Get32(record) != SIG_END_RECORD || at + END_RECORD_SIZE + Get16(record + 20) > size) continue;
    if (Get16(record + 4) != 0 || Get16(record + 6) != 0 || Get16(record + 8) != Get16(record + 10))
      throw Refusal(path + ": the archive spans several disks; join it into one file first");
    EndRecordView view;
    view.offset = at;
    view.entries = Get16(record + 10);
    view.directorySize = Get32(record + 12);
    view.directoryOffset = Get32(record + 16);
    view.comment.assign(record + END_RECORD_SIZE, record + END_RECORD_SIZE + Get16(record + 20));
    const bool zip64 = view.entries == 0xFFFF || view.directorySize == 0xFFFFFFFF ||
                       view.directoryOffset == 0xFFFFFFFF || (at >= 20 && Get32(record - 20) == SIG_ZIP64_LOCATOR);
    if (zip64) throw Refusal(path + ": a ZIP64 archive; the stub reads only archives without ZIP64 records");
    return view;
  }
  throw Refusal(path + ": not a ZIP archive (no end of central directory record)");
}

bool HasZip64Extra(const Bytes& extra) {
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Get16(&extra[at + 2]))
    if (Get16(&extra[at]) == ZIP64_EXTRA_ID) return true;
  return false;
}

class DirectoryParser {
 public:
  DirectoryParser(const std::string& path, const uint8_t* data, uint64_t directoryStart, int64_t shift)
      : path_(path), data_(data), limit_(directoryStart), shift_(shift) {}

  // One central directory header at `at`, with its local header; returns the next header's offset.
  uint64_t ParseEntry(uint64_t at, uint64_t directoryEnd, ZipEntry& entry) {
    Require(at + CENTRAL_HEADER_SIZE <= directoryEnd && Get32(data_ + at) == SIG_CENTRAL_HEADER,
            "the central directory is damaged");
    const uint8_t* header = data_ + at;
    const uint64_t next = at + CENTRAL_HEADER_SIZE + Get16(header + 28) + Get16(header + 30) + Get16(header + 32);
    Require(next <= directoryEnd, "the central directory is damaged");
    ReadCentralFields(header, entry);
    CheckSupported(entry, Get16(header + 34));
    ReadLocalRecord(Get32(header + 42), entry);
    return next;
  }

 private:
  void Require(bool condition, const std::string& problem) const {
    if (!condition) throw Refusal(path_ + ": " + problem);
  }

  void ReadCentralFields(const uint8_t* header, ZipEntry& entry) const {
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
  }

  void CheckSupported(const ZipEntry& entry, uint16_t disk) const {
    const std::string refusal = "entry " + Quoted(entry.name) + ": ";
    if (entry.method != METHOD_STORED && entry.method != METHOD_DEFLATED)
      throw Refusal(refusal + "compression method " + std::to_string(entry.method) +
                    "; the stub unpacks only stored (0) and Deflate (8) entries");
    if (entry.flags & (FLAG_STRONG_ENCRYPTION | FLAG_MASKED_HEADERS))
      throw Refusal(refusal + "strong encryption; the stub knows only traditional ZIP encryption");
    if (entry.compressedSize == 0xFFFFFFFF || entry.uncompressedSize == 0xFFFFFFFF || HasZip64Extra(entry.centralExtra))
      throw Refusal(refusal + "a ZIP64 entry (4 GiB or more); the stub reads only entries without ZIP64");
    if (disk != 0) throw Refusal(refusal + "it starts on another disk of a spanned archive");
    if ((entry.flags & FLAG_ENCRYPTED) && entry.compressedSize < ENCRYPTION_HEADER_SIZE)
      throw Refusal(refusal + "encrypted data shorter than its 12-byte encryption header");
  }

  void ReadLocalRecord(uint32_t recordedOffset, ZipEntry& entry) {
    const std::string refusal = "entry " + Quoted(entry.name) + ": ";
    const int64_t at = int64_t(recordedOffset) + shift_;
    if (at < 0 || uint64_t(at) + LOCAL_HEADER_SIZE > limit_ || Get32(data_ + at) != SIG_LOCAL_HEADER)
      throw Refusal(refusal + "its local header is missing");
    const uint8_t* header = data_ + at;
    const uint16_t nameLength = Get16(header + 26);
    const uint64_t dataStart = uint64_t(at) + LOCAL_HEADER_SIZE + nameLength + Get16(header + 28);
    if (dataStart + entry.compressedSize > limit_) throw Refusal(refusal + "its data runs into the central directory");
    if (nameLength != entry.name.size() || std::memcmp(header + LOCAL_HEADER_SIZE, entry.name.data(), nameLength) != 0)
      throw Refusal(refusal + "the local header names another entry");
    if ((Get16(header + 6) ^ entry.flags) & FLAG_ENCRYPTED)
      throw Refusal(refusal + "the local header and the central directory disagree about encryption");
    if (Get16(header + 8) != entry.method)
      throw Refusal(refusal + "the local header and the central directory disagree about the method");
    entry.localExtra.assign(header + LOCAL_HEADER_SIZE + nameLength, data_ + dataStart);
    if (HasZip64Extra(entry.localExtra)) throw Refusal(refusal + "a ZIP64 entry; the stub reads only entries without ZIP64");
    entry.storedData = data_ + dataStart;
  }

  const std::string& path_;
  const uint8_t* data_;
  uint64_t limit_;  // local records end where the central directory begins
  int64_t shift_;   // added to recorded offsets: leading data the offsets do not count
};

}  // namespace

InputArchive ReadInputArchive(const std::string& path) {
  InputArchive input;
  input.file = std::make_unique<MappedFile>(path);
  const uint8_t* data = input.file->data();
  const EndRecordView end = FindEndRecord(path, data, input.file->size());
  if (end.directorySize > end.offset) throw Refusal(path + ": the central directory is damaged");
  const uint64_t directoryStart = end.offset - end.directorySize;
  DirectoryParser parser(path, data, directoryStart, int64_t(directoryStart) - int64_t(end.directoryOffset));
  uint64_t at = directoryStart;
  input.archive.entries.resize(end.entries);
  for (ZipEntry& entry : input.archive.entries) at = parser.ParseEntry(at, end.offset, entry);
  input.archive.comment = end.comment;
  return input;
}

}  // namespace builder
