// The analysis window with its real media player on generated clips whose pixels carry their
// frame numbers: opening, zoom and scrolling, and the playback clock on a hand-driven clock.
#include "StartUpFixture.h"
#include "analysis/playback/ViewGeometry.h"
#include "analysis/window/KestromForm.h"
#include "platform/core/Clock.h"
#include "platform/core/Format.h"
#include "platform/media/MediaPlayer.h"
#include "tools/ClipWriter.h"
#include "tools/FrameCode.h"

#include <QAction>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kestrom::test {
namespace {

using window::TKestromForm;

// The clips are written once for the whole test program; a test that puts files beside a clip
// works on a copy in a folder of its own.
QString ClipPath(const QString& name, QSize size, int frames, int rateNum = 25, int rateDen = 1) {
  // A function-local static, so the clips are written at most once per test program run and the
  // folder, with every clip in it, is removed when the program exits.
  static QTemporaryDir dir;
  const QString path = dir.filePath(name);
  // The cache is keyed by name alone: a later call with the same name but another size, frame
  // count or rate gets the clip first written under that name.
  if (!QFile::exists(path)) {
    tools::ClipSpec clipSpec;
    clipSpec.path = path;
    clipSpec.codec = "mjpeg";
    clipSpec.size = size;
    clipSpec.frames = frames;
    clipSpec.rateNum = rateNum;
    clipSpec.rateDen = rateDen;
    QString error;
    // EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void; on failure the path is still returned and the open that follows fails the
    // test.
    EXPECT_TRUE(tools::WriteClip(clipSpec, &error)) << error.toStdString();
  }
  return path;
}

class PlaybackWindowTest : public StartUpFixture {
 protected:
  void SetUp() override {
    // The manual clock is installed before the fixture builds anything, and TearDown removes it
    // only after the fixture is torn down, so no code between the two reads a different clock.
    core::SetSystemClock(&clock);
    StartUpFixture::SetUp();
    Main()->StartTimerTimer();
  }
  void TearDown() override {
    StartUpFixture::TearDown();
    core::SetSystemClock(nullptr);
  }

  // Opens a file through the open button as the coach does.
  void Open(TKestromForm* w, const QString& path) {
    // The queued path answers the next open-file request from the test dialogs, so the click goes
    // through the same route as a coach picking a file.
    dialogs.dialogs.Push(path);
    w->SpeedButton1->click();
  }

  // The frame number the window's picture shows now, read from its pixels.
  static int ShownFrame(TKestromForm* w) {
    // The rectangle follows the picture's current edges, so it grows with zoom (960 wide at 3.0
    // for a 320-wide clip) and ReadFrameCode reads the number the clip writer painted into that
    // frame.
    const QRect pic(w->PicLeft, w->PicTop, w->PicRight - w->PicLeft, w->PicBottom - w->PicTop);
    return tools::ReadFrameCode(w->WindowCanvas.Image().copy(pic));
  }

