/*
 * Tests ReadHeaderStrings, which reads a block of five NUL-terminated texts stored at the
 * configured header offset ahead of the archive. The texts are the unzip folder, a second text
 * used only with SFXF_POST_COMMAND, the startup message, the caption and the info text. Each text
 * and the block as a whole have a byte limit. A refusal throws FatalError, shows one
 * HEADER_CORRUPT_TEXT box and leaves the folder empty and the message null. Install rebuilds the
 * fake file and its configuration for each case, and the globals are reset and released between
 * cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StartupPackage.h"
#include "common/State.h"
#include "common/Text.h"
#include "startup/HeaderStrings.h"
#include "startup/SfxConfig.h"
#include "startup/Startup.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

// The offset in the fake file where the block begins; the bytes before it are filler.
constexpr uint32_t BLOCK_AT = 0x40;

// Joins the five texts in the order the block stores them, each followed by its NUL.
std::string Texts(const std::string& folder, const std::string& skipped, const std::string& message,
                  const std::string& caption, const std::string& info) {
  return folder + '\0' + skipped + '\0' + message + '\0' + caption + '\0' + info + '\0';
}

// The expected texts default to empty, so refused cases leave them out.
struct HeaderCase {
  const char* name;
  std::string block;
  uint32_t flags;
  bool refused;
  std::string folder = {}, message = {}, caption = {}, info = {};
};

const std::string F260 = "C:\\" + std::string(257, 'f');

// The limits shown here: folder 260, message 513, caption 64 (checked even when the caption flag
// is off), info 511, and a block of 1256 bytes. For example, 1251 bytes of text plus five NULs
// make 1256. In "four texts" the fifth text has no NUL.
const HeaderCase CASES[] = {
    {"five texts", Texts("C:\\Out", "skip", "Hello", "Cap", "Info"), 0, false, "C:\\Out", "Hello", "", "Info"},
    {"caption with its flag", Texts("C:\\Out", "skip", "Hello", "Cap", "Info"), SFXF_CUSTOM_CAPTION, false,
     "C:\\Out", "Hello", "Cap", "Info"},
    {"all empty", Texts("", "", "", "", ""), SFXF_CUSTOM_CAPTION, false, "", "", "", ""},
    {"bytes after the fifth text", Texts("A", "", "", "", "I") + "trailing", 0, false, "A", "", "", "I"},
    {"folder of 260", Texts(F260, "", "", "", ""), 0, false, F260, "", "", ""},
    {"message of 513", Texts("", "", std::string(513, 'm'), "", ""), 0, false, "", std::string(513, 'm'), "", ""},
    {"caption of 64", Texts("", "", "", std::string(64, 'c'), ""), SFXF_CUSTOM_CAPTION, false, "", "",
     std::string(64, 'c'), ""},
    {"info of 511", Texts("", "", "", "", std::string(511, 'i')), 0, false, "", "", "", std::string(511, 'i')},
    {"block of 1256", Texts("", std::string(1251, 's'), "", "", ""), 0, false, "", "", "", ""},
    {"folder of 261", Texts(F260 + "x", "", "", "", ""), 0, true},
    {"message of 514", Texts("", "", std::string(514, 'm'), "", ""), 0, true},
    {"caption of 65", Texts("", "", "", std::string(65, 'c'), ""), SFXF_CUSTOM_CAPTION, true},
    {"caption of 65 without its flag", Texts("", "", "", std::string(65, 'c'), ""), 0, true},
    {"info of 512", Texts("", "", "", "", std::string(512, 'i')), 0, true},
    {"block of 1257", Texts("", std::string(1252, 's'), "", "", ""), 0, true},
    {"four texts", std::string("A\0B\0C\0D\0E", 9), 0, true},
    {"no NUL at all", std::string(40, 'x'), 0, true},
    {"empty block", "", 0, true},
};

class HeaderStringsTest : public PackageFixture {
 protected:
  // The file holds filler up to the block, the block, and an archive's first bytes.
  void Install(const std::string& block, uint32_t flags) {
    std::vector<uint8_t> file(BLOCK_AT, 0x5A);
    file.insert(file.end(), block.begin(), block.end());
    file.insert(file.end(), {'P', 'K', 3, 4});
    image = file;
    Publish();
    config = SfxConfigFields{};
    config.headerOffset = BLOCK_AT;
    config.stubLength = BLOCK_AT + static_cast<uint32_t>(block.size());
    config.flags = flags;
    SetConfig(config);
    OpenArchive();
  }

  void ExpectRefused() {
    port.boxes.clear();
    EXPECT_THROW(ReadHeaderStrings(), FatalError);
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_EQ(port.boxes[0].text, HEADER_CORRUPT_TEXT);
    EXPECT_STREQ(UnzipFolder, "");
    EXPECT_EQ(StartupMessage, nullptr);
  }
};

TEST_F(HeaderStringsTest, BlocksAreReadWithinTheirLimitsAndRefusedBeyond) {
  for (const HeaderCase& c : CASES) {
    SCOPED_TRACE(c.name);
    // These globals survive between cases, so they are cleared before each one.
    UnzipFolder[0] = CaptionText[0] = InfoText[0] = '\0';
    Install(c.block, c.flags);
    if (c.refused) {
      ExpectRefused();
    } else {
      ReadHeaderStrings();
      EXPECT_TRUE(port.boxes.empty());
      EXPECT_EQ(std::string(UnzipFolder), c.folder);
      EXPECT_EQ(std::string(StartupMessage ? StartupMessage : ""), c.message);
      EXPECT_EQ(StartupMessage != nullptr, !c.message.empty());
      EXPECT_EQ(std::string(CaptionText), c.caption);
      EXPECT_EQ(std::string(InfoText), c.info);
    }
    // The message is allocated through the port, so it is released there before the next case
    // reads again.
    if (StartupMessage) port.Release(StartupMessage);
    StartupMessage = nullptr;
    ReleaseExtractionResources();
  }
}

TEST_F(HeaderStringsTest, NoHeaderOffsetReadsNothing) {
  Install(Texts("C:\\Out", "", "Hello", "", "Info"), 0);
  // A header offset of 0 means there is no block; with the files removed as well, any read attempt
  // would fail the test.
  config.headerOffset = 0;
  SetConfig(config);
  port.files.clear();  // nothing is read, so not even a file is needed
  ReadHeaderStrings();
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_STREQ(UnzipFolder, "");
  EXPECT_STREQ(InfoText, "");
  EXPECT_EQ(StartupMessage, nullptr);
}

TEST_F(HeaderStringsTest, ABlockThatCannotBeReadIsRefused) {
  const std::string block = Texts("C:\\Out", "", "Hello", "", "Info");
  Install(block, 0);
  image.resize(BLOCK_AT + block.size() - 1);  // the file ends inside the block
  Publish();
  ExpectRefused();

  Install(block, 0);
  // A stub that ends before the block's offset leaves no length to read.
  config.stubLength = BLOCK_AT - 1;  // ends before it begins
  SetConfig(config);
  ExpectRefused();

  Install(block, 0);
  config.headerOffset = 0x80000000;  // no seek lands there
  config.stubLength = 0x80000000 + static_cast<uint32_t>(block.size());
  SetConfig(config);
  ExpectRefused();
}

TEST_F(HeaderStringsTest, NoMemoryForTheStartupMessageIsRefused) {
  Install(Texts("C:\\Out", "", "Hello", "", "Info"), 0);
  // Failing the startup message's allocation must refuse the block in the same way as a bad block,
  // with nothing left set.
  port.failAllocation = port.allocations;
  ExpectRefused();
}

// Text 2 is read only with SFXF_POST_COMMAND, and then only as a program inside
// the unzip folder; without the flag it stays as ignored as it always was.
TEST_F(HeaderStringsTest, TheMarkedSecondTextNamesTheProgramToStart) {
  // Command and arguments each take up to 256 bytes; 257 is refused.
  const std::string longest(256, 'p');
  const struct {
    const char* name;
    std::string text;
    uint32_t flags;
    bool refused;
    std::string command = {}, parameters = {};
  } cases[] = {
      {"unmarked text ignored", "..\\evil.exe\t\"", 0, false},
      {"program", "setup.exe", SFXF_POST_COMMAND, false, "setup.exe"},
      {"program in a folder with arguments", "bin/setup.exe\t/S \"D=a b\"", SFXF_POST_COMMAND, false,
       "bin/setup.exe", "/S \"D=a b\""},
      {"a tab among the arguments", "a.exe\tx\ty", SFXF_POST_COMMAND, false, "a.exe", "x\ty"},
      {"command and arguments of 256", longest + "\t" + longest, SFXF_POST_COMMAND, false, longest, longest},
      {"command of 257", longest + "p", SFXF_POST_COMMAND, true},
      {"arguments of 257", "a.exe\t" + longest + "p", SFXF_POST_COMMAND, true},
      {"empty", "", SFXF_POST_COMMAND, true},
      {"arguments only", "\t/S", SFXF_POST_COMMAND, true},
      {"rooted", "/setup.exe", SFXF_POST_COMMAND, true},
      {"rooted with a backslash", "\\setup.exe", SFXF_POST_COMMAND, true},
      {"drive", "C:setup.exe", SFXF_POST_COMMAND, true},
      {"network", "\\\\host\\share\\setup.exe", SFXF_POST_COMMAND, true},
      {"parent", "bin/../../setup.exe", SFXF_POST_COMMAND, true},
      {"a folder", "bin/", SFXF_POST_COMMAND, true},
      {"device", "bin/nul.exe", SFXF_POST_COMMAND, true},
      {"double quote", "set\"up.exe", SFXF_POST_COMMAND, true},
      {"control character", "set\nup.exe", SFXF_POST_COMMAND, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnzipFolder[0] = PostCommand[0] = PostParameters[0] = '\0';
    Install(Texts("C:\\Out", c.text, "", "", "Info"), c.flags);
    if (c.refused) {
      ExpectRefused();
    } else {
      ReadHeaderStrings();
      EXPECT_TRUE(port.boxes.empty());
      EXPECT_STREQ(InfoText, "Info");
    }
    // Checked on both paths, so a refusal or an unmarked text must leave both fields empty.
    EXPECT_EQ(std::string(PostCommand), c.command);
    EXPECT_EQ(std::string(PostParameters), c.parameters);
    ReleaseExtractionResources();
  }
}

}  // namespace
}  // namespace tsfx
