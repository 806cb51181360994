/*
 * Gives each test a fresh process. SetUp resets process-wide state and installs the fake port,
 * rebuilds the CRC and signature tables, and gives every long-lived buffer a zeroed block. It then
 * writes a default configuration record and unpacks the catalogue. TearDown releases the
 * catalogue, frees those blocks and drops the pointers into the fixture.
 */
#include "ProcessFixture.h"

#include <cstdlib>

#include "SfxRecord.h"
#include "archive/RecordWalker.h"
#include "catalogue/Catalogue.h"
#include "common/Crc32.h"
#include "common/State.h"
#include "ui/ExtractionRun.h"

namespace tsfx {

// Only FatalError is caught; any other exception propagates to the test, and a normal return gives
// -1.
int ProcessFixture::FatalCode(void (*operation)()) {
  try {
    operation();
  } catch (const FatalError& error) {
    return error.code;
  }
  return -1;
}

void ProcessFixture::SetUp() {
  ResetProcessState(port);
  BuildCrc32Table();
  AssembleSignatureTable();
  // Blocks come from calloc, so each buffer starts zeroed; TearDown frees them through the owned
  // list.
  auto allocate = [this](size_t size) {
    void* block = std::calloc(1, size);
    owned.push_back(block);
    return static_cast<uint8_t*>(block);
  };
  InflateWindow = allocate(INFLATE_WINDOW_ALLOCATION);
  InputBuffer = allocate(INPUT_BUFFER_SIZE + 20);
  OutputBuffer = allocate(OUTPUT_BUFFER_SIZE + 20);
  CaptionText = reinterpret_cast<char*>(allocate(65));
  PostCommand = reinterpret_cast<char*>(allocate(257));
  PostParameters = reinterpret_cast<char*>(allocate(257));
  InfoText = reinterpret_cast<char*>(allocate(512));
  AboutInsert = reinterpret_cast<char*>(allocate(516));
  MessageBuffer = reinterpret_cast<char*>(allocate(MESSAGE_BUFFER_SIZE));
  SetConfig(SfxConfigFields{});
  UnpackCatalogue();
  // These are cleared after start-up, so a test sees only its own boxes and counts allocations
  // from zero.
  port.boxes.clear();
  port.allocations = 0;
}

void ProcessFixture::TearDown() {
  ReleaseCatalogue();
  for (void* block : owned) std::free(block);
  owned.clear();
  // Password goes back through the port rather than free, and is nulled so the next test starts
  // without one.
  if (Password) {
    port.Release(Password);
    Password = nullptr;
  }
  // SfxConfig points into this fixture's record array, so it is cleared before that array goes
  // away.
  SfxConfig = nullptr;
}

void ProcessFixture::SetConfig(const SfxConfigFields& fields) {
  // The record is rewritten in place, so SfxConfig always points at the same array.
  EncodeSfxConfig(fields, record);
  SfxConfig = record;
}

std::vector<std::string> ProcessFixture::BoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& shown : port.boxes) texts.push_back(shown.text);
  return texts;
}

}  // namespace tsfx
