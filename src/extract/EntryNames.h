// The entry names that would reach outside the unzip folder or a device, for
// the stub that refuses them and the builder that must never write them.
#pragma once

#include <cstddef>

namespace tsfx {

// A ".." component (or a form Windows trims to it), a drive letter, or a rooted
// or network form that survives the dropping of one leading separator.
bool IsUnsafeEntryName(const char* name);

// A path component that Windows takes for a device rather than a file: CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (the digit also a superscript 1, 2 or 3,
// in UTF-8 or in the Windows Latin code page), CONIN$ and CONOUT$, in any
// case, and whatever follows them after a '.' or a ':' or trailing blanks.
bool IsDeviceName(const char* component, size_t length);

// Some component of the name ('/' and '\' separate them) is a device name.
bool HasDeviceComponent(const char* name);

}  // namespace tsfx
