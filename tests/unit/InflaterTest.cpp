/*
 * Checks the inflater against streams made by zlib, streams written bit by bit, the stub's packed
 * resources and a folder of corpus files. DecodeEntry runs a stream the way an archive entry is
 * decoded: it is read from a file in the simulated port through the input buffer, and its output
 * is flushed to another file. DecodeInMemory runs a stream from memory to memory. The tests expect
 * 0 for a whole stream, 1 for truncated or malformed data and for most incomplete codes, and 2 for
 * block type 3 and for over-subscribed codes. The window survives from one decode to the next
 * within a test, so tests that decode twice depend on the order of their decodes. Allocation and
 * write failures are injected through the port; each must raise FatalError and leave no tables
 * allocated.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "InflaterStreams.h"
#include "ProcessFixture.h"
#include "archive/ArchiveSource.h"
#include "catalogue/Catalogue.h"
#include "codec/Inflater.h"
#include "common/Crc32.h"
#include "common/State.h"
#include "extract/OutputWriter.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// The result of one decode: the inflater's return value, the bytes it produced and how much of the
// stream it read.
struct Decoded {
  int result;
  Bytes output;
  size_t consumed;  // input bytes taken, filler not counted
};

// The port and the handles, counters and buffers the decodes use are not members of this class, so
// each decode sets them up again before it calls Inflate.
class InflaterTest : public ProcessFixture {
 protected:
  // Decodes as an entry is decoded: input through the archive's input buffer,
  // output through the output buffer and FlushOutput into a file.
  Decoded DecodeEntry(const Bytes& stream) {
    // The stream becomes a file in the simulated port and is opened for reading; every decode uses
    // the same two file names.
    port.AddFile("C:\\package.exe", stream);
    ArchiveHandle = port.Open("C:\\package.exe", OpenMode::ReadDenyNone);
    // EntryRemaining limits what the input path takes from the file to the stream's length;
    // anything the inflater reads beyond that is filler, not stream bytes.
    EntryRemaining = static_cast<uint32_t>(stream.size());
    UseArchiveInput();
    OutputHandle = port.Create("C:\\data.bin", TextCoding::ANSI);
    UseFlushOutput(FlushOutput, OutputBuffer);
    // CRC-32 starts from all ones, so each decode's checksum begins afresh instead of running on
    // from the previous one.
    CrcRegister = 0xFFFFFFFF;
    // Inflate's return value fills the result; output and consumed are filled in once the files
    // are closed.
    Decoded decoded{Inflate(), {}, 0};
    // Bytes still in OutputBuffer when Inflate returns have not been flushed, so they are written
    // here; without this the file would lack the stream's last bytes.
    if (OutputCount > 0) port.Write(OutputHandle, OutputBuffer, static_cast<uint32_t>(OutputCount));
    // The output file is closed before its data is read back from port.files.
    CloseFiles();
    decoded.output = port.files["C:\\data.bin"].data;
    // Bytes not yet taken from the entry and bytes still waiting in the input buffer were never
    // consumed. For example, a 500-byte stream with EntryRemaining 0 and 3 bytes left in the
    // buffer reports 497.
    decoded.consumed = stream.size() - EntryRemaining - static_cast<size_t>(InputCount);
    return decoded;
  }

  // Tests also call this after a FatalError, because DecodeEntry then never reaches its own call.
  // Resetting the handles to NO_FILE leaves no stale handle for the next decode.
  void CloseFiles() {
    port.Close(OutputHandle);
    port.Close(ArchiveHandle);
    OutputHandle = ArchiveHandle = NO_FILE;
  }

  // Decodes as a packed resource is: memory to memory, at most capacity bytes.
  Decoded DecodeInMemory(const uint8_t* stream, size_t size, uint8_t* destination, uint32_t capacity) {
    // Only the bytes the decoder wrote are copied back, even when it stopped at capacity; consumed
    // comes from the decoder, not from size.
    const MemoryInflation inflation = InflateInMemory(stream, static_cast<uint32_t>(size), destination, capacity);
    return Decoded{inflation.result, Bytes(destination, destination + inflation.written), inflation.consumed};
  }

  // A hand-built stream that zlib decodes must decode here to the same bytes.
  void ExpectSameAsZlib(const Bytes& stream) {
    // All three conditions must hold: success, output equal to zlib's, and every stream byte
    // consumed. Together they show the inflater neither stops early nor counts bytes beyond the
    // stream.
    const Decoded decoded = DecodeEntry(stream);
    EXPECT_EQ(decoded.result, 0);
    EXPECT_TRUE(decoded.output == ZlibInflate(stream.data(), stream.size()));
    EXPECT_EQ(decoded.consumed, stream.size());
  }

  // The number of allocations not yet released; the failure tests compare it before and after a
  // decode to catch tables left behind.
  int Outstanding() const { return port.allocations - port.releases; }
};

// Copies the bytes into a string so gtest prints readable differences; zero bytes are kept.
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A complete literal/length code over 'a', 'b', end of block and length
// symbol 257, and four two-bit distance codes.
const std::vector<int> SmallLiterals = LengthsFor(258, {{'a', 2}, {'b', 2}, {256, 2}, {257, 2}});
// Four two-bit codes fill the code exactly, as the four two-bit literal/length codes do: 4 × 1/4 =
// 1.
const std::vector<int> SmallDistances = {2, 2, 2, 2};

// "ab", then three more 'b's by a copy from distance 1, in the small code.
void PutSmallData(BitWriter& out, const HuffmanCode& literals, const HuffmanCode& distances) {
  // Length 3 is symbol 257 with no extra bits, and distance 1 is distance symbol 0, so the small
  // codes need no other length or distance symbols.
  PutSymbol(out, literals, 'a');
  PutSymbol(out, literals, 'b');
  PutCopy(out, literals, distances, 3, 1);
  PutSymbol(out, literals, 256);
}

// Writes BFINAL 1 and BTYPE 1 (fixed Huffman codes), then the body. The body must write end of
// block itself; the tests that probe symbols without meaning leave it out.
Bytes FixedBlock(const std::function<void(BitWriter&)>& body) {
  BitWriter out;
  out.Bits(1, 1).Bits(1, 2);
  body(out);
  return out.Finish();
}

// --- Streams made by zlib -------------------------------------------------

TEST_F(InflaterTest, ZlibStreamsOfEveryLevelAndStrategyRoundTrip) {
  // Level 0 gives stored blocks, Z_HUFFMAN_ONLY gives literals only, Z_RLE copies only from
  // distance 1, and Z_FIXED keeps to the fixed code. windowBits -15 asks zlib for a raw stream
  // with a 32768-byte window. A consumed count equal to the size shows that the decode stops right
  // at the stream's end.
  const Bytes data = SampleData(150000, 1);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(testing::Message() << "strategy " << strategy << " level " << level);
      const Bytes stream = ZlibDeflate(data, {level, -15, 8, strategy});
      const Decoded decoded = DecodeEntry(stream);
      EXPECT_EQ(decoded.result, 0);
      EXPECT_TRUE(decoded.output == data);
      EXPECT_EQ(decoded.consumed, stream.size());
    }
  }
}

TEST_F(InflaterTest, ZlibStreamsOfEveryWindowSizeRoundTrip) {
  // zlib refuses a window of 2^8 for raw streams, so 2^9 is the smallest.
  const Bytes data = SampleData(300000, 2);
  // Windows run from 2^9 = 512 up to 2^15 = 32768 bytes. Each is tried with memLevel 1 and 9, the
  // smallest and largest values zlib takes, which set how much memory zlib gives its compression
  // state.
  for (int windowBits = -9; windowBits >= -15; --windowBits) {
    for (int memLevel : {1, 9}) {
      SCOPED_TRACE(testing::Message() << "windowBits " << windowBits << " memLevel " << memLevel);
      const Bytes stream = ZlibDeflate(data, {9, windowBits, memLevel, Z_DEFAULT_STRATEGY});
      const Decoded decoded = DecodeEntry(stream);
      EXPECT_EQ(decoded.result, 0);
      EXPECT_TRUE(decoded.output == data);
    }
  }
}

TEST_F(InflaterTest, SizesAroundTheWindowRoundTrip) {
  // Sizes lie just below, at and just above one and two windows of 32768 bytes. Size 0 checks an
  // empty input, and 3 MiB laps the window many times. Each size also serves as its own seed.
  for (size_t size : {0u, 1u, 32767u, 32768u, 32769u, 65536u, 65537u, 3u << 20}) {
    const Bytes data = SampleData(size, static_cast<uint32_t>(size));
    for (int level : {0, 1, 6, 9}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " level " << level);
      const Bytes stream = ZlibDeflate(data, {level, -15, 8, Z_DEFAULT_STRATEGY});
      const Decoded decoded = DecodeEntry(stream);
      EXPECT_EQ(decoded.result, 0);
      EXPECT_TRUE(decoded.output == data);
      EXPECT_EQ(decoded.consumed, stream.size());
    }
  }
}

TEST_F(InflaterTest, FlushPointsAndEmptyStoredBlocksInsideAStream) {
  const Bytes data = SampleData(100000, 3);
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    // The data is compressed in pieces of 7000 bytes with a flush after each. zlib ends each flush
    // with an empty stored block, and Z_FULL_FLUSH also keeps later data from copying across the
    // flush point.
    const Bytes stream = ZlibDeflateInPieces(data, 7000, flush);
    const Decoded decoded = DecodeEntry(stream);
    EXPECT_EQ(decoded.result, 0);
    EXPECT_TRUE(decoded.output == data);
  }
}

// --- Stored and fixed blocks ----------------------------------------------

TEST_F(InflaterTest, StoredBlocks) {
  struct Case {
    const char* name;
    Bytes stream;
    int result;
    std::string output;
  };
  // Each stored header is BFINAL plus BTYPE 0 in three bits, then padding to a byte boundary, then
  // LEN and NLEN. NLEN's 16 bits must be the complement of LEN: LEN 2 pairs with 0xFFFD, so 0xFFFC
  // in the third case must give 1.
  const Case cases[] = {
      {"an empty final block", BitWriter().Bits(1, 3).Align().Bits(0, 16).Bits(0xFFFF, 16).Finish(), 0, ""},
      {"an empty block, and the next header right after NLEN",
       BitWriter().Bits(0, 3).Align().Bits(0, 16).Bits(0xFFFF, 16).Bits(1, 3).Align().Bits(2, 16).Bits(0xFFFD, 16)
           .Byte('h').Byte('i').Finish(),
       0, "hi"},
      {"NLEN not the complement of LEN",
       BitWriter().Bits(1, 3).Align().Bits(2, 16).Bits(0xFFFC, 16).Byte('h').Byte('i').Finish(), 1, ""},
      {"after a fixed block that ends inside a byte",
       [] {
         BitWriter out;
         // A non-final fixed block: 'x' and end of block leave the writer inside a byte. The
         // stored header that follows therefore starts mid-byte, and its Align must skip the rest
         // of that byte before LEN.
         out.Bits(0, 1).Bits(1, 2);
         PutSymbol(out, FixedLiterals(), 'x');
         PutSymbol(out, FixedLiterals(), 256);
         return out.Bits(1, 3).Align().Bits(1, 16).Bits(0xFFFE, 16).Byte('y').Finish();
       }(),
       0, "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = DecodeEntry(c.stream);
    EXPECT_EQ(decoded.result, c.result);
    EXPECT_EQ(AsText(decoded.output), c.output);
  }
}

// Three one bits set BFINAL and BTYPE 3, the reserved type, which the inflater reports as 2 rather
// than 1.
TEST_F(InflaterTest, BlockTypeThreeGivesTwo) { EXPECT_EQ(DecodeEntry(BitWriter().Bits(7, 3).Finish()).result, 2); }

// The fixed literal/length code assigns codes to 288 symbols and the fixed distance code to 32,
// but symbols 286, 287, 30 and 31 stand for no length or distance, so each must give 1. The
// distance cases reach the distance code through one 'a' and then a length-3 copy, symbol 257.
TEST_F(InflaterTest, FixedCodeSymbolsWithoutMeaningGiveOne) {
  const HuffmanCode& literals = FixedLiterals();
  const HuffmanCode& distances = FixedDistances();
  for (int symbol : {286, 287}) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(DecodeEntry(FixedBlock([&](BitWriter& out) { PutSymbol(out, literals, symbol); })).result, 1);
  }
  for (int symbol : {30, 31}) {
    SCOPED_TRACE(symbol);
    const Bytes stream = FixedBlock([&](BitWriter& out) {
      PutSymbol(out, literals, 'a');
      PutSymbol(out, literals, 257);
      PutSymbol(out, distances, symbol);
    });
    EXPECT_EQ(DecodeEntry(stream).result, 1);
  }
}

TEST_F(InflaterTest, FixedBlocksDecode) {
  const HuffmanCode& literals = FixedLiterals();
  const HuffmanCode& distances = FixedDistances();
  // SCOPED_TRACE labels stay in force to the end of the test, so a later failure also shows the
  // earlier labels.
  SCOPED_TRACE("end of block only");
  // A block holding only end of block produces no output and still succeeds.
  const Decoded empty = DecodeEntry(FixedBlock([&](BitWriter& out) { PutSymbol(out, literals, 256); }));
  EXPECT_EQ(empty.result, 0);
  EXPECT_TRUE(empty.output.empty());

  SCOPED_TRACE("distance 1 with length 258 repeats the last byte");
  // After one 'a', a copy of length 258 from distance 1 keeps reading bytes it has just written,
  // which gives 259 'a's in all.
  const Decoded run = DecodeEntry(FixedBlock([&](BitWriter& out) {
    PutSymbol(out, literals, 'a');
    PutCopy(out, literals, distances, 258, 1);
    PutSymbol(out, literals, 256);
  }));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(AsText(run.output), std::string(259, 'a'));

  SCOPED_TRACE("copies whose source or destination crosses the end of the window");
  // A non-final stored block of 32766 bytes leaves the write position two bytes short of the
  // window's end. The 10-byte copy from distance 3 then writes across that end, and the 40-byte
  // copy reaches back the full 32768 bytes.
  Bytes stream = BitWriter().Bits(0, 3).Align().Bits(32766, 16).Bits(0xFFFF - 32766, 16).Finish();
  const Bytes stored = SampleData(32766, 4);
  stream.insert(stream.end(), stored.begin(), stored.end());
  const Bytes tail = FixedBlock([&](BitWriter& out) {
    PutCopy(out, literals, distances, 10, 3);
    PutCopy(out, literals, distances, 40, 32768);
    PutSymbol(out, literals, 256);
  });
  stream.insert(stream.end(), tail.begin(), tail.end());
  ExpectSameAsZlib(stream);
}

// --- Dynamic blocks -------------------------------------------------------

TEST_F(InflaterTest, TooManyLiteralOrDistanceCodesGiveOne) {
  // HLIT is added to 257 and HDIST to 1. So 29 gives 286 literal/length codes or 30 distance
  // codes, the most allowed, while 30 and 31 in either field ask for more and must give 1. The
  // legal pair 29, 29 is skipped.
  for (uint32_t hlit : {29u, 30u, 31u}) {
    for (uint32_t hdist : {29u, 30u, 31u}) {
      if (hlit == 29 && hdist == 29) continue;
      SCOPED_TRACE(testing::Message() << "HLIT " << hlit << " HDIST " << hdist);
      const Bytes stream = BitWriter().Bits(1, 1).Bits(2, 2).Bits(hlit, 5).Bits(hdist, 5).Bits(0, 16).Finish();
      EXPECT_EQ(DecodeEntry(stream).result, 1);
    }
  }
}

TEST_F(InflaterTest, CodeLengthRepeats) {
  const HuffmanCode literals(SmallLiterals);
  const HuffmanCode distances(SmallDistances);
  // Lengths 0..96 zero, 'a' and 'b' 2, zeros up to 255, then 256 = 2 and a
  // repeat of it that fills 257 and the first two distance lengths.
  const std::vector<LengthSymbol> tail = {{2}, {2}, {18, 127}, {18, 8}, {2}, {16, 0}, {2}, {2}};
  // The head must cover symbols 0 to 96, the ones before 'a'; the shared tail then sets every
  // length from 'a' onward.
  auto lengths = [&](std::vector<LengthSymbol> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Every block here declares 258 literal/length lengths and 4 distance lengths, then writes
  // "abbbb" with the small codes.
  auto block = [&](BitWriter& out, bool final, const std::vector<LengthSymbol>& symbols) {
    PutDynamicHeader(out, final, 258, 4, symbols);
    PutSmallData(out, literals, distances);
  };

  SCOPED_TRACE("a repeat that crosses into the distance lengths");
  BitWriter crossing;
  // Code 18 with extra 86 writes 11 + 86 = 97 zeros. In the tail, extra 127 writes 138 zeros and
  // extra 8 writes 19, which reaches symbol 255. Code 16 with extra 0 then repeats 256's length 2
  // three times: for 257 and for distance symbols 0 and 1.
  block(crossing, true, lengths({{18, 86}}));
  ExpectSameAsZlib(crossing.Finish());

  // The block in front ends on length 2; each of these blocks would be
  // over-subscribed if code 16 repeated it instead of 0. (zlib refuses them.)
  for (const auto& [name, head] : std::vector<std::pair<const char*, std::vector<LengthSymbol>>>{
           {"code 16 first", {{16, 0}, {18, 83}}},
           {"code 16 after code 17", {{17, 0}, {16, 0}, {18, 80}}},
           {"code 16 after code 18", {{18, 0}, {16, 0}, {18, 72}}}}) {
    // Each head still adds up to 97 zeros: 3 + 94, 3 + 3 + 91, and 11 + 3 + 83, where code 16 with
    // extra 0 gives three lengths. The output "abbbbabbbb" shows that each block decoded with its
    // own complete code.
    SCOPED_TRACE(name);
    BitWriter out;
    // Both blocks go into one writer, the first non-final, so the second header follows right
    // after the first block's end of block.
    block(out, false, lengths({{18, 86}}));
    block(out, true, lengths(head));
    const Decoded decoded = DecodeEntry(out.Finish());
    EXPECT_EQ(decoded.result, 0);
    EXPECT_EQ(AsText(decoded.output), "abbbbabbbb");
  }

  SCOPED_TRACE("a repeat that runs past the last distance length");
  std::vector<LengthSymbol> pastEnd = lengths({{18, 86}});
  // The last symbol, which sets distance symbol 3's length, becomes code 17 with extra 0. That
  // writes three zeros where only one length is left, so the lengths run two past the 262 declared
  // and the header must give 1.
  pastEnd.back() = {17, 0};
  BitWriter out;
  block(out, true, pastEnd);
  EXPECT_EQ(DecodeEntry(out.Finish()).result, 1);
}

TEST_F(InflaterTest, IncompleteAndOverSubscribedCodeSets) {
  // Thirteen code-length symbols of length 4 and six of length 5 make a complete code: 13/16 +
  // 6/32 = 16/16. The cases that use it can then fail only for the code under test.
  std::vector<int> allCodeLengths(19, 4);
  for (size_t symbol = 13; symbol < 19; ++symbol) allCodeLengths[symbol] = 5;
  struct Case {
    const char* name;
    std::vector<int> codeLengthLengths;
    std::vector<int> literal;
    std::vector<int> distance;
    int result;
  };
  // Each case's expected result follows from its Kraft sum. Three two-bit codes fill only 3/4, an
  // incomplete code that gives 1. One one-bit code and three two-bit codes fill 1/2 + 3/4, an
  // over-subscribed code that gives 2.
  const Case cases[] = {
      {"incomplete literal/length code", allCodeLengths, LengthsFor(257, {{'a', 2}, {'b', 2}, {256, 2}}),
       SmallDistances, 1},
      {"incomplete literal/length code with long codes", allCodeLengths, LengthsFor(257, {{'a', 1}, {256, 12}}),
       SmallDistances, 1},
      {"over-subscribed literal/length code", allCodeLengths,
       LengthsFor(258, {{'a', 1}, {'b', 2}, {256, 2}, {257, 2}}), SmallDistances, 2},
      {"incomplete distance code", allCodeLengths, SmallLiterals, {2, 2, 2}, 1},
      {"over-subscribed distance code", allCodeLengths, SmallLiterals, {1, 1, 1}, 2},
      {"incomplete code-length code", LengthsFor(19, {{0, 2}, {2, 2}}), {}, {}, 1},
      {"over-subscribed code-length code", LengthsFor(19, {{0, 1}, {2, 1}, {4, 1}}), {}, {}, 2},
      {"code-length code without codes", std::vector<int>(19, 0), {}, {}, 1},
      {"literal/length lengths all zero", allCodeLengths, std::vector<int>(257, 0), SmallDistances, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> all = c.literal;
    all.insert(all.end(), c.distance.begin(), c.distance.end());
    BitWriter out;
    // The code-length cases have no symbol lengths, so the header claims 257 and 1 and writes no
    // length symbols; their decode must stop at the code-length code.
    PutDynamicHeader(out, true, c.literal.empty() ? 257 : static_cast<int>(c.literal.size()),
                     c.distance.empty() ? 1 : static_cast<int>(c.distance.size()), c.codeLengthLengths, Plain(all));
    out.Bits(0, 16);  // a few bits of data where a code set was accepted
    EXPECT_EQ(DecodeEntry(out.Finish()).result, c.result);
  }
}

TEST_F(InflaterTest, LoneOneBitCodes) {
  const HuffmanCode literals(SmallLiterals);
  const HuffmanCode loneDistance(std::vector<int>{1});
  // A distance code of a single one-bit length is incomplete yet accepted. Bit 0 decodes distance
  // symbol 0, distance 1, so 'a' and a length-3 copy give "aaaa"; the unused bit 1 must give 1.
  auto distanceBlock = [&](bool usedPattern) {
    BitWriter out;
    PutDynamicHeader(out, true, SmallLiterals, {1});
    PutSymbol(out, literals, 'a');
    PutSymbol(out, literals, 257);
    // The lone distance code is written as a raw bit: 0 is its assigned pattern and 1 the unused
    // one.
    out.Bits(usedPattern ? 0 : 1, 1);
    PutSymbol(out, literals, 256);
    return out.Finish();
  };
  SCOPED_TRACE("distance code");
  ExpectSameAsZlib(distanceBlock(true));
  EXPECT_EQ(DecodeEntry(distanceBlock(false)).result, 1);

  SCOPED_TRACE("literal/length code");
  // The only code here is one bit for end of block. Bit 0 ends the block with no output; bit 1
  // matches no symbol and gives 1.
  for (uint32_t pattern : {0u, 1u}) {
    BitWriter out;
    PutDynamicHeader(out, true, LengthsFor(257, {{256, 1}}), {0});
    const Decoded decoded = DecodeEntry(out.Bits(pattern, 1).Finish());
    EXPECT_EQ(decoded.result, pattern == 0 ? 0 : 1);
    EXPECT_TRUE(decoded.output.empty());
  }

  SCOPED_TRACE("code-length code, other pattern met while reading lengths");
  BitWriter out;
  // A code-length code with only symbol 18, at one bit. The bit 1 that follows matches no
  // code-length symbol, so reading the lengths fails with 1.
  PutDynamicHeader(out, true, 257, 1, LengthsFor(19, {{18, 1}}), {});
  EXPECT_EQ(DecodeEntry(out.Bits(1, 1).Bits(0, 16).Finish()).result, 1);
}

TEST_F(InflaterTest, DistanceLengthsAllZero) {
  SCOPED_TRACE("literals only");
  BitWriter literalsOnly;
  // HDIST 1 with a zero length leaves no distance codes. A block of literals never needs one, so
  // this decodes to "aa" exactly as zlib decodes it.
  PutDynamicHeader(literalsOnly, true, LengthsFor(257, {{'a', 1}, {256, 1}}), {0});
  const HuffmanCode twoSymbols(LengthsFor(257, {{'a', 1}, {256, 1}}));
  PutSymbol(literalsOnly, twoSymbols, 'a');
  PutSymbol(literalsOnly, twoSymbols, 'a');
  PutSymbol(literalsOnly, twoSymbols, 256);
  ExpectSameAsZlib(literalsOnly.Finish());

  SCOPED_TRACE("a length symbol has no distance to go with");
  BitWriter withCopy;
  // With the same empty distance code, length symbol 257 needs a distance that cannot be decoded,
  // so the result is 1.
  PutDynamicHeader(withCopy, true, SmallLiterals, {0});
  const HuffmanCode literals(SmallLiterals);
  PutSymbol(withCopy, literals, 'a');
  PutSymbol(withCopy, literals, 257);
  EXPECT_EQ(DecodeEntry(withCopy.Bits(0, 16).Finish()).result, 1);
}

TEST_F(InflaterTest, CodesOfEveryLengthUpToFifteenBits) {
  // Letters 'a'.. and distance symbols 0.. take lengths 1, 2, 3 and so on;
  // end of block, length symbol 285 and one more symbol end each code with
  // two codes of the longest length, which completes it.
  std::vector<int> literal(286, 0);
  // The Kraft sums come out exactly. 'a' to 'm' fill 1 - 1/2^13, end of block adds 1/2^14, and the
  // two 15-bit codes add another 1/2^14, for a total of 1. Distance symbols 0 to 14 fill 1 -
  // 1/2^15, and symbol 15 adds the last 1/2^15.
  for (int i = 0; i < 13; ++i) literal[static_cast<size_t>('a' + i)] = i + 1;
  literal[256] = 14;
  literal[285] = 15;
  literal['n'] = 15;
  std::vector<int> distance(16, 0);
  for (int i = 0; i < 15; ++i) distance[static_cast<size_t>(i)] = i + 1;
  distance[15] = 15;
  const HuffmanCode literals(literal);
  const HuffmanCode distances(distance);
  BitWriter out;
  PutDynamicHeader(out, true, literal, distance);
  for (int letter = 'a'; letter <= 'n'; ++letter) PutSymbol(out, literals, letter);
  // Length 258 is symbol 285 with no extra bits, so this copy reaches one of the 15-bit
  // literal/length codes.
  PutCopy(out, literals, distances, 258, 1);
  // The deepest distance codes, each at its base distance.
  for (int base : {33, 49, 65, 97, 129, 193}) PutCopy(out, literals, distances, 258, base);
  PutSymbol(out, literals, 256);
  ExpectSameAsZlib(out.Finish());
}

// --- The window between decodes -------------------------------------------

TEST_F(InflaterTest, DistancesBeforeTheStreamReadTheWindowAsItIs) {
  const HuffmanCode& literals = FixedLiterals();
  const HuffmanCode& distances = FixedDistances();
  SCOPED_TRACE("a part of the window never written holds zeros");
  // 'a' goes to window position 0. From position 1 the copy reads one byte back, a position never
  // written, and gets 0; position 2 then copies 'a' from position 0, and position 3 copies the
  // zero from position 1.
  const Decoded zeros = DecodeEntry(FixedBlock([&](BitWriter& out) {
    PutSymbol(out, literals, 'a');
    PutCopy(out, literals, distances, 3, 2);
    PutSymbol(out, literals, 256);
  }));
  EXPECT_EQ(zeros.result, 0);
  EXPECT_EQ(zeros.output, (Bytes{'a', 0, 'a', 0}));

  SCOPED_TRACE("bytes of the decode before");
  Bytes earlier = BitWriter().Bits(1, 3).Align().Bits(10, 16).Bits(0xFFFF - 10, 16).Finish();
  for (char digit : std::string("0123456789")) earlier.push_back(static_cast<uint8_t>(digit));
  // The stored decode leaves "0123456789" in window positions 0 to 9, and the next decode starts
  // writing at position 0 again.
  ASSERT_EQ(DecodeEntry(earlier).result, 0);
  const Decoded later = DecodeEntry(FixedBlock([&](BitWriter& out) {
    PutSymbol(out, literals, 'q');
    PutCopy(out, literals, distances, 5, 32764);  // back past the start, round to position 5
    PutSymbol(out, literals, 256);
  }));
  // 'q' overwrites '0' at position 0. From position 1, a distance of 32764 wraps to 1 + 32768 -
  // 32764 = 5, so the copy reads "56789".
  EXPECT_EQ(later.result, 0);
  EXPECT_EQ(AsText(later.output), "q56789");
}

// A copy from nearly a whole window back reads bytes the copy itself is about
// to overwrite: each must be read before it is written, in chunks or not.
TEST_F(InflaterTest, CopiesFromJustAheadInTheWindowReadTheOldBytes) {
  const HuffmanCode& literals = FixedLiterals();
  const HuffmanCode& distances = FixedDistances();
  const std::string earlierText = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const struct {
    int length;
    int distance;
    const char* expected;
  } cases[] = {
      {12, 32766, "q3456789ABCDE"},                  // source two ahead, longer than a chunk
      {7, 32766, "q3456789"},                        // source two ahead, shorter than a chunk
      {12, 32768, "q123456789ABC"},                  // the destination itself
      {20, 32758, "qBCDEFGHIJKLMNOPQRSTU"},          // source a chunk and more ahead
      {17, 32761, "q89ABCDEFGHIJKLMNO"},             // seven ahead, two chunks and one
  };
  for (const auto& copy : cases) {
    SCOPED_TRACE(copy.expected);
    // Each case writes the 32 characters to window positions 0 to 31, then 'q' to position 0. A
    // copy from position 1 with distance d reads from 1 + 32768 - d, so 32766 reads from position
    // 3, and 32768 reads from position 1, the very byte it writes.
    Bytes earlier = BitWriter().Bits(1, 3).Align().Bits(32, 16).Bits(0xFFFF - 32, 16).Finish();
    earlier.insert(earlier.end(), earlierText.begin(), earlierText.end());
    ASSERT_EQ(DecodeEntry(earlier).result, 0);
    const Decoded later = DecodeEntry(FixedBlock([&](BitWriter& out) {
      PutSymbol(out, literals, 'q');
      PutCopy(out, literals, distances, copy.length, copy.distance);
      PutSymbol(out, literals, 256);
    }));
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(AsText(later.output), copy.expected);
  }
}

// --- Where the input ends --------------------------------------------------

TEST_F(InflaterTest, AStreamThatEndsOnAByteBoundaryAfterALookAheadIsWhole) {
  // End of block has a one-bit code in a code whose root is three bits wide:
  // its lookup reads a byte past the stream when the code ends a byte.
  const std::vector<int> literal = LengthsFor(257, {{256, 1}, {'a', 2}, {'b', 3}, {'c', 3}});
  const HuffmanCode literals(literal);
  BitWriter out;
  PutDynamicHeader(out, true, literal, {0});
  std::string expected;
  if (out.BitLength() % 2 == 0) {  // make the total of bits even with one three-bit 'b'
    PutSymbol(out, literals, 'b');
    expected += 'b';
  }
  // The two-bit 'a' keeps the bit count odd, so the loop stops once one more bit ends a byte. For
  // example, a header of 100 bits gets 'b' for 103, which already meets the loop's test, and end
  // of block brings the total to 104.
  while ((out.BitLength() + 1) % 8 != 0) {
    PutSymbol(out, literals, 'a');
    expected += 'a';
  }
  PutSymbol(out, literals, 256);
  ASSERT_EQ(out.BitLength() % 8, 0u);
  const Decoded decoded = DecodeEntry(out.Finish());
  EXPECT_EQ(decoded.result, 0);
  EXPECT_EQ(AsText(decoded.output), expected);
}

TEST_F(InflaterTest, TruncatedInputEndsInOrder) {
  SCOPED_TRACE("a fixed block that would decode filler bytes as literals forever");
  // Only three bytes are given, and everything the inflater reads after them is filler. The decode
  // must end with 1 and no output instead of running on without end.
  const Decoded endless = DecodeEntry(Bytes{0xFB, 0xFF, 0xFF});
  EXPECT_EQ(endless.result, 1);
  EXPECT_TRUE(endless.output.empty());

  SCOPED_TRACE("a stored block cut short");
  // LEN 60000 has only 40000 bytes behind it. A full window of 32768 bytes is handed to the
  // output, and the 7232 bytes after it are not written when the input runs out.
  Bytes stored = BitWriter().Bits(1, 3).Align().Bits(60000, 16).Bits(0xFFFF - 60000, 16).Finish();
  stored.resize(stored.size() + 40000, 'z');
  const Decoded cut = DecodeEntry(stored);
  EXPECT_EQ(cut.result, 1);
  EXPECT_EQ(cut.output.size(), 32768u);  // the full window was handed on; the rest is dropped

  SCOPED_TRACE("every prefix of a dynamic stream");
  const Bytes stream = ZlibDeflate(SampleData(20000, 5), {9, -15, 8, Z_DEFAULT_STRATEGY});
  // Sizes run from 0 up to two bytes short of the whole stream; each prefix must fail rather than
  // report a finished decode.
  for (size_t size = 0; size + 1 < stream.size(); ++size) {
    const Decoded prefix = DecodeEntry(Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(size)));
    ASSERT_NE(prefix.result, 0) << "prefix of " << size << " bytes";
  }
}

// Memory input has no slack behind it: word-wide reads must stop short of its
// end wherever a stream stops (the sanitizer run catches a read past it).
TEST_F(InflaterTest, EveryPrefixInMemoryEndsInsideItsInput) {
  const Bytes data = SampleData(6000, 9);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const Bytes stream = ZlibDeflate(data, {9, -15, 8, strategy});
    Bytes output(data.size());
    // Every prefix is tried, the whole stream included. Only the whole one gives 0, and none may
    // report more bytes consumed than it was given.
    for (size_t size = 0; size <= stream.size(); ++size) {
      const Bytes prefix(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(size));
      const Decoded decoded = DecodeInMemory(prefix.data(), size, output.data(), static_cast<uint32_t>(output.size()));
      ASSERT_EQ(decoded.result, size == stream.size() ? 0 : 1) << "prefix of " << size << " bytes";
      ASSERT_LE(decoded.consumed, size);
    }
  }
}

// --- Output to memory and failures on the way --------------------------------

TEST_F(InflaterTest, MemoryOutputStopsAtItsEnd) {
  const Bytes data = SampleData(5000, 6);
  const Bytes stream = ZlibDeflate(data, {6, -15, 8, Z_DEFAULT_STRATEGY});
  Bytes destination(3000, 0xEE);
  // The capacity is 1000 in a 3000-byte buffer filled with 0xEE. The decode still reports 0, the
  // first 1000 bytes match the data, and all 2000 guard bytes stay 0xEE.
  const Decoded decoded = DecodeInMemory(stream.data(), stream.size(), destination.data(), 1000);
  EXPECT_EQ(decoded.result, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, destination.begin()));
  EXPECT_EQ(std::count(destination.begin() + 1000, destination.end(), 0xEE), 2000);
}

// Memory output with room for whole laps takes them in place; whatever the
// room, the output is the stream's, nothing lands past the capacity (the
// sanitizer run checks the exact-size destinations), and the next decode sees
// the same window as after a decode to a file.
TEST_F(InflaterTest, MemoryOutputOfManyLapsMatchesDecodingToAFile) {
  const Bytes data = SampleData(3 * WINDOW_SIZE + 1234, 10);
  const Bytes stream = ZlibDeflate(data, {6, -15, 8, Z_DEFAULT_STRATEGY});
  // This block reads back through the window: 'q', then 258 bytes from a full window back and 100
  // bytes from 20000 back, 359 bytes in all. Its output depends on what the decode before it left
  // in the window.
  const Bytes lookBack = FixedBlock([](BitWriter& out) {
    PutSymbol(out, FixedLiterals(), 'q');
    PutCopy(out, FixedLiterals(), FixedDistances(), 258, 32768);
    PutCopy(out, FixedLiterals(), FixedDistances(), 100, 20000);
    PutSymbol(out, FixedLiterals(), 256);
  });
  // Room to spare, so that the last lap too is taken in place.
  Bytes roomy(data.size() + 40000);
  // The result of the memory decode is not checked; what matters is the window it leaves, which is
  // compared with the window a file decode of the same stream leaves.
  DecodeInMemory(stream.data(), stream.size(), roomy.data(), static_cast<uint32_t>(roomy.size()));
  const Decoded afterMemory = DecodeEntry(lookBack);
  DecodeEntry(stream);
  const Decoded afterFile = DecodeEntry(lookBack);
  EXPECT_EQ(afterMemory.output.size(), 359u);
  EXPECT_TRUE(afterMemory.output == afterFile.output);

  // The capacities are the exact data size, the roomy size, two windows plus 100, and 50000. The
  // last two are shorter than the data, so only their first capacity bytes are expected, while
  // consumed must still cover the whole stream.
  for (size_t capacity : {data.size(), roomy.size(), size_t{2 * WINDOW_SIZE + 100}, size_t{50000}}) {
    SCOPED_TRACE(capacity);
    Bytes destination(capacity);
    const Decoded decoded = DecodeInMemory(stream.data(), stream.size(), destination.data(),
                                           static_cast<uint32_t>(capacity));
    EXPECT_EQ(decoded.result, 0);
    EXPECT_EQ(decoded.consumed, stream.size());
    const size_t kept = std::min(capacity, data.size());
    EXPECT_TRUE(decoded.output == Bytes(data.begin(), data.begin() + static_cast<ptrdiff_t>(kept)));
  }
}

TEST_F(InflaterTest, EveryTableAllocationFailureIsReportedAndLeavesNothingBehind) {
  const Bytes stream = ZlibDeflate(SampleData(20000, 7), {9, -15, 8, Z_DEFAULT_STRATEGY});
  const Bytes fixed = ZlibDeflate(SampleData(20000, 7), {9, -15, 8, Z_FIXED});
  for (const Bytes* input : {&stream, &fixed}) {
    // A successful decode first counts the allocations the stream needs, and each of them is then
    // refused in turn. One stream uses zlib's default choice of blocks and the other only fixed
    // blocks.
    const int start = port.allocations;
    ASSERT_EQ(DecodeEntry(*input).result, 0);
    const int needed = port.allocations - start;
    for (int failing = 0; failing < needed; ++failing) {
      SCOPED_TRACE(failing);
      const int before = Outstanding();
      // failAllocation names the absolute allocation number to refuse. The message boxes are
      // cleared so that only this failure's box is compared.
      port.failAllocation = port.allocations + failing;
      port.boxes.clear();
      EXPECT_THROW(DecodeEntry(*input), FatalError);
      // The throw skips DecodeEntry's own CloseFiles, so the handles are closed here before the
      // next round.
      CloseFiles();
      port.failAllocation = -1;
      EXPECT_EQ(Outstanding(), before + 1);  // the refused request counts as an allocation
      ASSERT_EQ(BoxTexts(), std::vector<std::string>{"not enough memory"});
    }
  }
}

TEST_F(InflaterTest, AFailedWriteLeavesNoTablesAndTheNextDecodeStartsAfresh) {
  const Bytes data = SampleData(200000, 8);
  const Bytes stream = ZlibDeflate(data, {6, -15, 8, Z_DEFAULT_STRATEGY});
  const int before = Outstanding();
  // writeLimit lets the first 50000 bytes reach the file, and the write past it throws.
  // Outstanding must then return to its value from before the decode, which shows the tables were
  // released on the way out.
  port.writeLimit = 50000;
  EXPECT_THROW(DecodeEntry(stream), FatalError);
  CloseFiles();
  EXPECT_EQ(Outstanding(), before);
  port.writeLimit = -1;
  // Decoding the same stream again must give the full output, so nothing from the failed decode
  // carries over.
  const Decoded decoded = DecodeEntry(stream);
  EXPECT_EQ(decoded.result, 0);
  EXPECT_TRUE(decoded.output == data);
}

// --- The stub's own packed resources ----------------------------------------

TEST_F(InflaterTest, PackedResourcesUnpackWhole) {
  // These checks pin two message texts and the first byte of the main dialog template.
  EXPECT_STREQ(Message(7), "NOAUTO");
  EXPECT_STREQ(Message(9), "AUTO");
  EXPECT_EQ(Message(MAIN_DIALOG_TEMPLATE)[0], static_cast<char>(0xC4));

  struct Resource {
    const uint8_t* packed;
    uint32_t size;
  };
  // Both packed resources must decode whole into a CATALOGUE_SIZE buffer, consume every packed
  // byte and match zlib's output.
  for (const Resource& resource : {Resource{PackedCatalogue, PackedCatalogueSize},
                                   Resource{PackedPasswordTemplate, PackedPasswordTemplateSize}}) {
    Bytes destination(CATALOGUE_SIZE);
    const Decoded decoded = DecodeInMemory(resource.packed, resource.size, destination.data(), CATALOGUE_SIZE);
    EXPECT_EQ(decoded.result, 0);
    EXPECT_EQ(decoded.consumed, resource.size);
    EXPECT_TRUE(decoded.output == ZlibInflate(resource.packed, resource.size));
  }
}

// --- Streams written by other projects -------------------------------------

Bytes ReadFile(const std::filesystem::path& path) {
  // Reads the whole file as binary; a file that cannot be opened gives empty bytes.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Streams that other decoders refuse only for a distance that reaches back
// before the start of the stream, which is no error here.
const std::set<std::string> ReachesBeforeTheStart = {
    "zlib-infcover-inf-fast_2nd_level_codes_and_too_far_back.raw",
    "zlib-infcover-inf-fast_distance_extra_bits.raw",
    "zlib-infcover-inf-fast_length_extra_bits.raw",
};

// Complete streams (*.out beside them) decode exactly; truncated ones
// (*.partial) end in order; the others are refused.
TEST_F(InflaterTest, CorpusStreams) {
  // TSFX_CORPUS_DIR is set at build time; if the folder is absent, the test is skipped rather than
  // failed.
  const std::filesystem::path folder = std::filesystem::path(TSFX_CORPUS_DIR) / "deflate";
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no corpus at " << folder;
  int complete = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::path raw = item.path();
    if (raw.extension() != ".raw") continue;
    const std::string name = raw.filename().string();
    SCOPED_TRACE(name);
    std::filesystem::path expected = raw;
    const Decoded decoded = DecodeEntry(ReadFile(raw));
    // replace_extension changes expected in place, so the .out check must come before the .partial
    // one. A .partial stream may end with 0 or 1 but never 2. A stream with neither file must
    // fail, unless its name is listed in ReachesBeforeTheStart.
    if (std::filesystem::exists(expected.replace_extension(".out"))) {
      EXPECT_EQ(decoded.result, 0);
      EXPECT_TRUE(decoded.output == ReadFile(expected));
      ++complete;
    } else if (std::filesystem::exists(expected.replace_extension(".partial"))) {
      EXPECT_LE(decoded.result, 1);
    } else if (!ReachesBeforeTheStart.count(name)) {
      EXPECT_NE(decoded.result, 0);
    }
  }
  // At least one complete stream must have matched, so a folder without .out files cannot pass
  // silently.
  EXPECT_GT(complete, 0);
}

}  // namespace
}  // namespace tsfx
