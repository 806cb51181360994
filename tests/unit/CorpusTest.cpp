// Every archive of the third-party corpus, extracted whole on the fake: each
// extracts as its listing says or is refused with one of the system's own
// messages, and nothing lands outside the unzip folder.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ZipMaker.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// One listed item: a directory, or a file with its size and CRC-32.
struct Listed {
  std::string name;
  bool directory = false;
  uint32_t size = 0;
  uint32_t crc = 0;
};

// One manifest row, ready for the parameterised test.
struct CorpusCase {
  std::string file;      // relative to the corpus folder
  std::string expected;  // extract, refuse or either
  std::string password;
  std::vector<Listed> entries;  // what an extraction must give
  bool listed = false;          // entries are known
};

std::vector<Listed> ParseEntries(const std::string& text) {
  // Items are "name (dir)" or "name (N B, crc xxxxxxxx)" separated by "; "; the lazy name group
  // stops at the first " (" that starts such a tail, and the CRC must be eight lowercase hex
  // digits.
  static const std::regex entry(R"(([^;]*?) \((?:(dir)|(\d+) B, crc ([0-9a-f]{8}))\)(?:; |$))");
  std::vector<Listed> entries;
  for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
    Listed listed;
    listed.name = (*it)[1];
    // "x.txt [note]" is kept as "x.txt".
    listed.name = listed.name.substr(0, listed.name.find(" ["));  // a remark on the name
    listed.directory = (*it)[2].matched;
    if (!listed.directory) {
      // The size is read in decimal and the CRC in hex.
      listed.size = static_cast<uint32_t>(std::stoul((*it)[3]));
      listed.crc = static_cast<uint32_t>(std::stoul((*it)[4], nullptr, 16));
    }
    entries.push_back(listed);
  }
  return entries;
}

// The list after "N entries:" or "N entry:" in an expectation.
bool ListAfter(const std::string& detail, const std::string& marker, CorpusCase& row) {
  const size_t at = detail.find(marker);
  // A missing marker or ": " returns false and leaves the row unlisted, so only the outcome is
  // checked for it.
  if (at == std::string::npos) return false;
  const size_t colon = detail.find(": ", at + marker.size());
  if (colon == std::string::npos) return false;
  std::string list = detail.substr(colon + 2);
  list = list.substr(0, list.find(" || "));  // what follows is about another case
  row.entries = ParseEntries(list);
  row.listed = true;
  return true;
}

