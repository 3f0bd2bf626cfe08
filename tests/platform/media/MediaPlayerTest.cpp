/*
 * Tests MediaPlayer drawing into a QImage the test owns, on a ManualClock that moves only when a
 * test calls Advance, so every play is stepped by hand through PlayTick. The generated clips carry
 * their frame number in the picture, and Shown reads it back from the display rectangle, so the
 * checks compare frame indices rather than pixels. Positions are in milliseconds unless a test
 * switches the time format to frames. Read-ahead is watched through the reader's stats, sound
 * through a fake sink that the player's factory returns, and the button bar through its Click and
 * PostClick signals.
 */
#include "platform/media/MediaPlayer.h"
#include "platform/media/MediaPlayerBar.h"
#include "platform/media/SoundOutput.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tools/FrameCode.h"

#include <QThread>
#include <functional>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kestrom::media {
namespace {

using tools::ReadFrameCode;

// At 40 ms a frame, as the length test shows, 60 frames make 2400 ms; there is a key frame every
// 12 frames.
QString SixtyFrames() {
  tools::ClipSpec clipSpec;
  clipSpec.codec = "msmpeg4v2";
  clipSpec.size = QSize(160, 120);
  clipSpec.frames = 60;
  clipSpec.gop = 12;
  return test::Clip("v2-12.avi", clipSpec);
}

struct MediaPlayerTest : ::testing::Test {
  // clock is declared before player, so it already exists when the player gets its address. The
  // teal fill marks pixels the player has not drawn.
  MediaPlayerTest() : canvas(400, 300, QImage::Format_RGB32), player(nullptr, &clock) {
    canvas.fill(qRgb(0, 128, 128));
    player.SetDisplay(&canvas);
  }
  // This is the clip's own size, so Shown reads the picture unscaled.
  void OpenClip(const QString& path = SixtyFrames()) {
    player.SetFileName(path);
    ASSERT_TRUE(player.Open()) << player.ErrorString().toStdString();
    player.SetDisplayRect(QRect(10, 20, 160, 120));
  }
  int Shown() const { return ReadFrameCode(canvas.copy(player.DisplayRect())); }

