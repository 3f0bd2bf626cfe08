// The memo pad: its font file, its templates, its text file and keeping the coach's edits.
#include "analysis/sheets/MemoFiles.h"
#include "analysis/sheets/MemoPad.h"
#include "platform/ui/Dialogs.h"
#include "tests/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrom::sheets {
namespace {

using kestrom::test::ReadAll;
using kestrom::test::WriteAll;

// Builds a FontChoice field by field so each case fits on one line. The style flags come in the
// order they are written in the font file.
ui::FontChoice Font(const QString& name, int size, core::TColor colour, bool bold, bool italic, bool underline,
                    bool strikeOut) {
  ui::FontChoice font;
  font.name = name;
  font.size = size;
  font.color = colour;
  font.bold = bold;
  font.italic = italic;
  font.underline = underline;
  font.strikeOut = strikeOut;
  return font;
}

// The second line right-aligns colour in 12 characters, size in 4 and each of the four flags in 2.
// Colour 255 becomes nine blanks then 255, and size 10 becomes two blanks then 10. Joining the
// lines with CRLF must parse back to the same font.
TEST(MemoFontFile, LinesHaveFixedFieldsAndReadBack) {
  const struct {
    ui::FontChoice font;
    QString numbers;
  } cases[] = {
      // 12 + 4 + 2 + 2 + 2 + 2 characters.
      {Font("Arial", 10, 255, true, false, true, false), "         255  10 1 0 1 0"},
      {Font("Times New Roman", 12, core::clWindowText, false, true, false, true), " -2147483640  12 0 1 0 1"},
      // A four-digit size stays apart from the colour.
      {Font("Arial", 1000, 255, false, false, false, false), "         255 1000 0 0 0 0"},
      {Font("Courier New", 8, 0, true, true, true, true), "           0   8 1 1 1 1"},
  };
  for (const auto& c : cases) {
    const QStringList lines = FontFileLines(c.font);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], c.font.name);
    EXPECT_EQ(lines[1], c.numbers);
    EXPECT_EQ(ParseFontFile(lines.join("\r\n") + "\r\n"), c.font) << c.numbers.toStdString();
  }
  // 12 + 4 + 2 * 4 = 24 characters.
  EXPECT_EQ(FontFileLines(cases[0].font)[1].size(), 24);
}

// A style flag counts only when it equals 1, so 2 and -1 read as off. A missing field, a word
// where a number belongs, a missing name line or a colour past the int range each give no font at
// all.
TEST(MemoFontFile, StylesNeedExactlyOneAndDamagedFilesGiveNothing) {
  const std::optional<ui::FontChoice> two = ParseFontFile("Arial\r\n 255 10 2 1 -1 0\r\n");
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->bold);
  EXPECT_TRUE(two->italic);
  EXPECT_FALSE(two->underline);
  // Free format: any blanks and line ends between the numbers; LF alone is fine too.
  EXPECT_TRUE(ParseFontFile("Arial\n255\n10\n1 0\n1 0"));
  for (const char* damaged : {"", "Arial", "Arial\r\n", "Arial\r\n 255 10 1 0 1\r\n", "Arial\r\n 255 ten 1 0 1 0",
                              "\r\n 255 10 1 0 1 0", "Arial\r\n 99999999999 10 1 0 1 0"})
    EXPECT_FALSE(ParseFontFile(damaged)) << damaged;
}

// Holds a memo pad with a fixed clock, a video named without extension, and scripted dialogs that
// answer message boxes and file requests from queued answers.
class MemoPad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed time makes the "14:05:09" in the template predictable.
    pad.CurrentTime = [] { return QDateTime(QDate(2026, 3, 4), QTime(14, 5, 9)); };
    pad.SetVideo(Path("clip"));
  }
  QString Path(const QString& name) const { return QDir(folder.path()).filePath(name); }
  QTemporaryDir folder;
  ui::ScopedScriptedDialogs scripted;
  TNewMemoPad pad{nullptr};
};

// With no memo file yet, show fills in the template and the memo counts as unmodified. Adding the
// session results appends ten lines (8 become 18) and marks the memo modified.
TEST_F(MemoPad, NewMemoStartsFromTheTemplateWithTheTime) {
  EXPECT_EQ(pad.MemoFile, Path("clip.txt"));
  EXPECT_EQ(pad.MemoFontFile, Path("clip.font"));
  pad.show();
  const QStringList expected = {"Name",       "      ", "Date:    14:05:09", "      ", "Activity  ", "      ",
                                "Comments:  ", "      "};
  EXPECT_EQ(pad.MemoLines(), expected);
  EXPECT_EQ(pad.Edit1->text(), " ");
  EXPECT_FALSE(pad.MemoModified);
  EXPECT_EQ(pad.MemoFont(), TNewMemoPad::DefaultFont());

  pad.AddSessionResults1Click();
  const QStringList lines = pad.MemoLines();
  ASSERT_EQ(lines.size(), 18);
  EXPECT_EQ(lines[8], "Analysis Session: ");
  EXPECT_EQ(lines[14], "Date: 14:05:09");
  EXPECT_EQ(lines[17], QString(9, ' '));
  EXPECT_TRUE(pad.MemoModified);
}