// Reads MANIFEST.tsv from the corpus folder, skipping the header line and any row with fewer than
// eight tab-separated fields; field 0 is the path, 1 the kind, 5 the password, 6 the expected
// outcome and 7 the detail. A manifest that cannot be opened gives no cases.
std::vector<CorpusCase> LoadManifest() {
  std::vector<CorpusCase> rows;
  std::ifstream manifest(std::string(TSFX_CORPUS_DIR) + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);
  while (std::getline(manifest, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 8) continue;
    CorpusCase row;
    row.password = fields[5];
    const std::string& detail = fields[7];
    if (fields[1] == "zip") {
      row.file = fields[0];
      row.expected = fields[6];
      if (row.expected == "extract") ListAfter(detail, "extract ", row);
      if (row.expected == "either") ListAfter(detail, "if extracted: ", row);
    } else {
      // A raw stream wrapped as a one-entry archive whose header holds the
      // size and CRC of what zlib decoded.
      const std::string base = fields[0].substr(fields[0].find('/') + 1);
      // The path after its first '/' loses its last four characters and gains ".zip": "k/s.dat"
      // becomes "deflate-in-zip/s.zip".
      row.file = "deflate-in-zip/" + base.substr(0, base.size() - 4) + ".zip";
      // Only "decode" must extract; any other outcome may go either way.
      row.expected = fields[6] == "decode" ? "extract" : "either";
      const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(detail, m, std::regex(R"(\((\d+) B, crc ([0-9a-f]{8})\))"));
        return m;
      }();
      // The first "(N B, crc x)" in the detail gives the single entry data.bin; without one the
      // row is not listed.
      if (!found.empty()) {
        row.entries = {Listed{"data.bin", false, static_cast<uint32_t>(std::stoul(found[1])),
                              static_cast<uint32_t>(std::stoul(found[2], nullptr, 16))}};
        row.listed = true;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

Bytes ReadWhole(const std::string& path) {
  // A file that cannot be read gives no bytes, which the test rejects.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where the archive's first local header lies: what the builder takes as the
// end of the stub when it makes a package from the file.
uint32_t FirstLocalHeader(const Bytes& file) {
  // The first "PK\3\4" anywhere counts, and a file without one gives 0, so the whole file is taken
  // as the archive.
  const uint8_t signature[] = {'P', 'K', 3, 4};
  auto at = std::search(file.begin(), file.end(), std::begin(signature), std::end(signature));
  return at == file.end() ? 0 : static_cast<uint32_t>(at - file.begin());
}

// The texts a refusal may show: the catalogue's fatal messages and the
// program's own refusal of unsafe names, up to their first placeholder.
bool IsOwnRefusal(const std::string& text) {
  static const char* const prefixes[] = {
      "Error reading ", "Invalid ZIP header.", "Zip contains filenames longer",
      "Unsupported compression method", "ZIP damaged: file ", "Can't create output file: ",
      "Could not create \"", "Error writing to ", "No password specified", "Incorrect password specified",
      "Drive ", "Entry \"", "I/O error on file.",
  };
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix.
  for (const char* prefix : prefixes)
    if (text.rfind(prefix, 0) == 0) return true;
  return false;
}

bool IsPlainName(const std::string& name) {
  // Only non-empty printable ASCII names are compared by name; other names are checked only
  // through their size and CRC.
  for (unsigned char c : name)
    if (c < 0x20 || c >= 0x7F) return false;
  return !name.empty();
}

// Where the system's own rules decide otherwise than the listing, and why.
const char* const STREAMED =
    "sizes and CRC only in the data descriptor: the walker takes them from the local header and never reads "
    "the descriptor, so the walk falls out of step";
const char* const ZIP64 = "ZIP64 sizes: the local header holds 0xFFFFFFFF, and ZIP64 is not read";
const char* const CENTRAL_DIRECTORY =
    "a single-file package is walked record by record to its end record; a damaged central directory or a gap "
    "before the end record stops the walk";
const char* const SIZE_UNCHECKED =
    "the uncompressed size is not checked: what the entry's data gives is written, and its CRC matches the "
    "header";

// A row whose outcome differs from its expectation ("refuse" yet extracted, or "extract" yet
// refused) passes only when its file is listed here; the reason texts are not checked.
const std::map<std::string, const char*> OWN_RULES = {
    {"zip/go-dd.zip", STREAMED},
    {"zip/go-go-no-datadesc-sig.zip", STREAMED},
    {"zip/go-inline-bigger.zip", STREAMED},
    {"zip/go-inline-biggest.zip", STREAMED},
    {"zip/libarchive-test_compat_zip_1.zip", STREAMED},
    {"zip/libarchive-test_read_format_zip_high_compression.zip", STREAMED},
    {"zip/libarchive-test_read_format_zip_length_at_end.zip", STREAMED},
    {"zip/libarchive-test_read_format_zip_mac_metadata.zip", STREAMED},
    {"zip/libarchive-test_write_disk_appledouble_zip.zip", STREAMED},
    {"zip/libzip-streamed.zip", STREAMED},
    {"zip/go-zip64.zip", ZIP64},
    {"zip/go-zip64-2.zip", ZIP64},
    {"zip/libzip-incons-central-file-comment-longer.zip", CENTRAL_DIRECTORY},
    {"zip/libzip-incons-central-file-comment-shorter.zip", CENTRAL_DIRECTORY},
    {"zip/libzip-incons-gap-before-eocd.zip", CENTRAL_DIRECTORY},
    {"zip/libarchive-test_read_data_into_fd_size_exceeds_declared_stored.zip", SIZE_UNCHECKED},
    {"zip/libarchive-test_read_data_into_fd_size_exceeds_declared_deflate.zip", SIZE_UNCHECKED},
    {"zip/libarchive-test_read_format_zip_size_exceeds_declared_stored.zip", SIZE_UNCHECKED},
    {"zip/libarchive-test_read_format_zip_size_exceeds_declared_deflate.zip", SIZE_UNCHECKED},
    {"zip/libzip-incons-local-size-larger.zip", SIZE_UNCHECKED},
    {"zip/libzip-incons-stored-size.zip", SIZE_UNCHECKED},
};

class Corpus : public ExtractionFixture, public ::testing::WithParamInterface<CorpusCase> {
 protected:
  struct Written {
    std::string name;  // relative to the folder
    uint32_t size;
    uint32_t crc;
  };
  // Each fake file under FOLDER plus a backslash, named relative to it, with its size and zlib
  // CRC-32.
  std::vector<Written> WrittenFiles() const {
    std::vector<Written> written;
    const std::string inside = std::string(FOLDER) + "\\";
    for (const auto& [path, file] : port.files) {
      if (path.rfind(inside, 0) != 0) continue;
      const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data.data(), static_cast<uInt>(file.data.size())));
      written.push_back(Written{path.substr(inside.size()), static_cast<uint32_t>(file.data.size()), crc});
    }
    return written;
  }
  // Files are matched as (size, CRC) multisets so that names may differ. For "extract" the
  // multisets must be equal and each plain listed name must exist; otherwise each written pair
  // must appear in the listing, so a partial output passes but no unlisted content may appear.
  void ExpectListedFiles(const CorpusCase& row) {
    std::multiset<std::pair<uint32_t, uint32_t>> listed, written;
    std::map<std::string, Listed> byName;
    for (const Listed& entry : row.entries) {
      if (entry.directory) continue;
      listed.insert({entry.size, entry.crc});
      std::string name = entry.name;
      // Listings use '/', the fake's paths use '\'.
      for (char& c : name)
        if (c == '/') c = '\\';
      byName[name] = entry;
    }
    for (const Written& file : WrittenFiles()) {
      written.insert({file.size, file.crc});
      auto it = byName.find(file.name);
      if (it != byName.end() && IsPlainName(file.name)) {
        EXPECT_EQ(file.size, it->second.size) << file.name;
        EXPECT_EQ(file.crc, it->second.crc) << file.name;
      }
    }
    if (row.expected == "extract") {
      EXPECT_EQ(written, listed);
      for (const auto& [name, entry] : byName) {
        if (IsPlainName(name)) {
          EXPECT_TRUE(HasOutput(name)) << name;
        }
      }
    } else {
      for (const auto& file : written) EXPECT_TRUE(listed.count(file)) << file.first << " " << file.second;
    }
  }
};

TEST_P(Corpus, ExtractsAsListedOrRefusesWithItsOwnMessage) {
  const CorpusCase& row = GetParam();
  const Bytes file = ReadWhole(std::string(TSFX_CORPUS_DIR) + "/" + row.file);
  ASSERT_FALSE(file.empty()) << row.file;
  // The bytes before the first local header become the stub: the package is installed with the
  // archive part, its file is then replaced by the whole original file, and stubLength is set to
  // that offset, so a header at 100 gives stubLength 100 and the walk starts there.
  const uint32_t stub = FirstLocalHeader(file);
  InstallPackage(Bytes(file.begin() + stub, file.end()), 0, SFXF_OVERWRITE);
  port.files[PACKAGE].data = file;  // the archive's own leading bytes stand in for the stub
  SfxConfigFields config = ReadSfxConfig();
  config.stubLength = stub;
  SetConfig(config);
  if (!row.password.empty()) {
    // A row's password is copied into memory from the fake's allocator and set in Password before
    // the run.
    Password = static_cast<char*>(port.Allocate(row.password.size() + 1));
    std::memcpy(Password, row.password.c_str(), row.password.size());
  }
  // 64 << 20 sets the fake's write limit to 67108864 bytes.
  port.writeLimit = 64 << 20;

  const int result = Run();
  // Checked after every run, extracted or refused.
  ExpectNothingOutsideFolder();
  const std::string outcome = result == RUN_COMPLETED ? "extracted" : "refused: " + LastBox();
  RecordProperty("outcome", outcome);

  const auto own = OWN_RULES.find(row.file);
  if (result == RUN_COMPLETED) {
    // A completed run must show no box at all.
    EXPECT_TRUE(port.boxes.empty());
    if (row.listed) ExpectListedFiles(row);
    if (row.expected == "refuse") {
      EXPECT_NE(own, OWN_RULES.end()) << row.file << " was extracted";
    }
  } else {
    // A refused run must end with an error-icon box whose text starts with one of the own
    // prefixes.
    ASSERT_FALSE(port.boxes.empty());
    EXPECT_EQ(port.boxes.back().style, box::ICONERROR);
    EXPECT_TRUE(IsOwnRefusal(LastBox())) << LastBox();
    if (row.expected == "extract") {
      EXPECT_NE(own, OWN_RULES.end()) << row.file << " was refused: " << LastBox();
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<CorpusCase>& info) {
  // Test names may hold only letters, digits and underscores, so "zip/go-dd.zip" becomes
  // "zip_go_dd_zip".
  std::string name = info.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// One test per manifest row, read when the suite is instantiated.
INSTANTIATE_TEST_SUITE_P(Archives, Corpus, ::testing::ValuesIn(LoadManifest()), CaseName);

}  // namespace
}  // namespace tsfx
