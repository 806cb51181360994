#include "codec/Inflater.h"

#include <algorithm>
#include <cstring>

#include "archive/ArchiveSource.h"
#include "common/Fatal.h"
#include "common/State.h"
#include "extract/OutputWriter.h"

namespace tsfx {

namespace {

constexpr uint8_t OP_END_OF_BLOCK = 15;
constexpr uint8_t OP_LITERAL = 16;
constexpr uint8_t OP_INVALID = 99;

constexpr int LITERAL_LOOKUP_BITS = 9;
constexpr int DISTANCE_LOOKUP_BITS = 6;
constexpr int FIXED_LITERAL_LOOKUP_BITS = 7;
constexpr int FIXED_DISTANCE_LOOKUP_BITS = 5;
constexpr int CODE_LENGTH_LOOKUP_BITS = 7;

constexpr int MAX_CODE_BITS = 15;
constexpr unsigned MAX_LITERAL_CODES = 286;
constexpr unsigned MAX_DISTANCE_CODES = 30;
constexpr unsigned FIXED_LITERAL_CODES = 288;
constexpr unsigned CODE_LENGTH_CODES = 19;
constexpr unsigned SIMPLE_LITERALS = 257;  // literals and end of block

// A table lookup at the very end of a stream gathers at most eight bits past
// its final code, so a whole stream never needs more than one byte beyond its
// data. Any further byte means the input was cut short.
constexpr unsigned FILLER_BYTES_ALLOWED = 1;

struct TableEntry {
  uint8_t op;
  uint8_t bits;
  union {
    uint16_t value;
    TableEntry* link;
  };
};

// One built code set; its tables are released however the block is left,
// an unwinding FatalError included.
struct CodeSet {
  TableEntry* root = nullptr;
  int width = 0;

  CodeSet() = default;
  CodeSet(const CodeSet&) = delete;
  CodeSet& operator=(const CodeSet&) = delete;
  ~CodeSet();
};

// Thrown when the input is used up; Inflate turns it into result 1.
struct InputExhausted {};

const uint8_t CodeLengthOrder[CODE_LENGTH_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Symbols 257..287; the last two rows make 286 and 287 of the fixed code invalid.
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint8_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};

const uint16_t DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                   193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t Mask(unsigned n) { return (uint32_t{1} << n) - 1; }

uint16_t WindowPos;
uint32_t BitBuffer;
uint16_t BitCount;
uint16_t FetchedByte;
unsigned FillerBytes;

// ---------------------------------------------------------------------------
// Bit input

[[gnu::noinline, gnu::cold]] void NoteFiller() {
  if (++FillerBytes > FILLER_BYTES_ALLOWED) throw InputExhausted{};
}

inline uint32_t NextByte() {
  if (FetchByte(&FetchedByte) == 0) NoteFiller();
  return FetchedByte;
}

// Takes each byte through FetchByte as it is needed.
struct DirectInput {
  uint32_t Next() { return NextByte(); }
};

// Holds the byte source's cursor and count in registers while a block is
// decoded. Bytes are still taken in order, only when a step needs them; a
// refill goes through FetchByte with the source's own state in place, and the
// state goes back to the source however the block is left.
class HeldInput {
 public:
  HeldInput() : cursor_(InputCursor), start_(cursor_), left_(InputCount) {}
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput() { Release(); }

  uint32_t Next() {
    if (left_ == 0) [[unlikely]] return Refill();
    --left_;
    return *cursor_++;
  }

  // Copies the next count bytes, whole runs of the input buffer at a time.
  void Copy(uint8_t* out, unsigned count) {
    while (count > 0) {
      if (left_ == 0) {
        *out++ = static_cast<uint8_t>(Refill());
        --count;
        continue;
      }
      const unsigned run = std::min(count, static_cast<unsigned>(left_));
      std::memcpy(out, cursor_, run);
      cursor_ += run;
      left_ -= static_cast<int32_t>(run);
      out += run;
      count -= run;
    }
  }

