// Windows the analysis program opens beside its own: whole on the screen and above their opener.
#include "WindowClipFixture.h"
#include "analysis/annotation/AnglesTableForm.h"
#include "analysis/window/CompanionForms.h"
#include "analysis/window/CompanionPlacement.h"
#include "analysis/window/HintForms.h"
#include "analysis/window/Palettes.h"
#include "analysis/window/Sheets.h"
#include "tests/platform/winmsg/PeerProcess.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QWindow>
#include <map>

namespace kestrom::window {
namespace {

TEST(CompanionPlacement, AWindowIsMovedAsLittleAsNeededToLieWholeOnTheScreen) {
  const QRect screen(0, 0, 1280, 1024);
  const struct {
    const char* name;
    QPoint wanted;
    QSize frame;
    QPoint placed;
  } cases[] = {
      {"inside stays", {100, 200}, {188, 300}, {100, 200}},
      {"past the right and bottom edges", {1092, 758}, {196, 285}, {1084, 739}},
      {"exactly at the far corner", {1092, 739}, {188, 285}, {1092, 739}},
      {"before the left and top edges", {-40, -10}, {188, 285}, {0, 0}},
      {"larger than the screen", {300, 300}, {1400, 1100}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceOnScreen(c.wanted, c.frame, screen), c.placed);
  }
  // A second screen to the right: its own edges count.
  EXPECT_EQ(PlaceOnScreen({2500, 10}, {200, 100}, QRect(1280, 0, 1280, 1024)), QPoint(2360, 10));
}

class PlacedWindows : public test::WindowClipFixture {};

TEST_F(PlacedWindows, TheResultsTableOpensWholeOnTheScreenAboveItsWindowEachTime) {
  TKestromForm* w = Main();
  w->show();
  Open(w, Clip("small.avi", 5));
  ASSERT_TRUE(w->Drawings.AddAngle(2, 100, 100, 150, 150, 200, 100, core::clRed));
  QToolButton* results = Button(w->Angles, "ShowResultsSpeedButton");
  ASSERT_NE(results, nullptr);
  annotation::TAnglesTableForm* table = Forms().AnglesTableForm1;
  const QRect screen = w->screen()->availableGeometry();

  // Wherever the table last stood, even off the screen, it comes back whole and in front.
  for (const QPoint lastAt : {QPoint(0, 0), QPoint(1092, 758), QPoint(-300, 2000)}) {
    SCOPED_TRACE(testing::Message() << lastAt.x() << "," << lastAt.y());
    table->move(lastAt);
    w->activateWindow();
    results->setChecked(false);
    results->click();
    ASSERT_TRUE(results->isChecked());
    ASSERT_TRUE(table->isVisible());
    EXPECT_TRUE(screen.contains(table->frameGeometry())) << table->frameGeometry().x() << ","
                                                         << table->frameGeometry().y();
    ASSERT_NE(table->windowHandle(), nullptr);
    EXPECT_EQ(table->windowHandle()->transientParent(), w->windowHandle()) << "kept above Main";
    EXPECT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == table; })) << "in front, to type in";
  }
}

// Who keeps a window above: the window system hears of an owner only for dialogs and tool
// windows, so a plain top-level window with a transient parent still falls behind.
std::string OwnerOf(const QWidget* form) {
  if (!form || !form->windowHandle()) return "not made";
  const QWindow* owner = form->windowHandle()->transientParent();
  std::string name = !owner                                     ? "none"
                     : owner == Forms().MainWindow->windowHandle() ? "Main"
                     : owner == Forms().BestWindow->windowHandle() ? "Best"
                                                                   : "another window";
  if (form->windowType() != Qt::Dialog && form->windowType() != Qt::Tool) name += " (stacked freely)";
  return name;
}

TEST_F(PlacedWindows, EveryCompanionWindowIsOwnedByTheWindowThatOpenedIt) {
  std::map<QString, std::string> modalOwners;
  onModal = [&](QDialog& form) { modalOwners[form.objectName()] = OwnerOf(&form); };
  // Main first, then Best: the shared sheets change owner on the way.
  for (TKestromForm* w : {Main(), Best()}) {
    const std::string expected = w == Main() ? "Main" : "Best";
    SCOPED_TRACE(expected);
    w->show();
    Open(w, Clip(QString::fromStdString(expected) + ".avi", 5));
    ASSERT_TRUE(w->Drawings.AddAngle(2, 100, 100, 150, 150, 200, 100, core::clRed));
    auto rightClickOnTab = [w](QWidget* page) {
      w->FileControlsMouseDown(Qt::RightButton, Qt::NoModifier,
                               w->FileControls->tabBar()->tabRect(w->FileControls->indexOf(page)).center());
    };
    const struct {
      const char* what;
      std::function<void()> open;
      QWidget* form;
    } cases[] = {
        {"a sheet a picture goes to",
         [w] {
           w->VerticalClick();
           w->CaptureStyle = 4;
           w->CaptureSpeedButtonClick();
         },
         Forms().V_Capture_4},
        {"a sheet chosen from the menu", [w] { w->ImageCaptureX6->trigger(); }, Forms().V_Capture_6},
        {"the single picture", [w] { w->ImageCaptureX1->trigger(); w->CaptureSpeedButtonClick(); }, Forms().Capture1},
        {"the angles table", [w] { Button(w->Angles, "ShowResultsSpeedButton")->click(); },
         w == Main() ? Forms().AnglesTableForm1 : Forms().AnglesTableForm2},
        {"the memo pad", [w] { w->MemoSpeedButton->click(); }, w->MemoPad},
        {"the markers palette", [&] { rightClickOnTab(w->Markers); }, w->MarkerForm},
        {"the shapes palette", [&] { rightClickOnTab(w->Shapes); }, w->ShapesControlForm},
        {"the angles palette", [&] { rightClickOnTab(w->Angles); }, w->AnglesControlForm},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      c.open();
      ASSERT_TRUE(c.form->isVisible());
      EXPECT_EQ(OwnerOf(c.form), expected);
      c.form->hide();
    }
    if (w == Main()) {  // only Main has the mirror; in the vertical layout it asks nothing
      w->FlipButton->click();
      ASSERT_TRUE(Forms().FlipForm->isVisible());
      EXPECT_EQ(OwnerOf(Forms().FlipForm), expected) << "the mirror";
      w->FlipButton->click();
    }

    // Forms shown modally: the layout chooser, and the close-file question before a new video.
    modalOwners.clear();
    Main()->SplitScreenButtonClick();
    w->ImageCapturex9->trigger();  // left without a choice
    w->SpeedButton1->click();      // the question left unanswered keeps the video
    for (const char* form : {"InformationForm", w == Main() ? "CloseFilesForm1" : "CloseFilesForm2"}) {
      ASSERT_TRUE(modalOwners.count(form)) << form << " was not shown";
      EXPECT_EQ(modalOwners[form], expected) << form;
    }
  }
}

}  // namespace
}  // namespace kestrom::window