  core::ManualClock clock{1000};
  QImage canvas;
  MediaPlayer player;
};

TEST_F(MediaPlayerTest, OpenMeasuresTheClipInBothTimeFormats) {
  EXPECT_EQ(player.Mode(), MPMode::NotReady);
  OpenClip();
  EXPECT_EQ(player.Mode(), MPMode::Stopped);
  // An empty rectangle falls back to the clip's size at the origin.
  player.SetDisplayRect(QRect(0, 0, 0, 0));
  EXPECT_EQ(player.DisplayRect(), QRect(0, 0, 160, 120));
  player.SetTimeFormat(MPTimeFormat::Frames);
  EXPECT_EQ(player.Length(), 60);
  player.SetTimeFormat(MPTimeFormat::Milliseconds);
  EXPECT_EQ(player.Length(), 2400);
  EXPECT_DOUBLE_EQ(player.FrameDuration(), 40.0);
}

TEST_F(MediaPlayerTest, APositionShowsTheNearestFrameTiesToEven) {
  OpenClip();
  // Each position shows the nearest frame to position / 40, with halves going to the even frame:
  // 2020 → 50.5 → 50, 2060 → 51.5 → 52, 60 → 2, 20 → 0. Out-of-range positions clamp to frames 0
  // and 59, and Position reads back frame × 40.
  const struct {
    int64_t position, frame, readBack;
  } cases[] = {
      {2019, 50, 2000}, {2020, 50, 2000}, {2021, 51, 2040}, {2060, 52, 2080}, {20, 0, 0}, {60, 2, 80},
      {-500, 0, 0},     {999999, 59, 2360},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    player.SetPosition(c.position);
    EXPECT_EQ(Shown(), c.frame) << "read from the owner's picture";
    EXPECT_EQ(player.CurrentFrame(), c.frame);
    EXPECT_EQ(player.Position(), c.readBack);
  }
  player.SetTimeFormat(MPTimeFormat::Frames);
  player.SetPosition(33);
  EXPECT_EQ(Shown(), 33);
  EXPECT_EQ(player.Position(), 33);
}

// Frames are decoded ahead only for a play, and only where a picture costs more to decode than
// to hand over from another thread: on clips of HD and up. A smaller one is decoded on the tick's
// own thread, and a step by hand decodes what it shows and nothing more.
TEST_F(MediaPlayerTest, ReadsAheadOnlyWhileAnHdClipPlays) {
  OpenClip();
  // The 160×120 clip plays through frames 0 to 29 with nothing read ahead.
  for (int n = 0; n < 30; ++n) player.SetPosition(n * 40, MPMotion::Play);
  EXPECT_EQ(Shown(), 29);
  EXPECT_EQ(player.Reader().Stats().readAheadFrames, 0);

  tools::ClipSpec hd;
  hd.codec = "msmpeg4v2";
  hd.size = QSize(1280, 720);
  hd.frames = 40;
  hd.gop = 12;
  // At 1280×720, this clip counts as HD here.
  OpenClip(test::Clip("v2-720p-40.avi", hd));
  auto readAhead = [&] { return player.Reader().Stats().readAheadFrames; };
  auto waitForReadAheadBeyond = [&](int64_t count) {
    // This polls every 10 ms and gives up after 20 s.
    for (int waited = 0; readAhead() <= count && waited < 20000; waited += 10) QThread::msleep(10);
    return readAhead() > count;
  };
  // The first frames are read ahead from the opening on, before any tick asks.
  EXPECT_TRUE(waitForReadAheadBeyond(0));
  for (int n = 0; n < 6; ++n) {
    player.SetPosition(n * 40, MPMotion::Play);
    EXPECT_EQ(Shown(), n);
  }

  // A seek beyond all that was read ahead waits for the picture under way; then each step
  // decodes its own frame on this thread.
  player.SetPosition(30 * 40);
  // 1200 ms, frame 30, lies beyond what was read ahead.
  EXPECT_EQ(Shown(), 30);
  const ReaderStats before = player.Reader().Stats();
  for (int n = 31; n < 36; ++n) {
    player.Step();
    EXPECT_EQ(Shown(), n);
  }
  EXPECT_EQ(readAhead(), before.readAheadFrames);
  // Each of the five steps decoded exactly one frame.
  EXPECT_EQ(player.Reader().Stats().decodedFrames - before.decodedFrames, 5);

  // Its own play reads ahead again, from its second frame on (the reader's way with any run of
  // forward requests).
  player.Play();
  for (int n = 36; n < 38; ++n) {
    // 40 ms is one frame, so each tick shows the next frame.
    clock.Advance(40);
    player.PlayTick();
    EXPECT_EQ(Shown(), n);
  }
  EXPECT_TRUE(waitForReadAheadBeyond(before.readAheadFrames));
  player.Pause();
}

// Widths 16, 80, 240 and 400 scale the 160-pixel clip by 0.1, 0.5, 1.5 and 2.5. The frame number
// is read only from width 80 up, but every size must draw its centre.
TEST_F(MediaPlayerTest, DrawsIntoTheDisplayRectangleAtEveryZoom) {
  OpenClip();
  for (const QRect& rect : {QRect(0, 0, 16, 12), QRect(5, 7, 80, 60), QRect(30, 40, 240, 180), QRect(0, 0, 400, 300)}) {
    SCOPED_TRACE(rect.width());
    canvas.fill(qRgb(0, 128, 128));
    player.SetDisplayRect(rect);
    player.SetPosition(1000);
    if (rect.width() >= 80) {
      EXPECT_EQ(Shown(), 25);
    }
    // Only the full-canvas rectangle reaches pixel (399, 299); for the others that pixel stays
    // teal.
    if (rect.right() < 399) {
      EXPECT_EQ(canvas.pixel(399, 299), qRgb(0, 128, 128)) << "nothing drawn outside";
    }
    EXPECT_NE(canvas.pixel(rect.center()), qRgb(0, 128, 128));
  }
  // Scrolled or zoomed past an edge: what lies outside the picture is simply cut off, and what
  // lies inside is the frame at that size, pixel for pixel.
  for (const QRect& rect : {QRect(-200, -100, 480, 360), QRect(300, 250, 160, 120), QRect(-20, 10, 160, 120)}) {
    SCOPED_TRACE(rect.x());
    canvas.fill(qRgb(0, 128, 128));
    player.SetDisplayRect(rect);
    player.SetPosition(400);
    EXPECT_EQ(player.CurrentFrame(), 10);
    // Frame 10 (400 ms), taken at the rectangle's size, is the reference picture.
    const QImage expected = player.Reader().Frame(10, rect.size());
    // The points lie on both sides of each edge: QRect(300, 250, 160, 120) covers (310, 255) but
    // not (279, 259), and QRect(-20, 10, 160, 120) ends at (139, 129), leaving (140, 130) outside.
    for (const QPoint& p : {QPoint(0, 0), QPoint(399, 299), QPoint(279, 259), QPoint(280, 260), QPoint(310, 255),
                            QPoint(139, 129), QPoint(140, 130), rect.center()}) {
      if (!canvas.rect().contains(p)) continue;
      if (rect.contains(p))
        EXPECT_EQ(canvas.pixel(p), expected.pixel(p - rect.topLeft())) << p.x() << "," << p.y();
      else
        EXPECT_EQ(canvas.pixel(p), qRgb(0, 128, 128)) << p.x() << "," << p.y();
    }
  }
}

// After Close, a file name is only stored: seeks, play and step neither move the position nor
// draw.
TEST_F(MediaPlayerTest, AClosedPlayerHasNoLengthAndIgnoresSeeks) {
  OpenClip();
  player.SetPosition(800);
  player.Close();
  player.SetFileName("Null");
  EXPECT_EQ(player.FileName(), "Null");
  EXPECT_EQ(player.Mode(), MPMode::NotReady);
  EXPECT_EQ(player.Length(), 0);
  canvas.fill(Qt::black);
  player.SetPosition(1200);
  player.Play();
  player.Step();
  EXPECT_EQ(player.Position(), 0);
  EXPECT_EQ(player.Mode(), MPMode::NotReady);
  EXPECT_EQ(canvas.pixel(50, 50), qRgb(0, 0, 0)) << "nothing drawn";
  EXPECT_FALSE(player.Open()) << "\"Null\" is no file";
}

// The bad files are an empty file, 5000 bytes of 'x', and a missing path.
TEST_F(MediaPlayerTest, AFailedOpenLeavesThePlayerAsItWas) {
  const QString good = SixtyFrames();
  const QString bad[] = {test::RawFile("empty.avi", {}), test::RawFile("junk.avi", QByteArray(5000, 'x')),
                         test::FixtureFolder() + "/missing.avi"};
  MediaPlayer closed(nullptr, &clock);
  closed.SetFileName(bad[0]);
  EXPECT_FALSE(closed.Open());
  EXPECT_EQ(closed.Mode(), MPMode::NotReady);
  EXPECT_EQ(closed.Length(), 0);

  OpenClip(good);
  player.SetPosition(1000);
  // Each failed open keeps the previous clip, mode, position and length, and names the bad path in
  // the error. Refresh still draws frame 25 (1000 ms).
  for (const QString& path : bad) {
    SCOPED_TRACE(path.toStdString());
    player.SetFileName(path);
    EXPECT_FALSE(player.Open());
    EXPECT_TRUE(player.ErrorString().contains(path));
    EXPECT_EQ(player.FileName(), good);
    EXPECT_EQ(player.Mode(), MPMode::Stopped);
    EXPECT_EQ(player.Position(), 1000);
    EXPECT_EQ(player.Length(), 2400);
    player.Refresh();
    EXPECT_EQ(Shown(), 25);
  }
}

TEST_F(MediaPlayerTest, ItsOwnPlayFollowsTheClockAndNotifiesAtTheEnd) {
  OpenClip();
  int notices = 0;
  QObject::connect(&player, &MediaPlayer::Notify, [&] { ++notices; });
  player.SetPosition(400);
  player.Play();
  EXPECT_EQ(player.Mode(), MPMode::Playing);
  EXPECT_EQ(Shown(), 10);
  // 400 + 1000 = 1400 ms, which is frame 35.
  clock.Advance(1000);
  player.PlayTick();
  EXPECT_EQ(Shown(), 35);
  player.Pause();
  EXPECT_EQ(player.Mode(), MPMode::Paused);
  clock.Advance(5000);
  player.PlayTick();
  EXPECT_EQ(Shown(), 35) << "paused";
  player.Play();
  // 1400 + 999 = 2399 ms, still short of the 2400 ms length, so there is no notice yet; 40 ms more
  // passes the end.
  clock.Advance(999);
  player.PlayTick();
  EXPECT_EQ(Shown(), 59);
  EXPECT_EQ(notices, 0);
  clock.Advance(40);
  player.PlayTick();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(player.Mode(), MPMode::Stopped);
  EXPECT_EQ(Shown(), 59);
  player.PlayTick();
  EXPECT_EQ(notices, 1) << "one notice per play";
  player.Play();
  EXPECT_EQ(Shown(), 0) << "playing from the end starts again";
  player.Stop();
}

// From frame 30, Step and Back move one frame, Next and Previous jump to 59 and 0, and a step
// during a play pauses it too.
TEST_F(MediaPlayerTest, AStepLeavesThePlayerPausedOnItsFrameAndOnlyAStopOrTheEndStopsIt) {
  OpenClip();
  int notices = 0;
  QObject::connect(&player, &MediaPlayer::Notify, [&] { ++notices; });
  const struct {
    const char* name;
    bool playing;  // its own play runs when the step comes
    std::function<void()> step;
    int lands;
  } cases[] = {
      {"Step", false, [&] { player.Step(); }, 31},     {"Back", false, [&] { player.Back(); }, 29},
      {"Next", false, [&] { player.Next(); }, 59},     {"Previous", false, [&] { player.Previous(); }, 0},
      {"Step in a play", true, [&] { player.Step(); }, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    player.Stop();
    player.SetPosition(30 * 40);
    if (c.playing) player.Play();
    c.step();
    EXPECT_EQ(player.Mode(), MPMode::Paused);
    EXPECT_EQ(Shown(), c.lands);
    // A playing player would move 25 frames in 1000 ms.
    clock.Advance(1000);
    player.PlayTick();
    EXPECT_EQ(Shown(), c.lands) << "it holds still";
  }
  // A pause holds a player that stands still, too; the stop button stops it where it is.
  player.Stop();
  EXPECT_EQ(player.Mode(), MPMode::Stopped);
  player.Pause();
  EXPECT_EQ(player.Mode(), MPMode::Paused);
  player.Stop();
  EXPECT_EQ(player.Mode(), MPMode::Stopped);
  // The last case left the player on frame 31.
  EXPECT_EQ(Shown(), 31);
  // Next reached 59 by a jump, not by playing, so no notice was sent.
  EXPECT_EQ(notices, 0);
}

// At 30000/1001, frame 7 begins at 7 × 1001 / 30 ≈ 233.57 ms, which is not a whole millisecond.
TEST_F(MediaPlayerTest, ItsOwnPlayGoesOnFromTheFrameShownToTheLastAtEveryRate) {
  // Frames of 33.37 or 33.33 ms: a start read back in whole milliseconds lies just before its
  // frame's own time, which must not show the frame before it.
  const struct {
    int num, den;
  } rates[] = {{25, 1}, {30000, 1001}, {30, 1}};
  for (const auto& r : rates) {
    SCOPED_TRACE(testing::Message() << r.num << "/" << r.den << " fps");
    tools::ClipSpec clipSpec;
    clipSpec.codec = "mjpeg";
    clipSpec.size = QSize(160, 120);
    clipSpec.frames = 30;
    clipSpec.rateNum = r.num;
    clipSpec.rateDen = r.den;
    OpenClip(test::Clip(QStringLiteral("own-play-%1-%2.avi").arg(r.num).arg(r.den), clipSpec));
    int notices = 0;
    const QMetaObject::Connection counting = QObject::connect(&player, &MediaPlayer::Notify, [&] { ++notices; });
    for (const int64_t start : {1, 7, 28}) {
      player.SetTimeFormat(MPTimeFormat::Frames);
      player.SetPosition(start);
      player.SetTimeFormat(MPTimeFormat::Milliseconds);
      player.SetPosition(player.Position());  // where the owner's readout would send it
      ASSERT_EQ(Shown(), start);
      player.Play();
      ASSERT_EQ(Shown(), start) << "from " << start;
      int64_t expected = start;
      while (player.Mode() == MPMode::Playing) {
        // The clock moves one millisecond per tick, so a tick shows the same frame or the next
        // one, never skipping one or going back.
        clock.Advance(1);
        player.PlayTick();
        const int shown = Shown();
        ASSERT_TRUE(shown == expected || shown == expected + 1) << "from " << start << ": " << shown;
        expected = shown;
      }
      EXPECT_EQ(expected, 29) << "from " << start;
      player.SetTimeFormat(MPTimeFormat::Frames);
      EXPECT_EQ(player.Position(), 29);
      player.SetTimeFormat(MPTimeFormat::Milliseconds);
    }
    // There is one notice for each of the three plays.
    EXPECT_EQ(notices, 3);
    // The lambda refers to this round's counter, so it is disconnected before that counter goes
    // out of scope.
    QObject::disconnect(counting);
  }
}

// A sound device that takes at most `room` frames per write and keeps what it got.
struct FakeSink : SoundSink {
  std::vector<int16_t>* played;
  int* drops;
  int room;
  // This copies taken int16 values, which equals the frame count only for mono sound; the factory
  // checks for mono.
  int Write(const int16_t* samples, int frames) override {
    const int taken = std::min(frames, room);
    played->insert(played->end(), samples, samples + taken);
    return taken;
  }
  void Drop() override { ++*drops; }
};

TEST_F(MediaPlayerTest, ItsOwnPlayFeedsTheSoundAheadOfTheClock) {
  tools::ClipSpec clipSpec;
  clipSpec.codec = "mjpeg";
  clipSpec.size = QSize(160, 120);
  clipSpec.frames = 25;
  clipSpec.audio = true;
  const QString clip = test::Clip("sound.avi", clipSpec);
  std::vector<int16_t> played;
  int drops = 0;
  player.SetSoundFactory([&](int rate, int channels) -> std::unique_ptr<SoundSink> {
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 1);
    auto sink = std::make_unique<FakeSink>();
    sink->played = &played;
    sink->drops = &drops;
    // 1 << 20 is 1048576 frames per write, so every write is taken whole.
    sink->room = 1 << 20;
    return sink;
  });
  OpenClip(clip);
  VideoReader reader;
  ASSERT_TRUE(reader.Open(clip));
  std::vector<int16_t> expected;

  player.Play();
  // 0.3 s × 22050 Hz = 6615 samples.
  EXPECT_EQ(played.size(), 6615u) << "300 ms ahead of the picture";
  clock.Advance(500);
  player.PlayTick();
  // 0.8 s × 22050 Hz = 17640 samples.
  ASSERT_EQ(played.size(), 17640u) << "up to 800 ms";
  ASSERT_TRUE(reader.ReadAudio(0, 17640, expected));
  EXPECT_EQ(played, expected);

  // A seek while playing throws away what is queued and goes on from the new place.
  player.SetPosition(200);
  // The seek while playing dropped the queued sound.
  EXPECT_GE(drops, 1);
  played.clear();
  player.PlayTick();
  ASSERT_EQ(played.size(), 6615u);
  // 200 ms is sample 4410; feeding 300 ms ahead from there is 6615 samples, up to sample 11025.
  ASSERT_TRUE(reader.ReadAudio(4410, 6615, expected));
  EXPECT_EQ(played, expected);
  player.Stop();
}

// The bar emits Click with a flag the owner may clear to keep the player as it is, then emits
// PostClick. Eight presses, the refused one included, give eight PostClicks.
TEST_F(MediaPlayerTest, TheButtonBarAsksTheOwnerThenActsThenReports) {
  OpenClip();
  MediaPlayerBar bar(&player);
  std::vector<MPButton> post;
  QObject::connect(&bar, &MediaPlayerBar::PostClick, [&](MPButton b) { post.push_back(b); });
  bool refuse = false;
  QObject::connect(&bar, &MediaPlayerBar::Click, [&](MPButton, bool* doDefault) { *doDefault = !refuse; });
  player.SetPosition(400);
  // The button is found by object name and clicked. 400 ms is frame 10, so the step moves to 11.
  bar.findChild<QToolButton*>("Step")->click();
  EXPECT_EQ(Shown(), 11);
  bar.Press(MPButton::Back);
  bar.Press(MPButton::Back);
  EXPECT_EQ(Shown(), 9);
  bar.Press(MPButton::Next);
  EXPECT_EQ(Shown(), 59);
  bar.Press(MPButton::Prev);
  EXPECT_EQ(Shown(), 0);
  refuse = true;
  bar.Press(MPButton::Step);
  EXPECT_EQ(Shown(), 0) << "the owner kept the player as it was";
  refuse = false;
  bar.Press(MPButton::Play);
  EXPECT_EQ(player.Mode(), MPMode::Playing);
  bar.Press(MPButton::Stop);
  EXPECT_EQ(player.Mode(), MPMode::Stopped);
  EXPECT_EQ(post.size(), 8u);
  EXPECT_EQ(post.back(), MPButton::Stop);
}

}  // namespace
}  // namespace kestrom::media
