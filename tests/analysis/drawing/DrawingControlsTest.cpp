/*
 * Drives DrawingControls through a window with two control sets, the window's own pages and the
 * palette's, against a fake DrawingPort that records seeks, errors, questions and refreshes. Each
 * test builds a fresh Window, clicks buttons found by object name or sends mouse and key events to
 * the widget. It then checks the button states, the DrawingStore and the companion files written
 * beside clip.avi in a temporary folder. The port's refresh repaints the canvas grey and redraws
 * the overlays, so comparing canvas images shows which drawings are on screen.
 */
#include "analysis/drawing/DrawingControls.h"
#include "platform/core/Colour.h"
#include "platform/ui/Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

namespace kestrom::drawing {
namespace {

// The window as the controls see it: a 320x240 video at zoom 1.0 whose picture stands at (20, 60).
struct FakePort final : DrawingPort {
  // Zoom 1.0 with the picture's corner at (20, 60): a screen point maps to video by subtracting
  // that offset, so screen (60, 100) is video (40, 40).
  ZoomView view{1.0, 20, 60, 320, 240};
  bool open = true;
  // positionMs starts at 2000 in a 10000 ms video; a marker set here shows frame 50, which is 2000
  // divided by 40.0.
  MarkerVideo video{true, 2000, 10000, 40.0};
  QString videoFile;
  // Counts of RefreshFrame and ShowAnglesTable calls, read by the tests.
  int refreshes = 0, tablesShown = 0;
  // Every SeekToMarker call as (milliseconds, frame), in call order.
  std::vector<std::pair<int64_t, int64_t>> seeks;
  // Texts passed to ShowError; tests check that each one names the file involved.
  QStringList errors;
  // Run on each refresh; Window sets it to repaint the canvas and redraw the overlays.
  std::function<void()> onRefresh;

