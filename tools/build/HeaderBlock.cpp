/*
 * Builds the header strings block and validates the program to start. MakeHeaderBlock first
 * converts each text to the form the stub reads, checks each length and the block's total, then
 * writes five NUL-terminated texts in a fixed order. The second text joins the --run program, with
 * '/' separators, to its arguments. CheckProgramToStart compares that program with the archive's
 * entries. SplitHeaderBlock reads a block back the way the stub walks it.
 */
#include "HeaderBlock.h"

#include <algorithm>

#include "System.h"
#include "startup/PostCommand.h"

namespace builder {

namespace {

void CheckLength(const char* option, const std::string& text, size_t limit) {
  if (text.size() > limit)
    throw Refusal(std::string(option) + ": " + std::to_string(text.size()) + " bytes, at most " +
                  std::to_string(limit) + " are allowed");
}

// The program as the archive names it: '/' separates.
std::string ProgramName(const HeaderTexts& texts) {
  std::string name = texts.program;
  // Example: "bin\setup.exe" becomes "bin/setup.exe", the form used in the archive's entry names.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::string PostCommandText(const HeaderTexts& texts) {
  // With no arguments, no separator is added; without --run, the text is empty and only its NUL is
  // written.
  if (texts.programArguments.empty()) return ProgramName(texts);
  return ProgramName(texts) + tsfx::POST_ARGUMENTS_SEPARATOR + texts.programArguments;
}

// The texts the stub shows or passes on, as it reads them.
HeaderTexts StubTexts(HeaderTexts texts) {
  // Each pointer writes into this function's copy; the program is not converted, since
  // CheckProgramToStart checks it on its own.
  for (auto [text, option] : {std::pair{&texts.folder, "--folder"}, {&texts.programArguments, "--run-args"},
                              {&texts.message, "--message"}, {&texts.caption, "--caption"}, {&texts.info, "--info"}})
    *text = sys::StubText(*text, option);
  return texts;
}

bool IsAscii(const std::string& text) {
  // The cast matters because char may be signed, and bytes from 0x80 up would then compare below
  // 0x80.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Bytes MakeHeaderBlock(const HeaderTexts& given) {
  const HeaderTexts texts = StubTexts(given);
  // Limits apply to the converted texts, so they count the bytes the stub will read.
  CheckLength("--folder", texts.folder, 260);
  CheckLength("--run-args", texts.programArguments, tsfx::POST_TEXT_LIMIT);
  CheckLength("--message", texts.message, 513);
  CheckLength("--caption", texts.caption, 64);
  CheckLength("--info", texts.info, 511);
  const std::string command = PostCommandText(texts);
  Bytes block;
  // The stub reads the texts in this order; with every text empty the block is five NUL bytes.
  for (const std::string* text : {&texts.folder, &command, &texts.message, &texts.caption, &texts.info}) {
    AppendText(block, *text);
    block.push_back(0);
  }
  // This limit can apply even when each text fits its own limit: 260 + 513 + 64 + 511 is already
  // 1348 bytes before the command and the NULs.
  if (block.size() > HEADER_BLOCK_LIMIT)
    throw Refusal("--folder, --run, --run-args, --message, --caption and --info: together " +
                  std::to_string(block.size()) + " bytes with their NULs, at most " +
                  std::to_string(HEADER_BLOCK_LIMIT) + " are allowed");
  return block;
}

void CheckProgramToStart(const HeaderTexts& texts, const ZipArchive& archive) {
  const std::string option = "--run " + Quoted(texts.program);
  CheckLength("--run", texts.program, tsfx::POST_TEXT_LIMIT);
  // The raw text is checked here, before its backslashes are turned into '/' for the lookup below.
  if (!tsfx::IsStartableName(texts.program.c_str()))
    throw Refusal(option + ": not a file's relative path inside the unzip folder (no leading '/', drive, " +
                  "'..', device name, '\"' or control character)");
  const std::string name = ProgramName(texts);
  const auto entry = std::find_if(archive.entries.begin(), archive.entries.end(),
                                  [&](const ZipEntry& candidate) { return candidate.name == name; });
  // A folder entry with the same name is refused like a missing one.
  if (entry == archive.entries.end() || entry->IsFolder())
    throw Refusal(option + ": no file of the package has this name");
  // The stub starts it through the system's ANSI functions; a file with a
  // UTF-8 name is written through the wide ones, under a name they cannot give.
  if ((entry->flags & FLAG_UTF8_NAME) && !IsAscii(name))
    throw Refusal(option + ": the program's name must be ASCII; the stub starts it through the ANSI functions");
}

std::vector<std::string> SplitHeaderBlock(const Bytes& block) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (texts.size() < HEADER_TEXT_COUNT && start < block.size()) {
    size_t end = start;
    while (end < block.size() && block[end] != 0) ++end;
    // An unterminated tail is dropped: "a\0b" gives only "a". Bytes after the fifth NUL are never
    // looked at.
    if (end == block.size()) break;
    texts.emplace_back(block.begin() + start, block.begin() + end);
    start = end + 1;
  }
  return texts;
}

}  // namespace builder
