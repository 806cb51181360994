/*
 * Proves each input entry's CRC-32, compressed size and uncompressed size from its data, then
 * reconciles them with what the headers claim. SettleEntry picks the proof by kind: Deflate data
 * is decoded (libdeflate first where built in, zlib otherwise); stored data is measured at each
 * length a header offers; encrypted data can only be weighed against the headers and the record's
 * room. The proven values then go into the entry. A field is refused when no header matches it; a
 * header that merely disagrees gets a warning. The returned length lets the caller step to the
 * next record.
 */
#include "EntryCheck.h"

#include <zlib.h>
#if TSFX_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Crc.h"

namespace builder {

namespace {

constexpr size_t STREAM_CHUNK = 1 << 16;
// zlib's avail_in is a uInt, so a larger room is handed over in slices of at most this many bytes.
constexpr uint64_t STREAM_FEED = uint64_t{1} << 30;  // what one zlib call may be handed
constexpr uint64_t LARGEST_ENTRY = 0xFFFFFFFEu;      // 0xFFFFFFFF announces ZIP64

enum class Field { CRC, COMPRESSED, UNCOMPRESSED };
constexpr Field FIELDS[] = {Field::CRC, Field::COMPRESSED, Field::UNCOMPRESSED};

const char* NameOf(Field field) {
  switch (field) {
    case Field::CRC: return "CRC-32";
    case Field::COMPRESSED: return "compressed size";
    case Field::UNCOMPRESSED: return "uncompressed size";
  }
  // Unreachable for the three enumerators; it only satisfies the compiler.
  return "";
}

std::optional<uint32_t> ClaimOf(const Claims& claims, Field field) {
  switch (field) {
    case Field::CRC: return claims.crc;
    case Field::COMPRESSED: return claims.compressedSize;
    case Field::UNCOMPRESSED: return claims.uncompressedSize;
  }
  return std::nullopt;
}

std::string Show(Field field, uint64_t value) { return field == Field::CRC ? Hex(value) : std::to_string(value); }

std::string Problem(const InputRecord& record) { return "entry " + Quoted(record.entry->name) + ": "; }

// Either header's bit 3 may announce a data descriptor; the data shows whether one is there.
bool MayHaveDescriptor(const InputRecord& record) {
  return (record.entry->flags | record.localFlags) & FLAG_DESCRIPTOR;
}

struct Descriptor {
  uint64_t size = 0;
  Claims claims;
};

// The data descriptor after `length` bytes of data, with or without its signature.
std::optional<Descriptor> DescriptorAfter(const InputRecord& record, uint64_t length) {
  // Callers pass only lengths within room, so left cannot wrap. An example: room 150, length 130
  // leaves 20 bytes.
  const uint64_t left = record.room - length;
  const uint8_t* at = record.data + length;
  Descriptor descriptor;
  descriptor.claims.source = "data descriptor";
  size_t fields = 0;
  // The signed form is taken when its signature is there; fields then skips those 4 bytes. Without
  // one, any bytes that fit are read as an unsigned descriptor, and callers judge them by
  // comparing values.
  if (left >= DESCRIPTOR_SIZE && Get32(at) == SIG_SPLIT) {
    descriptor.size = DESCRIPTOR_SIZE;
    fields = 4;
  } else if (left >= DESCRIPTOR_SIZE - 4) {
    descriptor.size = DESCRIPTOR_SIZE - 4;
  } else {
    return std::nullopt;
  }
  descriptor.claims.crc = Get32(at + fields);
  descriptor.claims.compressedSize = Get32(at + fields + 4);
  descriptor.claims.uncompressedSize = Get32(at + fields + 8);
  return descriptor;
}

// The distinct values the headers give for a field, in the headers' order.
std::vector<uint32_t> ClaimedValues(const std::vector<const Claims*>& claims, Field field) {
  std::vector<uint32_t> values;
  for (const Claims* claim : claims) {
    const std::optional<uint32_t> value = ClaimOf(*claim, field);
    if (value && std::find(values.begin(), values.end(), *value) == values.end()) values.push_back(*value);
  }
  return values;
}

// The first claim reads "the X says v", each later one ", the Y v". This text fills the refusals
// and warnings.
std::string ListClaims(const std::vector<const Claims*>& claims, Field field) {
  std::string list;
  for (const Claims* claim : claims) {
    if (const std::optional<uint32_t> value = ClaimOf(*claim, field))
      list += std::string(list.empty() ? "the " : ", the ") + claim->source + (list.empty() ? " says " : " ") +
              Show(field, *value);
  }
  return list;
}

class Inflation {
 public:
  Inflation() {
    // A negative window size makes zlib decode raw Deflate with no zlib header, as ZIP entries
    // hold it.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw Refusal("zlib: cannot start decoding");
  }
  // The destructor frees zlib's state even when decoding throws a Refusal.
  ~Inflation() { inflateEnd(&stream_); }
  z_stream& operator*() { return stream_; }

