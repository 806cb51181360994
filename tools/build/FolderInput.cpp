#include "FolderInput.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "common/Utf8.h"

namespace builder {

namespace {

constexpr uint32_t DOS_FOLDER = 0x10;
constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint64_t LARGEST_ENTRY = 0xFFFFFFFEu;  // 0xFFFFFFFF announces ZIP64

struct Node {
  std::string path;      // on disk
  std::string name;      // stored, without a folder's trailing '/'
  bool outside = false;  // reached through a link that leads out of the folder given
};

class Collector {
 public:
  explicit Collector(const FolderOptions& options) : options_(options) {}

  void AddArgument(const std::string& argument) {
    struct stat status = StatOf(argument);
    const std::string name = StoredName(argument);
    root_ = S_ISDIR(status.st_mode) ? RealPath(argument) : "";
    if (S_ISDIR(status.st_mode) && name.empty()) AddFolderContents({argument, ""}, status);
    else AddNode({argument, name}, status);
  }

  std::vector<ZipEntry> Take() { return std::move(entries_); }

 private:
  static struct stat StatOf(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
      throw Refusal(Quoted(path) + ": cannot read (" + std::strerror(errno) + ")");
    return status;
  }

  // The last component of the path as given ("" for a path ending in "." : its contents).
  static std::string StoredName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string last = path.substr(path.rfind('/') + 1);
    if (last == ".") return "";
    if (last.empty() || last == "..")
      throw Refusal(Quoted(path) + ": name the folder itself, or give FOLDER/. to store only what it holds");
    return last;
  }

  static std::string RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string result = resolved ? resolved : "";
    std::free(resolved);
    return result;
  }

  // A link that leads out of the folder given packs what lies outside it; the maker
  // should know. True for such a link.
  bool WarnAboutOutsideLink(const Node& node) const {
    struct stat status;
    if (root_.empty() || lstat(node.path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
    const std::string target = RealPath(node.path);
    if (target == root_ || target.rfind(root_ + "/", 0) == 0) return false;
    Warn(Quoted(node.path) + ": a symbolic link to " + Quoted(target) + ", outside the folder " + Quoted(root_) +
         "; it is packaged as " + Quoted(node.name) + " (--exclude " + Quoted(node.name) + " leaves it out)");
    return true;
  }

  bool Excluded(const std::string& name, bool folder) const {
    for (const std::string& pattern : options_.excludes) {
      if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
      if (folder && fnmatch(pattern.c_str(), (name + "/").c_str(), 0) == 0) return true;
    }
    return false;
  }

  void AddNode(const Node& node, const struct stat& status) {
    const bool folder = S_ISDIR(status.st_mode);
    if (!folder && !S_ISREG(status.st_mode))
      throw Refusal(Quoted(node.path) + ": not a regular file or folder");
    if (Excluded(node.name, folder)) return;
    const bool outside = node.outside || WarnAboutOutsideLink(node);
    if (!folder) {
      AddEntry(node, status, options_.junkPaths ? node.name.substr(node.name.rfind('/') + 1) : node.name);
      return;
    }
    if (!options_.junkPaths) AddEntry(node, status, node.name + "/");
    AddFolderContents({node.path, node.name, outside}, status);
  }

  void AddFolderContents(const Node& folder, const struct stat& status) {
    const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
    if (!openFolders_.insert(identity).second)
      throw Refusal(Quoted(folder.path) + ": a symbolic link loop leads back into this folder");
    for (const std::string& child : SortedChildren(folder.path)) {
      const Node node{folder.path + "/" + child, folder.name.empty() ? child : folder.name + "/" + child,
                      folder.outside};
      AddNode(node, StatOf(node.path));
    }
    openFolders_.erase(identity);
  }

  static std::vector<std::string> SortedChildren(const std::string& path) {
    DIR* folder = opendir(path.c_str());
    if (!folder) throw Refusal(Quoted(path) + ": cannot list (" + std::strerror(errno) + ")");
    std::vector<std::string> names;
    while (const dirent* item = readdir(folder)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
  }

  void AddEntry(const Node& node, const struct stat& status, const std::string& name) {
    const bool folder = S_ISDIR(status.st_mode);
    if (uint64_t(status.st_size) > LARGEST_ENTRY && !folder)
      throw Refusal(Quoted(node.path) + ": 4 GiB or more; the stub reads only entries without ZIP64");
    // Names are stored in UTF-8, and a stub would garble any other bytes.
    if (!tsfx::IsUtf8(name.data(), name.size()))
      throw Refusal(Quoted(node.path) + ": the name is not valid UTF-8; rename the file");
    ZipEntry entry;
    entry.name = name;
    entry.flags = NameFlags(name);
    const uint32_t stamp = DosDateTime(status.st_mtime);
    entry.date = static_cast<uint16_t>(stamp >> 16);
    entry.time = static_cast<uint16_t>(stamp);
    entry.externalAttributes = (uint32_t(status.st_mode & 0xFFFF) << 16) | (folder ? DOS_FOLDER : 0) |
                               ((status.st_mode & S_IWUSR) ? 0 : DOS_READ_ONLY);
    entry.uncompressedSize = folder ? 0 : static_cast<uint32_t>(status.st_size);
    if (!folder) entry.sourcePath = node.path;
    entries_.push_back(std::move(entry));
  }

  const FolderOptions& options_;
  std::string root_;  // the real path of the folder argument being collected
  std::vector<ZipEntry> entries_;
  std::set<std::pair<dev_t, ino_t>> openFolders_;
};

}  // namespace

std::vector<ZipEntry> CollectEntries(const std::vector<std::string>& paths, const FolderOptions& options) {
  Collector collector(options);
  for (const std::string& path : paths) collector.AddArgument(path);
  return collector.Take();
}

uint32_t DosDateTime(int64_t unixTime) {
  const time_t seconds = static_cast<time_t>(unixTime);
  struct tm local;
  if (!localtime_r(&seconds, &local) || local.tm_year < 80) return (0 << 9 | 1 << 5 | 1) << 16;
  if (local.tm_year > 207) return uint32_t(127 << 9 | 12 << 5 | 31) << 16 | (23 << 11 | 59 << 5 | 29);
  const uint32_t date = uint32_t(local.tm_year - 80) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
  const uint32_t time = uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(std::min(local.tm_sec, 59) / 2);
  return date << 16 | time;
}

}  // namespace builder