  core::ManualClock clock{1'000'000};
};

TEST_F(PlaybackWindowTest, OpeningMeasuresTheClipAndPlaysItAtHalfSpeed) {
  const QString path = ClipPath("clip.avi", {320, 240}, 50);
  Open(Main(), path);
  TKestromForm* w = Main();
  ASSERT_TRUE(w->VideoOpen);
  // The title is the path without its four-character ".avi" extension.
  EXPECT_EQ(w->windowTitle(), path.left(path.size() - 4));
  EXPECT_EQ(w->FrameWidth, 320);
  EXPECT_EQ(w->FrameHeight, 240);
  EXPECT_EQ(w->LengthFrames, 50);
  // 50 frames at 25 fps: 50 x 40 ms = 2000 ms.
  EXPECT_EQ(w->LengthMs, 2000);
  EXPECT_DOUBLE_EQ(w->FrameDuration, 40.0);
  EXPECT_EQ(w->FramesPerSecond, 25);
  EXPECT_EQ(w->StatusBar1->PanelText(4), " 25 fps");
  EXPECT_EQ(w->StatusBar1->PanelText(2), "Zoom  1.0");
  // The maximum is the last frame's start, 49 x 40 = 1960, not the clip length; a single step is
  // one frame and a page step ten frames.
  EXPECT_EQ(w->ScrollBar1->maximum(), 1960);  // the last frame's position
  EXPECT_EQ(w->ScrollBar1->singleStep(), 40);
  EXPECT_EQ(w->ScrollBar1->pageStep(), 400);
  EXPECT_EQ(w->CompanionFiles.MarkersFile, w->VideoName + ".mrk");
  EXPECT_TRUE(w->Timer1->isActive());
  // 80 ms is the 40 ms frame at half speed, so opening also starts playback at half speed.
  EXPECT_EQ(w->Timer1->interval(), 80);
  EXPECT_TRUE(w->Z10->isChecked());
  EXPECT_EQ(w->MailVideoFile, path);
}

TEST_F(PlaybackWindowTest, OpeningBringsBackTheMarkersButNotTheDrawings) {
  // The companion files go beside a copy of the clip in a folder of this test's own, where no
  // other test finds them.
  QTemporaryDir own;
  const QString path = own.filePath("marked.avi");
  ASSERT_TRUE(QFile::copy(ClipPath("clip.avi", {320, 240}, 50), path));
  const QString base = path.left(path.size() - 4);
  QFile markers(base + ".mrk");
  ASSERT_TRUE(markers.open(QIODevice::WriteOnly));
  // The second of the eight fields is 480 ms, which at 40 ms a frame is frame 12, the caption
  // expected on Std2; the -1 fields leave their buttons on the default captions.
  markers.write("   -1  480   -1   -1   -1   -1   -1   -1\r\n");
  markers.close();
  QFile shapes(base + ".shp");
  ASSERT_TRUE(shapes.open(QIODevice::WriteOnly));
  // The shapes file exists beside the clip, yet opening leaves the drawing list empty.
  shapes.write("  2    10    10    50    50          255    1     16777215    2\r\n");
  shapes.close();

  Open(Main(), path);
  TKestromForm* w = Main();
  ASSERT_TRUE(w->VideoOpen);
  EXPECT_EQ(w->Drawings.Marker(2), 480);
  EXPECT_EQ(w->Markers->findChild<QToolButton*>("Std2")->text(), "12");
  EXPECT_EQ(w->Markers->findChild<QToolButton*>("Std1")->text(), "1");
  EXPECT_TRUE(w->Drawings.Shapes().empty());
}

TEST_F(PlaybackWindowTest, AMarkersFileThatCannotBeTakenAsItIsIsReportedAtOpenAsByLoad) {
  const struct {
    const char* name;
    QByteArray content;
    const char* captions[8];
  } cases[] = {
      {"damaged", "xx yy zz\r\n", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"a marker beyond the clip", "   -1  480 99999   -1   -1   -1   -1   -1\r\n", {"1", "12", "3", "4", "5", "6", "7", "8"}},
  };
  // Each case uses a fresh folder, so one case's markers file never reaches another case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir own;
    const QString path = own.filePath("marked.avi");
    ASSERT_TRUE(QFile::copy(ClipPath("clip.avi", {320, 240}, 50), path));
    QFile markers(path.left(path.size() - 4) + ".mrk");
    ASSERT_TRUE(markers.open(QIODevice::WriteOnly));
    markers.write(c.content);
    markers.close();

    TKestromForm* w = Main();
    const qsizetype before = dialogs.dialogs.MessageTexts().size();
    dialogs.dialogs.Push(path);
    // Answers the one message box the open is expected to show about the markers file.
    dialogs.dialogs.Push(ui::mrOk);
    w->SpeedButton1->click();
    ASSERT_TRUE(w->VideoOpen);
    const QStringList atOpen = dialogs.dialogs.MessageTexts().mid(before);
    ASSERT_EQ(atOpen.size(), 1);
    // In the second case 99999 ms lies beyond the 2000 ms clip, yet the 480 marker is still taken
    // (caption 12) while the third button keeps its default.
    EXPECT_TRUE(atOpen[0].contains(markers.fileName())) << atOpen[0].toStdString();
    for (int n = 1; n <= 8; ++n)
      EXPECT_EQ(w->Markers->findChild<QToolButton*>(QString("Std%1").arg(n))->text(), c.captions[n - 1]);

    // Markers -> Load says the same of the same file.
    dialogs.dialogs.Push(ui::mrOk);
    w->Markers->findChild<QToolButton*>("LoadMarkerSpeedButton")->click();
    // Load must produce the very same text, so the new messages are exactly two copies of it.
    EXPECT_EQ(dialogs.dialogs.MessageTexts().mid(before), (QStringList{atOpen[0], atOpen[0]}));
    // Opening started playback, so it is stopped before the next case opens the clip again.
    w->StopPlayback();
  }
}

