#include "Files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace builder {

namespace {

std::string SystemError(const std::string& path, const char* what) {
  return path + ": cannot " + what + " (" + std::strerror(errno) + ")";
}

// Opened without blocking, so that a FIFO or a device named in place of a file is
// refused at once instead of waiting for a writer.
int OpenRegularFile(const std::string& path, struct stat& status) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) throw Refusal(SystemError(path, "open"));
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    throw Refusal(path + ": not a regular file");
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return descriptor;
}

uint64_t ReadStream(std::FILE* file, const std::string& path,
                    const std::function<void(const uint8_t*, size_t)>& consume) {
  static uint8_t buffer[1 << 16];
  uint64_t total = 0;
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    consume(buffer, count);
    total += count;
  }
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) throw Refusal(SystemError(path, "read"));
  return total;
}

}  // namespace

bool SameFile(const std::string& first, const std::string& second) {
  struct stat one, other;
  return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

MappedFile::MappedFile(const std::string& path) {
  struct stat status;
  const int descriptor = OpenRegularFile(path, status);
  size_ = static_cast<uint64_t>(status.st_size);
  if (size_ > 0) {
    void* mapping = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    if (mapping == MAP_FAILED) {
      close(descriptor);
      throw Refusal(SystemError(path, "map"));
    }
    data_ = static_cast<const uint8_t*>(mapping);
  }
  close(descriptor);
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

Bytes ReadWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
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
  struct stat status;
  const int descriptor = OpenRegularFile(path, status);
  std::FILE* file = fdopen(descriptor, "rb");
  if (!file) {
    close(descriptor);
    throw Refusal(SystemError(path, "open"));
  }
  return ReadStream(file, path, consume);
}

OutputFile::OutputFile(const std::string& finalPath) : finalPath_(finalPath), tempPath_(finalPath + ".XXXXXX") {
  const int descriptor = mkstemp(tempPath_.data());
  if (descriptor < 0) throw Refusal(SystemError(finalPath, "create a file beside"));
  file_ = fdopen(descriptor, "w+b");
  if (!file_) {
    close(descriptor);
    unlink(tempPath_.c_str());
    throw Refusal(SystemError(finalPath, "write"));
  }
}

OutputFile::OutputFile() : finalPath_("temporary file") {
  file_ = std::tmpfile();
  if (!file_) throw Refusal(SystemError(finalPath_, "create"));
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

void OutputFile::Check(bool ok, const char* what) {
  if (!ok) throw Refusal(SystemError(finalPath_, what));
}

void OutputFile::Write(const uint8_t* bytes, size_t count) {
  Check(std::fwrite(bytes, 1, count, file_) == count, "write");
  position_ += count;
}

void OutputFile::Seek(uint64_t offset) {
  Check(fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0, "seek in");
  position_ = offset;
}

void OutputFile::WriteAt(uint64_t offset, const Bytes& bytes) {
  const uint64_t resume = position_;
  Seek(offset);
  Write(bytes);
  Seek(resume);
}

void OutputFile::ReadAt(uint64_t offset, uint8_t* bytes, size_t count) {
  const uint64_t resume = position_;
  Seek(offset);
  Check(std::fread(bytes, 1, count, file_) == count, "read back");
  Seek(resume);
}

void OutputFile::Truncate(uint64_t length) {
  Check(std::fflush(file_) == 0 && ftruncate(fileno(file_), static_cast<off_t>(length)) == 0, "truncate");
  Seek(length);
}

void OutputFile::Commit(bool executable) {
  const mode_t mask = umask(0);
  umask(mask);
  Check(std::fflush(file_) == 0 && fchmod(fileno(file_), (executable ? 0777 : 0666) & ~mask) == 0, "finish");
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  Check(closed, "finish");
  Check(std::rename(tempPath_.c_str(), finalPath_.c_str()) == 0, "rename into place");
  tempPath_.clear();
}

}  // namespace builder
