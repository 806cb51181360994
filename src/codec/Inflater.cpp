#include "codec/Inflater.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/ByteStream.h"
#include "common/LittleEndian.h"
#include "common/Processor.h"
#include "common/State.h"

namespace tsfx {

namespace {

// Input words are loaded whole and their bytes taken least significant first.
static_assert(std::endian::native == std::endian::little);

// A table entry holds all that one lookup resolves:
//   bits 0..7    bits to consume: the code's bits at its level and any extra bits
//   bits 8..11   the code's bits at its level; for a subtable link, the subtable's width
//   bits 12..27  a literal byte, a length or distance base, or the subtable's offset
//   bits 28..31  the kind; none for a length or distance
constexpr uint32_t LITERAL = 1u << 31;
constexpr uint32_t EXCEPTIONAL = 1u << 30;  // end of block, subtable link, or a code without a symbol
constexpr uint32_t SUBTABLE = 1u << 29;
constexpr uint32_t END_OF_BLOCK = 1u << 28;
constexpr uint32_t INVALID = EXCEPTIONAL;
constexpr unsigned VALUE_SHIFT = 12;

constexpr uint32_t MakeEntry(uint32_t kind, unsigned value, unsigned codeBits, unsigned extraBits) {
  return kind | value << VALUE_SHIFT | codeBits << 8 | (codeBits + extraBits);
}
inline unsigned BitsOf(uint32_t entry) { return entry & 0xFF; }
inline unsigned CodeBitsOf(uint32_t entry) { return (entry >> 8) & 0xF; }
inline unsigned ValueOf(uint32_t entry) { return (entry >> VALUE_SHIFT) & 0xFFFF; }

// Root widths, the same for the fixed code and dynamic blocks, so that the
// decoding loop masks with constants.
constexpr unsigned LITERAL_LOOKUP_BITS = 9;
constexpr unsigned DISTANCE_LOOKUP_BITS = 6;
constexpr unsigned CODE_LENGTH_LOOKUP_BITS = 7;

constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned MAX_LITERAL_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;
constexpr unsigned FIXED_LITERAL_CODES = 288;
constexpr unsigned CODE_LENGTH_CODES = 19;
constexpr unsigned LONGEST_MATCH = 258;

// The most entries a root and its subtables can take: the root; one entry per
// symbol in subtables that codes of one length fill; and at most one subtable
// of each width among those that mix lengths, since each such subtable ends on
// a longer code than the one before (2 + 4 + ... + 2^(15 - root)).
constexpr unsigned TableLimit(unsigned root, unsigned symbols) {
  return (1u << root) + symbols + (2u << (MAX_CODE_BITS - root)) - 2;
}
constexpr unsigned LITERAL_TABLE_SIZE = TableLimit(LITERAL_LOOKUP_BITS, FIXED_LITERAL_CODES);
constexpr unsigned DISTANCE_TABLE_SIZE = std::max(TableLimit(DISTANCE_LOOKUP_BITS, MAX_DISTANCE_CODES),
                                                  1u << CODE_LENGTH_LOOKUP_BITS);

// The fast loop runs while three word refills (one ahead of a turn, two in it)
// stay inside the input chunk and two literals and a longest copy stay inside
// the window.
constexpr int32_t FAST_INPUT_BYTES = 24;
constexpr unsigned FAST_WINDOW_LIMIT = WINDOW_SIZE - 2 - LONGEST_MATCH;

constexpr int CONTINUE = -1;

const uint8_t CodeLengthOrder[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Symbols 257..285.
const uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

const uint16_t DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class Alphabet { CodeLengths, Literals, Distances };

// A block's tables: they live on the stack of the decode, so that a decode
// abandoned by a fatal error leaves nothing behind.
struct BlockTables {
  uint32_t literal[LITERAL_TABLE_SIZE];
  uint32_t distance[DISTANCE_TABLE_SIZE];  // first the code-length code's
};

unsigned WindowPos;
uint64_t BitBuffer;  // bits above BitCount are zero outside the fast loop
unsigned BitCount;

inline uint64_t Mask(unsigned n) { return (uint64_t{1} << n) - 1; }

inline uint64_t LoadWord(const uint8_t* from) {
  uint64_t word;
  std::memcpy(&word, from, sizeof word);
  return word;
}

inline void StoreWord(uint8_t* to, uint64_t word) { std::memcpy(to, &word, sizeof word); }

// ---------------------------------------------------------------------------
// Bits, taken a byte at a time near the ends of the input

// Shifts in bytes until at least n bits are held (n <= 32); false when the
// input ends first.
bool Gather(unsigned n) {
  while (BitCount < n) {
    uint16_t byte;
    if (FetchByte(&byte) == 0) return false;
    BitBuffer |= uint64_t{byte} << BitCount;
    BitCount += 8;
  }
  return true;
}

unsigned TakeBits(unsigned n) {
  const auto value = static_cast<unsigned>(BitBuffer & Mask(n));
  BitBuffer >>= n;
  BitCount -= n;
  return value;
}

// The entry of the next code with its code and extra bits taken, and value
// set to its symbol, or its base plus the extra bits. A code that the input
// ends inside of reads as invalid: a lookup past the end sees zero bits, which
// resolve a code only when that code lies wholly before the end.
uint32_t ReadEntry(const uint32_t* table, unsigned width, unsigned* value) {
  Gather(width);
  uint32_t entry = table[BitBuffer & Mask(width)];
  if (entry & SUBTABLE) {
    if (BitCount < BitsOf(entry)) return INVALID;
    TakeBits(BitsOf(entry));
    Gather(CodeBitsOf(entry));
    entry = table[ValueOf(entry) + (BitBuffer & Mask(CodeBitsOf(entry)))];
  }
  const unsigned bits = BitsOf(entry);
  if (!Gather(bits)) return INVALID;
  *value = ValueOf(entry) + static_cast<unsigned>((BitBuffer & Mask(bits)) >> CodeBitsOf(entry));
  TakeBits(bits);
  return entry;
}

// ---------------------------------------------------------------------------
// Window and output

// The window holds two laps of WINDOW_SIZE bytes: the lap being written, from
// LapStart, and beneath it the lap before, so a back-reference never wraps. A
// full lap is handed on and moved down. Bytes past the write position are
// free, so copies may run over their end into them.
//
// Memory output with room for a whole lap and that overrun is written in
// place instead: there each lap lies right above the one before, as in the
// window, and nothing is copied. (Memory past what has been handed on may then
// hold bytes of a lap that a failed decode never handed on.)
constexpr uint32_t COPY_OVERRUN_ROOM = INFLATE_WINDOW_ALLOCATION - 2 * WINDOW_SIZE;

uint8_t* LapStart;

inline uint8_t* Lap() { return LapStart; }
inline uint8_t* WindowLap() { return InflateWindow + WINDOW_SIZE; }

void FlushWindow(unsigned count) {
  if (LapStart == WindowLap()) {
    PutOutput(LapStart, count);
  } else {
    AdvanceMemoryOutput(count);
  }
}

void FinishLap() {
  FlushWindow(WINDOW_SIZE);
  // The lap just handed on lies right below OutputCursor when the output is
  // memory that takes everything.
  if (MemoryOutputRoom() >= WINDOW_SIZE + COPY_OVERRUN_ROOM) {
    LapStart = OutputCursor;
  } else {
    std::memcpy(InflateWindow, LapStart, WINDOW_SIZE);
    LapStart = WindowLap();
  }
  WindowPos = 0;
}

// Brings the window into its own memory as one circle of WINDOW_SIZE bytes,
// the current lap's bytes in their places over the lap before, so that the
// next decode reads the same window whether this one ended, failed or was
// abandoned part-way.
void SettleWindow() {
  if (LapStart != WindowLap()) {
    std::memcpy(InflateWindow + WindowPos, LapStart - WINDOW_SIZE + WindowPos, WINDOW_SIZE - WindowPos);
  }
  std::memcpy(InflateWindow, LapStart, WindowPos);
  LapStart = WindowLap();
  WindowPos = 0;
}

void PutByte(uint8_t byte) {
  Lap()[WindowPos++] = byte;
  if (WindowPos == WINDOW_SIZE) FinishLap();
}

template <unsigned N>
inline void CopyChunk(uint8_t* to, const uint8_t* from) {
  uint8_t chunk[N];
  std::memcpy(chunk, from, N);
  std::memcpy(to, chunk, N);
}

// Copies length bytes from distance back as a byte-by-byte copy would, where
// a distance shorter than the length repeats the bytes being written. Writes
// up to 31 bytes past the end.
inline void CopyMatch(uint8_t* out, unsigned distance, unsigned length) {
  const uint8_t* in = out - distance;
  uint8_t* const end = out + length;
  // Where the distance is at least a chunk, each chunk's source lies wholly
  // before its destination and is final when it is read.
  if (distance >= 16) {
    // Most copies are short: two chunks without a loop.
    CopyChunk<16>(out, in);
    CopyChunk<16>(out + 16, in + 16);
    for (out += 32, in += 32; out < end; out += 16, in += 16) CopyChunk<16>(out, in);
    return;
  }
  if (distance >= 8) {
    do {
      CopyChunk<8>(out, in);
      out += 8;
      in += 8;
    } while (out < end);
    return;
  }
  // A distance of 1, 2 or 4 repeats a pattern that fills a word exactly.
  if (8 % distance == 0) {
    const uint64_t pattern = distance == 1   ? *in * uint64_t{0x0101010101010101}
                             : distance == 2 ? Load16(in) * uint64_t{0x0001000100010001}
                                             : Load32(in) * uint64_t{0x0000000100000001};
    do {
      StoreWord(out, pattern);
      out += 8;
    } while (out < end);
    return;
  }
  // The copy repeats its last distance bytes; once a whole number of them at
  // least a chunk long is written, the rest copies in chunks from that far back.
  unsigned period = distance;
  while (period < 8) period += distance;
  for (unsigned i = 0; i < period && out < end; ++i) *out++ = *in++;
  in = out - period;
  while (out < end) {
    CopyChunk<8>(out, in);
    out += 8;
    in += 8;
  }
}

// A back-reference in the slow path: cut where the lap fills.
void CopyMatchSlowly(unsigned distance, unsigned length) {
  while (length > 0) {
    const unsigned run = std::min(length, WINDOW_SIZE - WindowPos);
    CopyMatch(Lap() + WindowPos, distance, run);
    WindowPos += run;
    length -= run;
    if (WindowPos == WINDOW_SIZE) FinishLap();
  }
}

// ---------------------------------------------------------------------------
// Tables

uint32_t SymbolEntry(Alphabet alphabet, unsigned symbol, unsigned codeBits) {
  switch (alphabet) {
    case Alphabet::CodeLengths:
      return MakeEntry(LITERAL, symbol, codeBits, 0);
    case Alphabet::Literals:
      if (symbol < 256) return MakeEntry(LITERAL, symbol, codeBits, 0);
      if (symbol == 256) return MakeEntry(EXCEPTIONAL | END_OF_BLOCK, 0, codeBits, 0);
      // 286 and 287 have codes in the fixed code but no meaning.
      if (symbol > 285) return INVALID;
      return MakeEntry(0, LengthBase[symbol - 257], codeBits, LengthExtra[symbol - 257]);
    case Alphabet::Distances:
      break;
  }
  return MakeEntry(0, DistanceBase[symbol], codeBits, DistanceExtra[symbol]);
}

// Steps from one bit-reversed canonical code of the given length to the
// next: one added at bit length - 1, the carry moving toward bit 0. A longer
// code that follows keeps the same bits, its extra ones being zero.
unsigned NextReversedCode(unsigned code, unsigned length) {
  unsigned bit = 1u << (length - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code ^ bit;
}

// Builds the lookup table of one code set into storage: a root indexed by the
// next width bits and, for each root index that begins longer codes, a
// subtable as wide as the longest of them needs. Bit patterns that no code
// starts read as invalid. Returns 0 for a complete set (or a lone one-bit
// code, or none at all), 1 for an incomplete one, 2 for an over-subscribed one.
int BuildTable(const uint8_t* lengths, unsigned count, Alphabet alphabet, unsigned width, uint32_t* storage) {
  unsigned lengthCount[MAX_CODE_BITS + 1] = {};
  for (unsigned symbol = 0; symbol < count; ++symbol) ++lengthCount[lengths[symbol]];
  const unsigned rootSize = 1u << width;
  if (lengthCount[0] == count) {
    std::fill(storage, storage + rootSize, INVALID);
    return 0;
  }
  unsigned longest = MAX_CODE_BITS;
  while (lengthCount[longest] == 0) --longest;

  int spare = 1;  // codes of the current length not yet used
  for (unsigned length = 1; length <= longest; ++length) {
    spare = 2 * spare - static_cast<int>(lengthCount[length]);
    if (spare < 0) return 2;
  }
  // An incomplete set is only ever decoded when it fits its root (the fixed
  // distance code, a lone one-bit code); every caller refuses the others, so
  // they are not laid out.
  if (spare > 0 && longest > width) return 1;

  uint16_t sorted[FIXED_LITERAL_CODES];
  unsigned next[MAX_CODE_BITS + 2] = {};
  for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) next[length + 1] = next[length] + lengthCount[length];
  const unsigned symbolCount = next[MAX_CODE_BITS + 1];
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    if (lengths[symbol] != 0) sorted[next[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  }

  if (spare > 0) std::fill(storage, storage + rootSize, INVALID);
  unsigned used = rootSize;
  unsigned left[MAX_CODE_BITS + 1];
  std::copy(lengthCount, lengthCount + MAX_CODE_BITS + 1, left);
  unsigned code = 0;  // the next canonical code, bits in the order they arrive
  unsigned subPrefix = rootSize;
  unsigned subOffset = 0;
  unsigned subWidth = 0;
  for (unsigned index = 0; index < symbolCount; ++index) {
    const unsigned symbol = sorted[index];
    const unsigned length = lengths[symbol];
    if (length <= width) {
      const uint32_t entry = SymbolEntry(alphabet, symbol, length);
      for (unsigned at = code; at < rootSize; at += 1u << length) storage[at] = entry;
    } else {
      const unsigned prefix = code & (rootSize - 1);
      if (prefix != subPrefix) {
        // Wide enough for every code under this prefix: they follow this one
        // in canonical order and fill it.
        subWidth = length - width;
        int unfilled = 1 << subWidth;
        while (width + subWidth < longest) {
          unfilled -= static_cast<int>(left[width + subWidth]);
          if (unfilled <= 0) break;
          ++subWidth;
          unfilled <<= 1;
        }
        subPrefix = prefix;
        subOffset = used;
        used += 1u << subWidth;
        storage[prefix] = EXCEPTIONAL | SUBTABLE | subOffset << VALUE_SHIFT | subWidth << 8 | width;
      }
      const unsigned subLength = length - width;
      const uint32_t entry = SymbolEntry(alphabet, symbol, subLength);
      for (unsigned at = code >> width; at < (1u << subWidth); at += 1u << subLength) storage[subOffset + at] = entry;
    }
    --left[length];
    code = NextReversedCode(code, length);
  }
  return spare > 0 && longest != 1 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Codes

// The fast loop's bit buffer. Only the low byte of its count is kept exact,
// so that an entry can be subtracted whole: its low byte is what it consumes.

// Leaves 56 to 63 bits held. Bits above the count belong to the next byte and
// are loaded again, the same, by the next refill.
[[gnu::always_inline]] inline void Refill(uint64_t& bits, unsigned& count, const uint8_t*& in) {
  bits |= LoadWord(in) << (count & 63);
  in += (~count & 63) >> 3;
  count |= 56;
}

[[gnu::always_inline]] inline void Consume(uint64_t& bits, unsigned& count, uint32_t entry) {
  bits >>= entry & 63;
  count -= entry;
}

[[gnu::always_inline]] inline void PutLiteral(uint64_t& bits, unsigned& count, uint8_t*& out, uint32_t entry) {
  Consume(bits, count, entry);
  *out++ = static_cast<uint8_t>(entry >> VALUE_SHIFT);
}

// The entry that a subtable link leads to, the link's root bits taken.
[[gnu::always_inline]] inline uint32_t FollowLink(const uint32_t* table, uint64_t& bits, unsigned& count,
                                                  uint32_t link) {
  Consume(bits, count, link);
  return table[ValueOf(link) + (bits & Mask(CodeBitsOf(link)))];
}

// A length or distance: the base plus the extra bits above the code's.
[[gnu::always_inline]] inline unsigned TakeValue(uint64_t& bits, unsigned& count, uint32_t entry) {
  const unsigned value =
      (entry >> VALUE_SHIFT) + static_cast<unsigned>((bits & Mask(BitsOf(entry))) >> CodeBitsOf(entry));
  Consume(bits, count, entry);
  return value;
}

// Decodes while the input chunk and the window have room for a whole step,
// with the bit buffer refilled a word at a time, up to three literals a turn,
// and the next entry looked up before a copy is made. Returns 0 at the end of
// the block, 1 on an invalid code, CONTINUE when it reaches either limit.
[[gnu::always_inline]] inline int DecodeWhileRoomy(const BlockTables& tables) {
  const uint32_t* const literalTable = tables.literal;
  const uint32_t* const distanceTable = tables.distance;
  constexpr uint64_t literalMask = (1u << LITERAL_LOOKUP_BITS) - 1;
  constexpr uint64_t distanceMask = (1u << DISTANCE_LOOKUP_BITS) - 1;
  uint8_t* out = Lap() + WindowPos;
  uint8_t* const outLimit = Lap() + FAST_WINDOW_LIMIT;
  const uint8_t* in = InputCursor;
  const uint8_t* const inLimit = InputCursor + (InputCount - (FAST_INPUT_BYTES - 1));
  uint64_t bits = BitBuffer;
  unsigned count = BitCount;
  int result = CONTINUE;

  Refill(bits, count, in);
  uint32_t entry = literalTable[bits & literalMask];
  do {
    // Three literals take at most 27 bits of the 56 held.
    if (entry & LITERAL) {
      PutLiteral(bits, count, out, entry);
      entry = literalTable[bits & literalMask];
      if (entry & LITERAL) {
        PutLiteral(bits, count, out, entry);
        entry = literalTable[bits & literalMask];
        if (entry & LITERAL) {
          PutLiteral(bits, count, out, entry);
          Refill(bits, count, in);
          entry = literalTable[bits & literalMask];
          continue;
        }
      }
    }
    // After two literals, a code through a subtable and its extra bits fit
    // in what is left: 18 + 15 + 5.
    if (entry & EXCEPTIONAL) {
      if (entry & SUBTABLE) {
        entry = FollowLink(literalTable, bits, count, entry);
        if (entry & LITERAL) {
          PutLiteral(bits, count, out, entry);
          Refill(bits, count, in);
          entry = literalTable[bits & literalMask];
          continue;
        }
      }
      if (entry & EXCEPTIONAL) {
        if (entry & END_OF_BLOCK) {
          Consume(bits, count, entry);
          result = 0;
        } else {
          result = 1;
        }
        break;
      }
    }
    const unsigned length = TakeValue(bits, count, entry);

    Refill(bits, count, in);
    entry = distanceTable[bits & distanceMask];
    if (entry & EXCEPTIONAL) {
      if (!(entry & SUBTABLE)) {
        result = 1;
        break;
      }
      entry = FollowLink(distanceTable, bits, count, entry);
      if (entry & EXCEPTIONAL) {
        result = 1;
        break;
      }
    }
    const unsigned distance = TakeValue(bits, count, entry);

    Refill(bits, count, in);
    entry = literalTable[bits & literalMask];
    CopyMatch(out, distance, length);
    out += length;
  } while (in < inLimit && out <= outLimit);

  BitCount = count & 0xFF;
  BitBuffer = bits & Mask(BitCount);
  InputCount -= static_cast<int32_t>(in - InputCursor);
  InputCursor = in;
  WindowPos = static_cast<unsigned>(out - Lap());
  return result;
}

#if defined(__x86_64__)
// The same loop for processors that shift by any register, which takes the
// many shifts by table values out of one another's way.
[[gnu::target("bmi2")]] int DecodeWhileRoomyBmi2(const BlockTables& tables) { return DecodeWhileRoomy(tables); }
#endif

int DecodeFast(const BlockTables& tables) {
  if (InputCount < FAST_INPUT_BYTES || WindowPos > FAST_WINDOW_LIMIT) return CONTINUE;
#if defined(__x86_64__)
  if (Processor().bitManipulation2) return DecodeWhileRoomyBmi2(tables);
#endif
  return DecodeWhileRoomy(tables);
}

// Decodes one literal, copy or end of block with bytes taken as they are
// needed. Returns as DecodeFast does.
[[gnu::noinline]] int DecodeOne(const BlockTables& tables) {
  unsigned value;
  uint32_t entry = ReadEntry(tables.literal, LITERAL_LOOKUP_BITS, &value);
  if (entry & LITERAL) {
    PutByte(static_cast<uint8_t>(value));
    return CONTINUE;
  }
  if (entry & EXCEPTIONAL) return (entry & END_OF_BLOCK) ? 0 : 1;
  const unsigned length = value;
  entry = ReadEntry(tables.distance, DISTANCE_LOOKUP_BITS, &value);
  if (entry & EXCEPTIONAL) return 1;
  CopyMatchSlowly(value, length);
  return CONTINUE;
}

int InflateCodes(const BlockTables& tables) {
  for (;;) {
    int result = DecodeFast(tables);
    if (result == CONTINUE) result = DecodeOne(tables);
    if (result != CONTINUE) return result;
  }
}

// ---------------------------------------------------------------------------
// Blocks

int InflateStored() {
  TakeBits(BitCount % 8);
  if (!Gather(32)) return 1;
  const unsigned length = TakeBits(16);
  const unsigned complement = TakeBits(16);
  if (length != (~complement & 0xFFFF)) return 1;

  // Whole bytes still held in the bit buffer come first, then the input's.
  unsigned left = length;
  for (; left > 0 && BitCount >= 8; --left) PutByte(static_cast<uint8_t>(TakeBits(8)));
  while (left > 0) {
    if (InputCount == 0 && RefillSource() == 0) return 1;
    const unsigned run = std::min({left, static_cast<unsigned>(InputCount), WINDOW_SIZE - WindowPos});
    std::memcpy(Lap() + WindowPos, InputCursor, run);
    InputCursor += run;
    InputCount -= static_cast<int32_t>(run);
    left -= run;
    WindowPos += run;
    if (WindowPos == WINDOW_SIZE) FinishLap();
  }
  return 0;
}

int InflateFixed(BlockTables& tables) {
  static constexpr auto lengths = [] {
    struct {
      uint8_t literal[FIXED_LITERAL_CODES];
      uint8_t distance[MAX_DISTANCE_CODES];
    } fixed{};
    for (unsigned symbol = 0; symbol < FIXED_LITERAL_CODES; ++symbol) {
      fixed.literal[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    for (auto& length : fixed.distance) length = 5;
    return fixed;
  }();
  int result =
      BuildTable(lengths.literal, FIXED_LITERAL_CODES, Alphabet::Literals, LITERAL_LOOKUP_BITS, tables.literal);
  if (result != 0) return result;
  // Always incomplete: distance symbols 30 and 31 have codes but no meaning.
  result = BuildTable(lengths.distance, MAX_DISTANCE_CODES, Alphabet::Distances, DISTANCE_LOOKUP_BITS,
                      tables.distance);
  if (result > 1) return result;
  return InflateCodes(tables);
}

// Reads the literal/length and distance code lengths of a dynamic block
// through its code-length code.
int ReadCodeLengths(uint8_t* lengths, unsigned total, uint32_t* storage) {
  if (!Gather(4)) return 1;
  const unsigned given = 4 + TakeBits(4);
  uint8_t codeLengthLengths[CODE_LENGTH_CODES] = {};
  for (unsigned i = 0; i < given; ++i) {
    if (!Gather(3)) return 1;
    codeLengthLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(TakeBits(3));
  }
  const int result =
      BuildTable(codeLengthLengths, CODE_LENGTH_CODES, Alphabet::CodeLengths, CODE_LENGTH_LOOKUP_BITS, storage);
  if (result != 0) return result;

  unsigned previous = 0;
  for (unsigned filled = 0; filled < total;) {
    unsigned symbol;
    if (ReadEntry(storage, CODE_LENGTH_LOOKUP_BITS, &symbol) & EXCEPTIONAL) return 1;
    if (symbol < 16) {
      lengths[filled++] = static_cast<uint8_t>(symbol);
      previous = symbol;
      continue;
    }
    static const uint8_t repeatBits[3] = {2, 3, 7};
    static const uint8_t repeatBase[3] = {3, 3, 11};
    if (!Gather(repeatBits[symbol - 16])) return 1;
    unsigned repeat = repeatBase[symbol - 16] + TakeBits(repeatBits[symbol - 16]);
    const unsigned repeated = symbol == 16 ? previous : 0;
    previous = repeated;
    if (repeat > total - filled) return 1;
    for (; repeat > 0; --repeat) lengths[filled++] = static_cast<uint8_t>(repeated);
  }
  return 0;
}

int InflateDynamic(BlockTables& tables) {
  if (!Gather(10)) return 1;
  const unsigned literalCount = 257 + TakeBits(5);
  const unsigned distanceCount = 1 + TakeBits(5);
  if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES) return 1;

  uint8_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
  int result = ReadCodeLengths(lengths, literalCount + distanceCount, tables.distance);
  if (result != 0) return result;
  result = BuildTable(lengths, literalCount, Alphabet::Literals, LITERAL_LOOKUP_BITS, tables.literal);
  if (result != 0) return result;
  result = BuildTable(lengths + literalCount, distanceCount, Alphabet::Distances, DISTANCE_LOOKUP_BITS,
                      tables.distance);
  if (result != 0) return result;
  return InflateCodes(tables);
}

int InflateBlock(BlockTables& tables, bool* final) {
  if (!Gather(3)) return 1;
  *final = TakeBits(1) != 0;
  switch (TakeBits(2)) {
    case 0:
      return InflateStored();
    case 1:
      return InflateFixed(tables);
    case 2:
      return InflateDynamic(tables);
    default:
      return 2;
  }
}

}  // namespace

int Inflate() {
  // Only a decode through the flush can be abandoned, and its lap is in the
  // window, wherever that now is.
  LapStart = WindowLap();
  SettleWindow();
  BitBuffer = 0;
  BitCount = 0;
  BlockTables tables;
  bool final = false;
  int result;
  do {
    result = InflateBlock(tables, &final);
  } while (result == 0 && !final);
  // Whole bytes taken ahead of the last code go back to the source.
  UntakeInput(BitCount / 8);
  if (result == 0) FlushWindow(WindowPos);
  SettleWindow();
  return result;
}

MemoryInflation InflateInMemory(const uint8_t* stream, uint32_t size, uint8_t* destination, uint32_t capacity) {
  UseMemoryInput(stream, size);
  UseMemoryOutput(destination, capacity);
  MemoryInflation inflation;
  inflation.result = Inflate();
  inflation.consumed = size - static_cast<uint32_t>(InputCount);
  inflation.written = static_cast<uint32_t>(OutputCursor - destination);
  MemoryOutput = false;
  OutputCursor = nullptr;
  InputCursor = nullptr;
  return inflation;
}

}  // namespace tsfx