 private:
  void Release() {
    InputCursor = cursor_;
    InputCount = left_;
    // The cell is filled here rather than at every byte.
    if (cursor_ != start_) FetchedByte = cursor_[-1];
  }

  uint32_t Refill() {
    Release();
    const int fetched = FetchByte(&FetchedByte);
    cursor_ = start_ = InputCursor;
    left_ = InputCount;
    if (fetched == 0) NoteFiller();
    return FetchedByte;
  }

  const uint8_t* cursor_;
  const uint8_t* start_;  // where the bytes not yet put through the cell begin
  int32_t left_;
};

// Shifts in whole bytes until at least n bits are held (n <= 16).
template <typename Input, typename Count>
inline void Gather(Input& input, uint32_t& buffer, Count& count, unsigned n) {
  while (count < n) {
    buffer |= input.Next() << count;
    count += 8;
  }
}

unsigned TakeBits(unsigned n) {
  DirectInput input;
  Gather(input, BitBuffer, BitCount, n);
  const unsigned value = BitBuffer & Mask(n);
  BitBuffer >>= n;
  BitCount -= n;
  return value;
}

// ---------------------------------------------------------------------------
// Window and output

void FlushWindow(unsigned count) {
  const uint8_t* from = InflateWindow;
  while (count > 0) {
    const unsigned part = std::min(count, OUTPUT_BUFFER_SIZE - static_cast<unsigned>(OutputCount));
    // Memory output drops whatever would land at or past its end.
    const unsigned kept =
        MemoryOutput ? std::min<size_t>(part, static_cast<size_t>(MemoryOutputEnd - OutputCursor)) : part;
    std::memcpy(OutputCursor, from, kept);
    OutputCursor += kept;
    OutputCount += static_cast<int32_t>(part);
    if (OutputCount == static_cast<int32_t>(OUTPUT_BUFFER_SIZE)) FlushOutput();
    from += part;
    count -= part;
  }
}

template <typename Chunk>
inline Chunk LoadChunk(const uint8_t* from) {
  Chunk chunk;
  std::memcpy(&chunk, from, sizeof chunk);
  return chunk;
}

template <typename Chunk>
inline void StoreChunk(uint8_t* to, Chunk chunk) {
  std::memcpy(to, &chunk, sizeof chunk);
}

// Copies a run of one to two chunks whose source bytes the copy leaves as
// they are: a head and a tail chunk, both read before either is written.
template <typename Chunk>
inline void CopyShortRun(uint8_t* out, const uint8_t* in, unsigned run) {
  const Chunk head = LoadChunk<Chunk>(in);
  const Chunk tail = LoadChunk<Chunk>(in + run - sizeof(Chunk));
  StoreChunk(out, head);
  StoreChunk(out + run - sizeof(Chunk), tail);
}

// Copies a run that crosses neither end of the window. Where the source
// trails the destination by less than the run, bytes written early in the run
// are read again later, as a short distance requires.
inline void CopyRun(uint8_t* window, unsigned from, unsigned to, unsigned run) {
  uint8_t* out = window + to;
  const uint8_t* in = window + from;
  const unsigned apart = from > to ? from - to : to - from;
  if (apart >= 8 || apart == 0) {
    // Each chunk is read whole before it is written. A source at least a
    // chunk behind is final when it is read; one at least a chunk ahead is
    // never written by the run; one at the destination itself (distance
    // 32768) is copied onto itself. So the last chunk may end with the run
    // and go over bytes just written: it writes the same values again.
    if (run >= 8) {
      unsigned done = 0;
      for (; run - done >= 8; done += 8) StoreChunk(out + done, LoadChunk<uint64_t>(in + done));
      if (done < run) StoreChunk(out + run - 8, LoadChunk<uint64_t>(in + run - 8));
    } else if (run >= 4) {
      CopyShortRun<uint32_t>(out, in, run);
    } else if (run >= 2) {
      CopyShortRun<uint16_t>(out, in, run);
    } else {
      *out = *in;
    }
  } else if (to - from == 1) {
    std::memset(out, *in, run);
  } else {
    while (run-- > 0) *out++ = *in++;
  }
}

// ---------------------------------------------------------------------------
// Tables

void FreeTables(TableEntry* root) {
  while (root) {
    TableEntry* hidden = root - 1;
    root = hidden->link;
    Port().Release(hidden);
  }
}

CodeSet::~CodeSet() { FreeTables(root); }

// Step from one bit-reversed code of the given length to the next.
inline unsigned NextReversedCode(unsigned code, int length) {
  unsigned bit = 1u << (length - 1);
  while (code & bit) {
    code ^= bit;
    bit >>= 1;
  }
  return code ^ bit;
}

struct TableBuilder {
  const uint16_t* lengths;
  unsigned count;
  unsigned simple;
  const uint16_t* bases;
  const uint8_t* extra;
  CodeSet& set;

