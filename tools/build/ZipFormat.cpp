#include "ZipFormat.h"

#include "common/ControlEscapes.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "extract/EntryNames.h"

namespace builder {

namespace {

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

}  // namespace

void CheckEntryName(const std::string& name) {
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
  std::string escaped(4 * text.size() + 1, '\0');
  escaped.resize(tsfx::EscapeControls(text.data(), text.size(), escaped.data(), escaped.size()) - 1);
  return escaped;
}

std::string Quoted(const std::string& text) {
  std::string quoted;
  for (char c : text) {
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
