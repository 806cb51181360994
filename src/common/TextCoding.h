// How the bytes of a path or a text read.
#pragma once

#include <cstdint>

namespace tsfx {

// ANSI: the system's ANSI code page, as the program's own texts, the folders
// and the names of archives that do not say otherwise are read. UTF8: entry
// names whose archive flags them as UTF-8, and the paths and texts made with them.
enum class TextCoding : uint8_t { ANSI, UTF8 };

}  // namespace tsfx
