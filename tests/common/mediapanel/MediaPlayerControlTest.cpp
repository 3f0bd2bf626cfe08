// The player control on real clips whose pictures carry their frame numbers: states and events
// of an open, end of clip, failures, and the properties with an effect.
#include "common/mediapanel/MediaPlayerControl.h"
#include "platform/dshow/base/FilterGraph.h"
#include "tests/common/mediapanel/PanelTestSupport.h"
#include "tools/ClipWriter.h"
#include "tools/FrameCode.h"

#include <QApplication>
#include <QSlider>
#include <cmath>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>

namespace kestrom::mediapanel {
namespace {

using namespace com;
using namespace dshow;
using test::WaitFor;

// Each test gets its own temporary folder, and the player's stored settings are pointed into it,
// so one test's saved values never reach another; TearDown hands the registry back to its default
// with an empty directory.
class MediaPlayerControl : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    test::UseRegistry(dir_.path());
  }
  void TearDown() override { registry::SetRegistryDirectory({}); }

  // counter_ gives each clip of a test its own file name: clip0.avi, clip1.avi, and so on. EXPECT
  // rather than ASSERT is used because the function returns a value, so a failed write is reported
  // but the path is still returned.
  QString Clip(int frames, bool audio, QSize size = {176, 144}) {
    tools::ClipSpec clipSpec;
    clipSpec.path = dir_.filePath(QStringLiteral("clip%1.avi").arg(counter_++));
    clipSpec.size = size;
    clipSpec.frames = frames;
    clipSpec.audio = audio;
    EXPECT_TRUE(tools::WriteClip(clipSpec));
    return clipSpec.path;
  }

  QTemporaryDir dir_;
  int counter_ = 0;
};

// Gives false when no filter named Audio Renderer is in the graph; otherwise the answer is whether
// FilterPins, with its flag set, lists no input pins of that filter.
bool SoundConnected(IGraphBuilder* graph) {
  ComPtr<IBaseFilter> sound;
  if (FAILED(graph->FindFilterByName(u"Audio Renderer", sound.Put())) || !sound) return false;
  return FilterPins(sound.Get(), PINDIR_INPUT, true).empty();
}

TEST_F(MediaPlayerControl, OpensPlaysAndEndsTheClip) {
  const QString clip = Clip(10, false);
  TDerivedMovie_ player;
  player.resize(320, 240);
  std::vector<std::string> log;
  player.OnOpenStateChange = [&](int o, int n) { log.push_back("open " + std::to_string(o) + ">" + std::to_string(n)); };
  player.OnReadyStateChange = [&](int r) { log.push_back("ready " + std::to_string(r)); };
  player.OnPlayStateChange = [&](int o, int n) { log.push_back("play " + std::to_string(o) + ">" + std::to_string(n)); };
  player.OnNewStream = [&] { log.push_back("new stream"); };
  int ends = 0;
  player.OnEndOfStream = [&](int) { ++ends; };

  ASSERT_TRUE(player.Open(clip));
  // The exact order of the callbacks during Open is checked, so any change in when one of these
  // events fires, or in how many fire, fails here.
  EXPECT_EQ(log, (std::vector<std::string>{"open 0>5", "ready 1", "open 5>6", "ready 4", "new stream", "play 0>2"}));
  EXPECT_EQ(player.GetProperty(dispid::ImageSourceWidth).toInt(), 176);
  EXPECT_EQ(player.GetProperty(dispid::ImageSourceHeight).toInt(), 144);
  // The clip's frames last 0.04 s each, so 10 frames give 0.4 s.
  EXPECT_NEAR(player.DurationSeconds(), 0.4, 1e-6);
  EXPECT_EQ(player.DurationFrames(), 10);
  ASSERT_TRUE(player.RendererWindow());
  EXPECT_EQ(player.RendererWindow()->parentWidget(), &player);
  ASSERT_TRUE(player.FilterGraph());

  // Frame display mode reads positions and the duration as frame numbers.
  EXPECT_EQ(player.SetProperty(dispid::DisplayMode, 1), S_OK);
  // In frame mode the same duration reads 10.0, the frame count, rather than 0.4.
  EXPECT_EQ(player.GetProperty(dispid::Duration).toDouble(), 10.0);

  // Open started playback by itself, so the clip plays through, and exactly one end-of-stream
  // event must arrive before the player reports stopped.
  ASSERT_TRUE(WaitFor([&] { return ends == 1; }));
  EXPECT_EQ(player.PlayState(), mpStopped);
}