TEST_F(PlaybackWindowTest, EachTickShowsTheFrameAskedFor) {
  Open(Main(), ClipPath("clip.avi", {320, 240}, 50));
  TKestromForm* w = Main();
  // Runs first at normal speed, then at quarter speed, each from the start.
  for (QToolButton* speed : {w->PlayBitBtn, w->Slow4BitBtn}) {
    speed->click();
    const int interval = w->Timer1->interval();
    int ticks = 0;
    while (w->Timer1->isActive() && ticks < 200) {
      // The lateness cycles 0, 17, 34 ms, so some ticks jump more than one frame.
      clock.Advance(interval + (ticks % 3) * 17);  // late ticks skip frames
      w->Timer1Timer();
      ++ticks;
      const int64_t asked = w->Playback->PlayPosition;
      // The picture is clamped to the last frame, 49, while the label below is compared with the
      // unclamped nearest frame of the asked position.
      const int expected = static_cast<int>(std::min<int64_t>(core::Nearest(asked / 40.0), 49));
      ASSERT_EQ(ShownFrame(w), expected) << "at " << asked << " ms";
      ASSERT_EQ(w->Test->text().toInt(), core::Nearest(asked / 40.0));
    }
    EXPECT_FALSE(w->Timer1->isActive());
    // Whatever the lateness, the last position asked for is the last frame's start, 49 x 40 =
    // 1960.
    EXPECT_EQ(w->Playback->PlayPosition, 1960);  // ended on the last frame, however late the tick
  }
}

TEST_F(PlaybackWindowTest, ScrollingSeeksButTheClocksOwnMovesDoNot) {
  Open(Main(), ClipPath("clip.avi", {320, 240}, 50));
  TKestromForm* w = Main();
  clock.Advance(800);
  // 800 ms of wall time at the half speed opening starts gives 400 ms of video, 400 / 40 = frame
  // 10.
  w->Timer1Timer();  // half speed: 400 ms, frame 10
  EXPECT_EQ(ShownFrame(w), 10);
  // The clock's own scroll-bar moves must not arm the one-shot seek timer.
  EXPECT_FALSE(w->ScrollBarTimer->isActive());

  w->PauseSpeedButton2->click();
  EXPECT_FALSE(w->Timer1->isActive());
  w->ScrollBar1->setValue(1000);
  EXPECT_TRUE(w->ScrollBarTimer->isActive());
  // The seek timer is run by hand; 1000 ms / 40 = frame 25.
  w->ScrollBarTimerTimer();
  EXPECT_EQ(ShownFrame(w), 25);
  EXPECT_EQ(w->Test->text(), "25");

  // Continue plays on from there.
  w->PauseSpeedButton2->click();
  // 80 ms at half speed is 40 ms of video, one frame past 25.
  clock.Advance(80);
  w->Timer1Timer();
  EXPECT_EQ(ShownFrame(w), 26);

  w->ResetSpeedButton->click();
  EXPECT_FALSE(w->Timer1->isActive());
  EXPECT_EQ(ShownFrame(w), 0);
  EXPECT_EQ(w->Test->text(), "0");
}

