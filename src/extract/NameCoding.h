// How an entry's name reaches the file system and the user: as ANSI bytes, as
// UTF-8 through the wide file functions, or converted exactly into the ANSI
// code page where the system has no wide ones. Every check of a name runs on
// the name in the form the file system will get.
#pragma once

namespace tsfx {

// Settles the name just read into EntryName: sets NameCoding, EntryFolder
// (UnzipFolder in that coding) and DisplayName (the name). A name flagged as
// UTF-8 that holds more than ASCII stays UTF-8 where the system takes wide
// names; on a system without them (Windows 9x) it is converted into the ANSI
// code page. Refuses (fatal, naming the entry) a flagged name that is not
// UTF-8 or that has no exact ANSI form there.
void SettleEntryName(bool flaggedUtf8);

// Refuses (fatal, naming the entry) an entry name in EntryName that would
// reach outside the unzip folder (IsUnsafeEntryName) or a device.
void RefuseUnsafeEntryName();

// Ends the run with the message that the entry would be written outside the
// unzip folder, naming it.
[[noreturn]] void RefuseEntryOutsideFolder();

// A name or path as the user reads it (the platform's display form), for a
// message about to be formatted; valid until the next call.
const char* ShownName(const char* name);

}  // namespace tsfx