 private:
  z_stream stream_{};
};

struct Proof {
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

// Decoding stops wherever the Deflate stream ends, so total_in is the compressed size even when a
// data descriptor or padding follows within room.
Proof InflateStreaming(const InputRecord& record) {
  Inflation inflation;
  z_stream& stream = *inflation;
  static uint8_t output[STREAM_CHUNK];
  Crc32 crc;
  uint64_t fed = 0;
  int result;
  do {
    // Refills only once zlib has used up the previous slice, and never past room.
    if (stream.avail_in == 0 && fed < record.room) {
      const uint64_t piece = std::min(record.room - fed, STREAM_FEED);
      stream.next_in = const_cast<Bytef*>(record.data + fed);
      stream.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    stream.next_out = output;
    stream.avail_out = sizeof output;
    result = inflate(&stream, Z_NO_FLUSH);
    // Every output chunk goes into the CRC before the buffer is reused by the next call.
    crc.Add(output, sizeof output - stream.avail_out);
  } while (result == Z_OK);
  if (result == Z_DATA_ERROR)
    throw Refusal(Problem(record) + "its Deflate data is damaged (zlib: " + (stream.msg ? stream.msg : "invalid data") +
                  ")");
  // Any other stop, such as Z_BUF_ERROR once room is used up without a final block, means the
  // stream runs into the next record.
  if (result != Z_STREAM_END)
    throw Refusal(Problem(record) + "its Deflate data does not end before the next record");
  return Proof{crc.Value(), stream.total_in, stream.total_out};
}

#if TSFX_LIBDEFLATE
// Whole-buffer decoding is the fast way; an entry larger than this streams through
// zlib instead of taking its whole size in memory.
constexpr uint64_t WHOLE_OUTPUT_LIMIT = uint64_t{256} << 20;

// The output buffer is sized to the largest uncompressed size a header claims. If that is too
// small, decoding fails and nullopt hands the entry to zlib, which gives the precise verdict.
std::optional<Proof> InflateWhole(const InputRecord& record) {
  uint64_t sizeHint = 0;
  for (const Claims* claims : {&record.local, &record.central})
    sizeHint = std::max<uint64_t>(sizeHint, claims->uncompressedSize.value_or(0));
  if (sizeHint > WHOLE_OUTPUT_LIMIT) return std::nullopt;
  // Both statics are allocated on the first call and reused for every later entry; the buffer only
  // ever grows.
  static libdeflate_decompressor* const decompressor = libdeflate_alloc_decompressor();
  static std::vector<uint8_t> output;
  if (!decompressor) return std::nullopt;
  if (output.size() < sizeHint) output.resize(sizeHint);
  size_t consumed = 0, produced = 0;
  // The _ex form reports how many input bytes the stream used, and that count is the compressed
  // size, since room may reach beyond the data.
  if (libdeflate_deflate_decompress_ex(decompressor, record.data, record.room, output.data(), sizeHint, &consumed,
                                       &produced) != LIBDEFLATE_SUCCESS)
    return std::nullopt;  // zlib decides, and says what is wrong
  return Proof{Crc32Of(output.data(), produced), consumed, produced};
}
#endif

// A Deflate stream ends by itself: its length, size and CRC-32 are what decoding gives.
// Where libdeflate is at hand (Debian builds it for Linux only) it decodes the whole
// entry at once, several times faster; what it cannot decode, zlib judges.
Proof ProveDeflated(const InputRecord& record) {
#if TSFX_LIBDEFLATE
  // Falls back to streaming when libdeflate declines: an oversized hint, no decompressor, or a
  // failure.
  if (std::optional<Proof> proof = InflateWhole(record)) return *proof;
#endif
  return InflateStreaming(record);
}

// Stored data does not end by itself: of the lengths the headers give, the one whose
// CRC-32 a header confirms.
Proof ProveStored(const InputRecord& record) {
  // The candidates are every compressed or uncompressed size either header gives that fits in
  // room. The set removes duplicates and orders them ascending.
  std::set<uint64_t> lengths;
  for (const Claims* claims : {&record.local, &record.central})
    for (const Field field : {Field::COMPRESSED, Field::UNCOMPRESSED})
      if (const std::optional<uint32_t> length = ClaimOf(*claims, field); length && *length <= record.room)
        lengths.insert(*length);
  if (lengths.empty()) throw Refusal(Problem(record) + "its data would run into the next record");
  std::vector<Proof> confirmed;
  Crc32 crc;
  uint64_t done = 0;
  std::optional<Proof> first;
  // Since lengths ascend, the CRC is extended only by the new bytes. An example: for {100, 140},
  // bytes 0 to 99 are hashed first, then 100 to 139.
  for (const uint64_t length : lengths) {
    crc.Add(record.data + done, length - done);
    done = length;
    std::vector<const Claims*> claims{&record.local, &record.central};
    // A descriptor right after a candidate length may be the header that confirms it.
    const std::optional<Descriptor> descriptor =
        MayHaveDescriptor(record) ? DescriptorAfter(record, length) : std::nullopt;
    if (descriptor) claims.push_back(&descriptor->claims);
    const Proof proof{crc.Value(), length, length};
    if (!first) first = proof;
    const std::vector<uint32_t> crcs = ClaimedValues(claims, Field::CRC);
    if (std::find(crcs.begin(), crcs.end(), proof.crc) != crcs.end()) confirmed.push_back(proof);
  }
  if (confirmed.size() == 1) return confirmed.front();
  // The shortest length's CRC matches no claim, so SettleEntry's comparison of the same headers
  // refuses it.
  if (confirmed.empty()) return *first;  // Settle names the damage
  throw Refusal(Problem(record) + "its headers give several lengths for its stored data and the data fits more "
                "than one; nothing settles which is right");
}

// Encrypted data cannot be decoded without the password: the headers must agree, except
// on a compressed size that the entry's place in the archive settles.
Proof ProveEncrypted(const InputRecord& record) {
  std::vector<const Claims*> headers{&record.local, &record.central};
  // Demands exactly one distinct value; none at all is refused too, with an empty list.
  auto agreed = [&](Field field, const std::vector<uint32_t>& values) {
    if (values.size() != 1)
      throw Refusal(Problem(record) + "encrypted, and its headers disagree about its " + NameOf(field) + " (" +
                    ListClaims(headers, field) + "): without the password nothing settles it");
    return values.front();
  };
  const bool withDescriptor = MayHaveDescriptor(record);
  const std::vector<uint32_t> claimed = ClaimedValues(headers, Field::COMPRESSED);
  std::vector<uint32_t> lengths;
  // A single claim is taken if it fits. With several, only a length whose data plus any descriptor
  // ends exactly at room is kept. An example: claims 120 and 130 with room 130 and no descriptor
  // keep 130.
  for (const uint32_t length : claimed) {
    if (length > record.room) continue;
    // A descriptor that does not fit adds nothing to the end.
    const uint64_t end = length + (withDescriptor ? DescriptorAfter(record, length).value_or(Descriptor{}).size : 0);
    if (claimed.size() == 1 || end == record.room) lengths.push_back(length);
  }
  // With several claims and none fitting, agreed reports the disagreement instead.
  if (lengths.empty() && claimed.size() == 1) throw Refusal(Problem(record) + "its data would run into the next record");
  Proof proof;
  proof.compressedSize = agreed(Field::COMPRESSED, lengths);
  if (proof.compressedSize < ENCRYPTION_HEADER_SIZE)
    throw Refusal(Problem(record) + "encrypted data shorter than its 12-byte encryption header");
  std::optional<Descriptor> descriptor;
  // The descriptor after the settled length joins the headers for the CRC and uncompressed size.
  if (withDescriptor && (descriptor = DescriptorAfter(record, proof.compressedSize))) headers.push_back(&descriptor->claims);
  proof.crc = agreed(Field::CRC, ClaimedValues(headers, Field::CRC));
  std::vector<uint32_t> sizes = ClaimedValues(headers, Field::UNCOMPRESSED);
  const uint64_t storedSize = proof.compressedSize - ENCRYPTION_HEADER_SIZE;
  // Stored data under encryption is the compressed size minus the 12-byte header, which decides a
  // disagreement. An example: compressed 112 and claims {100, 0} settle on 100.
  if (record.entry->method == METHOD_STORED && std::count(sizes.begin(), sizes.end(), storedSize) == 1)
    sizes = {static_cast<uint32_t>(storedSize)};
  proof.uncompressedSize = agreed(Field::UNCOMPRESSED, sizes);
  return proof;
}

}  // namespace

uint64_t SettleEntry(InputRecord& record) {
  ZipEntry& entry = *record.entry;
  // Encryption is checked before method, and any method other than Deflate is measured as stored
  // data.
  const Proof proof = (entry.flags & FLAG_ENCRYPTED) ? ProveEncrypted(record)
                      : entry.method == METHOD_DEFLATED ? ProveDeflated(record)
                                                        : ProveStored(record);
  if (proof.uncompressedSize > LARGEST_ENTRY)
    throw Refusal(Problem(record) + "its data decodes to 4 GiB or more; the stub reads only entries without ZIP64");
  std::vector<const Claims*> claims{&record.local, &record.central};
  std::optional<Descriptor> descriptor;
  // A descriptor is looked for after the proven data whenever either header sets bit 3. Only a
  // local header that sets it makes its absence a refusal.
  if (MayHaveDescriptor(record)) descriptor = DescriptorAfter(record, proof.compressedSize);
  if (!descriptor && (record.localFlags & FLAG_DESCRIPTOR))
    throw Refusal(Problem(record) + "its data descriptor is missing");
  if (descriptor) claims.push_back(&descriptor->claims);
  // Bit 3 now says whether a descriptor was actually found, so the check byte and the record
  // written agree with the data.
  entry.flags = descriptor ? entry.flags | FLAG_DESCRIPTOR : entry.flags & ~FLAG_DESCRIPTOR;
  // Bit 3 chooses the byte that the password check compares.
  if ((entry.flags & FLAG_ENCRYPTED) && ((entry.flags ^ record.localFlags) & FLAG_DESCRIPTOR))
    throw Refusal(Problem(record) + "encrypted, and its headers disagree about a data descriptor, which chooses the "
                  "password check byte: without the password nothing settles it");
  // At least one header must hold the proven value; each other one that disagrees gets a warning.
  for (const Field field : FIELDS) {
    const uint64_t proven = field == Field::CRC             ? proof.crc
                            : field == Field::COMPRESSED ? proof.compressedSize
                                                         : proof.uncompressedSize;
    const std::vector<uint32_t> values = ClaimedValues(claims, field);
    if (std::find(values.begin(), values.end(), proven) == values.end())
      throw Refusal(Problem(record) + "its data is damaged: its " + NameOf(field) + " is " + Show(field, proven) +
                    "; " + ListClaims(claims, field));
    for (const Claims* claim : claims) {
      const std::optional<uint32_t> value = ClaimOf(*claim, field);
      if (value && *value != proven)
        Warn(Problem(record) + "the " + claim->source + " says " + NameOf(field) + " " + Show(field, *value) +
             ", the data " + Show(field, proven) + "; the package holds what the data gives");
    }
  }
  // The stub would take any bytes after a folder's header for the next record.
  if (entry.IsFolder() && proof.uncompressedSize > 0)
    throw Refusal(Problem(record) + "a folder entry holding " + std::to_string(proof.uncompressedSize) +
                  " bytes of data, which the stub would read as the next record");
  // With a data descriptor the password check byte is the local header's time.
  if ((entry.flags & (FLAG_ENCRYPTED | FLAG_DESCRIPTOR)) == (FLAG_ENCRYPTED | FLAG_DESCRIPTOR) &&
      record.localTime != entry.time) {
    Warn(Problem(record) + "the local header and the central directory give different times; the package keeps "
         "the local header's, which holds the password check byte");
    // The written header then carries the time whose high byte the check byte expects.
    entry.time = record.localTime;
  }
  // These values fit 32 bits. The uncompressed size was bounded above, and the others equal a
  // 32-bit claim.
  entry.crc = proof.crc;
  entry.compressedSize = static_cast<uint32_t>(proof.compressedSize);
  entry.uncompressedSize = static_cast<uint32_t>(proof.uncompressedSize);
  // An example: 100 bytes of data followed by a descriptor gives 100 plus the descriptor's size,
  // so the caller finds the next record there.
  return proof.compressedSize + (descriptor ? descriptor->size : 0);
}

}  // namespace builder