TEST_F(PlaybackWindowTest, ABadFileLeavesTheOpenVideoAndSaysWhy) {
  const QString good = ClipPath("clip.avi", {320, 240}, 50);
  Open(Main(), good);
  TKestromForm* w = Main();
  w->PlayBitBtn->click();
  // 400 ms at normal speed, frame 10, which must stay shown through both failed opens.
  clock.Advance(400);
  w->Timer1Timer();
  w->PauseSpeedButton2->click();
  const QString title = w->windowTitle();

  QTemporaryDir dir;
  const QString bad = dir.filePath("broken.avi");
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4000, 'x'));
  f.close();
  const QString tiny = dir.filePath("tiny.avi");
  QFile t(tiny);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write(QByteArray(199, 'x'));
  t.close();

  for (const QString& path : {bad, tiny}) {
    dialogs.dialogs.Push(path);
    dialogs.dialogs.Push(ui::mrOk);
    // The tiny file yields two boxes where the other yields one, so it needs a second answer
    // queued.
    if (path == tiny) dialogs.dialogs.Push(ui::mrOk);
    w->SpeedButton1->click();
    EXPECT_TRUE(w->VideoOpen);
    EXPECT_EQ(w->VideoFileName, good);
    EXPECT_EQ(w->MediaPlayer1->FileName(), good);
    EXPECT_EQ(w->windowTitle(), title);
    EXPECT_EQ(w->LengthFrames, 50);
    EXPECT_EQ(ShownFrame(w), 10);
  }
  const QStringList texts = dialogs.dialogs.MessageTexts();
  // One message for the 4000-byte file, naming it, and two for the 199-byte file: the format
  // error, then its path.
  ASSERT_EQ(texts.size(), 3);
  EXPECT_TRUE(texts[0].contains(bad));
  EXPECT_EQ(texts[1], "Error : Incorrect video file format");
  EXPECT_EQ(texts[2], tiny);
}

TEST_F(PlaybackWindowTest, TheOtherWindowsFileIsRefused) {
  const QString path = ClipPath("clip.avi", {320, 240}, 50);
  Open(Main(), path);
  dialogs.dialogs.Push(path);
  dialogs.dialogs.Push(ui::mrOk);
  // The second window is asked for the file the main window already has open.
  Best()->SpeedButton1->click();
  EXPECT_FALSE(Best()->VideoOpen);
  EXPECT_EQ(Best()->MediaPlayer1->FileName(), "");
  ASSERT_EQ(dialogs.dialogs.MessageTexts().size(), 1);
  EXPECT_TRUE(dialogs.dialogs.MessageTexts()[0].startsWith("You have selected the same video file name."));
}