// Every line, the last empty one included, ends in CRLF. A second pad for the same video reads
// text and font back on show and starts unmodified, with Edit1 holding the video name.
TEST_F(MemoPad, SaveWritesCrLfTextAndFontThenShowReadsThemBack) {
  pad.show();
  pad.SetMemoLines({"Good knee drive", "", "Arms late", ""});
  EXPECT_TRUE(pad.MemoModified);
  pad.SetMemoFont(Font("Arial", 10, 255, true, false, true, false));
  ASSERT_TRUE(pad.SaveComments1Click());
  EXPECT_FALSE(pad.MemoModified);
  EXPECT_EQ(ReadAll(Path("clip.txt")), "Good knee drive\r\n\r\nArms late\r\n\r\n");
  EXPECT_EQ(ReadAll(Path("clip.font")), "Arial\r\n         255  10 1 0 1 0\r\n");

  TNewMemoPad other(nullptr);
  other.SetVideo(Path("clip"));
  other.show();
  EXPECT_EQ(other.MemoLines(), QStringList({"Good knee drive", "", "Arms late", ""}));
  EXPECT_EQ(other.MemoFont(), Font("Arial", 10, 255, true, false, true, false));
  EXPECT_EQ(other.Edit1->text(), Path("clip"));
  EXPECT_FALSE(other.MemoModified);
}

// A system colour is stored as a negative number and must read back unchanged.
TEST_F(MemoPad, NegativeColourSurvivesTheFontFile) {
  pad.SetMemoFont(Font("Verdana", 14, core::clHighlightText, false, true, false, false));
  ASSERT_TRUE(pad.SaveFontFile(Path("neg.font")));
  TNewMemoPad other(nullptr);
  other.LoadFontFile(Path("neg.font"));
  EXPECT_EQ(other.MemoFont().color, core::clHighlightText);
  EXPECT_EQ(other.MemoFont(), pad.MemoFont());
}

// A font file holding only colour and size is rejected as a whole, like a missing file, so the
// current font stays.
TEST_F(MemoPad, ShortOrMissingFontFileChangesNothing) {
  const ui::FontChoice before = Font("Georgia", 16, 0x00FF00, true, true, false, false);
  pad.SetMemoFont(before);
  WriteAll(Path("short.font"), "Arial\r\n         255  10\r\n");
  pad.LoadFontFile(Path("short.font"));
  EXPECT_EQ(pad.MemoFont(), before);
  pad.LoadFontFile(Path("none.font"));
  EXPECT_EQ(pad.MemoFont(), before);
}

// Closing from the menu only hides the pad: the unsaved text and its modified mark are still there
// when it is shown again.
TEST_F(MemoPad, HidingAndShowingKeepsUnsavedEdits) {
  WriteAll(Path("clip.txt"), "From the file\r\n");
  pad.show();
  EXPECT_EQ(pad.MemoLines(), QStringList({"From the file"}));
  pad.Memo1->setPlainText("Not saved yet");
  pad.CloseMemo1->trigger();
  EXPECT_FALSE(pad.isVisible());
  pad.show();
  EXPECT_EQ(pad.MemoLines(), QStringList({"Not saved yet"}));
  EXPECT_TRUE(pad.MemoModified);

  // Another video's memo is read afresh.
  WriteAll(Path("other.txt"), "Other clip\r\n");
  pad.hide();
  pad.SetVideo(Path("other"));
  pad.show();
  EXPECT_EQ(pad.MemoLines(), QStringList({"Other clip"}));
  EXPECT_FALSE(pad.MemoModified);
}