TEST_F(MediaPlayerControl, AFileThatCannotBeOpenedReportsAnErrorAndStaysClosed) {
  TDerivedMovie_ player;
  int errors = 0;
  QString reason;
  player.OnError = [&](int, const QString& message) {
    ++errors;
    reason = message;
  };
  // A missing file must raise exactly one error with a non-empty message, and leave the player
  // closed with no graph.
  EXPECT_FALSE(player.Open(dir_.filePath("missing.avi")));
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_EQ(player.OpenState(), mpClosed);
  EXPECT_FALSE(player.FilterGraph());
  // Errors are not sent when the flag says so.
  ASSERT_EQ(player.SetProperty(dispid::SendErrorEvents, false), S_OK);
  // The second failed Open leaves the count at 1.
  EXPECT_FALSE(player.Open(dir_.filePath("missing.avi")));
  EXPECT_EQ(errors, 1);
}

TEST_F(MediaPlayerControl, ARateTheSoundRefusesPlaysThePicturesWithoutSound) {
  TDerivedMovie_ player;
  ASSERT_TRUE(player.Open(Clip(50, true)));
  // The graph is fetched once and kept, so the sound is dropped and rejoined inside the same graph
  // object when the rate changes, not in a rebuilt one.
  auto graph = player.FilterGraph();
  EXPECT_TRUE(SoundConnected(graph.Get()));
  EXPECT_EQ(player.SetProperty(dispid::Rate, 2.0), S_OK);
  EXPECT_EQ(player.GetProperty(dispid::Rate).toDouble(), 2.0);
  EXPECT_FALSE(SoundConnected(graph.Get()));
  EXPECT_EQ(player.PlayState(), mpPlaying);
  EXPECT_EQ(player.SetProperty(dispid::Rate, 1.0), S_OK);
  EXPECT_TRUE(SoundConnected(graph.Get()));
}

TEST_F(MediaPlayerControl, PropertiesKeepTheirKindAndVolumeReachesTheSound) {
  TDerivedMovie_ player;
  ASSERT_TRUE(player.Open(Clip(50, true)));
  // Kept-only values read back as stored; 16-bit booleans as -1 and 0.
  EXPECT_EQ(player.SetProperty(dispid::BaseURL, QStringLiteral("http://example.invalid/")), S_OK);
  EXPECT_EQ(player.GetProperty(dispid::BaseURL).toString(), "http://example.invalid/");
  EXPECT_EQ(player.SetProperty(dispid::ShowGotoBar, true), S_OK);
  EXPECT_EQ(player.GetProperty(dispid::ShowGotoBar).toInt(), -1);
  // A read-only property and an unknown dispatch id are both refused with E_INVALIDARG rather than
  // stored.
  EXPECT_EQ(player.SetProperty(dispid::ImageSourceWidth, 5), E_INVALIDARG);
  EXPECT_EQ(player.SetProperty(12345, 5), E_INVALIDARG);

  ComPtr<IBasicAudio> audio;
  ASSERT_EQ(player.FilterGraph()->QueryInterface(IID_IBasicAudio, audio.PutVoid()), S_OK);
  LONG volume = 0;
  ASSERT_EQ(player.SetProperty(dispid::Volume, -1500), S_OK);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -1500);
  // Mute drives the sound's volume to -10000. Unmuting brings back the -1500 set before, so the
  // panel keeps the volume across a mute.
  ASSERT_EQ(player.SetProperty(dispid::Mute, true), S_OK);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -10000);
  ASSERT_EQ(player.SetProperty(dispid::Mute, false), S_OK);
  audio->get_Volume(&volume);
  EXPECT_EQ(volume, -1500);
}

