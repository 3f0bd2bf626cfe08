/*
 * Tests for the analysis program's companion forms: hint boxes, the layout choosers, the mirror
 * and its capture window, and the comparison sheets. Every test starts from the fixture's main
 * window and the shared forms from Forms(), with the start-up timer stopped, so each form is seen
 * as it was made. The hint tests tick and clear a check box and watch its marker file on disk. The
 * layout tests press chooser buttons or call timer handlers directly, then read the Layout and
 * Bounds of Main and Best.
 */
#include "StartUpFixture.h"
#include "common/startup/GlobalPaths.h"
#include "analysis/window/CompanionForms.h"
#include "analysis/window/HintForms.h"
#include "analysis/window/KestromForm.h"
#include "analysis/window/Sheets.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace kestrom::window {
namespace {

using shell::Globals;

class AnalysisCompanionForms : public test::StartUpFixture {
 protected:
  void SetUp() override {
    StartUpFixture::SetUp();
    Main()->StartTimer->stop();  // these tests look at the forms before the start-up runs
  }
};

// An unopenable or missing file gives an empty array, so comparing it with an expected nonempty
// line fails instead of throwing.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(AnalysisCompanionForms, HintBoxesWriteAndDeleteTheirMarkerFiles) {
  struct Case {
    THintForm* form;
    QString file;
    QByteArray line;
  };
  const Case cases[] = {
      {Main()->NTSCHint, Globals().NTSCHintFile, " Kestrom NTSC Video Hint\r\n"},
      {Forms().BackgroundHint, Globals().BackgroundHintFile, " Kestrom Background Hint\r\n"},
  };
  for (const Case& c : cases) {
    QCheckBox* box = c.form->CheckBox1;
    // Each case needs the marker file absent at the start, so the first click writes it fresh.
    ASSERT_FALSE(QFileInfo::exists(c.file));
    box->click();  // ticked: written
    EXPECT_EQ(ReadAll(c.file), c.line);
    box->click();  // cleared: deleted
    EXPECT_FALSE(QFileInfo::exists(c.file));
    box->click();  // cleared when absent does nothing; tick again over a file someone else wrote
    box->click();
    QFile other(c.file);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("kept");
    other.close();
    // Ticking over a file that already exists leaves its "kept" content untouched.
    box->click();
    EXPECT_EQ(ReadAll(c.file), QByteArray("kept"));
    // Clearing deletes the file whatever it holds, not only one the box wrote.
    box->click();
    EXPECT_FALSE(QFileInfo::exists(c.file));
  }
}

// Each text stands whole inside its box, in the font this machine has (wider than the one the
// boxes were drawn for), and no button lies over a text.
TEST_F(AnalysisCompanionForms, HintBoxesShowTheirTextsWholeAndUncovered) {
  TInformationForm* chooser = Forms().InformationForm;
  const struct {
    const char* what;
    QWidget* form;
  } cases[] = {
      {"layout chooser", chooser},
      {"overlay chooser", Forms().OverlayInformationForm},
      {"still capture hint", Main()->NTSCHint},
      {"background hint", Forms().BackgroundHint},
      {"export hint", Main()->ExportHintForm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.form, nullptr);
    c.form->show();
    const QRect box = c.form->rect();
    for (const QLabel* label : c.form->findChildren<QLabel*>()) {
      // Hidden or empty labels are skipped: they have no text to cut or cover.
      if (!label->isVisible() || label->text().isEmpty()) continue;
      SCOPED_TRACE(label->text().toStdString());
      // What of the label the box shows, and what its text needs.
      const QRect shown = QRect(label->mapTo(c.form, label->contentsRect().topLeft()), label->contentsRect().size()) & box;
      // The text's rectangle starts where the label's shown part starts and is as wide as the
      // text's pixel advance in the label's font. A label that the form's edge clips, or one
      // narrower than its text, fails the next check.
      const QRect text(shown.topLeft(), QSize(QFontMetrics(label->font()).horizontalAdvance(label->text()), shown.height()));
      EXPECT_GE(shown.width(), text.width()) << "cut at " << shown.width() << " of " << text.width() << " pixels";
      for (const QAbstractButton* button : c.form->findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        const QRect over(button->mapTo(c.form, QPoint(0, 0)), button->size());
        EXPECT_FALSE(over.intersects(text)) << button->objectName().toStdString() << " covers the text";
      }
    }
    // Hiding the form again keeps each case from affecting the visible-state checks of the next.
    c.form->hide();
  }
}

