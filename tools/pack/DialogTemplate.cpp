/*
 * Compiles a line-based dialog description into DLGTEMPLATE bytes. Tokens splits each line, Quoted
 * and Number turn tokens into text and numbers, and Writer appends little-endian words, dwords and
 * NUL-terminated UTF-16 text. A DIALOG line reserves a zero word for the control count, and
 * CompileDialog patches it once every line has been read.
 */
#include "DialogTemplate.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pack {

namespace {

class Writer {
 public:
  std::vector<uint8_t> bytes;
  // Little-endian: Word(0x1234) appends 0x34 and then 0x12; bits above 16 are dropped.
  void Word(uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  void Dword(uint32_t value) {
    Word(value & 0xFFFF);
    Word(value >> 16);
  }
  // The texts are ASCII, so each byte widens to one UTF-16 unit.
  void WideText(const std::string& text) {
    for (unsigned char c : text) {
      if (c > 127) throw std::runtime_error("dialog texts must be ASCII: " + text);
      Word(c);
    }
    Word(0);
  }
  // Each DLGITEMTEMPLATE must start on a four-byte boundary, so zeros pad up to the next multiple
  // of 4.
  void AlignDword() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
};

// Splits a line into tokens; a token in double quotes may hold blanks.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == '"') {
      // The kept token includes both quotes, which Quoted strips later; "Save as" stays one token.
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("unterminated text: " + line);
      tokens.push_back(line.substr(i, end - i + 1));
      i = end + 1;
    } else {
      size_t end = line.find_first_of(" \t", i);
      if (end == std::string::npos) end = line.size();
      tokens.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return tokens;
}

std::string Quoted(const std::string& token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"')
    throw std::runtime_error("expected a quoted text: " + token);
  return Unescape(token.substr(1, token.size() - 2));
}

// Base 0 accepts decimal, 0x hex and leading-0 octal; stoul throws on text that is not a number.
uint32_t Number(const std::string& token) { return static_cast<uint32_t>(std::stoul(token, nullptr, 0)); }

// Predefined window classes are given by their atoms; others by name.
void ControlClass(Writer& out, const std::string& name) {
  if (name == "BUTTON") {
    out.Word(0xFFFF), out.Word(0x0080);
  } else if (name == "EDIT") {
    out.Word(0xFFFF), out.Word(0x0081);
  } else if (name == "STATIC") {
    out.Word(0xFFFF), out.Word(0x0082);
  } else {
    out.WideText(name);
  }
}

}  // namespace

std::string Unescape(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      result += '\n';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::vector<uint8_t> CompileDialog(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  Writer out;
  size_t countAt = 0;
  unsigned controls = 0;
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> t = Tokens(line);
    // Blank lines and lines whose first token starts with # are skipped.
    if (t.empty() || t[0][0] == '#') continue;
    // Layout: DIALOG style exstyle x y cx cy pointsize typeface title. The title in t[9] is
    // written before the point size and typeface because the template orders them that way.
    if (t[0] == "DIALOG" && t.size() == 10) {
      out.Dword(Number(t[1]));
      out.Dword(Number(t[2]));
      countAt = out.bytes.size();
      out.Word(0);  // control count, filled in at the end
      for (int i = 3; i <= 6; ++i) out.Word(Number(t[i]));
      out.Word(0);  // no menu
      out.Word(0);  // the default dialog class
      out.WideText(Quoted(t[9]));
      out.Word(Number(t[7]));  // DS_SETFONT: point size and typeface
      out.WideText(Quoted(t[8]));
    } else if (t[0] == "CONTROL" && t.size() == 9) {
      out.AlignDword();
      out.Dword(Number(t[3]));
      out.Dword(0);
      for (int i = 4; i <= 7; ++i) out.Word(Number(t[i]));
      out.Word(Number(t[1]));
      ControlClass(out, t[2]);
      out.WideText(Quoted(t[8]));
      out.Word(0);  // no creation data
      ++controls;
    } else {
      throw std::runtime_error(path + ": cannot read line: " + line);
    }
  }
  if (controls == 0) throw std::runtime_error(path + ": no controls");
  // The count goes into the two bytes that were reserved at countAt, low byte first.
  out.bytes[countAt] = static_cast<uint8_t>(controls);
  out.bytes[countAt + 1] = static_cast<uint8_t>(controls >> 8);
  out.bytes.insert(out.bytes.end(), 8, 0);
  return out.bytes;
}

}  // namespace pack
