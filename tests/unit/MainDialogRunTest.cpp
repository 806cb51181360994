// The Unzip command over whole extractions of packages built in the test.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "FakeView.h"
#include "ZipMaker.h"
#include "codec/ZipDecryptor.h"
#include "common/State.h"
#include "ui/MainDialog.h"

namespace tsfx {
namespace {

// A stored entry under the traditional ZIP encryption, as a writer makes it.
ZipEntry EncryptedEntry(const std::string& name, const std::string& content, const char* password) {
  // Bit 0 of the entry flags is the ZIP flag for an encrypted entry.
  ZipEntry entry = Entry(name, content);
  entry.flags |= 1;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                   static_cast<uInt>(content.size())));
  // The 12-byte encryption header: 11 filler bytes and then the high byte of the CRC, which a
  // reader compares against after decrypting with a password.
  Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, static_cast<uint8_t>(crc >> 24)};
  plain.insert(plain.end(), content.begin(), content.end());
  Bytes data;
  InitKeys(password);
  // Encrypting mirrors decryption: each plain byte is XORed with the current key byte, then the
  // keys are advanced with the plain byte. It uses the same key state the decryptor keeps.
  for (uint8_t byte : plain) {
    data.push_back(byte ^ DecryptByte());
    UpdateKeys(byte);
  }
  entry.data = data;
  return entry;
}

class MainDialogRunTest : public ExtractionFixture {
 protected:
  // Clears what initialisation left behind, so the assertions see only the statuses and boxes of
  // the Unzip itself.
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
  // The status line starts empty, names each file by its last component only (b.txt, not
  // sub/b.txt), is cleared again, and ends with the count.
  EXPECT_EQ(view.statusTexts, (std::vector<std::string>{"", "Unzipping a.txt", "Unzipping b.txt", "",
                                                        "2 file(s) unzipped successfully"}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"2 file(s) unzipped successfully"});
  EXPECT_FALSE(view.Ended());
}

TEST_F(MainDialogRunTest, MeterShownAtOnceLeavesTheStatusLineToIt) {
  InstallPackage(ZipMaker().Stored("a.txt", "alpha").Finish().Image());
  SfxConfigFields config = ReadSfxConfig();
  // 0x80000 is the smallest offset that shows the meter at once, as in
  // MeterAtOnceForLargePackagesAndDiskSets, even though the real archive is tiny.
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
  // Cancel answers the overwrite question for a.txt. The old file survives, b.txt is never
  // reached, and no count box follows.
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
  // /auto posts Unzip from initialisation, and a completed run then posts Close instead of showing
  // the count box.
  ASSERT_EQ(view.posted, std::vector<int>{IDC_UNZIP});
  OnCommand(view, IDC_UNZIP);
  ASSERT_EQ(view.posted, (std::vector<int>{IDC_UNZIP, IDC_CLOSE}));
  OnCommand(view, IDC_CLOSE);
  EXPECT_EQ(Output("a.txt"), "alpha");
  EXPECT_TRUE(port.boxes.empty());
  EXPECT_EQ(view.ends, std::vector<int>{1});
}

// Alt+F4, WM_CLOSE or the system menu's Close during a run reach the dialog as a
// Close dispatched by the run's own poll: the abort question, not an end under the run.
class CloseDuringRunTest : public MainDialogRunTest {
 protected:
  void UnzipWithCloseInTheFirstPoll(int answer) {
    InstallPackage(ZipMaker().Stored("a.txt", "alpha").Stored("b.txt", "beta").Finish().Image());
    OpenDialog();
    // The counter lives in the mutable lambda, so Close is dispatched only from the first poll and
    // later polls let the run go on.
    port.onPoll = [this, polls = 0]() mutable {
      if (polls++ == 0) OnCommand(view, IDC_CLOSE);
    };
    port.answers = {answer};
    OnCommand(view, IDC_UNZIP);
    ASSERT_FALSE(port.boxes.empty());
    EXPECT_EQ(port.boxes[0].text, "Abort unzip operation?");
    // The question defaults to No, so pressing Enter resumes the run.
    EXPECT_EQ(port.boxes[0].style, box::YESNO | box::ICONQUESTION | box::DEFBUTTON2);
  }
};

TEST_F(CloseDuringRunTest, NoResumesTheRunAndTheDialogStays) {
  UnzipWithCloseInTheFirstPoll(box::ANSWER_NO);
  EXPECT_EQ(Output("a.txt"), "alpha");
  EXPECT_EQ(Output("b.txt"), "beta");
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Abort unzip operation?", "2 file(s) unzipped successfully"}));
  EXPECT_FALSE(view.Ended());
  OnCommand(view, IDC_CLOSE);  // outside a run a Close ends the dialog at once
  EXPECT_EQ(view.ends, std::vector<int>{1});
}

TEST_F(CloseDuringRunTest, YesEndsTheRunAsFailed) {
  UnzipWithCloseInTheFirstPoll(box::ANSWER_YES);
  EXPECT_EQ(Output("a.txt"), "alpha");
  EXPECT_FALSE(HasOutput("b.txt"));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Abort unzip operation?"});
  EXPECT_EQ(view.Text(IDC_STATUS), "Unzip Aborted");
  EXPECT_EQ(view.ends, std::vector<int>{1});
  // The aborted run marks the program as failed, as a fatal error would.
  EXPECT_TRUE(ProgramFailed);
}

// After a completed run the password prompt comes back only when the last
// entry read was encrypted; otherwise the password typed first serves again.
class PasswordReuseTest : public MainDialogRunTest {
 protected:
  // Two runs over one package encrypted with "pw" return the number of password prompts. Between
  // the runs secret.txt is changed on disk, and overwriting without a prompt restores it, which
  // shows the second run really extracted.
  int PromptsForTwoRuns(bool lastEncrypted) {
    ZipMaker zip;
    zip.Add(EncryptedEntry("secret.txt", "hidden", "pw"));
    if (lastEncrypted) {
      zip.Add(EncryptedEntry("last.txt", "also hidden", "pw"));
    } else {
      zip.Stored("last.txt", "plain");
    }
    InstallPackage(zip.Finish().Image(), 64, SFXF_ENCRYPTED | SFXF_OVERWRITE);
    EntryEncrypted = OverwriteWithoutPrompt = true;
    OpenDialog();
    // Two answers are queued, so a second prompt would also succeed and can be counted rather than
    // cancelled.
    port.passwords = {"pw", "pw"};
    OnCommand(view, IDC_UNZIP);
    port.AddFile("C:\\Out\\secret.txt", "changed");
    OnCommand(view, IDC_UNZIP);
    EXPECT_EQ(Output("secret.txt"), "hidden");
    EXPECT_FALSE(view.Ended());
    return port.passwordPrompts;
  }
};

TEST_F(PasswordReuseTest, PlainLastEntryKeepsThePassword) { EXPECT_EQ(PromptsForTwoRuns(false), 1); }

TEST_F(PasswordReuseTest, EncryptedLastEntryAsksAgain) { EXPECT_EQ(PromptsForTwoRuns(true), 2); }

}  // namespace
}  // namespace tsfx