TEST_F(AnalysisCompanionForms, OverlayChooserAppliesDualLayoutAtTheNextTick) {
  TOverlayInformationForm* chooser = Forms().OverlayInformationForm;
  // Calling the handler directly stands in for the timer's tick.
  chooser->Timer1Timer();  // the tick after creation: no choice, the timer only stops
  EXPECT_FALSE(chooser->Timer1->isActive());
  EXPECT_EQ(Main()->Layout, 0);

  // The click only arms the one-second timer; the layout is applied at the tick, so Layout is
  // still 0 here.
  chooser->findChild<QPushButton*>("SplitScreenButton")->click();
  EXPECT_TRUE(chooser->Timer1->isActive());
  EXPECT_EQ(chooser->Timer1->interval(), 1000);
  EXPECT_EQ(Main()->Layout, 0);
  chooser->Timer1Timer();
  EXPECT_EQ(chooser->result(), 9);
  EXPECT_EQ(Main()->Layout, 4);
  EXPECT_EQ(Best()->Layout, 4);
  // Dual layout places the two windows side by side: Main at x 0 and Best at x 640, each 638 wide,
  // leaving a 2-pixel gap between them.
  EXPECT_EQ(Main()->Bounds(), QRect(0, 0, 638, 996));
  EXPECT_EQ(Best()->Bounds(), QRect(640, 0, 638, 996));
  EXPECT_TRUE(Best()->isVisible());
  EXPECT_EQ(Best()->windowTitle(), "Best");
}

TEST_F(AnalysisCompanionForms, LayoutChooserActsOnTheActiveWindow) {
  // With window number 1 active, the vertical button must change Main, giving layout 1 and 504 by
  // 721 bounds.
  Forms().ActiveWindowNumber = 1;
  TInformationForm* chooser = Forms().InformationForm;
  chooser->VertButton->click();
  EXPECT_EQ(chooser->result(), 9);
  EXPECT_EQ(Main()->Layout, 1);
  EXPECT_EQ(Main()->Bounds(), QRect(0, 0, 504, 721));
}

TEST_F(AnalysisCompanionForms, MirrorCaptureGivesCapture1ItsPicture) {
  TFlipForm* mirror = Forms().FlipForm;
  EXPECT_EQ(mirror->size(), QSize(525, 257));
  EXPECT_EQ(mirror->MirrorBitmap.pixelColor(10, 10), QColor(0, 128, 128));
  mirror->SpeedButton8->click();
  TCapture1* capture = Forms().Capture1;
  // The capture's client area is 10 pixels shorter than the 525 by 257 picture it holds.
  EXPECT_EQ(capture->ClientSize(), QSize(525, 247));
  EXPECT_TRUE(capture->isVisible());
  EXPECT_EQ(capture->Image1->pixmap().size(), QSize(525, 257));
}

TEST_F(AnalysisCompanionForms, SheetsStartEmptyWithTheirCaptions) {
  const struct {
    TComparisonSheet* sheet;
    int pictures;
    QSize client;
  } sheets[] = {{Forms().V_Capture_4, 4, {531, 631}},   {Forms().H_Capture_9, 9, {912, 345}},
                {Forms().V_Capture_18_L, 18, {1042, 640}}};
  // Each sheet's title carries its picture count, it has one slot per picture, none filled, and it
  // stays hidden until used.
  for (const auto& s : sheets) {
    EXPECT_EQ(s.sheet->windowTitle(), QString("Multi Capture x %1").arg(s.pictures));
    EXPECT_EQ(s.sheet->ClientSize(), s.client);
    EXPECT_EQ(s.sheet->Slots.size(), s.pictures);
    EXPECT_EQ(s.sheet->PictureCount, 0);
    EXPECT_FALSE(s.sheet->isVisible());
  }
}

}  // namespace
}  // namespace kestrom::window
