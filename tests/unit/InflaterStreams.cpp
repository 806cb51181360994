/*
 * Deflate helpers for the tests. Thin wrappers run zlib on raw streams, with no zlib header since
 * the window bits are negative, either in one go or fed in pieces with a chosen flush. SampleData
 * makes repeatable mixed data that compresses unevenly. BitWriter, HuffmanCode and the Put
 * functions build Deflate streams bit by bit, so a test can write blocks and headers exactly as it
 * wants: fixed or dynamic codes, copies, and hand-chosen code-length sequences.
 */
#include "InflaterStreams.h"

#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>

namespace tsfx {

namespace {

// Rows 0 to 28 belong to length symbols 257 to 285, and rows 0 to 29 to distance symbols 0 to 29;
// each row gives the smallest value and the count of extra bits.
const int LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                              193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the lengths of the 19 code-length symbols.
const int CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Feeds data in slices of at most piece bytes, using Z_FINISH on the last slice and flush on the
// others. Empty data finishes at once. The stream is ended here, so callers pass a fresh one.
Bytes RunDeflate(z_stream& stream, const Bytes& data, size_t piece, int flush) {
  Bytes out;
  uint8_t chunk[16384];
  size_t offset = 0;
  int status;
  do {
    const size_t take = std::min(piece, data.size() - offset);
    stream.next_in = const_cast<Bytef*>(data.data() + offset);
    stream.avail_in = static_cast<uInt>(take);
    offset += take;
    const int mode = offset == data.size() ? Z_FINISH : flush;
    do {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      status = deflate(&stream, mode);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (stream.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
  } while (offset < data.size());
  deflateEnd(&stream);
  return out;
}

}  // namespace

Bytes ZlibDeflate(const Bytes& data, const DeflateSettings& settings) {
  z_stream stream{};
  if (deflateInit2(&stream, settings.level, Z_DEFLATED, settings.windowBits, settings.memLevel,
                   settings.strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 refused the settings");
  }
  // A piece longer than the data puts all of it in one slice, so only Z_FINISH is used.
  return RunDeflate(stream, data, data.size() + 1, Z_NO_FLUSH);
}

Bytes ZlibDeflateInPieces(const Bytes& data, size_t piece, int flush) {
  z_stream stream{};
  // Level 6, a raw 32 KiB window and memLevel 8, with the default strategy.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  return RunDeflate(stream, data, piece, flush);
}

Bytes ZlibInflate(const uint8_t* stream, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = static_cast<uInt>(size);
  Bytes out;
  uint8_t chunk[16384];
  int status;
  // Inflates until zlib stops returning Z_OK. Any status other than Z_STREAM_END, running out of
  // input included, throws; bytes after the end of the stream are not checked.
  do {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  } while (status == Z_OK);
  // The message is copied before inflateEnd tears the stream down.
  const std::string message = z.msg ? z.msg : "status " + std::to_string(status);
  inflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib could not decode the stream: " + message);
  return out;
}

// The same seed always gives the same bytes. Segments of 64 to 4063 bytes are chosen from five
// kinds: words (two of the five), random bytes, a run of segment % 300 copies of one byte (which
// may be none), or a repeat from earlier data.
Bytes SampleData(size_t size, uint32_t seed) {
  static const char* const words[] = {"the ", "window ", "slides ", "over ", "bytes ", "and ", "codes ",
                                      "of ",  "every ",  "length ", "\n",    "Deflate ", "table ", "42 "};
  std::mt19937 random(seed);
  Bytes data;
  data.reserve(size);
  while (data.size() < size) {
    const size_t segment = 64 + random() % 4000;
    switch (random() % 5) {
      case 0:
      case 1:
        for (size_t end = data.size() + segment; data.size() < end;) {
          for (const char* word = words[random() % std::size(words)]; *word; ++word) {
            data.push_back(static_cast<uint8_t>(*word));
          }
        }
        break;
      case 2:
        for (size_t i = 0; i < segment; ++i) data.push_back(static_cast<uint8_t>(random()));
        break;
      case 3:
        data.insert(data.end(), segment % 300, static_cast<uint8_t>(random()));
        break;
      default:
        // A repeat is made only once the data is longer than the segment; when it starts closer
        // than the segment's length, it copies its own new bytes and repeats a pattern.
        if (data.size() > segment) {
          // A repeat from up to a little more than the window back.
          const size_t back = std::min<size_t>(data.size(), 1 + random() % 33000);
          const size_t from = data.size() - back;
          for (size_t i = 0; i < segment; ++i) data.push_back(data[from + i]);
        }
        break;
    }
  }
  // The last segment overshoots, so it is cut back to the size asked for.
  data.resize(size);
  return data;
}

// Packs value's low count bits least significant first. used counts the bits already in the last
// byte, and a new byte is started when it wraps to 0.
BitWriter& BitWriter::Bits(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    if (used == 0) bytes.push_back(0);
    bytes.back() = static_cast<uint8_t>(bytes.back() | (((value >> i) & 1) << used));
    used = (used + 1) % 8;
  }
  return *this;
}

BitWriter& BitWriter::Code(uint32_t code, int length) {
  // Huffman codes go most significant bit first, unlike other fields; Bits keeps only the low bit
  // of each shifted value.
  for (int i = length - 1; i >= 0; --i) Bits(code >> i, 1);
  return *this;
}

// The next bit starts a new byte, and the rest of the current byte stays zero; if no bits are
// pending nothing changes.
BitWriter& BitWriter::Align() {
  used = 0;
  return *this;
}

BitWriter& BitWriter::Byte(uint8_t value) { return Bits(value, 8); }

// Builds canonical codes: codes of each length start just after the shorter ones, and symbols of
// equal length take consecutive codes in symbol order. For lengths {2,1,3,3}, next is 0, 2 and 6,
// giving symbol 1 "0", symbol 0 "10", symbol 2 "110" and symbol 3 "111".
HuffmanCode::HuffmanCode(std::vector<int> codeLengths) : lengths(std::move(codeLengths)), codes(lengths.size()) {
  int count[16] = {};
  for (int length : lengths) ++count[length];
  // Unused symbols are counted at length 0, and clearing that count keeps them from shifting the
  // codes.
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
    next[bits] = code;
  }
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
  }
}

std::vector<int> LengthsFor(size_t count, std::initializer_list<std::pair<int, int>> symbolLengths) {
  std::vector<int> lengths(count, 0);
  // at() throws for a symbol beyond count; symbols not listed keep length 0.
  for (const auto& [symbol, length] : symbolLengths) lengths.at(static_cast<size_t>(symbol)) = length;
  return lengths;
}

const HuffmanCode& FixedLiterals() {
  // Built once on first use, with the fixed literal lengths: 8 bits for 0 to 143, 9 for 144 to
  // 255, 7 for 256 to 279 and 8 for 280 to 287.
  static const HuffmanCode code = [] {
    std::vector<int> lengths(288);
    for (size_t symbol = 0; symbol < 288; ++symbol) {
      lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    return HuffmanCode(lengths);
  }();
  return code;
}

const HuffmanCode& FixedDistances() {
  static const HuffmanCode code(std::vector<int>(32, 5));
  return code;
}

void PutSymbol(BitWriter& out, const HuffmanCode& code, int symbol) {
  const size_t index = static_cast<size_t>(symbol);
  // Writing a symbol with no code would make a stream that cannot be decoded, so it throws
  // instead.
  if (code.lengths.at(index) == 0) throw std::logic_error("symbol has no code");
  out.Code(code.codes[index], code.lengths[index]);
}

void PutCopy(BitWriter& out, const HuffmanCode& literals, const HuffmanCode& distances, int length, int distance) {
  // Row 27 could also reach 258 with all five extra bits set, but 258 takes symbol 285 with no
  // extra bits.
  int row = 28;  // 258 has a symbol of its own
  if (length != 258) {
    // Takes the last row whose base is not above the length. For example, length 100 lands on row
    // 22 (base 99), giving symbol 279 and extra value 1 in 4 bits.
    row = 27;
    while (LengthBase[row] > length) --row;
  }
  PutSymbol(out, literals, 257 + row);
  out.Bits(static_cast<uint32_t>(length - LengthBase[row]), LengthExtra[row]);
  int distanceRow = 29;
  while (DistanceBase[distanceRow] > distance) --distanceRow;
  PutSymbol(out, distances, distanceRow);
  out.Bits(static_cast<uint32_t>(distance - DistanceBase[distanceRow]), DistanceExtra[distanceRow]);
}

// Each length is sent as its own symbol, without the repeat symbols 16 to 18.
std::vector<LengthSymbol> Plain(const std::vector<int>& lengths) {
  std::vector<LengthSymbol> symbols;
  for (int length : lengths) symbols.push_back({length});
  return symbols;
}

void PutDynamicHeader(BitWriter& out, bool final, int literalCount, int distanceCount,
                      const std::vector<int>& codeLengthLengths, const std::vector<LengthSymbol>& symbols) {
  // BFINAL, then block type 2 (dynamic), then the literal and distance counts less 257 and 1.
  out.Bits(final ? 1 : 0, 1).Bits(2, 2);
  out.Bits(static_cast<uint32_t>(literalCount - 257), 5).Bits(static_cast<uint32_t>(distanceCount - 1), 5);
  // The count field is always 15, so all 19 code-length lengths are sent, in CodeLengthOrder.
  out.Bits(19 - 4, 4);
  for (int symbol : CodeLengthOrder) out.Bits(static_cast<uint32_t>(codeLengthLengths.at(static_cast<size_t>(symbol))), 3);
  const HuffmanCode code(codeLengthLengths);
  // Repeat symbols 16, 17 and 18 carry 2, 3 and 7 extra bits; every other symbol has none.
  static const int extraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
  for (const LengthSymbol& item : symbols) {
    PutSymbol(out, code, item.symbol);
    out.Bits(static_cast<uint32_t>(item.extra), extraBits[item.symbol]);
  }
}

void PutDynamicHeader(BitWriter& out, bool final, int literalCount, int distanceCount,
                      const std::vector<LengthSymbol>& symbols) {
  // 13 codes of four bits and 6 of five fill the code space exactly.
  std::vector<int> codeLengthLengths(19, 4);
  // Symbols 13 to 18 take the five-bit codes.
  for (size_t symbol = 13; symbol < 19; ++symbol) codeLengthLengths[symbol] = 5;
  PutDynamicHeader(out, final, literalCount, distanceCount, codeLengthLengths, symbols);
}

void PutDynamicHeader(BitWriter& out, bool final, const std::vector<int>& literal, const std::vector<int>& distance) {
  // Literal and distance lengths are joined because a dynamic header sends them as one sequence.
  std::vector<int> all = literal;
  all.insert(all.end(), distance.begin(), distance.end());
  PutDynamicHeader(out, final, static_cast<int>(literal.size()), static_cast<int>(distance.size()), Plain(all));
}

}  // namespace tsfx
