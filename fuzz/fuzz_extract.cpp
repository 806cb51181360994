// Whole extractions of in-memory packages on the fake platform. The first
// input byte picks the kind of package and the answers; the rest is the
// archive. Whatever it holds, the run must end in order, leave no output file
// open and write nothing outside the unzip folder, also where the folder holds
// a link that leads out of it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakePlatform.h"
#include "SfxRecord.h"
#include "archive/ArchiveSource.h"
#include "archive/RecordWalker.h"
#include "catalogue/Catalogue.h"
#include "common/Crc32.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/SfxConfig.h"
#include "ui/ExtractionRun.h"

using namespace tsfx;

namespace {

constexpr uint8_t MODE_SPANNED = 0x01;
constexpr uint8_t MODE_EXE_VOLUMES = 0x02;
constexpr uint8_t MODE_OVERWRITE = 0x04;
constexpr uint8_t MODE_ANSWER_NO = 0x08;
constexpr uint8_t MODE_PASSWORD = 0x10;
constexpr uint8_t MODE_NO_WIDE_NAMES = 0x20;  // Windows 98: UTF-8 names are converted to ANSI
constexpr uint8_t MODE_LINK_OUT = 0x40;       // C:\Out\a leads to C:\Elsewhere

constexpr const char* PACKAGE = "A:\\SETUP.EXE";
constexpr const char* FOLDER = "C:\\Out";
constexpr int MOST_PROMPTS = 8;
constexpr uint32_t WINDOWS_98 = 0xC0000A04;

uint8_t window[INFLATE_WINDOW_ALLOCATION];
uint8_t input[INPUT_BUFFER_SIZE + 20];
uint8_t output[OUTPUT_BUFFER_SIZE + 20];
char message[MESSAGE_BUFFER_SIZE];
char password[] = "secret";
uint8_t record[SFX_CONFIG_SIZE];

void SetConfig(uint32_t flags) {
  SfxConfigFields fields;
  fields.totalSize = 1 << 20;
  fields.flags = flags;
  EncodeSfxConfig(fields, record);
  SfxConfig = record;
}

void PrepareProcess(FakePlatform& port) {
  ResetProcessState(port);
  BuildCrc32Table();
  AssembleSignatureTable();
  InflateWindow = window;
  InputBuffer = input;
  OutputBuffer = output;
  MessageBuffer = message;
  // The catalogue outlives every fake: it is unpacked once, as at start-up.
  static const bool unpacked = (UnpackCatalogue(), true);
  (void)unpacked;
}

// A disk set splits the archive in two volumes; the drive takes the disk a
// prompt asks for, and the prompts give up after a few rounds.
void InsertDisks(FakePlatform& port, const uint8_t* data, size_t size, bool exeVolumes) {
  const size_t cut = size < 2 ? 0 : (data[0] | data[1] << 8) % size;
  const std::string volume = exeVolumes ? PACKAGE : "A:\\SETUP.ZIP";
  port.AddFile(volume, std::vector<uint8_t>(data, data + cut));
  port.labels["A:"] = "PKBACK# 001";
  port.onBox = [&port, volume, data, size, cut](const FakePlatform::Box&) {
    if (port.boxes.size() >= MOST_PROMPTS) port.answers = {box::ANSWER_CANCEL, box::ANSWER_ABORT};
    port.files[FakePath(volume)].data.assign(data + cut, data + size);
    port.labels["A:"] = "PKBACK# 002";
  };
}

bool InsideFolder(const std::string& path) {
  return path == FOLDER || path.rfind(std::string(FOLDER) + "\\", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;

  FakePlatform port;
  PrepareProcess(port);
  uint32_t flags = 0;
  if (mode & MODE_SPANNED) flags |= SFXF_SPANNED;
  if (mode & MODE_EXE_VOLUMES) flags |= SFXF_EXE_VOLUMES;
  SetConfig(flags);
  SpannedSet = (mode & MODE_SPANNED) != 0;
  ExeVolumes = (mode & MODE_EXE_VOLUMES) != 0;
  OverwriteWithoutPrompt = (mode & MODE_OVERWRITE) != 0;
  if (mode & MODE_ANSWER_NO) port.answers = {box::ANSWER_NO, box::ANSWER_NO, box::ANSWER_NO};
  if (mode & MODE_PASSWORD) Password = password;
  if (mode & MODE_NO_WIDE_NAMES) port.version = WINDOWS_98;
  if (mode & MODE_LINK_OUT) port.links["C:\\Out\\a"] = "C:\\Elsewhere";
  port.writeLimit = 1 << 20;
  CopyText(PackagePath, sizeof PackagePath, PACKAGE);
  CopyText(UnzipFolder, sizeof UnzipFolder, FOLDER);
  port.AddFile(PACKAGE, std::vector<uint8_t>(data, data + size));
  if (SpannedSet) InsertDisks(port, data, size, ExeVolumes);
  OpenPackage();

  ExtractionRun();

  for (const auto& [path, file] : port.files)
    if (path != PACKAGE && path != "A:\\SETUP.ZIP" && !InsideFolder(path)) std::abort();
  for (const std::string& folder : port.folders)
    if (!InsideFolder(folder)) std::abort();
  if (OutputHandle != NO_FILE || port.OpenHandles() > 1) std::abort();

  port.onBox = nullptr;
  Password = nullptr;
  return 0;
}
