/*
 * Tests of turning an entry name into an output path and of making the folders on it, run on
 * ProcessFixture, whose fake platform `port` records known folders, files and shown message boxes.
 * Each case first goes through SetName, which fills the shared UnzipFolder and EntryName buffers
 * that BuildOutputPath, MakeFolders and RefuseUnsafeEntryName read. BuildOutputPath writes the
 * joined path back into EntryName. A refusal ends the call with a FatalError, which FatalCode
 * turns into RUN_FAILED and which leaves one message box; a call that returns normally gives -1.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ProcessFixture.h"
#include "common/State.h"
#include "common/Text.h"
#include "extract/NameCoding.h"
#include "extract/OutputPaths.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

class OutputPaths : public ProcessFixture {
 protected:
  // Both buffers are filled before SettleEntryName runs, so it works on the new folder and name
  // rather than on those of the previous case.
  void SetName(const std::string& folder, const std::string& name) {
    CopyText(UnzipFolder, sizeof UnzipFolder, folder.c_str());
    CopyText(EntryName, sizeof EntryName, name.c_str());
    SettleEntryName(false);
  }
  // Folders made by MakeFolders, beyond those the test put in place.
  std::set<std::string> MadeFolders(const std::set<std::string>& before) {
    std::set<std::string> made;
    // port.folders holds every folder the fake knows, including those a test seeded, so only names
    // missing from `before` count as made.
    for (const std::string& folder : port.folders)
      if (!before.count(folder)) made.insert(folder);
    return made;
  }
};

struct JoinCase {
  std::string folder;
  std::string name;
  std::string path;
};

// Trailing separators on the folder are not doubled, '/' becomes '\\' in both parts, one leading
// separator of the name is dropped, and an empty folder leaves the name alone; e.g. "C:/Out/" +
// "docs\\a.txt" gives "C:\\Out\\docs\\a.txt".
TEST_F(OutputPaths, JoinsTheNameToTheFolder) {
  const JoinCase cases[] = {
      {"C:\\Out", "docs/a.txt", "C:\\Out\\docs\\a.txt"},
      {"C:\\Out\\", "docs/a.txt", "C:\\Out\\docs\\a.txt"},
      {"C:/Out/", "docs\\a.txt", "C:\\Out\\docs\\a.txt"},
      {"C:\\Out", "/docs/a.txt", "C:\\Out\\docs\\a.txt"},
      {"C:\\Out", "\\docs/a.txt", "C:\\Out\\docs\\a.txt"},
      {"C:\\Out", "//docs/a.txt", "C:\\Out\\\\docs\\a.txt"},  // only one separator is dropped
      {"C:\\Out", "a//b.txt", "C:\\Out\\a\\\\b.txt"},
      {"\\\\srv\\share\\out", "a/b.txt", "\\\\srv\\share\\out\\a\\b.txt"},
      {"", "a/b.txt", "a\\b.txt"},
  };
  for (const JoinCase& c : cases) {
    SetName(c.folder, c.name);
    BuildOutputPath();
    // The join replaces the entry name in place, so EntryName itself is checked.
    EXPECT_EQ(std::string(EntryName), c.path) << c.folder << " + " << c.name;
  }
}

// 3 + 257 folder characters, one separator and 200 name characters make 461, all of which must
// survive the join without truncation.
TEST_F(OutputPaths, HoldsTheLongestFolderAndNameWhole) {
  const std::string folder = "C:\\" + std::string(257, 'f');
  const std::string name = std::string(199, 'n') + "x";
  SetName(folder, name);
  BuildOutputPath();
  EXPECT_EQ(std::string(EntryName), folder + "\\" + name);
}

struct FolderCase {
  std::string folder;
  std::string name;  // a file's output path, or a directory entry's name
  std::set<std::string> made;
};

// A name ending in a separator makes its last component as well, a share root is never made, and a
// relative path is made under the current folder.
TEST_F(OutputPaths, MakesEveryMissingFolderOnThePath) {
  const FolderCase cases[] = {
      {"C:\\Out", "C:\\Out\\docs\\a.txt", {"C:\\Out", "C:\\Out\\docs"}},
      {"C:\\Out", "a/b/", {"C:\\Out", "C:\\Out\\a", "C:\\Out\\a\\b"}},
      // An empty component is neither tested nor made; the doubled separator
      // stays in the path, where the system reads it as one.
      {"C:\\Out\\", "/a/", {"C:\\Out", "C:\\Out\\\\a"}},
      {"C:\\Out", "C:\\Out\\\\docs\\a.txt", {"C:\\Out", "C:\\Out\\\\docs"}},
      {"\\\\srv\\share\\out", "\\\\srv\\share\\out\\a\\b.txt", {"\\\\srv\\share\\out", "\\\\srv\\share\\out\\a"}},
      {"\\\\srv\\share", "\\\\srv\\share\\b.txt", {}},
      {"", "a\\b.txt", {"C:\\a"}},  // relative to the current folder
      {"C:\\Out", "C:\\Out\\a.txt", {"C:\\Out"}},
  };
  for (const FolderCase& c : cases) {
    // With the known folders emptied, even the unzip folder is missing, so it is listed among the
    // made ones.
    port.folders.clear();
    SetName(c.folder, c.name);
    MakeFolders();
    EXPECT_EQ(MadeFolders({}), c.made) << c.folder << " + " << c.name;
  }
}

// A file standing where a folder is needed is neither replaced nor reported here; no folder is
// made and no box is shown.
TEST_F(OutputPaths, LeavesExistingFoldersAndFilesInPlace) {
  port.folders = {"C:\\Out"};
  port.AddFile("C:\\Out\\docs", "a file where a folder is needed");
  SetName("C:\\Out", "C:\\Out\\docs\\a.txt");
  MakeFolders();
  EXPECT_EQ(MadeFolders({"C:\\Out"}), std::set<std::string>{});
  EXPECT_TRUE(port.boxes.empty());
}

// The message names the drive by its letter alone, and nothing is made on it.
TEST_F(OutputPaths, RefusesAnInvalidDriveNamingOnlyItsLetter) {
  port.invalidDrives = {'Q'};
  SetName("Q:\\Out", "Q:\\Out\\a.txt");
  EXPECT_EQ(FatalCode(MakeFolders), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Drive Q is not a valid drive, unzip operation cancelled."});
  EXPECT_TRUE(port.folders.empty());
}

// Making stops at the first folder that fails: C:\Out is made, the inner folder is never tried,
// and the box quotes the failing path.
TEST_F(OutputPaths, RefusesAFolderThatCannotBeMade) {
  port.unwritableFolders = {"C:\\Out\\locked"};
  SetName("C:\\Out", "C:\\Out\\locked\\inner\\a.txt");
  EXPECT_EQ(FatalCode(MakeFolders), RUN_FAILED);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not create \"C:\\Out\\locked\" - unzip operation cancelled."});
  EXPECT_EQ(port.folders, std::set<std::string>{"C:\\Out"});
}

// BaseName returns the text after the last '\\' or '/', or all of it when the only separator is
// the first character; AppendSeparator adds '\\' unless the text already ends in either separator,
// so "" becomes "\\".
TEST_F(OutputPaths, BaseNameAndAppendSeparator) {
  const std::pair<const char*, const char*> bases[] = {
      {"C:\\Out\\a.txt", "a.txt"}, {"a.txt", "a.txt"}, {"\\a.txt", "\\a.txt"},
      {"C:\\Out\\", ""},           {"x/y", "y"},       {"", ""},
  };
  for (const auto& [path, base] : bases) EXPECT_STREQ(BaseName(path), base) << path;

  const std::pair<const char*, const char*> appended[] = {
      {"C:\\Out", "C:\\Out\\"}, {"C:\\Out\\", "C:\\Out\\"}, {"C:/Out/", "C:/Out/"}, {"", "\\"}};
  for (const auto& [text, result] : appended) {
    char buffer[32];
    CopyText(buffer, sizeof buffer, text);
    AppendSeparator(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, result) << text;
  }
}

// The folder flag is optional; the last call passes none.
TEST_F(OutputPaths, PathExistsTellsFoldersFromFiles) {
  port.folders = {"C:\\Out"};
  port.AddFile("C:\\Out\\a.txt", "x");
  bool isFolder = false;
  EXPECT_TRUE(PathExists("C:\\Out\\a.txt", &isFolder));
  EXPECT_FALSE(isFolder);
  EXPECT_TRUE(PathExists("C:\\Out", &isFolder));
  EXPECT_TRUE(isFolder);
  EXPECT_FALSE(PathExists("C:\\Out\\missing"));
}

// Refused are ".." components, drive prefixes in either letter case, names starting with two
// separators, and components made only of dots with or without trailing spaces; names merely
// containing dots, "." components and one leading separator pass.
TEST_F(OutputPaths, RefusesNamesThatLeaveTheFolder) {
  const char* unsafe[] = {"../x",   "..\\x",   "a/../../b", "a\\..",   "..",       "C:x",
                          "c:\\x",  "//srv/x", "\\\\srv\\x", "/\\x",   "a/.. /b",  "a/..../b"};
  for (const char* name : unsafe) {
    // Boxes are cleared each time so BoxTexts holds only this name's message.
    port.boxes.clear();
    SetName("C:\\Out", name);
    EXPECT_EQ(FatalCode(RefuseUnsafeEntryName), RUN_FAILED) << name;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{std::string("Entry \"") + name +
                                                   "\" would be written outside the unzip folder - unzip "
                                                   "operation cancelled."});
  }
  const char* safe[] = {"a/b.txt", "/a.txt", "\\a/", "..a", "a..", "a/..b/c", "./a", "a/./b", ".hidden"};
  for (const char* name : safe) {
    SetName("C:\\Out", name);
    EXPECT_EQ(FatalCode(RefuseUnsafeEntryName), -1) << name;
  }
}

}  // namespace
}  // namespace tsfx
