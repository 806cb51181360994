/*
 * Builds the ZIP records of a package (local header, data descriptor, central header and end
 * record) with the Append helpers, and checks entry names before they go in. CheckEntryName
 * refuses a single name that would leave the unzip folder or that Windows cannot create.
 * CheckNamesApart then compares all the names, folding letter case when the target is Windows.
 * This keeps two entries off the same path and keeps any file from standing where a folder is
 * needed. Quoted and Escaped make names printable for refusal messages.
 */
#include "ZipFormat.h"

#include <cstring>
#include <map>

#include "common/ControlEscapes.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "extract/EntryNames.h"

namespace builder {

namespace {

// These are the 24 bytes that local and central headers share, in the same order. Each caller
// writes its own extra-field length after them, because the two extras differ.
void AppendFields(Bytes& out, const ZipEntry& entry) {
  Append16(out, entry.versionNeeded);
  Append16(out, entry.flags);
  Append16(out, entry.method);
  Append16(out, entry.time);
  Append16(out, entry.date);
  Append32(out, entry.crc);
  Append32(out, entry.compressedSize);
  Append32(out, entry.uncompressedSize);
  Append16(out, static_cast<uint32_t>(entry.name.size()));
}

// What makes a name one that Windows cannot create; empty when there is nothing.
std::string WindowsNameProblem(const std::string& name) {
  for (const unsigned char c : name) {
    if (c < 0x20) return "it holds a control character";
    if (std::strchr("*?<>|\":", c)) return std::string("it holds '") + static_cast<char>(c) + "'";
  }
  size_t start = 0;
  // Running up to name.size() inclusive treats the end like a separator, so the last component is
  // checked too. For example, "a/b." fails on "b.", while "./a" passes.
  for (size_t at = 0; at <= name.size(); ++at) {
    if (at < name.size() && !tsfx::IsSeparator(name[at])) continue;
    const std::string component = name.substr(start, at - start);
    if (!component.empty() && component != "." && (component.back() == '.' || component.back() == ' '))
      return "the component " + Quoted(component) + " ends in a " + (component.back() == '.' ? "dot" : "blank") +
             ", which Windows drops";
    start = at + 1;
  }
  return "";
}

// The components of the path the stub writes, as the file system compares them. Only
// ASCII letters are folded, and none right after a byte above 127, which may be the
// second byte of a double-byte character.
std::vector<std::string> PathComponents(const std::string& name, bool ignoreCase) {
  std::vector<std::string> components;
  std::string component;
  for (size_t at = 0; at <= name.size(); ++at) {
    if (at < name.size() && !tsfx::IsSeparator(name[at])) {
      const char c = name[at];
      // With ignoreCase, "docs/Read.me" gives {"DOCS", "READ.ME"}. Empty and "." components are
      // dropped, so "a//./b" and "a/b" give the same list.
      const bool fold = ignoreCase && c >= 'a' && c <= 'z' && (at == 0 || static_cast<unsigned char>(name[at - 1]) < 0x80);
      component += fold ? static_cast<char>(c - 'a' + 'A') : c;
      continue;
    }
    if (!component.empty() && component != ".") components.push_back(component);
    component.clear();
  }
  return components;
}

}  // namespace

void CheckEntryName(const std::string& name, bool windows) {
  if (name.empty()) throw Refusal("an entry has an empty name");
  const std::string refusal = "entry " + Quoted(name) + ": ";
  if (name.size() > MAX_ENTRY_NAME)
    throw Refusal(refusal + "the name is " + std::to_string(name.size()) + " bytes, at most " +
                  std::to_string(MAX_ENTRY_NAME) + " are allowed");
  if (name.find('\0') != std::string::npos) throw Refusal(refusal + "the name holds a NUL byte");
  if (tsfx::IsSeparator(name[0])) throw Refusal(refusal + "an absolute name would leave the unzip folder");
  if (tsfx::IsUnsafeEntryName(name.c_str()))
    throw Refusal(refusal + "a drive letter or a \"..\" component would leave the unzip folder");
  if (tsfx::HasDeviceComponent(name.c_str()))
    throw Refusal(refusal + "Windows takes a component of the name for a device (CON, NUL, COM1 ...)");
  if (windows) {
    if (const std::string problem = WindowsNameProblem(name); !problem.empty())
      throw Refusal(refusal + "Windows cannot create this name: " + problem);
  }
}

void CheckNamesApart(const std::vector<ZipEntry>& entries, bool windows) {
  std::map<std::string, const ZipEntry*> files, folders;
  for (const ZipEntry& entry : entries) {
    const std::string refusal = "entry " + Quoted(entry.name) + ": ";
    const std::vector<std::string> components = PathComponents(entry.name, windows);
    std::string key;
    // Each prefix of the folded path becomes a key: "A", then "A/B". Every prefix but the last
    // must be a folder, and so must the last of a folder entry; the last of a file entry must be a
    // file. So "a" then "a/b" fails at key "A" on the file, and "a/b" then "a" fails because "A"
    // is already a folder.
    for (size_t i = 0; i < components.size(); ++i) {
      key += (i ? "/" : "") + components[i];
      const bool last = i + 1 == components.size();
      const auto file = files.find(key);
      if (file != files.end() && (!last || entry.IsFolder()))
        throw Refusal(refusal + "needs a folder where the entry " + Quoted(file->second->name) + " is a file");
      if (!last || entry.IsFolder()) {
        // emplace keeps the first entry recorded for a folder, and later messages name that entry.
        folders.emplace(key, &entry);
      } else if (folders.count(key)) {
        throw Refusal(refusal + "a file where the entry " + Quoted(folders[key]->name) + " needs a folder");
      } else if (file != files.end()) {
        const std::string& other = file->second->name;
        // The names "a//b" and "a/b" differ, but their unfolded components agree, so that pair
        // gets no case note. "A/b" and "a/b" differ even unfolded, so on Windows that pair gets
        // the note.
        const bool caseApart = PathComponents(other, false) != PathComponents(entry.name, false);
        throw Refusal(refusal + (other == entry.name ? "the name occurs twice"
                                                     : "names the same file as " + Quoted(other) +
                                                           (caseApart ? " on Windows, which ignores letter case" : "")));
      } else {
        files.emplace(key, &entry);
      }
    }
  }
}

void CheckNameCoding(const std::string& name, uint16_t flags) {
  if ((flags & FLAG_UTF8_NAME) && !tsfx::IsUtf8(name.data(), name.size()))
    throw Refusal("entry " + Quoted(name) + ": flagged as UTF-8, but the name is not valid UTF-8");
}

uint16_t NameFlags(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return FLAG_UTF8_NAME;
  return 0;
}

std::string Escaped(const std::string& text) {
  // The buffer has room for four output bytes per input byte plus one, and the result is cut to
  // the returned count less one.
  std::string escaped(4 * text.size() + 1, '\0');
  escaped.resize(tsfx::EscapeControls(text.data(), text.size(), escaped.data(), escaped.size()) - 1);
  return escaped;
}

std::string Quoted(const std::string& text) {
  std::string quoted;
  for (char c : text) {
    // Quotes and backslashes are escaped first and control bytes after, so a"b prints as "a\"b".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string result = "\"";
  result += Escaped(quoted);
  return result + '"';
}

Bytes LocalHeader(const ZipEntry& entry) {
  Bytes out;
  Append32(out, SIG_LOCAL_HEADER);
  AppendFields(out, entry);
  Append16(out, static_cast<uint32_t>(entry.localExtra.size()));
  AppendText(out, entry.name);
  out.insert(out.end(), entry.localExtra.begin(), entry.localExtra.end());
  return out;
}

Bytes DataDescriptor(const ZipEntry& entry) {
  Bytes out;
  Append32(out, SIG_SPLIT);
  Append32(out, entry.crc);
  Append32(out, entry.compressedSize);
  Append32(out, entry.uncompressedSize);
  return out;
}

size_t CentralHeaderSize(const ZipEntry& entry) {
  // CentralHeader appends 46 fixed bytes before the name, extra field and comment, so this size
  // agrees with it when CENTRAL_HEADER_SIZE is 46.
  return CENTRAL_HEADER_SIZE + entry.name.size() + entry.centralExtra.size() + entry.comment.size();
}

Bytes CentralHeader(const ZipEntry& entry, uint16_t disk, uint32_t localOffset) {
  Bytes out;
  Append32(out, SIG_CENTRAL_HEADER);
  Append16(out, entry.versionMadeBy);
  AppendFields(out, entry);
  Append16(out, static_cast<uint32_t>(entry.centralExtra.size()));
  Append16(out, static_cast<uint32_t>(entry.comment.size()));
  Append16(out, disk);
  Append16(out, entry.internalAttributes);
  Append32(out, entry.externalAttributes);
  Append32(out, localOffset);
  AppendText(out, entry.name);
  out.insert(out.end(), entry.centralExtra.begin(), entry.centralExtra.end());
  out.insert(out.end(), entry.comment.begin(), entry.comment.end());
  return out;
}

Bytes EndRecord(const EndRecordFields& fields, const Bytes& comment) {
  Bytes out;
  Append32(out, SIG_END_RECORD);
  Append16(out, fields.thisDisk);
  Append16(out, fields.directoryDisk);
  Append16(out, fields.entriesHere);
  Append16(out, fields.entries);
  Append32(out, fields.directorySize);
  Append32(out, fields.directoryOffset);
  Append16(out, static_cast<uint32_t>(comment.size()));
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

}  // namespace builder
