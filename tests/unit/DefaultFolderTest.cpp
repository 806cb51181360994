/*
 * Checks how the default unzip folder is proposed: from TMP, then TEMP, then a TEMP folder under
 * the Windows folder, which is created when it is missing. It also covers the helpers that resolve
 * ".", change folder and trim a backslash. Each test sets up the fixture's fake port first: its
 * environment, folders, lead bytes and Windows folder.
 */
#include <gtest/gtest.h>

#include <string>

#include "ProcessFixture.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/DefaultFolder.h"

namespace tsfx {
namespace {

class DefaultFolder : public ProcessFixture {
 protected:
  // The proposal, or "-" when there is none.
  std::string Proposal() {
    // The buffer is seeded with "-", so a call that leaves it untouched reads back as "-" and not
    // as an empty proposal.
    char folder[MAX_PATH_TEXT];
    CopyText(folder, sizeof folder, "-");
    DefaultUnzipFolder(folder);
    return folder;
  }
};

// The cases show that only one trailing backslash is trimmed, and a root keeps its own. An empty
// or too long TMP passes to TEMP. "C:\\" plus 257 letters is 260 characters and fits; one letter
// more does not.
TEST_F(DefaultFolder, TakesTmpThenTempTrimmingOneBackslash) {
  const struct {
    std::map<std::string, std::string> environment;
    std::string proposal;
  } cases[] = {
      {{{"TMP", "C:\\TEMP\\"}, {"TEMP", "D:\\T"}}, "C:\\TEMP"},
      {{{"TMP", "C:\\"}}, "C:\\"},
      {{{"TMP", "C:\\TEMP\\\\"}}, "C:\\TEMP\\\\"},
      {{{"TMP", "C:/TEMP/"}}, "C:/TEMP/"},
      {{{"TMP", ""}, {"TEMP", "D:\\T\\"}}, "D:\\T"},
      {{{"TMP", "C:\\" + std::string(258, 't')}, {"TEMP", "D:\\T"}}, "D:\\T"},  // does not fit
      {{{"TMP", "C:\\" + std::string(257, 't')}}, "C:\\" + std::string(257, 't')},
  };
  for (const auto& c : cases) {
    port.environment = c.environment;
    // The map is ordered, so "TEMP" sorts before "TMP" and the trace shows the TEMP value whenever
    // both are set.
    EXPECT_EQ(Proposal(), c.proposal) << c.environment.begin()->second;
  }
}

// With 0x81 as a lead byte, the pair 0x81 '\\' in TMP is one character whose second byte is a
// backslash, so TMP is passed over for TEMP.
TEST_F(DefaultFolder, RejectsADoubleByteCharacterWithASlashByte) {
  port.leadBytes = {0x81};
  port.environment = {{"TMP", "C:\\\x81\\x"}, {"TEMP", "D:\\\x81y"}};
  EXPECT_EQ(Proposal(), "D:\\\x81y");
  EXPECT_TRUE(HasDbcsSlash("\x81/"));
  // Slashes that stand alone don't count; only a trail byte that follows a lead byte does.
  EXPECT_FALSE(HasDbcsSlash("a\\b/\x81x"));
  EXPECT_FALSE(HasDbcsSlash(nullptr));
  EXPECT_FALSE(HasDbcsSlash("\x81"));  // a lead byte at the end is one character
  port.leadBytes.clear();
  EXPECT_FALSE(HasDbcsSlash("C:\\\x81\\x"));  // a single-byte code page
}

TEST_F(DefaultFolder, FallsBackToTheWindowsTempFolder) {
  EXPECT_EQ(Proposal(), "C:\\WINDOWS\\TEMP");
  EXPECT_TRUE(port.folders.count("C:\\WINDOWS\\TEMP"));  // created

  // A root Windows folder joins TEMP without doubling the backslash.
  port.windowsFolder = "C:\\";
  EXPECT_EQ(Proposal(), "C:\\TEMP");

  port.windowsFolder = "C:\\W";
  // A file where the TEMP folder should be, an unwritable folder, or a Windows folder too long for
  // its room each leave no proposal.
  port.AddFile("C:\\W\\TEMP", "a file");
  EXPECT_EQ(Proposal(), "-");

  port.windowsFolder = "C:\\X";
  port.unwritableFolders = {"C:\\X\\TEMP"};
  EXPECT_EQ(Proposal(), "-");

  port.windowsFolder = "C:\\" + std::string(250, 'w');  // does not fit its room
  EXPECT_EQ(Proposal(), "-");
}

TEST_F(DefaultFolder, ResolvesDotAndFillsAnEmptyFolder) {
  port.currentFolder = "D:\\Work";
  CopyText(UnzipFolder, sizeof UnzipFolder, ".");
  ResolveDotFolder();
  EXPECT_STREQ(UnzipFolder, "D:\\Work");

  // Only a folder of exactly "." is resolved; ".\\" stays as written.
  CopyText(UnzipFolder, sizeof UnzipFolder, ".\\");
  ResolveDotFolder();
  EXPECT_STREQ(UnzipFolder, ".\\");

  port.environment = {{"TMP", "E:\\Tmp\\"}};
  // An empty folder is filled from the default proposal, so TMP's trailing backslash is trimmed.
  UnzipFolder[0] = '\0';
  ResolveDotFolder();
  EXPECT_STREQ(UnzipFolder, "E:\\Tmp");
}

TEST_F(DefaultFolder, ChangesToAFolderWithoutItsTrailingBackslash) {
  port.folders = {"C:\\Out"};
  char out[] = "C:\\Out\\";
  // The folder is entered without its trailing backslash, yet the caller's buffer reads the same
  // afterwards.
  EXPECT_TRUE(ChangeToFolder(out));
  EXPECT_EQ(port.currentFolder, "C:\\Out");
  EXPECT_STREQ(out, "C:\\Out\\");

  char root[] = "C:\\";
  EXPECT_TRUE(ChangeToFolder(root));
  EXPECT_EQ(port.currentFolder, "C:\\");

  char missing[] = "C:\\Missing";
  EXPECT_FALSE(ChangeToFolder(missing));
}

TEST_F(DefaultFolder, TrimsOnlyASingleBackslash) {
  // Only one backslash after a non-separator is removed: "\\\\", a root and forward slashes are
  // left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\T\\", "C:\\T"}, {"C:\\", "C:\\"}, {"\\\\", "\\\\"}, {"C:\\T\\\\", "C:\\T\\\\"}, {"C:/T/", "C:/T/"},
      {"ab\\", "ab"},
  };
  for (const auto& [text, trimmed] : cases) {
    char buffer[32];
    CopyText(buffer, sizeof buffer, text);
    TrimTrailingBackslash(buffer);
    EXPECT_STREQ(buffer, trimmed) << text;
  }
}

}  // namespace
}  // namespace tsfx
