// The entry names that would reach outside the unzip folder, for the stub that
// refuses them and the builder that must never write them.
#pragma once

namespace tsfx {

// A ".." component (or a form Windows trims to it), a drive letter, or a rooted
// or network form that survives the dropping of one leading separator.
bool IsUnsafeEntryName(const char* name);

}  // namespace tsfx
