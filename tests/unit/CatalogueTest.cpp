#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProcessFixture.h"
#include "catalogue/Catalogue.h"
#include "codec/Inflater.h"
#include "common/State.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

using CatalogueTest = ProcessFixture;

std::vector<uint8_t> MainTemplate() {
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(Message(MAIN_DIALOG_TEMPLATE));
  return std::vector<uint8_t>(entry, entry + MAIN_TEMPLATE_COPY);
}

TEST_F(CatalogueTest, TheSwitchWordsAndTheTextsStartUpShows) {
  EXPECT_STREQ(Message(7), "NOAUTO");
  EXPECT_STREQ(Message(9), "AUTO");
  EXPECT_STREQ(Message(0), "This is an incomplete self-extractor;\nplease re-create the file and try again.");
  EXPECT_STREQ(Message(10), "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT");
  EXPECT_STREQ(Message(33), "Error in folder name specfied on the command line.");
  EXPECT_STREQ(Message(39),
               "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this "
               "file, try downloading again.");
}

TEST_F(CatalogueTest, EntryFiftyTwoIsTheMainDialogTemplate) {
  const std::vector<uint8_t> dialog = MainTemplate();
  // DLGTEMPLATE: style 0x90C800C4, extended style 0, 14 controls at 94, 23 sized 230 x 114.
  const uint8_t head[] = {0xC4, 0x00, 0xC8, 0x90, 0, 0, 0, 0, 14, 0, 94, 0, 23, 0, 230, 0, 114, 0};
  EXPECT_EQ(std::vector<uint8_t>(dialog.begin(), dialog.begin() + sizeof head),
            std::vector<uint8_t>(head, head + sizeof head));
  // Start-up copies a fixed 1024 bytes from it; they lie inside the block.
  EXPECT_LE(MessageOffsets[MAIN_DIALOG_TEMPLATE] + MAIN_TEMPLATE_COPY, CATALOGUE_SIZE);
  // The template ends within its 650 bytes; the block is zero behind them.
  const std::vector<uint8_t> zeros(MAIN_TEMPLATE_COPY - 650, 0);
  EXPECT_EQ(std::vector<uint8_t>(dialog.begin() + 650, dialog.end()), zeros);
}

// The code-page conversion reaches the texts and stops where the template begins.
TEST_F(CatalogueTest, OnlyTheTextsAreConverted) {
  const std::vector<uint8_t> unconverted = MainTemplate();
  ReleaseCatalogue();
  port.oemToAnsi = [](char* text, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (text[i] != '\0') text[i] = static_cast<char>(text[i] ^ 0x01);
  };
  UnpackCatalogue();
  EXPECT_STREQ(Message(9), "@TUN");  // "AUTO" with its low bits flipped
  EXPECT_EQ(MainTemplate(), unconverted);
}

TEST_F(CatalogueTest, NoMemoryForTheCatalogueIsACorruptHeader) {
  ReleaseCatalogue();
  port.failAllocation = port.allocations;
  EXPECT_THROW(UnpackCatalogue(), FatalError);
  ASSERT_EQ(port.boxes.size(), 1u);
  EXPECT_EQ(port.boxes[0].text, HEADER_CORRUPT_TEXT);
}

// A catalogue that unpacks too long reaches the guard bytes, and its unpacking
// stops at the end of the buffer, so the guard check sees it and nothing
// beyond the buffer is written.
TEST_F(CatalogueTest, AnOversizedCatalogueReachesTheGuardBytesAndNoFurther) {
  std::vector<uint8_t> text(CATALOGUE_SIZE + 3000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 23);
  std::vector<uint8_t> packed(compressBound(static_cast<uLong>(text.size())) + 64);
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = text.data();
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);

  std::vector<uint8_t> buffer(CATALOGUE_SIZE, 0);
  buffer[CATALOGUE_GUARD] = 0xDE;
  buffer[CATALOGUE_GUARD + 1] = 0xAD;
  InflateInMemory(packed.data(), static_cast<uint32_t>(packed.size()), buffer.data(), CATALOGUE_SIZE);
  EXPECT_EQ(buffer[CATALOGUE_GUARD], text[CATALOGUE_GUARD]);
  EXPECT_EQ(buffer[CATALOGUE_GUARD + 1], text[CATALOGUE_GUARD + 1]);
}

}  // namespace
}  // namespace tsfx
