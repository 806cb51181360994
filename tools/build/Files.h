// File access for the builder: read-only mappings, chunked reads and output files that
// appear under their names only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "Bytes.h"
#include "System.h"

namespace builder {

// True when both paths exist and name one file (the same inode, through links too).
bool SameFile(const std::string& first, const std::string& second);

// A whole regular file mapped read-only; an empty file maps to no bytes.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return mapping_.data; }
  uint64_t size() const { return mapping_.size; }

 private:
  sys::Mapping mapping_;
};

// Any file that can be read, a pipe included.
Bytes ReadWholeFile(const std::string& path);

// A regular file only: no FIFO or device can keep the builder waiting.
Bytes ReadRegularFile(const std::string& path);

// Calls `consume` with successive pieces of a regular file; returns the number of bytes read.
uint64_t ReadInChunks(const std::string& path, const std::function<void(const uint8_t*, size_t)>& consume);

// A file written through a temporary name beside its final one (or an anonymous
// temporary file), renamed into place by Commit; dropped if never committed.
class OutputFile {
 public:
  explicit OutputFile(const std::string& finalPath);  // renamed to finalPath by Commit
  OutputFile();                                       // anonymous, for intermediate data
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const uint8_t* bytes, size_t count);
  void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }
  void WriteAt(uint64_t offset, const Bytes& bytes);  // leaves the position where it was
  void ReadAt(uint64_t offset, uint8_t* bytes, size_t count);
  void Seek(uint64_t offset);
  uint64_t Position() const { return position_; }
  void Truncate(uint64_t length);  // also moves the position to the new end
  void Commit(bool executable);

 private:
  void Check(bool ok, const char* what);

  std::FILE* file_ = nullptr;
  std::string finalPath_;
  std::string tempPath_;
  uint64_t position_ = 0;
};

}  // namespace builder
