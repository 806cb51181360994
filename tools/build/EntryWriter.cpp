/*
 * Writes each entry's local record: header, data and optional data descriptor. Given data, from an
 * input archive or a folder, is copied as it is, optionally encrypted. A file is read once to
 * learn its CRC-32, then read again to be deflated or stored, and every byte passes through
 * DataSink, which encrypts and counts. Deflating is abandoned as soon as it stops saving space,
 * and the data is rewritten stored over the same place. The local header is rewritten last with
 * the final method and size.
 */
#include "EntryWriter.h"

#include <zlib.h>

#include <algorithm>
#include <functional>

#include "Crc.h"
#include "ZipCrypto.h"

namespace builder {

namespace {

constexpr size_t CHUNK = 1 << 16;

// Entry data on its way to the file: encrypted when there is a password, counted.
class DataSink {
 public:
  // The 12-byte encryption header goes out before any data and is counted, so Count() is the full
  // compressed size.
  DataSink(OutputFile& out, const std::optional<std::string>& password, uint8_t checkByte) : out_(out) {
    if (!password) return;
    cipher_.emplace(*password);
    out_.Write(EncryptionHeader(*cipher_, checkByte));
    count_ = ENCRYPTION_HEADER_SIZE;
  }

  void Put(const uint8_t* bytes, size_t count) {
    count_ += count;
    if (!cipher_) {
      out_.Write(bytes, count);
      return;
    }
    // Encrypts a copy in CHUNK-sized pieces, leaving the caller's bytes untouched.
    for (size_t done = 0; done < count; done += CHUNK) {
      const size_t piece = std::min(CHUNK, count - done);
      scratch_.assign(bytes + done, bytes + done + piece);
      cipher_->Encrypt(scratch_.data(), piece);
      out_.Write(scratch_);
    }
  }

  uint64_t Count() const { return count_; }

 private:
  OutputFile& out_;
  std::optional<ZipCipher> cipher_;
  Bytes scratch_;
  uint64_t count_ = 0;
};

class RawDeflater {
 public:
  // The negative window size makes zlib produce raw Deflate, without the zlib wrapper ZIP does not
  // use.
  explicit RawDeflater(int level) {
    if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Refusal("zlib: cannot start Deflate");
  }
  ~RawDeflater() { deflateEnd(&stream_); }

  // Feeds the input (none with finish) and hands every produced piece to `sink`.
  template <typename Sink>
  void Feed(const uint8_t* bytes, size_t count, bool finish, Sink&& sink) {
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = static_cast<uInt>(count);
    int result;
    do {
      stream_.next_out = output_;
      stream_.avail_out = sizeof output_;
      result = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) throw Refusal("zlib: Deflate failed");
      sink(output_, sizeof output_ - stream_.avail_out);
    } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
  }

 private:
  z_stream stream_{};
  uint8_t output_[CHUNK];
};

// With a descriptor the time's high byte is used, since the CRC is not known when the header is
// written. Otherwise the CRC's top byte is used: for example, 0xA1B2C3D4 gives 0xA1.
uint8_t CheckByte(const ZipEntry& entry) {
  return static_cast<uint8_t>((entry.flags & FLAG_DESCRIPTOR) ? entry.time >> 8 : entry.crc >> 24);
}

void Require(bool condition, const ZipEntry& entry, const std::string& problem) {
  if (!condition) throw Refusal(Quoted(entry.sourcePath) + ": " + problem);
}

// Reads the entry's file again for its data, which must still be what the first reading
// measured: the header holds that CRC-32.
void ReadSourceAgain(const ZipEntry& entry, const std::function<void(const uint8_t*, size_t)>& consume) {
  Crc32 crc;
  const uint64_t read = ReadInChunks(entry.sourcePath, [&](const uint8_t* bytes, size_t count) {
    crc.Add(bytes, count);
    consume(bytes, count);
  });
  Require(read == entry.uncompressedSize && crc.Value() == entry.crc, entry, "the file changed while it was read");
}

}  // namespace

EntryWriter::EntryWriter(OutputFile& out, int level, std::optional<std::string> password)
    : out_(out), level_(level), password_(std::move(password)) {}