// The tracker stands where the stream position is: it moves on while the clip plays, and at rest
// (paused, or after a seek) it shows exactly the position's share of the clip.
TEST_F(MediaPlayerControl, TheTrackerFollowsTheStreamPosition) {
  TDerivedMovie_ player;
  player.resize(320, 240);
  auto* tracker = player.findChild<QSlider*>(QStringLiteral("Tracker"));
  ASSERT_TRUE(tracker);
  ASSERT_TRUE(player.Open(Clip(100, false)));
  const double duration = player.DurationSeconds();
  // The tracker runs from 0 to 1000. This waits until a quarter of the clip has played before
  // pausing.
  EXPECT_TRUE(WaitFor([&] { return tracker->value() >= 250; })) << tracker->value();
  ASSERT_EQ(player.Pause(), S_OK);
  const double at = player.GetProperty(dispid::CurrentPosition).toDouble();
  // For example, a 4 s clip paused at 1.37 s gives lround(342.5), which is 343.
  const int expected = int(std::lround(1000 * at / duration));
  EXPECT_TRUE(WaitFor([&] { return tracker->value() == expected; })) << tracker->value() << " against " << expected;
  ASSERT_EQ(player.SetProperty(dispid::CurrentPosition, 0.75 * duration), S_OK);
  EXPECT_TRUE(WaitFor([&] { return tracker->value() == 750; })) << tracker->value();
}

// Dragged, the tracker shows the frame its place falls in; at its end, the clip's last frame, which
// starts a frame before the clip's end.
TEST_F(MediaPlayerControl, TheTrackersEndShowsTheLastFrame) {
  TDerivedMovie_ player;
  player.resize(320, 240);
  auto* tracker = player.findChild<QSlider*>(QStringLiteral("Tracker"));
  ASSERT_TRUE(tracker);
  // With AutoStart off the clip stays at rest, so only the drags move the picture.
  ASSERT_EQ(player.SetProperty(dispid::AutoStart, false), S_OK);
  ASSERT_TRUE(player.Open(Clip(30, false)));
  ASSERT_EQ(player.Pause(), S_OK);
  // Pressing, moving and releasing the slider stands in for a user's drag.
  auto drag = [&](int value) {
    tracker->setSliderDown(true);
    tracker->setSliderPosition(value);
    tracker->setSliderDown(false);
  };
  drag(510);  // 0.612 s, within frame 15
  EXPECT_TRUE(WaitFor([&] { return tools::ReadFrameCode(test::ShownPicture(player)) == 15; }))
      << tools::ReadFrameCode(test::ShownPicture(player));
  // 30 frames make 1.2 s. The maximum points at the clip's end, yet frame 29, which starts at 1.16
  // s, is the one expected.
  drag(tracker->maximum());
  EXPECT_TRUE(WaitFor([&] { return tools::ReadFrameCode(test::ShownPicture(player)) == 29; }))
      << tools::ReadFrameCode(test::ShownPicture(player));
}

// Full screen reparents the renderer window into a frameless window. Going back to fit destroys
// that window and returns the renderer to the player.
TEST_F(MediaPlayerControl, FullScreenMovesTheRendererWindowAndBack) {
  TDerivedMovie_ player;
  player.resize(320, 240);
  ASSERT_TRUE(player.Open(Clip(50, false)));
  QWidget* renderer = player.RendererWindow();
  ASSERT_TRUE(renderer);
  ASSERT_EQ(player.SetProperty(dispid::DisplaySize, mpFullScreen), S_OK);
  ASSERT_TRUE(player.FullScreenWindow());
  EXPECT_EQ(renderer->parentWidget(), player.FullScreenWindow());
  EXPECT_TRUE(player.FullScreenWindow()->windowFlags() & Qt::FramelessWindowHint);
  ASSERT_EQ(player.SetProperty(dispid::DisplaySize, mpFit), S_OK);
  EXPECT_FALSE(player.FullScreenWindow());
  EXPECT_EQ(renderer->parentWidget(), &player);
}

}  // namespace
}  // namespace kestrom::mediapanel
