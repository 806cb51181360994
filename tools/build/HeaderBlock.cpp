#include "HeaderBlock.h"

namespace builder {

namespace {

void CheckLength(const char* option, const std::string& text, size_t limit) {
  if (text.size() > limit)
    throw Refusal(std::string(option) + ": " + std::to_string(text.size()) + " bytes, at most " +
                  std::to_string(limit) + " are allowed");
}

}  // namespace

Bytes MakeHeaderBlock(const HeaderTexts& texts) {
  CheckLength("--folder", texts.folder, 260);
  CheckLength("--message", texts.message, 513);
  CheckLength("--caption", texts.caption, 64);
  CheckLength("--info", texts.info, 511);
  const std::string skipped;  // the stub skips text 2
  Bytes block;
  for (const std::string* text : {&texts.folder, &skipped, &texts.message, &texts.caption, &texts.info}) {
    AppendText(block, *text);
    block.push_back(0);
  }
  if (block.size() > HEADER_BLOCK_LIMIT)
    throw Refusal("--folder, --message, --caption and --info: together " + std::to_string(block.size()) +
                  " bytes with their NULs, at most " + std::to_string(HEADER_BLOCK_LIMIT) + " are allowed");
  return block;
}

std::vector<std::string> SplitHeaderBlock(const Bytes& block) {
  std::vector<std::string> texts;
  size_t start = 0;
  while (texts.size() < HEADER_TEXT_COUNT && start < block.size()) {
    size_t end = start;
    while (end < block.size() && block[end] != 0) ++end;
    if (end == block.size()) break;
    texts.emplace_back(block.begin() + start, block.begin() + end);
    start = end + 1;
  }
  return texts;
}

}  // namespace builder
