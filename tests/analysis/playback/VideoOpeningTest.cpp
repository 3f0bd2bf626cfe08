/*
 * Checks how a video file is opened through a fake player, and the numbers worked out from the
 * clip once it opens. Each fixture test writes real files of chosen sizes into a temporary
 * directory and registers clips on the FakePlayer, keyed by path. The refusals checked are a file
 * that is too small, a missing path, a directory and the path already shown in the other window.
 * None of these refusals calls the player. The tests outside the fixture call the pure helpers
 * directly: frame duration and rounded frames per second, scroll ranges and steps, frame numbers
 * at a position, and companion file names.
 */
#include "analysis/playback/VideoOpening.h"

#include "FakePlayer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kestrom::playback {
namespace {

using test::FakeClip;
using test::FakePlayer;

// Each test gets a fresh temporary directory and a fresh player, so clips and open counts never
// carry over between tests.
class VideoOpeningTest : public ::testing::Test {
 protected:
  // resize gives the file exactly size bytes of zeros. A failed EXPECT marks the test failed but
  // still returns the path.
  QString MakeFile(const QString& name, qint64 size) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path;
  }

  QTemporaryDir dir_;
  FakePlayer player_;
};

// The size limit includes 200: 199 bytes is refused and 200 opens. openCalls staying 0 shows the
// refusal happens before the player is asked. The previous name surviving shows nothing was
// closed.
TEST_F(VideoOpeningTest, RefusesFilesUnder200BytesWithoutTouchingThePlayer) {
  const QString small = MakeFile("small.avi", 199);
  const QString exact = MakeFile("exact.avi", 200);
  const QString missing = dir_.filePath("missing.avi");
  player_.clips[exact] = FakeClip{320, 240, 10, 400};
  player_.SetFileName("/videos/previous.avi");

  // dir_.path() is the directory itself, which must be refused like a small file.
  for (const QString& path : {small, missing, dir_.path()}) {
    const OpenOutcome out = OpenVideoFile(player_, path, "");
    EXPECT_EQ(out.status, OpenStatus::BadFormat) << path.toStdString();
    EXPECT_EQ(out.messages, QStringList({"Error : Incorrect video file format", path}));
    EXPECT_EQ(player_.FileName(), "/videos/previous.avi");
  }
  EXPECT_EQ(player_.openCalls, 0);

  const OpenOutcome ok = OpenVideoFile(player_, exact, "");
  EXPECT_EQ(ok.status, OpenStatus::Opened);
  EXPECT_TRUE(ok.messages.isEmpty());
  EXPECT_EQ(player_.FileName(), exact);
}

// A script is let through below 200 bytes, whatever the case of its extension. Only an empty
// script, or a short file with another extension, is refused. After the refusals the script stays
// the loaded file.
TEST_F(VideoOpeningTest, AShortScriptOpensAndOnlyAnEmptyOneIsRefused) {
  const QString script = MakeFile("Trimmed.AVS", 73);  // AVISource("...").Trim(10, 59)
  const QString empty = MakeFile("empty.avs", 0);
  const QString shortAvi = MakeFile("short.avi", 73);
  player_.clips[script] = FakeClip{320, 240, 50, 2000};
  player_.clips[shortAvi] = FakeClip{320, 240, 50, 2000};

  EXPECT_EQ(OpenVideoFile(player_, script, "").status, OpenStatus::Opened);
  EXPECT_EQ(player_.FileName(), script);
  for (const QString& path : {empty, shortAvi, dir_.filePath("missing.avs")})
    EXPECT_EQ(OpenVideoFile(player_, path, "").status, OpenStatus::BadFormat) << path.toStdString();
  EXPECT_EQ(player_.FileName(), script);
}

// Only the exact path of the other window counts as the same file, and it is refused before any
// open call. That is why the player's name is still empty.
TEST_F(VideoOpeningTest, RefusesTheOtherWindowsFileByExactName) {
  const QString clip = MakeFile("clip.avi", 5000);
  player_.clips[clip] = FakeClip{};

  const OpenOutcome same = OpenVideoFile(player_, clip, clip);
  EXPECT_EQ(same.status, OpenStatus::SameFile);
  EXPECT_EQ(same.messages, QStringList({"You have selected the same video file name.\r\n"
                                        "This video is already shown in the other window.\r\n"
                                        "Please select a different video"}));
  EXPECT_EQ(player_.FileName(), "");
  EXPECT_EQ(player_.openCalls, 0);

  // Another letter case is another file on this system.
  QString upper = clip;
  // Only the case of the name differs, so the comparison is case sensitive and this opens.
  upper.replace("clip.avi", "CLIP.avi");
  EXPECT_EQ(OpenVideoFile(player_, clip, upper).status, OpenStatus::Opened);
}

