// The message catalogue and the two dialog templates, carried packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsfx {

constexpr uint32_t MESSAGE_COUNT = 53;
constexpr int MAIN_DIALOG_TEMPLATE = 52;
constexpr uint32_t CATALOGUE_SIZE = 5619;
constexpr uint32_t CATALOGUE_GUARD = 5617;
constexpr uint32_t MAIN_TEMPLATE_COPY = 1024;
constexpr uint32_t PASSWORD_TEMPLATE_BUFFER = 600;

// Generated at build time by the packer from the catalogue's source data.
extern const uint32_t MessageOffsets[MESSAGE_COUNT + 1];
extern const uint8_t PackedCatalogue[];
extern const uint32_t PackedCatalogueSize;
extern const uint8_t PackedPasswordTemplate[];
extern const uint32_t PackedPasswordTemplateSize;

// Unpacks the catalogue once at start-up.
void UnpackCatalogue();
void ReleaseCatalogue();

// A message text (0..51) or the main dialog template (52).
const char* Message(int index);

// Unpacks the password template into a zero-filled buffer of
// PASSWORD_TEMPLATE_BUFFER bytes.
void UnpackPasswordTemplate(uint8_t* buffer);

}  // namespace tsfx
