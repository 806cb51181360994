// Dialog layouts as source data, turned into DLGTEMPLATE bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pack {

// Parses a .dlg file and returns the DLGTEMPLATE (not the extended form),
// ending with eight zero bytes after its last control. Throws std::runtime_error.
std::vector<uint8_t> CompileDialog(const std::string& path);

// Reads the text of a quoted token, where \n stands for a line break.
std::string Unescape(const std::string& text);

}  // namespace pack
