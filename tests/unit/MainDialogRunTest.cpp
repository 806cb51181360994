// The Unzip command over whole extractions of packages built in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeView.h"
#include "ZipMaker.h"
#include "common/State.h"
#include "ui/MainDialog.h"

namespace tsfx {
namespace {

class MainDialogRunTest : public ExtractionFixture {
 protected:
  void OpenDialog() {
    OnInitDialog(view);
    view.statusTexts.clear();
    port.boxes.clear();
  }

  FakeView view;
};

TEST_F(MainDialogRunTest, SmallPackageNamesEachFileOnTheStatusLine) {
  InstallPackage(ZipMaker().Stored("a.txt", "alpha").Deflated("sub/b.txt", "beta beta beta").Finish().Image());
  OpenDialog();
  OnCommand(view, IDC_UNZIP);
  EXPECT_EQ(Output("a.txt"), "alpha");
  EXPECT_EQ(Output("sub/b.txt"), "beta beta beta");
  EXPECT_EQ(view.statusTexts, (std::vector<std::string>{"", "Unzipping a.txt", "Unzipping b.txt", "",
                                                        "2 file(s) unzipped successfully"}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"2 file(s) unzipped successfully"});
  EXPECT_FALSE(view.Ended());
}

TEST_F(MainDialogRunTest, MeterShownAtOnceLeavesTheStatusLineToIt) {
  InstallPackage(ZipMaker().Stored("a.txt", "alpha").Finish().Image());
  SfxConfigFields config = ReadSfxConfig();
  config.endRecordOffset = 0x80000;  // only the offset decides, not the real size
  SetConfig(config);
  OpenDialog();
  OnCommand(view, IDC_UNZIP);
  EXPECT_EQ(Output("a.txt"), "alpha");
  EXPECT_TRUE(MeterVisible);
  EXPECT_FALSE(view.Visible(IDC_STATUS));
  EXPECT_EQ(view.statusTexts, (std::vector<std::string>{"", "", "1 file(s) unzipped successfully"}));
}

TEST_F(MainDialogRunTest, CancelAtTheOverwriteQuestionEndsTheDialog) {
  port.AddFile("C:\\Out\\a.txt", "old");
  InstallPackage(ZipMaker().Stored("a.txt", "alpha").Stored("b.txt", "beta").Finish().Image());
  OpenDialog();
  port.answers = {box::ANSWER_CANCEL};
  OnCommand(view, IDC_UNZIP);
  EXPECT_EQ(Output("a.txt"), "old");
  EXPECT_FALSE(HasOutput("b.txt"));
  ASSERT_EQ(port.boxes.size(), 1u);  // the question, and no count
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzip Aborted");
  EXPECT_EQ(view.ends, std::vector<int>{1});
}

TEST_F(MainDialogRunTest, AutoUnzipRunsAndClosesWithoutTheCountBox) {
  InstallPackage(ZipMaker().Stored("a.txt", "alpha").Finish().Image());
  AutoUnzip = true;
  OnInitDialog(view);
  ASSERT_EQ(view.posted, std::vector<int>{IDC_UNZIP});
  OnCommand(view, IDC_UNZIP);
  ASSERT_EQ(view.posted, (std::vector<int>{IDC_UNZIP, IDC_CLOSE}));
  OnCommand(view, IDC_CLOSE);
  EXPECT_EQ(Output("a.txt"), "alpha");
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(view.ends, std::vector<int>{1});
}

}  // namespace
}  // namespace tsfx
