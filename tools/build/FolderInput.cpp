/*
 * Turns the files and folders given on the command line into ZIP entries that hold names, times,
 * attributes and sizes but no data; each file's data is read later from sourcePath. Collector
 * walks each argument depth first, follows symbolic links through fs::status, and lists folder
 * children in byte order, so the order does not depend on the file system. The stack openFolders_
 * holds the folders being listed and refuses a link loop. root_ lets a link leading out of a
 * folder argument be warned about once. Excludes and junk paths are applied as nodes are visited.
 * Any non-regular file, file too large, non-UTF-8 name or unreadable path stops the whole
 * collection with a Refusal.
 */
#include "FolderInput.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Pattern.h"
#include "System.h"
#include "common/Utf8.h"

namespace builder {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t DOS_FOLDER = 0x10;
constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint32_t OWNER_WRITE = 0200;
// The largest size stored without ZIP64; AddEntry refuses a larger file.
constexpr uint64_t LARGEST_ENTRY = 0xFFFFFFFEu;  // 0xFFFFFFFF announces ZIP64

struct Node {
  std::string path;      // on disk
  std::string name;      // stored, without a folder's trailing '/'
  // Set on a node under a folder already reached through such a link, so nothing below it is
  // warned about again.
  bool outside = false;  // reached through a link that leads out of the folder given
};

// What the builder stores of a file or folder, every link on its path followed.
struct Facts {
  fs::file_status status;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970

  bool IsFolder() const { return status.type() == fs::file_type::directory; }
};

class Collector {
 public:
  explicit Collector(const FolderOptions& options) : options_(options) {}

  void AddArgument(const std::string& argument) {
    const Facts facts = FactsOf(argument);
    const std::string name = StoredName(argument);
    // Reset for every argument: a folder argument gets its canonical path, a file argument an
    // empty path, which turns off the outside-link warning.
    root_ = facts.IsFolder() ? RealPath(argument) : fs::path();
    // "DIR/." gives an empty name: no entry for DIR itself, and its children are stored without a
    // prefix.
    if (facts.IsFolder() && name.empty()) AddFolderContents({argument, ""});
    else AddNode({argument, name}, facts);
  }

  std::vector<ZipEntry> Take() { return std::move(entries_); }

 private:
  static Facts FactsOf(const std::string& path) {
    const fs::path native = sys::PathOf(path);
    Facts facts;
    std::error_code error;
    facts.status = fs::status(native, error);
    // Only a regular file gets a size; folders keep 0. Each later step runs only while no error
    // occurred, so one refusal reports the first failure.
    if (!error && facts.status.type() == fs::file_type::regular) facts.size = fs::file_size(native, error);
    fs::file_time_type modified;
    if (!error) modified = fs::last_write_time(native, error);
    if (error) throw Refusal(Quoted(path) + ": cannot read (" + error.message() + ")");
    // floor rounds toward negative infinity, so a time before 1970 goes to the earlier whole
    // second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified));
    facts.modified = seconds.time_since_epoch().count();
    return facts;
  }

  // The last component of the path as given ("" for a path ending in "." : its
  // contents), split where the system splits paths.
  static std::string StoredName(const std::string& path) {
    fs::path native = sys::PathOf(path);
    while (!native.has_filename() && native.has_relative_path()) native = native.parent_path();
    const std::string last = native.has_relative_path() ? sys::TextOf(native.filename()) : "";
    if (last == ".") return "";
    // A root such as "/" has no relative path and gives "", which is refused here like "..".
    if (last.empty() || last == "..")
      throw Refusal(Quoted(path) + ": name the folder itself, or give FOLDER/. to store only what it holds");
    return last;
  }

  static fs::path RealPath(const std::string& path) {
    std::error_code error;
    const fs::path real = fs::canonical(sys::PathOf(path), error);
    return error ? fs::path() : real;
  }

  // A link that leads out of the folder given packs what lies outside it; the maker
  // should know. True for such a link.
  bool WarnAboutOutsideLink(const Node& node) const {
    std::error_code error;
    if (root_.empty() || !fs::is_symlink(fs::symlink_status(sys::PathOf(node.path), error))) return false;
    const fs::path target = RealPath(node.path);
    // Inside when every component of root_ begins the target: root /home/u/pkg with target
    // /home/u/pkg/x is inside, /home/u/other is not.
    if (std::mismatch(root_.begin(), root_.end(), target.begin(), target.end()).first == root_.end()) return false;
    Warn(Quoted(node.path) + ": a symbolic link to " + Quoted(sys::TextOf(target)) + ", outside the folder " +
         Quoted(sys::TextOf(root_)) + "; it is packaged as " + Quoted(node.name) + " (--exclude " +
         Quoted(node.name) + " leaves it out)");
    return true;
  }

  bool Excluded(const std::string& name, bool folder) const {
    for (const std::string& pattern : options_.excludes) {
      if (MatchesPattern(pattern, name)) return true;
      // A folder is also tried with a trailing '/', so a pattern such as "build/" matches the
      // folder but no file.
      if (folder && MatchesPattern(pattern, name + "/")) return true;
    }
    return false;
  }

