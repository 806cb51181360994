/*
 * Parses a packed dialog template with a bounded reader that records any overrun in its ok flag
 * instead of stopping. ReadDialogTemplate reads the header, the title and the optional font, then
 * each control until the count is reached or the first overrun. It reports success only when
 * nothing ran past the end. The mnemonic helpers rewrite the '&' marks in control texts.
 */
#include "platform/posix/DialogTemplate.h"

#include <cctype>

namespace tsfx::console {

namespace {

constexpr uint32_t DS_SETFONT = 0x40;
constexpr size_t EXTENDED_STYLE = 4;
constexpr size_t PLACEMENT = 8;  // x, y, cx, cy

// A bounded reader over the template's little-endian words.
class TemplateReader {
 public:
  TemplateReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  bool ok = true;

  uint16_t Word() {
    // Past the end, ok turns false and 0 is returned, so WideText stops there and later reads
    // yield zeros.
    if (at + 2 > size) {
      ok = false;
      return 0;
    }
    // Little-endian: the bytes 0x34 0x12 give 0x1234.
    const uint16_t value = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    at += 2;
    return value;
  }

  uint32_t Dword() {
    const uint32_t low = Word();
    return low | static_cast<uint32_t>(Word()) << 16;
  }

  void Skip(size_t count) {
    if (at + count > size) ok = false;
    at += count;
  }

  // Pads to the next multiple of four: at offset 6 it skips 2, at offset 8 it skips 0.
  void AlignDword() { Skip((4 - at % 4) % 4); }

  // UTF-16 up to its terminator; units beyond one byte become '?'.
  std::string WideText() {
    std::string text;
    for (uint16_t unit = Word(); ok && unit != 0; unit = Word())
      text += unit < 0x100 ? static_cast<char>(unit) : '?';
    return text;
  }

  // A name or an ordinal (0xFFFF and a number); the ordinal is returned, 0 for a name.
  uint16_t NameOrOrdinal(std::string* name) {
    // Peeks without consuming, so the first unit of a name is not lost.
    if (at + 2 <= size && data[at] == 0xFF && data[at + 1] == 0xFF) {
      Word();
      return Word();
    }
    std::string text = WideText();
    if (name) *name = text;
    return 0;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

ControlKind KindOfAtom(uint16_t atom) {
  switch (atom) {
    case 0x80: return ControlKind::Button;
    case 0x81: return ControlKind::Edit;
    case 0x82: return ControlKind::Static;
    default: return ControlKind::Other;
  }
}

TemplateControl ReadControl(TemplateReader& in) {
  TemplateControl control;
  // Each control item begins on a four-byte boundary.
  in.AlignDword();
  control.style = in.Dword();
  in.Skip(EXTENDED_STYLE + PLACEMENT);
  control.id = in.Word();
  control.kind = KindOfAtom(in.NameOrOrdinal(nullptr));
  in.NameOrOrdinal(&control.text);
  // The creation-data length word gives the number of bytes to skip.
  in.Skip(in.Word());  // creation data
  return control;
}

// Rewrites each marked letter with the function given.
template <typename Mark>
std::string RewriteMnemonics(const std::string& text, Mark mark) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size())
      result += text[i + 1] == '&' ? std::string("&") : mark(text[i + 1]);
    else
      result += text[i];
    // Steps past the marked letter or the second '&'; a lone '&' at the very end is copied as it
    // is.
    if (text[i] == '&') ++i;
  }
  return result;
}

}  // namespace

char MnemonicOf(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    // "&&" is passed over as a pair, so its second '&' is not taken as a mark.
    ++i;
  }
  return 0;
}

std::string ShowMnemonic(const std::string& text) {
  return RewriteMnemonics(text, [](char letter) { return std::string("[") + letter + "]"; });
}

std::string WithoutMnemonic(const std::string& text) {
  return RewriteMnemonics(text, [](char letter) { return std::string(1, letter); });
}

bool ReadDialogTemplate(const uint8_t* data, size_t size, DialogLayout& layout) {
  TemplateReader in(data, size);
  const uint32_t style = in.Dword();
  in.Skip(EXTENDED_STYLE);
  const uint16_t count = in.Word();
  in.Skip(PLACEMENT);
  in.NameOrOrdinal(nullptr);  // menu
  in.NameOrOrdinal(nullptr);  // class
  layout.title = in.WideText();
  // With DS_SETFONT, a point size and a face name follow the title and are skipped.
  if (style & DS_SETFONT) {
    in.Word();
    in.WideText();
  }
  layout.controls.clear();
  for (uint16_t i = 0; i < count && in.ok; ++i) layout.controls.push_back(ReadControl(in));
  return in.ok;
}

}  // namespace tsfx::console