// 40000 ms over 1000 frames gives 40 ms a frame and 1000 / 40 = 25 fps. VideoName is the path with
// its extension dropped.
TEST_F(VideoOpeningTest, MeasuresA1000FrameClipOf40Seconds) {
  const QString clip = MakeFile("clip.avi", 4096);
  player_.clips[clip] = FakeClip{720, 576, 1000, 40000};

  const OpenOutcome out = OpenVideoFile(player_, clip, "/elsewhere/other.avi");
  ASSERT_EQ(out.status, OpenStatus::Opened);
  const VideoFacts& v = out.video;
  EXPECT_TRUE(v.VideoOpen);
  EXPECT_EQ(v.VideoFileName, clip);
  EXPECT_EQ(v.VideoName, dir_.filePath("clip"));
  EXPECT_EQ(v.FrameWidth, 720);
  EXPECT_EQ(v.FrameHeight, 576);
  EXPECT_EQ(v.LengthFrames, 1000);
  EXPECT_EQ(v.LengthMs, 40000);
  EXPECT_DOUBLE_EQ(v.FrameDuration, 40.0);
  EXPECT_EQ(v.FramesPerSecond, 25);
  EXPECT_EQ(FpsStatusText(v.FramesPerSecond), " 25 fps");

  // The maximum is (1000 - 1) * 40 = 39960. The small step is one frame (40) and the large step is
  // ten frames (400).
  const ScrollRange r = ScrollRangeFor(v.LengthFrames, v.FrameDuration);
  EXPECT_EQ(r.minimum, 0);
  EXPECT_EQ(r.maximum, 39960);  // the last frame's own position
  EXPECT_EQ(r.smallChange, 40);
  EXPECT_EQ(r.largeChange, 400);
}

TEST_F(VideoOpeningTest, CompanionNamesFollowTheVideoName) {
  // The 19 suffixes are appended in this order to the video name. A name with no extension, such
  // as "abc", gives an empty video name.
  const VideoCompanionNames n = VideoCompanionNames::ForVideoName(VideoNameOf("/home/coach/Jump 1.avi"));
  const QStringList suffixes = {".mrk", ".txt", ".font", ".frh", ".shp", ".str", ".grd",
                                ".fhg", ".trc", ".cal", ".ang", ".ent", ".zdf", ".zmf",
                                ".dat", ".XLS", "_Angle.XLS", ".hcal", ".vcal"};
  ASSERT_EQ(n.All().size(), suffixes.size());
  for (int i = 0; i < suffixes.size(); ++i) EXPECT_EQ(n.All()[i], "/home/coach/Jump 1" + suffixes[i]);
  EXPECT_EQ(n.MarkersFile, "/home/coach/Jump 1.mrk");
  EXPECT_EQ(n.MemoFile, "/home/coach/Jump 1.txt");
  EXPECT_EQ(n.AnglesSpreadsheetFile, "/home/coach/Jump 1_Angle.XLS");
  EXPECT_EQ(VideoNameOf("abc"), "");
}

// bad.avi is big enough but has no clip registered, so the player fails on it. The earlier clip
// must stay open at the same position.
TEST_F(VideoOpeningTest, AFileThePlayerCannotOpenLeavesThePreviousVideo) {
  const QString good = MakeFile("good.avi", 4096);
  const QString bad = MakeFile("bad.avi", 4096);
  player_.clips[good] = FakeClip{640, 480, 250, 10000};
  ASSERT_EQ(OpenVideoFile(player_, good, "").status, OpenStatus::Opened);
  player_.SetPosition(4000);

  const OpenOutcome out = OpenVideoFile(player_, bad, "");
  EXPECT_EQ(out.status, OpenStatus::OpenFailed);
  ASSERT_EQ(out.messages.size(), 1);
  EXPECT_TRUE(out.messages[0].contains(bad));
  EXPECT_TRUE(out.messages[0].contains("no video stream"));
  EXPECT_FALSE(out.video.VideoOpen);
  EXPECT_EQ(player_.FileName(), good);
  EXPECT_EQ(player_.OpenFile(), good);
  EXPECT_EQ(player_.LengthFrames(), 250);
  EXPECT_EQ(player_.Position(), 4000);
}