  int ShowX(double x) const override { return view.ShowX(x); }
  int ShowY(double y) const override { return view.ShowY(y); }
  double ScreenToVideoX(int x) const override { return view.ScreenToVideoX(x); }
  double ScreenToVideoY(int y) const override { return view.ScreenToVideoY(y); }
  int FrameWidth() const override { return 320; }
  int FrameHeight() const override { return 240; }
  bool VideoOpen() const override { return open; }
  // Matches the view: offset (20, 60) plus the 320x240 frame gives right and bottom edges of 340
  // and 300.
  PictureBounds Picture() const override { return {20, 60, 340, 300}; }
  void StopPlayback() override {}
  void SnapshotFrame() override {}
  void RefreshFrame() override {
    ++refreshes;
    if (onRefresh) onRefresh();
  }
  void SetStatusText(int, const QString&) override {}
  void ShowAnglesTable() override { ++tablesShown; }
  void HideAnglesTable() override {}
  MarkerVideo Video() const override { return video; }
  void SeekToMarker(int64_t ms, int64_t frame) override { seeks.emplace_back(ms, frame); }
  // Names derive from videoFile, which Window points into its temporary folder, so every save and
  // load stays inside it.
  annotation::CompanionFileNames FileNames() const override {
    return annotation::CompanionFileNames::ForVideo(videoFile);
  }
  void ShowError(const QString& text) override { errors << text; }
  // Records each question and returns answer, which is false until a test sets it, so a save that
  // asks is refused by default.
  bool Confirm(const QString& text) override {
    questions << text;
    return answer;
  }
  QStringList questions;
  bool answer = false;
};

struct Window {
  // Member order matters: dir, widget, canvas, store and port are built before this body runs, so
  // the controls get live references and videoFile can use dir. The six pages are children of
  // widget, and the two control sets added are expected to mirror each other.
  Window() : canvas(400, 320) {
    widget.resize(400, 320);
    for (QWidget** page : {&markers, &shapes, &angles, &paletteMarkers, &paletteShapes, &paletteAngles})
      *page = new QWidget(&widget);
    controls = new DrawingControls(&widget, canvas, store, port);
    controls->AddControlSet(markers, shapes, angles);
    controls->AddControlSet(paletteMarkers, paletteShapes, paletteAngles);
    port.videoFile = dir.filePath("clip.avi");
    // Simulates a new frame: a flat grey canvas with only the controls' overlays on top, so two
    // images are equal only when the same drawings are shown.
    port.onRefresh = [this] {
      canvas.Image().fill(Qt::darkGray);
      controls->RedrawOverlays();
    };
  }
  // Looks a child up by object name and returns nullptr if the page has none, which lets a test
  // prove a button exists in one set only.
  template <typename T = QToolButton>
  T* Find(QWidget* page, const char* name) {
    return page->findChild<T*>(name);
  }
  void Mouse(QEvent::Type type, QPoint p) {
    // The left button is held for press and move and released on release, as a real drag reports
    // it.
    QMouseEvent e(type, QPointF(p), widget.mapToGlobal(QPointF(p)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &e);
  }
  // One drag: press, a move to the midpoint, a move to the end, then release.
  void Drag(QPoint from, QPoint to) {
    Mouse(QEvent::MouseButtonPress, from);
    Mouse(QEvent::MouseMove, (from + to) / 2);
    Mouse(QEvent::MouseMove, to);
    Mouse(QEvent::MouseButtonRelease, to);
  }

  QTemporaryDir dir;
  QWidget widget;
  QWidget *markers, *shapes, *angles, *paletteMarkers, *paletteShapes, *paletteAngles;
  ui::Canvas canvas;
  annotation::DrawingStore store;
  FakePort port;
  DrawingControls* controls;
};

TEST(DrawingControls, MarkerButtonsOfWindowAndPaletteStayInStep) {
  Window w;
  EXPECT_EQ(w.Find(w.markers, "Std3")->text(), "3");
  EXPECT_EQ(w.Find(w.markers, "Std3")->toolTip(), "Marker 3 : Press Control to Reset this Marker");
  // Clicking an unset marker, here on the palette, sets it at position 2000, frame 50, and both
  // sets' captions follow.
  w.Find(w.paletteMarkers, "Std3")->click();
  EXPECT_EQ(w.Find(w.markers, "Std3")->text(), "50");
  EXPECT_EQ(w.Find(w.paletteMarkers, "Std3")->text(), "50");
  w.port.video.positionMs = 6000;
  // With the position moved to 6000, clicking the set marker seeks back to it rather than setting
  // it again.
  w.Find(w.markers, "Std3")->click();
  ASSERT_EQ(w.port.seeks.size(), 1u);
  EXPECT_EQ(w.port.seeks[0], (std::pair<int64_t, int64_t>{2000, 50}));

  // Control pressed over a palette marker button resets that marker, and the window's caption
  // returns to its number.
  QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QCoreApplication::sendEvent(w.Find(w.paletteMarkers, "Std3"), &control);
  EXPECT_EQ(w.Find(w.markers, "Std3")->text(), "3");

  w.Find(w.markers, "Time")->click();
  EXPECT_TRUE(w.Find(w.paletteMarkers, "Time")->isChecked());
  w.port.video.positionMs = 8500;
  w.controls->RedrawOverlays();
  // 8500 − 6000 = 2500 ms since Time was pressed, shown in seconds as 2.50 on the palette too.
  EXPECT_EQ(w.Find(w.paletteMarkers, "Time")->text(), "2.50");
}

TEST(DrawingControls, ToolButtonsFormOneGroupAcrossWindowAndPalette) {
  Window w;
  w.Find(w.shapes, "LineButton")->click();
  EXPECT_TRUE(w.Find(w.paletteShapes, "LineButton")->isChecked());
  EXPECT_EQ(w.controls->Tools().ActiveMode(), kModeShapes);
  w.Find(w.paletteShapes, "RectangleButton")->click();
  EXPECT_FALSE(w.Find(w.shapes, "LineButton")->isChecked());
  EXPECT_TRUE(w.Find(w.shapes, "RectangleButton")->isChecked());
  w.Find(w.paletteShapes, "RectangleButton")->click();  // a palette button only switches on
  EXPECT_TRUE(w.Find(w.shapes, "RectangleButton")->isChecked());
  w.Find(w.shapes, "RectangleButton")->click();  // the window's releases
  EXPECT_EQ(w.controls->Tools().ActiveMode(), kModeNone);

  // The palette's spin box drives the window's spin box and the tools' pen width.
  w.Find<QSpinBox>(w.paletteShapes, "ShapesSpinEdit")->setValue(7);
  EXPECT_EQ(w.Find<QSpinBox>(w.shapes, "ShapesSpinEdit")->value(), 7);
  EXPECT_EQ(w.controls->Tools().Settings.penWidth, 7);

  w.Find(w.angles, "VerticalAngleSpeedButton")->click();
  w.Find(w.angles, "VerticalAngleSpeedButton")->click();  // the chosen angle tool stays down
  EXPECT_TRUE(w.Find(w.paletteAngles, "VerticalAngleSpeedButton")->isChecked());
  EXPECT_EQ(w.controls->Tools().ActiveMode(), kModeReferenceAngle);

  // Back on the shapes tab, the ellipse armed there is the tool again.
  w.Find(w.shapes, "EllipseButton")->click();
  w.Find(w.angles, "GeneralAngleSpeedButton")->click();
  EXPECT_EQ(w.controls->Tools().ActiveMode(), kModeAngle);
  w.controls->ResumeArmedTool(/*anglesTab=*/false);
  EXPECT_EQ(w.controls->Tools().ActiveMode(), kModeShapes);
  EXPECT_EQ(w.controls->Tools().ShapeKindOfTool(), annotation::ShapeKind::Ellipse);
}

TEST(DrawingControls, MouseOnTheWindowDrawsAndSavedDrawingsComeBack) {
  Window w;
  EXPECT_TRUE(w.widget.hasMouseTracking());
  w.Find(w.shapes, "EllipseButton")->click();
  // Screen (60, 100) to (160, 180) minus the picture offset (20, 60) gives an ellipse from video
  // (40, 40) to (140, 120).
  w.Drag({60, 100}, {160, 180});
  w.Find(w.angles, "GeneralAngleSpeedButton")->click();
  // A general angle takes two drags, so these two make the single angle counted below.
  w.Drag({100, 250}, {150, 200});
  w.Drag({200, 200}, {250, 250});
  ASSERT_EQ(w.store.Shapes().size(), 1u);
  ASSERT_EQ(w.store.Angles().size(), 1u);
  EXPECT_EQ(w.store.Shapes()[0].x1, 40);
  EXPECT_EQ(w.store.Shapes()[0].y1, 40);
  // Captures the canvas showing the ellipse and the angle, for the comparison after the reload.
  w.port.RefreshFrame();
  const QImage drawn = w.canvas.Image();

  w.Find(w.shapes, "SaveShapesSpeedButton")->click();
  w.Find(w.angles, "SaveAnglesSpeedButton")->click();
  // Sets marker 1 at position 2000 so the markers file has one marker to save.
  w.Find(w.markers, "Std1")->click();
  w.Find(w.markers, "SaveMarkerSpeedButton")->click();
  EXPECT_TRUE(w.port.errors.isEmpty()) << w.port.errors.join("\n").toStdString();

  // Opened again: only the markers come back by themselves.
  w.store.ResetForNewVideo();
  // Only the markers are read back; the canvas differs from the captured image until both Load
  // buttons restore the ellipse and the angle.
  w.store.LoadMarkers(w.port.FileNames().MarkersFile, 40.0);
  w.controls->ShowMarkerCaptions();
  EXPECT_EQ(w.Find(w.markers, "Std1")->text(), "50");
  w.port.RefreshFrame();
  EXPECT_NE(w.canvas.Image(), drawn);
  w.Find(w.shapes, "LoadShapesSpeedButton")->click();
  w.Find(w.angles, "LoadAnglesSpeedButton")->click();
  EXPECT_EQ(w.canvas.Image(), drawn);
  // Across all the steps above, the angles table was shown exactly once.
  EXPECT_EQ(w.port.tablesShown, 1);
}

// The freehand save button writes the freehand points and nothing else: the shapes drawn beside
// them stay unsaved, and no other file appears.
TEST(DrawingControls, FreehandSaveWritesTheFreehandDrawingAlone) {
  Window w;
  QToolButton* save = w.Find(w.shapes, "FreehandSaveButton");
  ASSERT_TRUE(save);
  EXPECT_FALSE(w.Find(w.paletteShapes, "FreehandSaveButton")) << "the window's own button";
  w.Find(w.shapes, "FreehandButton")->click();
  w.Drag({100, 100}, {150, 150});
  w.Find(w.shapes, "LineButton")->click();
  w.Drag({60, 100}, {160, 180});
  ASSERT_FALSE(w.store.FreehandPoints().empty());
  ASSERT_EQ(w.store.Shapes().size(), 1u);
  const annotation::CompanionFileNames n = w.port.FileNames();

  // With no video open, the save button writes no file at all.
  w.port.open = false;
  save->click();
  EXPECT_FALSE(QFile::exists(n.FreehandFile)) << "nothing while no video is open";

  w.port.open = true;
  save->click();
  EXPECT_TRUE(w.port.errors.isEmpty()) << w.port.errors.join("\n").toStdString();
  annotation::DrawingStore reread;
  // A fresh store reads the file back: the record count and the points equal what was drawn.
  EXPECT_EQ(reread.LoadFreehand(n.FreehandFile).records, static_cast<int>(w.store.FreehandPoints().size()));
  EXPECT_EQ(reread.FreehandPoints(), w.store.FreehandPoints());
  for (const QString& other : {n.ShapesFile, n.TextItemsFile, n.FreehandGridFile, n.GridFile, n.AnglesFile})
    EXPECT_FALSE(QFile::exists(other)) << other.toStdString();
  EXPECT_TRUE(w.store.Modified().shapes) << "the line is still unsaved";
}

// Damaged or impossible files: every Load button tells the coach, naming the file, and a save
// over a file that loaded with parts left out asks first.
TEST(DrawingControls, DamagedFilesAreReportedAndNotReplacedWithoutAsking) {
  Window w;
  const annotation::CompanionFileNames n = w.port.FileNames();
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const struct {
    QString file;
    QByteArray content;
    const char* button;
    // Pointer to the Window member holding the page that carries the button, applied as w.*c.page.
    QWidget* Window::*page;
  } cases[] = {
      {n.AnglesFile, "1 2 3 4 5 6 255 2\r\n1 2 x\r\n", "LoadAnglesSpeedButton", &Window::angles},
      {n.AnglesFile, "100000000000.00 50.00 100.00 50.00 100000000000.00 -100000000000.00 255 2\r\n",
       "LoadAnglesSpeedButton", &Window::angles},
      {n.AnglesFile, "   100.00   100.00   100.00   100.00   100.00   100.00         255   2\r\n",
       "LoadAnglesSpeedButton", &Window::angles},
      {n.MarkersFile, "   25   -1    0\r\n", "LoadMarkerSpeedButton", &Window::markers},
      {n.MarkersFile, " 2147483647 -2147483647 -1 -1 -1 -1 -1 2000\r\n", "LoadMarkerSpeedButton",
       &Window::markers},
      {n.TextItemsFile, "A\r\n 1 2\r\nArial\r\n 0 12 0 0 0 0\r\nB\r\n 1 2\r\nArial\r\n 0 12\r\n",
       "LoadShapesSpeedButton", &Window::shapes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString() + " " + c.content.toStdString());
    // Cleared per case so the single expected error belongs to this file; later cases overwrite
    // the same file.
    w.port.errors.clear();
    write(c.file, c.content);
    w.Find(w.*c.page, c.button)->click();
    ASSERT_EQ(w.port.errors.size(), 1);
    EXPECT_TRUE(w.port.errors[0].contains(c.file));
  }
  // The markers beyond the video were left unset; the one within it stayed.
  EXPECT_EQ(w.Find(w.markers, "Std1")->text(), "1");
  EXPECT_EQ(w.Find(w.markers, "Std2")->text(), "2");
  // The eighth value of the second markers line, 2000 ms, lies within the video and shows frame
  // 50.
  EXPECT_EQ(w.Find(w.markers, "Std8")->text(), "50");

  // Saving the text items asks; No keeps the file whole, Yes replaces it.
  const QByteArray damaged = [&] {
    QFile f(n.TextItemsFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  w.Find(w.shapes, "SaveShapesSpeedButton")->click();
  ASSERT_EQ(w.port.questions.size(), 1);
  EXPECT_TRUE(w.port.questions[0].contains(n.TextItemsFile));
  QFile text(n.TextItemsFile);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(text.readAll(), damaged);
  text.close();
  w.port.answer = true;
  w.Find(w.shapes, "SaveShapesSpeedButton")->click();
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_NE(text.readAll(), damaged);
  text.close();
  w.Find(w.shapes, "SaveShapesSpeedButton")->click();
  EXPECT_EQ(w.port.questions.size(), 2) << "asked once per partly loaded file";
}

TEST(DrawingControls, PenWidthAndColourControlsSetThePenOfTheDrawingTools) {
  Window w;
  auto* width = w.Find<QSpinBox>(w.shapes, "PenWidth");
  auto* size = w.Find<QLabel>(w.shapes, "PenSize");
  QToolButton* colour = w.Find(w.shapes, "PenColor");
  ASSERT_TRUE(width && size && colour);
  // The pen width starts at 2, shown by the PenSize label.
  EXPECT_EQ(size->text(), "2");

  // The up-down control sets the width the tools draw with; every width control follows.
  width->stepBy(3);
  EXPECT_EQ(w.controls->Tools().Settings.penWidth, 5);
  EXPECT_EQ(size->text(), "5");
  EXPECT_EQ(w.Find<QSpinBox>(w.shapes, "ShapesSpinEdit")->value(), 5);
  EXPECT_EQ(w.Find<QSpinBox>(w.paletteShapes, "ShapesSpinEdit")->value(), 5);
  w.Find<QSpinBox>(w.paletteShapes, "ShapesSpinEdit")->setValue(7);
  EXPECT_EQ(width->value(), 7);
  EXPECT_EQ(size->text(), "7");

  // The colour comes from the colour dialog, opened on the current colour; cancel keeps it.
  ui::ScopedScriptedDialogs dialogs;
  // The scripted dialog answers teal; Asked records the colour it was opened on, red, the starting
  // pen colour.
  dialogs.dialogs.Push(core::TColor(core::clTeal));
  colour->click();
  ASSERT_EQ(dialogs.dialogs.Asked().size(), 1u);
  EXPECT_EQ(std::get<core::TColor>(dialogs.dialogs.Asked()[0]), core::clRed);
  EXPECT_EQ(w.controls->Tools().Settings.penColour, core::clTeal);
  EXPECT_EQ(size->palette().color(QPalette::WindowText), core::ToQColor(core::clTeal));
  // A monostate answer acts as a cancelled dialog, so teal stays.
  dialogs.dialogs.Push(std::monostate{});
  colour->click();
  EXPECT_EQ(w.controls->Tools().Settings.penColour, core::clTeal);

  // A stroke drawn now has that pen.
  w.Find(w.shapes, "FreehandButton")->click();
  w.Drag({100, 100}, {150, 150});
  ASSERT_FALSE(w.store.FreehandPoints().empty());
  // The stroke's last point carries the pen set above: width 7, colour teal.
  EXPECT_EQ(w.store.FreehandPoints().back().penWidth, 7);
  EXPECT_EQ(w.store.FreehandPoints().back().colour, core::clTeal);
}

TEST(DrawingControls, AMarkerOutsideTheVideoSaysSoWhenClicked) {
  Window w;
  w.store.SetMarker(4, 20000);  // the video is 10000 ms long
  w.Find(w.markers, "Std4")->click();
  // A marker past the video's end is not sought; one error naming the markers file is shown
  // instead.
  EXPECT_TRUE(w.port.seeks.empty());
  ASSERT_EQ(w.port.errors.size(), 1);
  EXPECT_TRUE(w.port.errors[0].contains(w.port.FileNames().MarkersFile));
}

}  // namespace
}  // namespace kestrom::drawing
