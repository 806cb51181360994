#include "catalogue/Catalogue.h"

#include "codec/Inflater.h"
#include "common/Fatal.h"
#include "common/State.h"

namespace tsfx {

namespace {

uint8_t* CatalogueBlock = nullptr;

}  // namespace

void UnpackCatalogue() {
  uint8_t* buffer = static_cast<uint8_t*>(Port().Allocate(CATALOGUE_SIZE));
  if (!buffer) ReportHeaderCorrupt();
  CatalogueBlock = buffer;  // owned from here, so shutdown frees it whatever the unpacking raises
  buffer[CATALOGUE_GUARD] = 0xDE;
  buffer[CATALOGUE_GUARD + 1] = 0xAD;
  InflateInMemory(PackedCatalogue, PackedCatalogueSize, buffer, CATALOGUE_SIZE);
  if (buffer[CATALOGUE_GUARD] != 0xDE || buffer[CATALOGUE_GUARD + 1] != 0xAD) ReportHeaderCorrupt();
  // Texts are kept in the OEM code page; the template behind them is not text.
  Port().OemToAnsi(reinterpret_cast<char*>(buffer), MessageOffsets[MAIN_DIALOG_TEMPLATE]);
}

void ReleaseCatalogue() {
  if (CatalogueBlock) Port().Release(CatalogueBlock);
  CatalogueBlock = nullptr;
}

const char* Message(int index) { return reinterpret_cast<const char*>(CatalogueBlock + MessageOffsets[index]); }

void UnpackPasswordTemplate(uint8_t* buffer) {
  InflateInMemory(PackedPasswordTemplate, PackedPasswordTemplateSize, buffer, PASSWORD_TEMPLATE_BUFFER);
}

}  // namespace tsfx