  unsigned lengthCount[MAX_CODE_BITS + 1] = {};
  int shortest = 0;
  int longest = 0;
  int rootWidth = 0;
  unsigned spareCodes = 0;
  TableEntry* lastTable = nullptr;

  int Build(int requestedWidth);

 private:
  int CheckCodeSpace();
  TableEntry* OpenTable(int width);
  TableEntry MakeEntry(unsigned symbolIndex, const uint16_t* symbols, unsigned symbolCount, int bits) const;
  void FillTables(const uint16_t* symbols, unsigned symbolCount);
};

int TableBuilder::CheckCodeSpace() {
  int spare = 1 << shortest;
  for (int length = shortest; length < longest; ++length) {
    spare -= static_cast<int>(lengthCount[length]);
    if (spare < 0) return 2;
    spare <<= 1;
  }
  spare -= static_cast<int>(lengthCount[longest]);
  if (spare < 0) return 2;
  spareCodes = static_cast<unsigned>(spare);
  return 0;
}

TableEntry* TableBuilder::OpenTable(int width) {
  auto* block = static_cast<TableEntry*>(Port().Allocate(((size_t{1} << width) + 1) * sizeof(TableEntry)));
  if (!block) {
    FreeTables(set.root);
    set.root = nullptr;
    ReportFatal("not enough memory");
  }
  block->link = nullptr;
  TableEntry* table = block + 1;
  if (lastTable) {
    lastTable[-1].link = table;
  } else {
    set.root = table;
  }
  lastTable = table;
  return table;
}

TableEntry TableBuilder::MakeEntry(unsigned symbolIndex, const uint16_t* symbols, unsigned symbolCount,
                                   int bits) const {
  TableEntry entry{};
  entry.bits = static_cast<uint8_t>(bits);
  if (symbolIndex >= symbolCount) {
    entry.op = OP_INVALID;
    return entry;
  }
  const unsigned symbol = symbols[symbolIndex];
  if (symbol < simple) {
    entry.op = symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK;
    entry.value = static_cast<uint16_t>(symbol);
  } else {
    entry.op = extra[symbol - simple];
    entry.value = bases[symbol - simple];
  }
  return entry;
}

// Lays out every code, the spare ones last, in root and deeper tables. Each
// deeper table is only as wide as the codes under its prefix need, and never
// wider than the root.
void TableBuilder::FillTables(const uint16_t* symbols, unsigned symbolCount) {
  constexpr int MAX_LEVELS = 4;
  unsigned left[MAX_CODE_BITS + 2] = {};
  std::copy(lengthCount, lengthCount + MAX_CODE_BITS + 1, left);
  left[longest] += spareCodes;

  TableEntry* tables[MAX_LEVELS] = {};
  int widths[MAX_LEVELS] = {};
  unsigned prefixes[MAX_LEVELS] = {};
  int level = -1;
  int consumed = -rootWidth;  // bits consumed by the tables above the current one
  unsigned code = 0;
  unsigned symbolIndex = 0;

  for (int length = shortest; length <= longest; ++length) {
    while (left[length] > 0) {
      while (length > consumed + rootWidth) {
        consumed += rootWidth;
        ++level;
        const int limit = std::min(rootWidth, longest - consumed);
        int width = length - consumed;
        int unfilled = (1 << width) - static_cast<int>(left[length]);
        for (int next = length; unfilled > 0 && width < limit;) {
          if (++width == limit) break;
          unfilled <<= 1;
          if (unfilled <= static_cast<int>(left[++next])) break;
          unfilled -= static_cast<int>(left[next]);
        }
        tables[level] = OpenTable(width);
        widths[level] = width;
        if (level > 0) {
          prefixes[level] = code & Mask(consumed);
          TableEntry& linkEntry = tables[level - 1][(code >> (consumed - rootWidth)) & Mask(widths[level - 1])];
          linkEntry.op = static_cast<uint8_t>(OP_LITERAL + width);
          linkEntry.bits = static_cast<uint8_t>(rootWidth);
          linkEntry.link = tables[level];
        }
      }
      const int bits = length - consumed;
      const TableEntry entry = MakeEntry(symbolIndex++, symbols, symbolCount, bits);
      const unsigned size = 1u << widths[level];
      for (unsigned index = code >> consumed; index < size; index += 1u << bits) tables[level][index] = entry;
      --left[length];
      code = NextReversedCode(code, length);
      while (level > 0 && (code & Mask(consumed)) != prefixes[level]) {
        --level;
        consumed -= rootWidth;
      }
    }
  }
}

int TableBuilder::Build(int requestedWidth) {
  for (unsigned symbol = 0; symbol < count; ++symbol) ++lengthCount[lengths[symbol]];
  if (lengthCount[0] == count) return 0;
  shortest = 1;
  while (lengthCount[shortest] == 0) ++shortest;
  longest = MAX_CODE_BITS;
  while (lengthCount[longest] == 0) --longest;
  rootWidth = std::clamp(requestedWidth, shortest, longest);
  set.width = rootWidth;

  const int space = CheckCodeSpace();
  if (space != 0) return space;
  // An incomplete set is only ever decoded when it fits its root (the fixed
  // distance code, a lone one-bit code); every caller refuses the others, so
  // they are not laid out.
  if (spareCodes > 0 && longest > rootWidth) return 1;

  uint16_t symbols[FIXED_LITERAL_CODES];
  unsigned start[MAX_CODE_BITS + 1] = {};
  for (int length = 1; length < MAX_CODE_BITS; ++length) start[length + 1] = start[length] + lengthCount[length];
  const unsigned symbolCount = start[MAX_CODE_BITS] + lengthCount[MAX_CODE_BITS];
  for (unsigned symbol = 0; symbol < count; ++symbol) {
    if (lengths[symbol] != 0) symbols[start[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  }
  FillTables(symbols, symbolCount);
  return spareCodes > 0 && longest != 1 ? 1 : 0;
}

// Builds the tables of one code set: 0 complete (or a lone one-bit code),
// 1 incomplete, 2 over-subscribed. A set whose lengths are all zero gets no
// table and width 0.
int BuildTables(const uint16_t* lengths, unsigned count, unsigned simple, const uint16_t* bases,
                const uint8_t* extra, int requestedWidth, CodeSet& set) {
  TableBuilder builder{lengths, count, simple, bases, extra, set};
  return builder.Build(requestedWidth);
}

// ---------------------------------------------------------------------------
// Blocks

// Follows links to the entry of the next code; null for a code that stands for
// no symbol.
template <typename Input, typename Count>
inline const TableEntry* Lookup(Input& input, const TableEntry* root, unsigned width, uint32_t& buffer,
                                Count& count) {
  Gather(input, buffer, count, width);
  const TableEntry* entry = root + (buffer & Mask(width));
  while (entry->op > OP_LITERAL) {
    if (entry->op == OP_INVALID) return nullptr;
    buffer >>= entry->bits;
    count -= entry->bits;
    const unsigned linkWidth = entry->op - OP_LITERAL;
    Gather(input, buffer, count, linkWidth);
    entry = entry->link + (buffer & Mask(linkWidth));
  }
  buffer >>= entry->bits;
  count -= entry->bits;
  return entry;
}

int InflateCodes(const CodeSet& literals, const CodeSet& distances) {
  if (!literals.root) return 1;
  // Copies in locals: stores into the window could otherwise alias them.
  const TableEntry* const literalRoot = literals.root;
  const unsigned literalWidth = static_cast<unsigned>(literals.width);
  const TableEntry* const distanceRoot = distances.root;
  const unsigned distanceWidth = static_cast<unsigned>(distances.width);
  uint8_t* const window = InflateWindow;
  uint32_t buffer = BitBuffer;
  unsigned count = BitCount;
  unsigned position = WindowPos;
  HeldInput input;

  auto takeExtra = [&](unsigned n) {
    Gather(input, buffer, count, n);
    const unsigned value = buffer & Mask(n);
    buffer >>= n;
    count -= n;
    return value;
  };

  for (;;) {
    const TableEntry* entry = Lookup(input, literalRoot, literalWidth, buffer, count);
    if (!entry) return 1;
    if (entry->op == OP_LITERAL) {
      window[position++] = static_cast<uint8_t>(entry->value);
      if (position == WINDOW_SIZE) {
        FlushWindow(WINDOW_SIZE);
        position = 0;
      }
      continue;
    }
    if (entry->op == OP_END_OF_BLOCK) break;

    unsigned length = entry->value + takeExtra(entry->op);
    if (!distanceRoot) return 1;
    entry = Lookup(input, distanceRoot, distanceWidth, buffer, count);
    if (!entry) return 1;
    const unsigned distance = entry->value + takeExtra(entry->op);

    unsigned from = (position - distance) & (WINDOW_SIZE - 1);
    while (length > 0) {
      const unsigned run = std::min(WINDOW_SIZE - std::max(from, position), length);
      CopyRun(window, from, position, run);
      position += run;
      from = (from + run) & (WINDOW_SIZE - 1);
      length -= run;
      if (position == WINDOW_SIZE) {
        FlushWindow(WINDOW_SIZE);
        position = 0;
      }
    }
  }
  WindowPos = static_cast<uint16_t>(position);
  BitBuffer = buffer;
  BitCount = static_cast<uint16_t>(count);
  return 0;
}

int InflateStored() {
  const unsigned misaligned = BitCount % 8;
  BitBuffer >>= misaligned;
  BitCount = static_cast<uint16_t>(BitCount - misaligned);
  const unsigned length = TakeBits(16);
  const unsigned complement = TakeBits(16);
  if (length != (~complement & 0xFFFF)) return 1;

  uint8_t* const window = InflateWindow;
  unsigned position = WindowPos;
  HeldInput input;
  for (unsigned left = length; left > 0;) {
    const unsigned run = std::min(left, WINDOW_SIZE - position);
    uint8_t* out = window + position;
    uint8_t* const end = out + run;
    // Whole bytes still held in the bit buffer come first, then bytes as
    // they are fetched.
    for (; out < end && BitCount >= 8; BitBuffer >>= 8, BitCount = static_cast<uint16_t>(BitCount - 8)) {
      *out++ = static_cast<uint8_t>(BitBuffer);
    }
    input.Copy(out, static_cast<unsigned>(end - out));
    left -= run;
    position += run;
    if (position == WINDOW_SIZE) {
      FlushWindow(WINDOW_SIZE);
      position = 0;
    }
  }
  WindowPos = static_cast<uint16_t>(position);
  return 0;
}

int InflateFixed() {
  static constexpr auto lengths = [] {
    struct {
      uint16_t literal[FIXED_LITERAL_CODES];
      uint16_t distance[MAX_DISTANCE_CODES];
    } fixed{};
    for (unsigned symbol = 0; symbol < FIXED_LITERAL_CODES; ++symbol) {
      fixed.literal[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    for (auto& length : fixed.distance) length = 5;
    return fixed;
  }();
  CodeSet literals;
  int result = BuildTables(lengths.literal, FIXED_LITERAL_CODES, SIMPLE_LITERALS, LengthBase, LengthExtra,
                           FIXED_LITERAL_LOOKUP_BITS, literals);
  if (result != 0) return result;
  CodeSet distances;
  // Always incomplete: distance symbols 30 and 31 have codes but no meaning.
  result = BuildTables(lengths.distance, MAX_DISTANCE_CODES, 0, DistanceBase, DistanceExtra,
                       FIXED_DISTANCE_LOOKUP_BITS, distances);
  if (result > 1) return result;
  return InflateCodes(literals, distances);
}

// Reads the literal/length and distance code lengths of a dynamic block
// through its code-length code.
int ReadCodeLengths(uint16_t* lengths, unsigned total) {
  uint16_t codeLengthLengths[CODE_LENGTH_CODES] = {};
  const unsigned given = 4 + TakeBits(4);
  for (unsigned i = 0; i < given; ++i) codeLengthLengths[CodeLengthOrder[i]] = static_cast<uint16_t>(TakeBits(3));
  CodeSet codeLengths;
  const int result = BuildTables(codeLengthLengths, CODE_LENGTH_CODES, CODE_LENGTH_CODES, nullptr, nullptr,
                                 CODE_LENGTH_LOOKUP_BITS, codeLengths);
  if (result != 0) return result;
  if (!codeLengths.root) return 1;

  DirectInput input;
  unsigned previous = 0;
  for (unsigned filled = 0; filled < total;) {
    const TableEntry* entry =
        Lookup(input, codeLengths.root, static_cast<unsigned>(codeLengths.width), BitBuffer, BitCount);
    if (!entry) return 1;
    const unsigned symbol = entry->value;
    if (symbol < 16) {
      lengths[filled++] = static_cast<uint16_t>(symbol);
      previous = symbol;
      continue;
    }
    unsigned repeat;
    unsigned repeated = 0;
    if (symbol == 16) {
      repeat = 3 + TakeBits(2);
      repeated = previous;
    } else if (symbol == 17) {
      repeat = 3 + TakeBits(3);
    } else {
      repeat = 11 + TakeBits(7);
    }
    previous = repeated;
    if (repeat > total - filled) return 1;
    for (; repeat > 0; --repeat) lengths[filled++] = static_cast<uint16_t>(repeated);
  }
  return 0;
}

int InflateDynamic() {
  const unsigned literalCount = 257 + TakeBits(5);
  const unsigned distanceCount = 1 + TakeBits(5);
  if (literalCount > MAX_LITERAL_CODES || distanceCount > MAX_DISTANCE_CODES) return 1;

  uint16_t lengths[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];
  int result = ReadCodeLengths(lengths, literalCount + distanceCount);
  if (result != 0) return result;
  CodeSet literals;
  result = BuildTables(lengths, literalCount, SIMPLE_LITERALS, LengthBase, LengthExtra, LITERAL_LOOKUP_BITS,
                       literals);
  if (result != 0) return result;
  CodeSet distances;
  result = BuildTables(lengths + literalCount, distanceCount, 0, DistanceBase, DistanceExtra,
                       DISTANCE_LOOKUP_BITS, distances);
  if (result != 0) return result;
  return InflateCodes(literals, distances);
}

int InflateBlock(bool* final) {
  *final = TakeBits(1) != 0;
  switch (TakeBits(2)) {
    case 0:
      return InflateStored();
    case 1:
      return InflateFixed();
    case 2:
      return InflateDynamic();
    default:
      return 2;
  }
}

}  // namespace

int Inflate() {
  WindowPos = 0;
  BitBuffer = 0;
  BitCount = 0;
  FillerBytes = 0;
  try {
    bool final = false;
    while (!final) {
      const int result = InflateBlock(&final);
      if (result != 0) return result;
    }
  } catch (const InputExhausted&) {
    return 1;
  }
  FlushWindow(WindowPos);
  return 0;
}

}  // namespace tsfx
