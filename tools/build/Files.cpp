/*
 * Reads input files and writes output files for the builder. Every failing call becomes a Refusal
 * whose message names the path and the system's reason. ReadWholeFile, ReadRegularFile and
 * ReadInChunks all end in ReadStream, which pulls a stream through one buffer, hands each piece to
 * a callback and closes the stream. OutputFile writes to a temporary file and tracks its own
 * position, so WriteAt and ReadAt can jump away and return. Commit alone puts the file under its
 * final name; an OutputFile dropped before Commit removes its temporary file.
 */
#include "Files.h"

#include <system_error>

namespace builder {

namespace {

// Gives messages such as "out.exe: cannot write (reason)", so it must run right after the failing
// call, before anything else can change the system's last error.
std::string SystemError(const std::string& path, const char* what) {
  return path + ": cannot " + what + " (" + sys::LastError() + ")";
}

uint64_t ReadStream(std::FILE* file, const std::string& path,
                    const std::function<void(const uint8_t*, size_t)>& consume) {
  // One 65536-byte buffer kept across calls; each piece handed to consume points into it and holds
  // its bytes only for the length of that call.
  static uint8_t buffer[1 << 16];
  uint64_t total = 0;
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    consume(buffer, count);
    total += count;
  }
  // The error state is read before fclose, because the stream cannot be queried once it is closed;
  // the file is closed whether or not the read failed.
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) throw Refusal(SystemError(path, "read"));
  return total;
}

}  // namespace

bool SameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  // A missing path sets error instead of throwing, so the result is false rather than a refusal.
  return std::filesystem::equivalent(sys::PathOf(first), sys::PathOf(second), error) && !error;
}

MappedFile::MappedFile(const std::string& path) : mapping_(sys::MapFile(path)) {}

MappedFile::~MappedFile() { sys::UnmapFile(mapping_); }

Bytes ReadWholeFile(const std::string& path) {
  std::FILE* file = sys::OpenFile(path, "rb");
  if (!file) throw Refusal(SystemError(path, "open"));
  Bytes bytes;
  ReadStream(file, path, [&](const uint8_t* piece, size_t count) { bytes.insert(bytes.end(), piece, piece + count); });
  return bytes;
}

Bytes ReadRegularFile(const std::string& path) {
  Bytes bytes;
  ReadInChunks(path, [&](const uint8_t* piece, size_t count) { bytes.insert(bytes.end(), piece, piece + count); });
  return bytes;
}

uint64_t ReadInChunks(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume) {
  return ReadStream(sys::OpenRegularFile(path), path, consume);
}

OutputFile::OutputFile(const std::string& finalPath) : finalPath_(finalPath) {
  // CreateBeside fills tempPath_ with the name it chose; Commit later renames that name to
  // finalPath_.
  file_ = sys::CreateBeside(finalPath, tempPath_);
  if (!file_) {
    // Cleared so that the destructor removes no path this object did not create.
    tempPath_.clear();
    throw Refusal(SystemError(finalPath, "create a file beside"));
  }
}

// tempPath_ stays empty here, so the destructor removes nothing and Commit has no name to rename;
// finalPath_ only labels messages.
OutputFile::OutputFile() : finalPath_("temporary file") {
  file_ = sys::CreateTemporary();
  if (!file_) throw Refusal(SystemError(finalPath_, "create"));
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  std::error_code ignored;
  // Still set only when Commit did not finish, so an abandoned output leaves no temporary file;
  // the error is ignored because a destructor must not throw.
  if (!tempPath_.empty()) std::filesystem::remove(sys::PathOf(tempPath_), ignored);
}

void OutputFile::Check(bool ok, const char* what) {
  if (!ok) throw Refusal(SystemError(finalPath_, what));
}

void OutputFile::Write(const uint8_t* bytes, size_t count) {
  Check(std::fwrite(bytes, 1, count, file_) == count, "write");
  // position_ is counted here rather than asked of the stream; WriteAt and ReadAt return to it.
  position_ += count;
}

void OutputFile::Seek(uint64_t offset) {
  Check(sys::SeekFile(file_, offset), "seek in");
  position_ = offset;
}

void OutputFile::WriteAt(uint64_t offset, const Bytes& bytes) {
  // Example: at position 100, WriteAt(8, four bytes) writes bytes 8 to 11, then seeks back to 100
  // so sequential writing continues.
  const uint64_t resume = position_;
  Seek(offset);
  Write(bytes);
  Seek(resume);
}

void OutputFile::ReadAt(uint64_t offset, uint8_t* bytes, size_t count) {
  const uint64_t resume = position_;
  Seek(offset);
  // The Seek calls around the read also meet the C rule that a stream switching between output and
  // input must be repositioned; a short read is refused.
  Check(std::fread(bytes, 1, count, file_) == count, "read back");
  Seek(resume);
}

void OutputFile::Truncate(uint64_t length) {
  Check(sys::TruncateFile(file_, length), "truncate");
  // Moves position_ to the new end, so the next Write appends rather than leaving a gap.
  Seek(length);
}

void OutputFile::Commit(bool executable) {
  // Order matters: permissions first, then fclose flushes the data, and only a fully written file
  // is renamed.
  Check(sys::FinishPermissions(file_, executable), "finish");
  const bool closed = std::fclose(file_) == 0;
  // Nulled before Check can throw, so the destructor never closes the stream a second time.
  file_ = nullptr;
  Check(closed, "finish");
  std::error_code error;
  std::filesystem::rename(sys::PathOf(tempPath_), sys::PathOf(finalPath_), error);
  // tempPath_ is still set, so the destructor removes the temporary file.
  if (error) throw Refusal(finalPath_ + ": cannot rename into place (" + error.message() + ")");
  tempPath_.clear();
}

}  // namespace builder