  void AddNode(const Node& node, const Facts& facts) {
    const bool folder = facts.IsFolder();
    // The type is checked before the excludes, so a non-regular path is refused even when a
    // pattern would match it.
    if (!folder && facts.status.type() != fs::file_type::regular)
      throw Refusal(Quoted(node.path) + ": not a regular file or folder");
    // An excluded folder returns before recursion, so everything under it is left out.
    if (Excluded(node.name, folder)) return;
    // Short-circuits: once a node is known to be outside, its own link is not checked or warned
    // about again.
    const bool outside = node.outside || WarnAboutOutsideLink(node);
    if (!folder) {
      // With junk paths "a/b/c.txt" is stored as "c.txt"; a name without '/' makes rfind return
      // npos, and npos + 1 wraps to 0, keeping the whole name.
      AddEntry(node, facts, options_.junkPaths ? node.name.substr(node.name.rfind('/') + 1) : node.name);
      return;
    }
    // With junk paths a folder gets no entry, but its contents are still walked.
    if (!options_.junkPaths) AddEntry(node, facts, node.name + "/");
    AddFolderContents({node.path, node.name, outside});
  }

  // A folder that is one of those being listed (through a link) would be listed forever.
  void AddFolderContents(const Node& folder) {
    const fs::path native = sys::PathOf(folder.path);
    for (const fs::path& open : openFolders_) {
      std::error_code error;
      // equivalent reports false on error, so a folder it cannot compare is not treated as a loop.
      if (fs::equivalent(open, native, error))
        throw Refusal(Quoted(folder.path) + ": a symbolic link loop leads back into this folder");
    }
    openFolders_.push_back(native);
    for (const std::string& child : SortedChildren(folder.path)) {
      const Node node{folder.path + "/" + child, folder.name.empty() ? child : folder.name + "/" + child,
                      folder.outside};
      AddNode(node, FactsOf(node.path));
    }
    openFolders_.pop_back();
  }

  static std::vector<std::string> SortedChildren(const std::string& path) {
    std::error_code error;
    fs::directory_iterator items(sys::PathOf(path), error);
    std::vector<std::string> names;
    for (; !error && items != fs::directory_iterator(); items.increment(error))
      names.push_back(sys::TextOf(items->path().filename()));
    if (error) throw Refusal(Quoted(path) + ": cannot list (" + error.message() + ")");
    // Sorting std::string compares bytes, which gives the reproducible order the header promises.
    std::sort(names.begin(), names.end());
    return names;
  }

  void AddEntry(const Node& node, const Facts& facts, const std::string& name) {
    const bool folder = facts.IsFolder();
    // Folders are exempt; a file of exactly 0xFFFFFFFF bytes is refused, because that value
    // announces ZIP64.
    if (facts.size > LARGEST_ENTRY && !folder)
      throw Refusal(Quoted(node.path) + ": 4 GiB or more; the stub reads only entries without ZIP64");
    // Names are stored in UTF-8, and a stub would garble any other bytes.
    if (!tsfx::IsUtf8(name.data(), name.size()))
      throw Refusal(Quoted(node.path) + ": the name is not valid UTF-8; rename the file");
    ZipEntry entry;
    entry.name = name;
    entry.flags = NameFlags(name);
    const uint32_t stamp = DosDateTime(facts.modified);
    entry.date = static_cast<uint16_t>(stamp >> 16);
    entry.time = static_cast<uint16_t>(stamp);
    const uint32_t mode = sys::UnixMode(facts.status);
    // The Unix mode goes in the high 16 bits and the DOS attributes in the low ones: mode 0444
    // lacks owner write and gets DOS_READ_ONLY; a folder also gets DOS_FOLDER.
    entry.externalAttributes =
        (mode << 16) | (folder ? DOS_FOLDER : 0) | ((mode & OWNER_WRITE) ? 0 : DOS_READ_ONLY);
    // The cast cannot truncate, because larger files were refused above.
    entry.uncompressedSize = folder ? 0 : static_cast<uint32_t>(facts.size);
    if (!folder) entry.sourcePath = node.path;
    entries_.push_back(std::move(entry));
  }

  const FolderOptions& options_;
  fs::path root_;  // the real path of the folder argument being collected
  std::vector<ZipEntry> entries_;
  std::vector<fs::path> openFolders_;
};

}  // namespace

// Entries come out in argument order, each argument's entries in walk order; the same path given
// twice yields its entries twice.
std::vector<ZipEntry> CollectEntries(const std::vector<std::string>& paths, const FolderOptions& options) {
  Collector collector(options);
  for (const std::string& path : paths) collector.AddArgument(path);
  return collector.Take();
}

uint32_t DosDateTime(int64_t unixTime) {
  std::tm local;
  // tm_year counts from 1900, so below 80 is before 1980; that and a failed conversion give
  // 1980-01-01 00:00:00 (year field 0, month 1, day 1).
  if (!sys::LocalTime(unixTime, local) || local.tm_year < 80) return (0 << 9 | 1 << 5 | 1) << 16;
  // After 2107, clamps to 2107-12-31 23:59:58: year field 127, and 29 two-second steps.
  if (local.tm_year > 207) return uint32_t(127 << 9 | 12 << 5 | 31) << 16 | (23 << 11 | 59 << 5 | 29);
  const uint32_t date = uint32_t(local.tm_year - 80) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
  // Example: 2024-03-15 10:30:45 gives date 44<<9|3<<5|15 = 22639 and time 10<<11|30<<5|22 =
  // 21462. A leap second of 60 is capped at 59 first.
  const uint32_t time = uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(std::min(local.tm_sec, 59) / 2);
  return date << 16 | time;
}

}  // namespace builder