TEST_F(PlaybackWindowTest, ZoomPlacesAndScrollsThePicture) {
  Open(Main(), ClipPath("clip.avi", {320, 240}, 50));
  TKestromForm* w = Main();
  w->StopPlayback();
  const QRect normal(w->PicLeft, w->PicTop, w->PicRight - w->PicLeft, w->PicBottom - w->PicTop);
  EXPECT_EQ(normal.size(), QSize(320, 240));
  EXPECT_EQ(ShownFrame(w), 0);

  w->Z30->trigger();
  EXPECT_EQ(w->ZoomStep, 30);
  EXPECT_TRUE(w->Z30->isChecked());
  EXPECT_EQ(w->StatusBar1->PanelText(2), "Zoom  3.0");
  EXPECT_EQ(w->PicRight - w->PicLeft, 960);
  EXPECT_EQ(ShownFrame(w), 0);
  // 3.0 is the top zoom step here, so zooming in leaves it unchanged.
  w->ZoomInButton->click();
  EXPECT_EQ(w->ZoomStep, 30);

  // Drive the window small enough that the zoomed picture overflows, then scroll to the end.
  w->resize(700, 500);
  // The resize alone is not enough; the layout is recomputed only when the end of a size-move is
  // signalled.
  w->WMExitSizeMove();
  ASSERT_TRUE(w->HorzScrollBar->isEnabled());
  // Moving the horizontal bar to its full range brings the picture's right edge to the area's
  // right edge, where the screen maps back to video x 320.
  w->HorzScrollBar->setValue(playback::kPictureScrollUnits);
  EXPECT_EQ(w->PicRight, w->AreaWidth);
  EXPECT_EQ(w->ShowX(0), w->PicLeft);
  EXPECT_NEAR(w->ScreenToVideoX(w->PicRight), 320.0, 0.5);

  w->Z05->trigger();
  EXPECT_EQ(w->ZoomStep, 5);
  // The list includes Z05, which is expected to be unchecked even though it was just triggered.
  for (QAction* item : {w->Z30, w->Z25, w->Z20, w->Z15, w->N12NTSC1, w->Z10, w->Z05})
    EXPECT_FALSE(item->isChecked()) << item->objectName().toStdString();
  // Ten zoom-outs from step 5 reach 1 and go no lower.
  for (int i = 0; i < 10; ++i) w->ZoomOutButton->click();
  EXPECT_EQ(w->ZoomStep, 1);
}

// Records whether the clock ran while a box was up, and lets time pass meanwhile.
class TimingDialogs final : public ui::Dialogs {
 public:
  TKestromForm* window = nullptr;
  core::ManualClock* clock = nullptr;
  // Starts true, so the test can pass only if MessageDlg actually ran and saw the timer stopped.
  bool timerRanDuringBox = true;
  int MessageDlg(const ui::MessageRequest&, QWidget*) override {
    timerRanDuringBox = window->Timer1->isActive();
    // Five seconds pass while the box is up, to check that this time is not played through.
    clock->Advance(5000);
    return ui::mrOk;
  }
  std::optional<QString> OpenFile(const ui::FileRequest&, QWidget*) override { return {}; }
  std::optional<QString> SaveFile(const ui::FileRequest&, QWidget*) override { return {}; }
  std::optional<QString> ChooseFolder(const QString&, const QString&, QWidget*) override { return {}; }
  std::optional<ui::FontChoice> ChooseFont(const ui::FontChoice&, QWidget*) override { return {}; }
  std::optional<core::TColor> ChooseColor(core::TColor, QWidget*) override { return {}; }
  std::optional<QString> InputQuery(const ui::InputRequest&, QWidget*) override { return {}; }
  std::optional<ui::PrintTarget> ChoosePrinter(QWidget*) override { return {}; }
};

TEST_F(PlaybackWindowTest, AMessageDuringPlayPausesAndResumes) {
  Open(Main(), ClipPath("clip.avi", {320, 240}, 50));
  TKestromForm* w = Main();
  w->PlayBitBtn->click();
  clock.Advance(400);
  w->Timer1Timer();
  ASSERT_EQ(ShownFrame(w), 10);

  TimingDialogs timing;
  timing.window = w;
  timing.clock = &clock;
  ui::SetAppDialogs(&timing);
  w->MessageDlgPaused("Look", ui::MsgDlgType::mtInformation, ui::mbOK);
  // The fixture's dialogs are restored before the checks, so a failing expectation cannot leave
  // the timing dialogs installed.
  ui::SetAppDialogs(&dialogs.dialogs);
  EXPECT_FALSE(timing.timerRanDuringBox);
  EXPECT_TRUE(w->Timer1->isActive());
  clock.Advance(40);
  // Despite the 5000 ms spent in the box, 40 ms at normal speed moves exactly one frame, from 10
  // to 11.
  w->Timer1Timer();
  EXPECT_EQ(ShownFrame(w), 11);
}

}  // namespace
}  // namespace kestrom::test
