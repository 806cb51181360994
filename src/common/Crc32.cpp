#include "common/Crc32.h"

#include "common/LittleEndian.h"
#include "common/Processor.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#include <wmmintrin.h>
#define TSFX_CARRYLESS_CRC 1
#endif

namespace tsfx {

uint32_t Crc32Table[256];
uint32_t CrcRegister;

namespace {

// Seven more tables, derived from Crc32Table, let the portable form take eight
// bytes a step: entry i of table k is the remainder of byte i followed by k
// zero bytes.
uint32_t SliceTables[7][256];

#if TSFX_CARRYLESS_CRC

// Where the processor multiplies without carries, the data is folded 64 bytes
// a step into four 16-byte lanes: a lane's bits, moved n bits further on, keep
// their remainder when multiplied by x^n mod P, a polynomial of 32 bits.
// Bits run in reflected order (the first bit is the highest power), and the
// product of two reflected 64-bit halves comes out one power short, so each
// constant is x^(n - 1) mod P for the high half of a lane and x^(n + 63) mod P
// for its low half, reflected into 64 bits.
constexpr uint64_t ReflectedPowerRemainder(unsigned power) {
  uint32_t remainder = 1;  // x^0, bit i standing for x^i
  for (unsigned i = 0; i < power; ++i) {
    const bool carry = remainder & 0x80000000u;
    remainder <<= 1;
    if (carry) remainder ^= 0x04C11DB7u;
  }
  uint64_t reflected = 0;
  for (unsigned degree = 0; degree < 32; ++degree) {
    if (remainder & (1u << degree)) reflected |= uint64_t{1} << (63 - degree);
  }
  return reflected;
}

constexpr uint64_t FOLD_512_LOW = ReflectedPowerRemainder(512 + 63);
constexpr uint64_t FOLD_512_HIGH = ReflectedPowerRemainder(512 - 1);
constexpr uint64_t FOLD_128_LOW = ReflectedPowerRemainder(128 + 63);
constexpr uint64_t FOLD_128_HIGH = ReflectedPowerRemainder(128 - 1);

#if defined(__i386__)
#define TSFX_ALIGN_STACK gnu::force_align_arg_pointer,
#else
#define TSFX_ALIGN_STACK
#endif

#define TSFX_CARRYLESS gnu::target("sse2,pclmul")

[[TSFX_CARRYLESS, gnu::always_inline]] inline __m128i LoadBlock(const uint8_t*& bytes) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  bytes += 16;
  return block;
}

[[TSFX_CARRYLESS, gnu::always_inline]] inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds whole 16-byte blocks (at least four) and returns the register value
// after them.
[[TSFX_ALIGN_STACK TSFX_CARRYLESS]] uint32_t FoldBlocks(uint32_t value, const uint8_t* bytes, size_t blocks) {
  __m128i lane0 = _mm_xor_si128(LoadBlock(bytes), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i lane1 = LoadBlock(bytes);
  __m128i lane2 = LoadBlock(bytes);
  __m128i lane3 = LoadBlock(bytes);
  blocks -= 4;
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_HIGH), static_cast<long long>(FOLD_512_LOW));
  for (; blocks >= 4; blocks -= 4) {
    lane0 = Fold(lane0, by512, LoadBlock(bytes));
    lane1 = Fold(lane1, by512, LoadBlock(bytes));
    lane2 = Fold(lane2, by512, LoadBlock(bytes));
    lane3 = Fold(lane3, by512, LoadBlock(bytes));
  }
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_HIGH), static_cast<long long>(FOLD_128_LOW));
  __m128i lane = Fold(Fold(Fold(lane0, by128, lane1), by128, lane2), by128, lane3);
  for (; blocks > 0; --blocks) lane = Fold(lane, by128, LoadBlock(bytes));
  // What is left is a 128-bit message whose remainder is the register value.
  uint8_t rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), lane);
  return Crc32AdvanceBySlices(0, rest, sizeof rest);
}

#endif

}  // namespace

void BuildCrc32Table() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    Crc32Table[i] = value;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = Crc32Table[i];
    for (int k = 0; k < 7; ++k) {
      value = Crc32Step(value, 0);
      SliceTables[k][i] = value;
    }
  }
}

uint32_t Crc32AdvanceBySlices(uint32_t value, const uint8_t* bytes, size_t count) {
  for (; count >= 8; bytes += 8, count -= 8) {
    const uint32_t low = value ^ Load32(bytes);
    const uint32_t high = Load32(bytes + 4);
    value = SliceTables[6][low & 0xFF] ^ SliceTables[5][(low >> 8) & 0xFF] ^ SliceTables[4][(low >> 16) & 0xFF] ^
            SliceTables[3][low >> 24] ^ SliceTables[2][high & 0xFF] ^ SliceTables[1][(high >> 8) & 0xFF] ^
            SliceTables[0][(high >> 16) & 0xFF] ^ Crc32Table[high >> 24];
  }
  for (; count > 0; ++bytes, --count) value = Crc32Step(value, *bytes);
  return value;
}

uint32_t Crc32Advance(uint32_t value, const uint8_t* bytes, size_t count) {
#if TSFX_CARRYLESS_CRC
  if (count >= 64 && Processor().carrylessMultiply) {
    const size_t folded = count & ~size_t{15};
    value = FoldBlocks(value, bytes, folded / 16);
    bytes += folded;
    count -= folded;
  }
#endif
  return Crc32AdvanceBySlices(value, bytes, count);
}

void Crc32Update(const uint8_t* bytes, size_t count) { CrcRegister = Crc32Advance(CrcRegister, bytes, count); }

}  // namespace tsfx
