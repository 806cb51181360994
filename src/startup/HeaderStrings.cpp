#include "startup/HeaderStrings.h"

#include <cstring>

#include "archive/ArchiveSource.h"
#include "common/Fatal.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/PostCommand.h"
#include "startup/SfxConfig.h"
#include "startup/Startup.h"

namespace tsfx {

namespace {

enum HeaderText { TEXT_FOLDER, TEXT_COMMAND, TEXT_MESSAGE, TEXT_CAPTION, TEXT_INFO, TEXT_COUNT };

// Longest text of each kind; the command is bounded only by the block, and
// then by its own rules when it is read at all.
constexpr uint32_t TEXT_LIMITS[TEXT_COUNT] = {
    MAX_PATH_TEXT - 1, HEADER_BLOCK_LIMIT, STARTUP_MESSAGE_SIZE - 1, CAPTION_TEXT_SIZE - 1, INFO_TEXT_SIZE - 1};

// Splits the block into its five texts; false when one is missing or too long.
bool SplitTexts(const char* block, uint32_t length, const char* texts[TEXT_COUNT]) {
  const char* at = block;
  const char* const end = block + length;
  for (int i = 0; i < TEXT_COUNT; ++i) {
    const char* terminator = static_cast<const char*>(std::memchr(at, '\0', static_cast<size_t>(end - at)));
    if (!terminator || static_cast<uint32_t>(terminator - at) > TEXT_LIMITS[i]) return false;
    texts[i] = at;
    at = terminator + 1;
  }
  return true;
}

void KeepStartupMessage(const char* text) {
  if (*text == '\0') return;
  StartupMessage = static_cast<char*>(Port().Allocate(STARTUP_MESSAGE_SIZE));
  if (!StartupMessage) ReportHeaderCorrupt();
  CopyText(StartupMessage, STARTUP_MESSAGE_SIZE, text);
}

}  // namespace

void ReadHeaderStrings() {
  const SfxConfigFields config = ReadSfxConfig();
  if (config.headerOffset == 0) return;
  if (config.stubLength < config.headerOffset || config.stubLength - config.headerOffset > HEADER_BLOCK_LIMIT)
    ReportHeaderCorrupt();
  const uint32_t length = config.stubLength - config.headerOffset;
  if (config.flags & SFXF_SPANNED) SwitchVolume(1, true);
  if (!SeekFromStart(ArchiveHandle, config.headerOffset)) ReportHeaderCorrupt();
  char block[HEADER_BLOCK_LIMIT];
  if (!ReadExactly(ArchiveHandle, block, length)) ReportHeaderCorrupt();
  const char* texts[TEXT_COUNT];
  if (!SplitTexts(block, length, texts)) ReportHeaderCorrupt();

  // Without the flag the text is skipped, whatever it holds, as it always was.
  if ((config.flags & SFXF_POST_COMMAND) && !SplitPostCommand(texts[TEXT_COMMAND], PostCommand, PostParameters))
    ReportHeaderCorrupt();
  KeepStartupMessage(texts[TEXT_MESSAGE]);
  CopyText(UnzipFolder, MAX_PATH_TEXT, texts[TEXT_FOLDER]);
  if (config.flags & SFXF_CUSTOM_CAPTION) CopyText(CaptionText, CAPTION_TEXT_SIZE, texts[TEXT_CAPTION]);
  CopyText(InfoText, INFO_TEXT_SIZE, texts[TEXT_INFO]);
}

}  // namespace tsfx
