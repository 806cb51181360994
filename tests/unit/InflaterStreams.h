// Raw Deflate streams for the inflater's tests: made by zlib, or written bit
// by bit where a test needs a stream that no compressor would make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tsfx {

using Bytes = std::vector<uint8_t>;

struct DeflateSettings {
  int level;
  int windowBits;  // negative: a raw stream
  int memLevel;
  int strategy;
};

Bytes ZlibDeflate(const Bytes& data, const DeflateSettings& settings);
// Compresses piece by piece with the given flush after each piece.
Bytes ZlibDeflateInPieces(const Bytes& data, size_t piece, int flush);
// The reference decoder; the output of a stream that zlib decodes whole.
Bytes ZlibInflate(const uint8_t* stream, size_t size);

// A deterministic mixture of text, random bytes, runs and long repeats.
Bytes SampleData(size_t size, uint32_t seed);

class BitWriter {
 public:
  BitWriter& Bits(uint32_t value, int count);  // least significant bit first
  BitWriter& Code(uint32_t code, int length);  // a Huffman code: most significant bit first
  BitWriter& Align();
  BitWriter& Byte(uint8_t value);
  size_t BitLength() const { return bytes.size() * 8 - (used ? 8 - used : 0); }
  Bytes Finish() const { return bytes; }

 private:
  Bytes bytes;
  int used = 0;  // bits used in the last byte; 0 when it is full or absent
};

// A canonical code (RFC 1951 section 3.2.2) built from its code lengths.
struct HuffmanCode {
  explicit HuffmanCode(std::vector<int> codeLengths);
  std::vector<int> lengths;
  std::vector<uint32_t> codes;
};

// count lengths, zero except for the listed symbols.
std::vector<int> LengthsFor(size_t count, std::initializer_list<std::pair<int, int>> symbolLengths);

const HuffmanCode& FixedLiterals();
const HuffmanCode& FixedDistances();

void PutSymbol(BitWriter& out, const HuffmanCode& code, int symbol);
// A back-reference: the length symbol and its extra bits, then the distance.
void PutCopy(BitWriter& out, const HuffmanCode& literals, const HuffmanCode& distances, int length, int distance);

// A code-length symbol (0..18) with the value of its extra bits.
struct LengthSymbol {
  int symbol;
  int extra = 0;
};
std::vector<LengthSymbol> Plain(const std::vector<int>& lengths);

// A dynamic block header with all 19 code-length code lengths given.
void PutDynamicHeader(BitWriter& out, bool final, int literalCount, int distanceCount,
                      const std::vector<int>& codeLengthLengths, const std::vector<LengthSymbol>& symbols);
// The same through a complete code-length code that covers every symbol.
void PutDynamicHeader(BitWriter& out, bool final, int literalCount, int distanceCount,
                      const std::vector<LengthSymbol>& symbols);
// A dynamic block header that writes every length plainly.
void PutDynamicHeader(BitWriter& out, bool final, const std::vector<int>& literal, const std::vector<int>& distance);

}  // namespace tsfx