RecordLayout EntryWriter::Write(ZipEntry& entry) {
  // Folders are never encrypted, since they carry no data.
  if (password_ && !entry.IsFolder()) entry.flags |= FLAG_ENCRYPTED;
  if (entry.flags & FLAG_ENCRYPTED) entry.versionNeeded = std::max(entry.versionNeeded, VERSION_DEFLATED_OR_ENCRYPTED);
  return entry.sourcePath.empty() ? WriteGivenData(entry) : WriteFromFile(entry);
}

// Data already in its final form: an input archive's entry (encrypted here if asked), or
// none for a folder.
RecordLayout EntryWriter::WriteGivenData(ZipEntry& entry) {
  const bool encrypting = password_ && !entry.IsFolder();
  const uint32_t storedSize = entry.compressedSize;
  // The header is written before the data, so it must already count the encryption header about to
  // precede the data.
  if (encrypting) entry.compressedSize += ENCRYPTION_HEADER_SIZE;
  RecordLayout layout;
  layout.start = out_.Position();
  out_.Write(LocalHeader(entry));
  DataSink sink(out_, encrypting ? password_ : std::nullopt, CheckByte(entry));
  layout.dataStart = out_.Position();
  if (storedSize > 0) sink.Put(entry.storedData, storedSize);
  layout.dataEnd = out_.Position();
  if (entry.flags & FLAG_DESCRIPTOR) out_.Write(DataDescriptor(entry));
  layout.end = out_.Position();
  return layout;
}

RecordLayout EntryWriter::WriteFromFile(ZipEntry& entry) {
  Crc32 crc;
  // This first pass gives the CRC that the check byte and the final header need before the data is
  // written.
  const uint64_t size = ReadInChunks(entry.sourcePath, [&](const uint8_t* bytes, size_t count) { crc.Add(bytes, count); });
  Require(size == entry.uncompressedSize, entry, "the file changed while it was read");
  entry.crc = crc.Value();
  RecordLayout layout;
  layout.start = out_.Position();
  // Provisional header, rewritten once the method and compressed size are known.
  out_.Write(LocalHeader(entry));
  const uint64_t dataStart = out_.Position();
  std::optional<uint32_t> written;
  // Empty files and level 0 go straight to storing; nullopt means deflating gave up.
  if (level_ > 0 && size > 0) written = WriteDeflated(entry);
  entry.method = written ? METHOD_DEFLATED : METHOD_STORED;
  if (!written) {
    // Stored data overwrites whatever the abandoned Deflate attempt wrote.
    out_.Seek(dataStart);
    written = WriteStored(entry);
  }
  entry.compressedSize = *written;
  entry.versionNeeded =
      entry.method == METHOD_DEFLATED || password_ ? VERSION_DEFLATED_OR_ENCRYPTED : VERSION_STORED;
  out_.WriteAt(layout.start, LocalHeader(entry));
  // Encrypted data begins after its 12-byte header.
  layout.dataStart = dataStart + (password_ ? ENCRYPTION_HEADER_SIZE : 0);
  layout.dataEnd = layout.end = out_.Position();
  return layout;
}

std::optional<uint32_t> EntryWriter::WriteDeflated(const ZipEntry& entry) {
  DataSink sink(out_, password_, CheckByte(entry));
  // Output reaching this count is no smaller than storing. An example: a 1000-byte file with a
  // password gives up at 1012 bytes.
  const uint64_t giveUpAt = sink.Count() + entry.uncompressedSize;
  RawDeflater deflater(level_);
  bool gaveUp = false;
  auto put = [&](const uint8_t* bytes, size_t count) {
    sink.Put(bytes, count);
    gaveUp = sink.Count() >= giveUpAt;
  };
  ReadSourceAgain(entry, [&](const uint8_t* bytes, size_t count) {
    // The file is still read to its end after giving up, so ReadSourceAgain can verify it has not
    // changed.
    if (!gaveUp) deflater.Feed(bytes, count, false, put);
  });
  if (!gaveUp) deflater.Feed(nullptr, 0, true, put);
  if (gaveUp) return std::nullopt;
  return static_cast<uint32_t>(sink.Count());
}

uint32_t EntryWriter::WriteStored(const ZipEntry& entry) {
  DataSink sink(out_, password_, CheckByte(entry));
  ReadSourceAgain(entry, [&](const uint8_t* bytes, size_t count) { sink.Put(bytes, count); });
  return static_cast<uint32_t>(sink.Count());
}

}  // namespace builder
