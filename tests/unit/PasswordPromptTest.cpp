#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ProcessFixture.h"
#include "catalogue/Catalogue.h"
#include "codec/PasswordPrompt.h"
#include "common/State.h"
#include "ui/ExtractionRun.h"

namespace tsfx {
namespace {

class PasswordPrompt : public ProcessFixture {};

TEST_F(PasswordPrompt, AcceptingReplacesTheHeldPassword) {
  ASSERT_TRUE(AcceptPassword("first"));
  EXPECT_STREQ(Password, "first");
  const int releasesBefore = port.releases;
  ASSERT_TRUE(AcceptPassword("second, longer"));
  EXPECT_STREQ(Password, "second, longer");
  EXPECT_EQ(port.releases, releasesBefore + 1);
}

TEST_F(PasswordPrompt, EmptyTextIsIgnored) {
  EXPECT_FALSE(AcceptPassword(""));
  EXPECT_EQ(Password, nullptr);
  ASSERT_TRUE(AcceptPassword("kept"));
  EXPECT_FALSE(AcceptPassword(""));
  EXPECT_STREQ(Password, "kept");
}

// The old password is already gone when the new one cannot be stored: none is
// held, and OK is refused so that the prompt stays open for another try.
TEST_F(PasswordPrompt, NoMemoryForTheNewPasswordKeepsThePromptOpen) {
  ASSERT_TRUE(AcceptPassword("old"));
  port.failAllocation = port.allocations;
  EXPECT_FALSE(AcceptPassword("lost"));
  EXPECT_EQ(Password, nullptr);
  EXPECT_TRUE(AcceptPassword("typed again"));
  EXPECT_STREQ(Password, "typed again");
}

TEST_F(PasswordPrompt, NothingIsShownForAnUnencryptedEntry) {
  EntryEncrypted = false;
  port.passwords = {"unused"};
  EXPECT_TRUE(PromptForPassword());
  EXPECT_EQ(port.passwordPrompts, 0);
  EXPECT_EQ(port.allocations, 0);
  EXPECT_EQ(Password, nullptr);
}

// The dialog's end value: confirmed, cancelled, or it could not be shown (the
// run then goes ahead and stops at the first encrypted entry). Nothing but the
// new password stays allocated.
TEST_F(PasswordPrompt, ResultFollowsTheDialog) {
  struct Case {
    std::deque<std::string> typed;
    bool cannotShow;
    bool result;
  };
  const Case cases[] = {{{"secret"}, false, true}, {{}, false, false}, {{}, true, true}};
  EntryEncrypted = true;
  for (const Case& c : cases) {
    port.passwords = c.typed;
    port.passwordDialogFails = c.cannotShow;
    const int heldBefore = port.allocations - port.releases;
    EXPECT_EQ(PromptForPassword(), c.result);
    const int passwordsStored = c.typed.empty() ? 0 : 1;
    EXPECT_EQ(port.allocations - port.releases - heldBefore, passwordsStored);
  }
  EXPECT_EQ(port.passwordPrompts, 3);
  EXPECT_STREQ(Password, "secret");
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PasswordPrompt, NoMemoryForTheTemplateIsFatal) {
  EntryEncrypted = true;
  port.failAllocation = port.allocations;
  try {
    PromptForPassword();
    FAIL() << "no FatalError";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.code, RUN_FAILED);
  }
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"no memory for resources"});
  EXPECT_EQ(port.passwordPrompts, 0);
}

// --- The template the prompt is shown from ------------------------------------

struct TemplateReader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;

  uint16_t Word() {
    const uint16_t value = static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
    at += 2;
    return value;
  }
  uint32_t Dword() { return Word() | uint32_t{Word()} << 16; }
  std::string Text() {  // a UTF-16 text of ASCII characters
    std::string text;
    for (uint16_t unit = Word(); unit != 0; unit = Word()) {
      EXPECT_LT(unit, 0x80);
      text += static_cast<char>(unit);
    }
    return text;
  }
  void SkipTextOrOrdinal() {
    if (Word() == 0xFFFF) {
      Word();
    } else {
      at -= 2;
      Text();
    }
  }
  void AlignToDword() { at = (at + 3) & ~size_t{3}; }
};

struct TemplateControl {
  uint32_t style;
  uint16_t id;
};

TEST_F(PasswordPrompt, ShowsThePasswordTemplate) {
  EntryEncrypted = true;
  port.passwords = {"secret"};
  ASSERT_TRUE(PromptForPassword());
  ASSERT_EQ(port.passwordTemplate.size(), PASSWORD_TEMPLATE_BUFFER);

  TemplateReader reader{port.passwordTemplate};
  EXPECT_EQ(reader.Dword(), 0x90C800C4u);
  EXPECT_EQ(reader.Dword(), 0u);
  const uint16_t count = reader.Word();
  ASSERT_EQ(count, 4);
  reader.at += 8;  // x, y, width, height
  EXPECT_EQ(reader.Word(), 0);  // no menu
  EXPECT_EQ(reader.Word(), 0);  // default class
  EXPECT_EQ(reader.Text(), "Tessel Self-Extractor - Password");
  EXPECT_EQ(reader.Word(), 8);
  EXPECT_EQ(reader.Text(), "MS Sans Serif");

  std::vector<TemplateControl> controls;
  for (int i = 0; i < count; ++i) {
    reader.AlignToDword();
    TemplateControl control{reader.Dword(), 0};
    reader.at += 4 + 8;  // extended style, position and size
    control.id = reader.Word();
    reader.SkipTextOrOrdinal();  // class
    reader.SkipTextOrOrdinal();  // text
    EXPECT_EQ(reader.Word(), 0);  // no creation data
    controls.push_back(control);
  }
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[0].id, IDC_PASSWORD_TEXT);
  EXPECT_EQ(controls[1].id, IDC_PASSWORD);
  EXPECT_EQ(controls[1].style, 0x508100A0u);  // ES_PASSWORD among them
  EXPECT_EQ(controls[2].id, 1);
  EXPECT_EQ(controls[3].id, 2);
}

// The template fills 414 bytes and the unpacking stops there.
TEST_F(PasswordPrompt, TemplateUnpacksTo414Bytes) {
  constexpr uint8_t UNTOUCHED = 0xCC;
  std::vector<uint8_t> buffer(PASSWORD_TEMPLATE_BUFFER, UNTOUCHED);
  UnpackPasswordTemplate(buffer.data());
  EXPECT_EQ(buffer[0], 0xC4);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 406, buffer.begin() + 414), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 414, buffer.end()), std::vector<uint8_t>(600 - 414, UNTOUCHED));
}

}  // namespace
}  // namespace tsfx