// Without frames or without length, the frame duration falls back to 40 and fps is 0. The maximum
// is (frames - 1) * duration, never below 0. For example 10 frames of 0 ms give 9 * 40 = 360, and
// 999 * 33.367 = 33333.6 rounds to 33334. Negative frame counts act like zero.
TEST(VideoFacts, DegenerateClipsNeverDivideByZero) {
  struct Case {
    int64_t frames, ms;
    double frameDuration;
    int fps;
    int scrollMax;
  } cases[] = {
      {0, 0, 40.0, 0, 0},
      {0, 1000, 40.0, 0, 0},  // no frame to show anywhere
      {10, 0, 40.0, 0, 360},
      {1, 40, 40.0, 25, 0},  // a clip of one frame does not scroll
      {2, 80, 40.0, 25, 40},
      {3, 120, 40.0, 25, 80},
      {1000, 33367, 33.367, 30, 33334},
      {-5, 1000, 40.0, 0, 0},
  };
  for (const Case& c : cases) {
    const VideoFacts v = MeasureVideo("/v/clip.avi", 720, 576, c.frames, c.ms);
    EXPECT_DOUBLE_EQ(v.FrameDuration, c.frameDuration) << c.frames << "/" << c.ms;
    EXPECT_EQ(v.FramesPerSecond, c.fps) << c.frames << "/" << c.ms;
    EXPECT_EQ(ScrollRangeFor(v.LengthFrames, v.FrameDuration).maximum, c.scrollMax) << c.frames << "/" << c.ms;
  }
  // Steps stay within what a scroll bar takes.
  const ScrollRange slow = ScrollRangeFor(20, 5000.0);
  EXPECT_EQ(slow.smallChange, 5000);
  EXPECT_EQ(slow.largeChange, 32767);
  EXPECT_EQ(ScrollRangeFor(int64_t(1) << 40, 40.0).maximum, std::numeric_limits<int>::max());
}

// With whole and fractional frame durations, single steps from 0 must visit each frame from 1 to
// 299 once, never pass the maximum, and stop by returning the same position. Stepping back from
// the end reaches frame 298. Ten steps back from frame 5 clamp at 0.
TEST(VideoFacts, StepsReachEveryFrameOfTheClipTheLastIncluded) {
  for (const double fd : {1000.0 / 30, 1001.0 / 30, 20.0, 1001.0 / 60, 1000.0 / 24, 1001.0 / 24, 80.0, 40.0}) {
    const int64_t frames = 300;
    const int64_t maximum = ScrollRangeFor(frames, fd).maximum;
    EXPECT_EQ(FrameNumberAt(maximum, fd), frames - 1) << fd;  // the bar's end shows the last frame
    int64_t p = 0, n = 0;
    for (;;) {
      const int64_t next = StepPosition(p, 1, fd, maximum);
      if (next == p) break;
      ASSERT_LE(next, maximum) << fd;
      ASSERT_EQ(FrameNumberAt(next, fd), ++n) << fd;
      p = next;
    }
    EXPECT_EQ(n, frames - 1) << fd;
    EXPECT_EQ(FrameNumberAt(StepPosition(maximum, -1, fd, maximum), fd), frames - 2) << fd;
    EXPECT_EQ(StepPosition(PositionOfFrame(5, fd), -10, fd, maximum), 0) << fd;
  }
  EXPECT_EQ(StepPosition(1000, 1, 0.0, 5000), 0);  // no frame duration: nowhere to go
}

// Position over duration, rounded half to even: 60 / 40 = 1.5 gives 2, and 100 / 40 = 2.5 also
// gives 2. 3336 / 33.37 = 99.98 gives 100. A zero duration gives frame 0.
TEST(VideoFacts, FrameNumbersRoundToEven) {
  EXPECT_EQ(FrameNumberAt(60, 40.0), 2);   // 1.5
  EXPECT_EQ(FrameNumberAt(100, 40.0), 2);  // 2.5
  EXPECT_EQ(FrameNumberAt(3336, 1000.0 / 29.97), 100);
  EXPECT_EQ(FrameNumberAt(500, 0.0), 0);
}

TEST_F(VideoOpeningTest, FileSizesBeyond4GBAreRead) {
  // 5 GiB plus 7 bytes is past any 32-bit count, so the size must come back as a 64-bit value.
  const qint64 big = (qint64(5) << 30) + 7;
  const QString path = MakeFile("big.avi", big);  // sparse: takes no room
  EXPECT_EQ(GetFileSize(path), big);
}

}  // namespace
}  // namespace kestrom::playback