// Edits left unsaved when another video was opened (its close-file dialog closed from the frame)
// are saved to the memo they were made in: the new video's memo, never read, stays as it was.
TEST_F(MemoPad, EditsOfAnEarlierVideoNeverReplaceTheNewVideosMemo) {
  WriteAll(Path("other.txt"), "Other clip\r\n");
  pad.show();
  pad.Memo1->setPlainText("Knee drive");
  pad.hide();
  pad.SetVideo(Path("other"));
  ASSERT_TRUE(pad.MemoModified);
  ASSERT_TRUE(pad.SaveComments1Click());
  EXPECT_EQ(ReadAll(Path("other.txt")), "Other clip\r\n");
  EXPECT_FALSE(QFileInfo::exists(Path("other.font")));
  EXPECT_EQ(ReadAll(Path("clip.txt")), "Knee drive\r\n");
  EXPECT_TRUE(QFileInfo::exists(Path("clip.font")));
  EXPECT_FALSE(pad.MemoModified);

  // The save cleared the pending edits, so showing reads other.txt afresh.
  pad.show();
  EXPECT_EQ(pad.MemoLines(), QStringList({"Other clip"}));
}

// The folder does not exist, so the save fails. The queued mrOk answers the one error message,
// which names the memo file. The edits stay marked for a later try.
TEST_F(MemoPad, FailedSaveIsShownAndKeepsTheEditsMarked) {
  pad.SetVideo(Path("missing/clip"));
  pad.show();
  pad.Memo1->setPlainText("Keep me");
  scripted.dialogs.Push(ui::mrOk);
  EXPECT_FALSE(pad.SaveComments1Click());
  EXPECT_TRUE(pad.MemoModified);
  ASSERT_EQ(scripted.dialogs.MessageTexts().size(), 1);
  EXPECT_TRUE(scripted.dialogs.MessageTexts()[0].contains("missing/clip.txt"));
}

// The profile's font file swaps .hdb for .fnt. The save takes its path from the queued file
// answer, and another pad opening that path gets the same text and font.
TEST_F(MemoPad, HorseProfileKeepsItsFontBesideIt) {
  EXPECT_EQ(HorseProfileFontFile("/data/star.hdb"), "/data/star.fnt");
  pad.NewHorseProfile1Click();
  EXPECT_EQ(pad.MemoLines().first(), "HORSE");
  EXPECT_EQ(pad.MemoLines().size(), 12);
  EXPECT_FALSE(pad.MemoModified);
  pad.SetMemoFont(Font("Arial", 11, 0x0000FF, false, false, true, false));
  scripted.dialogs.Push(Path("star.hdb"));
  pad.SaveHorseProfile1Click();
  EXPECT_TRUE(QFileInfo::exists(Path("star.fnt")));
  EXPECT_TRUE(ReadAll(Path("star.hdb")).startsWith("HORSE\r\n      \r\nName: \r\n"));
  EXPECT_EQ(pad.Edit1->text(), Path("star.hdb"));

  TNewMemoPad other(nullptr);
  scripted.dialogs.Push(Path("star.hdb"));
  other.OpenHorseProfile1Click();
  EXPECT_EQ(other.MemoLines(), pad.MemoLines());
  EXPECT_EQ(other.MemoFont(), pad.MemoFont());
  EXPECT_EQ(std::get<ui::FileRequest>(scripted.dialogs.Asked().back()).filter,
            "Horse Profiles (Database *.hdb)|*.hdb");
}

// A chosen font is applied and marks the memo modified. A monostate answer stands for a cancelled
// dialog and leaves the font as it was.
TEST_F(MemoPad, FontChoiceMarksTheMemoModified) {
  pad.show();
  const ui::FontChoice chosen = Font("Arial", 12, 0x008000, false, true, false, false);
  scripted.dialogs.Push(chosen);
  pad.ChangeFont1->trigger();
  EXPECT_EQ(pad.MemoFont(), chosen);
  EXPECT_TRUE(pad.MemoModified);
  scripted.dialogs.Push(std::monostate{});
  pad.ChangeFont1Click();
  EXPECT_EQ(pad.MemoFont(), chosen);
}

// The queued print target sends the record to a PDF file, recognised by its "%PDF" start.
TEST_F(MemoPad, PrintRecordMakesAPdf) {
  pad.show();
  ui::PrintTarget target;
  target.pdfFile = Path("memo.pdf");
  scripted.dialogs.Push(target);
  pad.PrintMemo1->trigger();
  EXPECT_TRUE(ReadAll(target.pdfFile).startsWith("%PDF"));
}

// The pad opens at 360 x 508. Shrinking stops at 360 x 504, below the starting height, and growing
// stops at 600 x 800.
TEST_F(MemoPad, SizeStaysWithinItsLimits) {
  EXPECT_EQ(pad.size(), QSize(360, 508));
  pad.resize(100, 100);
  EXPECT_EQ(pad.size(), QSize(360, 504));
  pad.resize(2000, 2000);
  EXPECT_EQ(pad.size(), QSize(600, 800));
}

}  // namespace
}  // namespace kestrom::sheets
