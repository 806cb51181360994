/*
 * Rewrites a name for display by writing each byte of a control character as a backslash, x and
 * two lowercase hex digits, and copying every other byte. One IsUtf8 check over the whole text
 * decides whether C1 controls are found as two-byte sequences or as single bytes. Writer counts
 * every byte it would write, even past the buffer, so the returned size tells a caller how much
 * room the whole result needs.
 */
#include "common/ControlEscapes.h"

#include <cstdint>

#include "common/Utf8.h"

namespace tsfx {

namespace {

class Writer {
 public:
  Writer(char* out, size_t size) : out_(out), size_(size) {}

  void Put(char c) {
    // One byte is always kept for the terminator; used_ keeps counting past the end.
    if (used_ + 1 < size_) out_[used_] = c;
    ++used_;
  }

  void PutEscaped(uint8_t byte) {
    static const char DIGITS[] = "0123456789abcdef";
    Put('\\');
    Put('x');
    Put(DIGITS[byte >> 4]);
    Put(DIGITS[byte & 0xF]);
  }

  size_t Finish() {
    // On truncation the last byte takes the terminator; a size of 0 writes nothing.
    if (size_ > 0) out_[used_ < size_ ? used_ : size_ - 1] = '\0';
    // Counts the terminator: the text "a" followed by byte 0x01 needs 1 + 4 + 1 = 6.
    return used_ + 1;
  }

 private:
  char* out_;
  size_t size_;
  size_t used_ = 0;
};

bool IsControlByte(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080..U+009F: a two-byte sequence led by 0xC2.
bool IsC1Sequence(const uint8_t* at, size_t length) { return length == 2 && at[0] == 0xC2 && at[1] < 0xA0; }

}  // namespace

size_t EscapeControls(const char* text, size_t length, char* out, size_t size) {
  Writer writer(out, size);
  const bool utf8 = IsUtf8(text, length);
  const char* const end = text + length;
  for (const char* at = text; at < end;) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(at);
    // IsUtf8 accepted the whole text, so no sequence length here is 0 and the loop always
    // advances.
    const size_t sequence = utf8 ? Utf8SequenceLength(at, end) : 1;
    const bool control = utf8 ? IsControlByte(bytes[0]) || IsC1Sequence(bytes, sequence)
                              : IsControlByte(bytes[0]) || (bytes[0] >= 0x80 && bytes[0] < 0xA0);
    for (size_t i = 0; i < sequence; ++i) {
      if (control)
        writer.PutEscaped(bytes[i]);
      else
        writer.Put(at[i]);
    }
    at += sequence;
  }
  return writer.Finish();
}

}  // namespace tsfx
