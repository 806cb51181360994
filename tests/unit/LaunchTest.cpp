/*
 * Tests RunCompanionArchiver and LaunchCommand against the fake port, which records launched
 * lines, association checks and boxes, and returns the results each test sets. The archiver line
 * is the program part of port.archiverCommand, up to its first blank, followed by the quoted
 * package path. For spanned sets the path ends in .zip unless they are EXE volumes. LaunchCommand
 * either runs command and parameters joined (direct mode) or checks the file's association as
 * folder|file and then opens it (associated mode). SetUp gives every test a package path, and
 * SetFlags writes a config record that holds only flags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProcessFixture.h"
#include "catalogue/Catalogue.h"
#include "common/State.h"
#include "common/Text.h"
#include "ui/Launch.h"

namespace tsfx {
namespace {

class LaunchTest : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    // A default package path, which individual cases overwrite when the path matters.
    CopyText(PackagePath, sizeof PackagePath, "C:\\Downloads\\SETUP.EXE");
  }

  void SetFlags(uint32_t flags) {
    // Value-initialised, so every field other than flags is zero.
    SfxConfigFields fields{};
    fields.flags = flags;
    SetConfig(fields);
  }
};

TEST_F(LaunchTest, ArchiverGetsItsProgramPartAndTheQuotedPackage) {
  // 3 + 253 + 4 = 260 characters. The package path below is the same length, and swapping .EXE for
  // .zip keeps it at 260.
  const std::string longProgram = "C:\\" + std::string(253, 'p') + ".exe";  // 260 characters, no blank
  const std::string longPackage = "C:\\" + std::string(253, 'k') + ".EXE";
  const struct {
    const char* name;
    std::string value;
    uint32_t flags;
    std::string package;
    std::string line;
  } cases[] = {
      {"placeholder dropped", "C:\\Tessel\\tessel.exe %1", 0, "C:\\Downloads\\SETUP.EXE",
       "C:\\Tessel\\tessel.exe \"C:\\Downloads\\SETUP.EXE\""},
      {"cut at a blank in the path", "C:\\Program Files\\Tessel\\tessel.exe \"%1\"", 0, "C:\\Downloads\\SETUP.EXE",
       "C:\\Program \"C:\\Downloads\\SETUP.EXE\""},
      {"spanned .ZIP volumes", "tessel.exe %1", SFXF_SPANNED, "C:\\Downloads\\SETUP.EXE",
       "tessel.exe \"C:\\Downloads\\SETUP.zip\""},
      {"spanned .EXE volumes", "tessel.exe %1", SFXF_SPANNED | SFXF_EXE_VOLUMES, "C:\\Downloads\\SETUP.EXE",
       "tessel.exe \"C:\\Downloads\\SETUP.EXE\""},
      {"no blank: the whole value is the program", "C:\\Tessel\\tessel.exe", 0, "C:\\A.EXE",
       "C:\\Tessel\\tessel.exe \"C:\\A.EXE\""},
      {"longest value and path held whole", longProgram, SFXF_SPANNED, longPackage,
       longProgram + " \"C:\\" + std::string(253, 'k') + ".zip\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFlags(c.flags);
    // Set per case because the spanned cases derive the quoted path from it.
    CopyText(PackagePath, sizeof PackagePath, c.package.c_str());
    port.archiverCommand = c.value;
    port.launched.clear();
    EXPECT_TRUE(RunCompanionArchiver());
    // Exactly one launch, with the whole expected line.
    EXPECT_EQ(port.launched, std::vector<std::string>{c.line});
    EXPECT_TRUE(port.boxes.empty());
  }
}

// The three ways to have no usable program all show Message(27) with an OK button: no value, Shift
// held, or a value whose program part is empty because it starts with a blank.
TEST_F(LaunchTest, ArchiverNotFoundShowsMessage27) {
  const struct {
    const char* name;
    std::string value;
    bool shift;
  } cases[] = {
      {"no registry value", "", false},
      {"shift held", "C:\\Tessel\\tessel.exe %1", true},
      {"empty program part", " %1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.archiverCommand = c.value;
    port.shiftDown = c.shift;
    port.boxes.clear();
    EXPECT_FALSE(RunCompanionArchiver());
    EXPECT_TRUE(port.launched.empty());
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_EQ(port.boxes[0].text, Message(27));
    EXPECT_EQ(port.boxes[0].caption, ProgramTitle);
    EXPECT_EQ(port.boxes[0].style, box::OK);
  }
}

TEST_F(LaunchTest, ArchiverThatDoesNotStartIsReportedQuietly) {
  port.archiverCommand = "tessel.exe %1";
  // Results of 31 or less count as not started, and 32 counts as started. In both cases no box is
  // shown.
  for (int result : {0, 2, 31}) {
    port.commandLineResult = result;
    EXPECT_FALSE(RunCompanionArchiver()) << result;
  }
  port.commandLineResult = 32;
  EXPECT_TRUE(RunCompanionArchiver());
  EXPECT_TRUE(port.boxes.empty());
}

// A console file name may hold a '"', which would end the quoting of the path
// early and give the program arguments of the name's choosing.
TEST_F(LaunchTest, PathWithADoubleQuoteIsRefusedNotQuoted) {
  // The box text holds the path unchanged. Both calls below show it, which gives the two identical
  // boxes.
  const std::string error = "Error 123 running command /tmp/pkg\" --injected \"x.run";
  CopyText(PackagePath, sizeof PackagePath, "/tmp/pkg\" --injected \"x.run");
  port.archiverCommand = "tessel %1";
  EXPECT_FALSE(RunCompanionArchiver());
  // Associated mode refuses the path before any association check and returns 0.
  EXPECT_EQ(LaunchCommand(PackagePath, "", LAUNCH_ASSOCIATED), 0);
  EXPECT_TRUE(port.launched.empty());
  EXPECT_TRUE(port.associationChecks.empty());
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{error, error}));
}

TEST_F(LaunchTest, DirectModeRunsTheJoinedLineUnchanged) {
  port.commandLineResult = 5;
  EXPECT_EQ(LaunchCommand("C:\\bin\\tool.exe", "-x file", LAUNCH_DIRECT), 5);
  // With empty parameters the line is the command alone, with no trailing blank.
  EXPECT_EQ(LaunchCommand("C:\\bin\\tool.exe", "", LAUNCH_DIRECT), 5);
  EXPECT_EQ(port.launched, (std::vector<std::string>{"C:\\bin\\tool.exe -x file", "C:\\bin\\tool.exe"}));
  EXPECT_TRUE(port.boxes.empty());
}

TEST_F(LaunchTest, DirectModeNeverCutsAnOverlongLine) {
  // Joined with a blank this is 1101 characters. The call must return a failure result of 31 or
  // less and launch nothing, rather than a shortened line.
  const std::string command(700, 'c'), parameters(400, 'p');
  EXPECT_LE(LaunchCommand(command.c_str(), parameters.c_str(), LAUNCH_DIRECT), 31);
  EXPECT_TRUE(port.launched.empty());
}

// The path is split at its last backslash. The folder keeps that backslash only when it would
// otherwise be "C:" or "..". A lone leading backslash leaves the folder empty, and a path without
// backslashes has an empty folder part.
TEST_F(LaunchTest, AssociatedModeChecksFolderAndFilePart) {
  const struct {
    const char* command;
    const char* check;
  } cases[] = {
      {"C:\\DOC.TXT", "C:\\|DOC.TXT"},
      {"C:\\DATA\\DOC.TXT", "C:\\DATA|DOC.TXT"},
      {"DOC.TXT", "|DOC.TXT"},
      {"\\DOC.TXT", "|DOC.TXT"},
      {"..\\DOC.TXT", "..\\|DOC.TXT"},
      {"\\\\SERVER\\SHARE\\DOC.TXT", "\\\\SERVER\\SHARE|DOC.TXT"},
      {"C:/DATA/DOC.TXT", "|C:/DATA/DOC.TXT"},  // only a backslash splits
  };
  for (const auto& c : cases) {
    port.associationChecks.clear();
    EXPECT_EQ(LaunchCommand(c.command, "", LAUNCH_ASSOCIATED), 42) << c.command;
    EXPECT_EQ(port.associationChecks, std::vector<std::string>{c.check}) << c.command;
  }
}

// The association result 31 shows the "Cannot use command file" box with an error icon. Other
// failures, such as 2, show "Error N running command". An open result of 32 still counts as a
// failure and returns 0. Launches are logged as verb|path|parameters, with "-" for the default
// verb or no parameters.
TEST_F(LaunchTest, AssociatedModeOpensOrReports) {
  const struct {
    const char* name;
    uint32_t flags;
    const char* parameters;
    int found, opened;
    int result;
    std::vector<std::string> launched;
    std::string box;
    unsigned style;
  } cases[] = {
      {"default verb, no parameters", 0, "", 42, 42, 42, {"-|C:\\DOC.TXT|-"}, "", 0},
      {"install verb and parameters", SFXF_INSTALL_VERB, "/q", 42, 33, 33, {"Install|C:\\DOC.TXT|/q"}, "", 0},
      {"no association", 0, "", 31, 42, 0, {}, "Cannot use command file C:\\DOC.TXT\n", box::ICONERROR},
      {"association check fails", 0, "", 2, 42, 0, {}, "Error 2 running command C:\\DOC.TXT", box::OK},
      {"open fails", 0, "", 42, 32, 0, {"-|C:\\DOC.TXT|-"}, "Error 32 running command C:\\DOC.TXT", box::OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFlags(c.flags);
    port.findProgramResult = c.found;
    port.shellOpenResult = c.opened;
    port.launched.clear();
    port.boxes.clear();
    EXPECT_EQ(LaunchCommand("C:\\DOC.TXT", c.parameters, LAUNCH_ASSOCIATED), c.result);
    EXPECT_EQ(port.launched, c.launched);
    if (c.box.empty()) {
      EXPECT_TRUE(port.boxes.empty());
      continue;
    }
    ASSERT_EQ(port.boxes.size(), 1u);
    // rfind at position 0 checks that the box starts with the expected text, since the text may go
    // on after it.
    EXPECT_EQ(port.boxes[0].text.rfind(c.box, 0), 0u) << port.boxes[0].text;
    EXPECT_EQ(port.boxes[0].style, c.style);
    EXPECT_EQ(port.boxes[0].caption, ProgramTitle);
  }
}

}  // namespace
}  // namespace tsfx
