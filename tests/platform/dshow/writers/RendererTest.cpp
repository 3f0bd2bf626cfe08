// The renderers: sound consumed at the clock's pace without a device, frames shown and read back.
#include "platform/com/ComRuntime.h"
#include "platform/dshow/writers/AudioRenderer.h"
#include "platform/dshow/writers/VideoRenderer.h"
#include "platform/dshow/writers/WindowIds.h"
#include "platform/dshow/writers/WriterFilters.h"
#include "platform/registry/Registry.h"
#include "tests/platform/dshow/support/StreamFilters.h"
#include "tests/platform/dshow/writers/WriterRig.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace kestrom::dshow {
namespace {

using namespace com;
using namespace test;

// Fixture for the renderer tests. Each test gets a fresh temporary registry directory with the
// writer filters registered in it, and an event-recording graph that filters are added to.
class Renderers : public testing::Test {
 protected:
  void SetUp() override {
    // The registry directory is pointed at the temporary folder before RegisterWriterFilters runs,
    // so the registration is written there. A failed registration stops the test before any graph
    // is made.
    ASSERT_TRUE(dir_.isValid());
    registry::SetRegistryDirectory(dir_.path());
    ASSERT_EQ(RegisterWriterFilters(), S_OK);
    graph_ = MakeFilter<CEventGraph>();
  }
  void TearDown() override {
    // The graph is released first and only then is the registry directory cleared. dir_ is removed
    // later, when the fixture itself is destroyed.
    graph_.Reset();
    registry::SetRegistryDirectory({});
  }
  QTemporaryDir dir_;
  ComPtr<CEventGraph> graph_;
};

// Waits (bounded) until the condition holds, letting the GUI thread work meanwhile.
template <typename F>
bool WaitFor(F condition) {
  // Polls the condition with a 10-second deadline. Each round runs pending Qt events for up to 5
  // ms, so work queued to the GUI thread keeps moving. A condition that never holds makes this
  // return false instead of hanging the test.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TEST_F(Renderers, AudioWithoutADeviceIsConsumedAtTheClocksPace) {
  constexpr int kRate = 8000;
  // ManualClock starts at 1000 ms and moves only when Advance is called, so the test sets the
  // renderer's pace exactly.
  core::ManualClock clock(1000);
  auto source = MakeFilter<CTestSource>(PcmType(kRate, 1));
  auto renderer = MakeFilter<CAudioRenderer>(nullptr);
  // Without a device the renderer uses up audio only by its clock, so how much has been rendered
  // shows how far the clock has moved.
  renderer->UseDevice(false);
  renderer->SetClock(&clock);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Tone"), S_OK);
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Audio Renderer"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source->Output(), PinOf(renderer.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
  // The graph takes the renderer's clock when it offers one.
  ASSERT_EQ(graph_->SetDefaultSyncSource(), S_OK);
  ComPtr<IReferenceClock> reference;
  ASSERT_EQ(renderer->QueryInterface(IID_IReferenceClock, reference.PutVoid()), S_OK);
  ComPtr<IReferenceClock> chosen;
  ASSERT_EQ(renderer->GetSyncSource(chosen.Put()), S_OK);
  EXPECT_EQ(chosen.Get(), reference.Get());
  REFERENCE_TIME now = 0;
  ASSERT_EQ(reference->GetTime(&now), S_OK);
  // Reference times are in 100 ns units, so a clock reading of 1000 ms appears as 10,000,000.
  EXPECT_EQ(now, clock.NowMs() * 10000);
  // Starting both filters at the current time puts stream time 0 at clock time 1000 ms.
  ASSERT_EQ(renderer->Run(now), S_OK);
  ASSERT_EQ(source->Run(now), S_OK);

  // Ten pieces of 100 ms each, pushed from a streaming thread.
  auto streaming = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10; ++i) {
      // Each piece is 800 samples at 8000 Hz, which is 100 ms. Piece i is stamped from i×0.1 s to
      // (i+1)×0.1 s in 100 ns units. A failed delivery ends the thread and returns that HRESULT.
      const HRESULT hr = source->DeliverFrame(ToneBytes(i * 800, 800, kRate, 1), i * 1000000LL, (i + 1) * 1000000LL);
      if (hr != S_OK) return hr;
    }
    EndStream(source->Output());
    return S_OK;
  });
  // The first piece is due at once (its thread may come to it late on a busy machine); nothing
  // more is used up while the clock stands still.
  ASSERT_TRUE(WaitFor([&] { return renderer->BytesRendered() == 1600; })) << renderer->BytesRendered();
  // After 50 ms the streaming thread is still blocked on the second piece, which shows that
  // delivery waits for the clock.
  EXPECT_EQ(streaming.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(renderer->BytesRendered(), 1600);
  clock.Advance(350);  // 0.35 s: the pieces starting at 0.1, 0.2 and 0.3 s are due too
  // At stream time 0.35 s the pieces starting at 0, 0.1, 0.2 and 0.3 s are rendered, giving 4 ×
  // 1600 = 6400 bytes. The piece at 0.4 s still holds the thread.
  ASSERT_TRUE(WaitFor([&] { return renderer->BytesRendered() == 4 * 1600; }));
  EXPECT_EQ(streaming.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_EQ(renderer->BytesRendered(), 4 * 1600);
  // Another 700 ms brings stream time to 1.05 s, past the start of the last piece at 0.9 s. All
  // ten pieces are then consumed and the thread finishes.
  clock.Advance(700);
  ASSERT_EQ(streaming.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(streaming.get(), S_OK);
  EXPECT_EQ(renderer->BytesRendered(), 10 * 1600);
  // The end of stream that reached the renderer shows up at the graph as EC_COMPLETE.
  EXPECT_TRUE(graph_->Has(EC_COMPLETE));

  // Other rates than 1.0 are refused.
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(renderer->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
  // The renderer's own seeking interface refuses both faster and slower playback.
  EXPECT_EQ(seeking->SetRate(2.0), VFW_E_UNSUPPORTED_AUDIO);
  EXPECT_EQ(seeking->SetRate(0.5), VFW_E_UNSUPPORTED_AUDIO);
  double rate = 0;
  ASSERT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  source->Stop();
  renderer->Stop();
}

// Uses a graph created through COM rather than the fixture's graph. Rate changes then go through
// that graph's IMediaSeeking to every connected stream.
TEST_F(Renderers, AGraphWhoseSoundRefusesARateKeepsTheRateItHad) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  auto video = MakeFilter<CPatternSource>(PatternOptions{});
  auto shown = MakeFilter<CRecordingRenderer>();
  ASSERT_EQ(graph->AddFilter(video.Get(), u"Video"), S_OK);
  ASSERT_EQ(graph->AddFilter(shown.Get(), u"Video Renderer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(video->Output(), shown->Input(), nullptr), S_OK);
  ComPtr<IMediaSeeking> seeking, videoSeeking;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
  // Seeking on the source pin shows which rate actually reached the video stream.
  ASSERT_EQ(video->Output()->QueryInterface(IID_IMediaSeeking, videoSeeking.PutVoid()), S_OK);
  double rate = 0;
  // Pictures alone take any rate.
  EXPECT_EQ(seeking->SetRate(0.5), S_OK);
  ASSERT_EQ(videoSeeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 0.5);
  // The rate goes back to 1.0 so that the later check can show the refused changes left it alone.
  ASSERT_EQ(seeking->SetRate(1.0), S_OK);

  // With sound the whole graph refuses, and the picture's stream keeps its rate.
  auto tone = MakeFilter<CTestSource>(PcmType(8000, 1));
  auto sound = MakeFilter<CAudioRenderer>(nullptr);
  sound->UseDevice(false);
  ASSERT_EQ(graph->AddFilter(tone.Get(), u"Tone"), S_OK);
  ASSERT_EQ(graph->AddFilter(sound.Get(), u"Audio Renderer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(tone->Output(), PinOf(sound.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
  EXPECT_EQ(seeking->SetRate(0.5), VFW_E_UNSUPPORTED_AUDIO);
  EXPECT_EQ(seeking->SetRate(2.0), VFW_E_UNSUPPORTED_AUDIO);
  ASSERT_EQ(videoSeeking->GetRate(&rate), S_OK);
  // The rate is still the 1.0 set before the audio renderer joined, so neither refused call
  // changed the video stream.
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(seeking->SetRate(1.0), S_OK);
  // Cut off from its sound, the renderer has no say any more.
  ASSERT_EQ(graph->Disconnect(tone->Output()), S_OK);
  ASSERT_EQ(graph->Disconnect(PinOf(sound.Get(), PINDIR_INPUT).Get()), S_OK);
  // Once both sides are disconnected, the graph accepts 0.5 again and passes it on to the video
  // stream.
  EXPECT_EQ(seeking->SetRate(0.5), S_OK);
  ASSERT_EQ(videoSeeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 0.5);
}

// A sample blocked while waiting for its presentation time must be released by Stop. It returns an
// error and nothing counts as rendered.
TEST_F(Renderers, AStopReleasesASampleWaitingForItsTime) {
  core::ManualClock clock;
  auto source = MakeFilter<CTestSource>(PcmType(8000, 1));
  auto renderer = MakeFilter<CAudioRenderer>(nullptr);
  renderer->UseDevice(false);
  renderer->SetClock(&clock);
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Audio Renderer"), S_OK);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Tone"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source->Output(), PinOf(renderer.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
  ASSERT_EQ(graph_->SetDefaultSyncSource(), S_OK);
  ASSERT_EQ(renderer->Run(0), S_OK);
  ASSERT_EQ(source->Run(0), S_OK);
  // Due in one second of a clock that never moves.
  auto streaming = std::async(std::launch::async, [&] {
    // 8000 samples at 8000 Hz fill 1 s, stamped from 1 s to 2 s in 100 ns units. With the clock
    // held still, this call blocks.
    return source->DeliverFrame(ToneBytes(0, 8000, 8000, 1), 10000000, 20000000);
  });
  // No result after 30 ms confirms the delivery is waiting.
  EXPECT_EQ(streaming.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  renderer->Stop();
  ASSERT_EQ(streaming.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(streaming.get(), S_OK);
  EXPECT_EQ(renderer->BytesRendered(), 0);
  source->Stop();
}

TEST_F(Renderers, VideoRendererShowsFramesInItsWindowAndGivesTheCurrentImage) {
  // Each of the three renderer class ids can be created through COM and offers both the window
  // interface and the basic-video interface.
  for (const CLSID& clsid : {CLSID_VideoMixingRenderer9, CLSID_VideoMixingRenderer, CLSID_VideoRenderer}) {
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.PutVoid()), S_OK);
    ComPtr<IVideoWindow> window;
    ComPtr<IBasicVideo> basic;
    EXPECT_EQ(renderer->QueryInterface(IID_IVideoWindow, window.PutVoid()), S_OK);
    EXPECT_EQ(renderer->QueryInterface(IID_IBasicVideo, basic.PutVoid()), S_OK);
  }

  auto renderer = MakeFilter<CVideoRenderer>(nullptr, CLSID_VideoMixingRenderer9);
  auto source = MakeFilter<CTestSource>(MakeRgbVideoType(24, 64, 48, 400000));
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Renderer"), S_OK);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Camera"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source->Output(), PinOf(renderer.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);

  // Embedded in an owner form, under the title the engine looks for.
  QWidget form;
  form.resize(400, 300);
  form.show();
  ComPtr<IVideoWindow> window;
  ASSERT_EQ(renderer->QueryInterface(IID_IVideoWindow, window.PutVoid()), S_OK);
  ASSERT_EQ(window->put_Owner(WindowIdOf(&form)), S_OK);
  ASSERT_EQ(window->SetWindowPosition(10, 20, 128, 96), S_OK);
  // -1 is OATRUE, the boolean "true" these automation-style interfaces use.
  ASSERT_EQ(window->put_Visible(-1), S_OK);
  // The renderer's video window is created as a child of the owner form and is found by that
  // title.
  QWidget* video = form.findChild<QWidget*>(QStringLiteral("ActiveMovie Window"));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->windowTitle(), QStringLiteral("ActiveMovie Window"));
  // The position is relative to the owner: offset 10,20 with size 128×96.
  EXPECT_EQ(video->geometry(), QRect(10, 20, 128, 96));
  OAHWND owner = 0;
  ASSERT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, WindowIdOf(&form));

  // Mouse input goes to the message drain.
  struct Drain : QWidget {
    int presses = 0;
    void mousePressEvent(QMouseEvent*) override { ++presses; }
  } drain;
  // Setting the drain makes mouse input on the video window get forwarded to this widget.
  ASSERT_EQ(window->put_MessageDrain(WindowIdOf(&drain)), S_OK);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), video->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers the event synchronously, so the forwarded press is already counted by the
  // next line.
  QCoreApplication::sendEvent(video, &press);
  EXPECT_EQ(drain.presses, 1);

  ComPtr<IBasicVideo> basic;
  ASSERT_EQ(renderer->QueryInterface(IID_IBasicVideo, basic.PutVoid()), S_OK);
  LONG size = 0;
  EXPECT_EQ(basic->GetCurrentImage(&size, nullptr), E_UNEXPECTED);  // nothing shown yet

  ASSERT_EQ(renderer->Run(0), S_OK);
  ASSERT_EQ(source->Run(0), S_OK);
  const auto first = CoordinateFrame(24, 64, 48);
  auto last = first;
  // last is the byte-wise inverse of first, so the read-back image can only match if it is the
  // second frame.
  for (auto& b : last) b = uint8_t(255 - b);
  ASSERT_EQ(source->DeliverFrame(first, 0, 400000), S_OK);
  ASSERT_EQ(source->DeliverFrame(last, 400000, 800000), S_OK);
  // Both deliveries have returned before this check, so both frames are counted.
  EXPECT_EQ(renderer->FramesRendered(), 2);

  LONG width = 0, height = 0;
  ASSERT_EQ(basic->GetVideoSize(&width, &height), S_OK);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  ASSERT_EQ(basic->GetCurrentImage(&size, nullptr), S_OK);
  // The current image is a BITMAPINFOHEADER followed directly by the frame's pixel bytes.
  ASSERT_EQ(size, LONG(sizeof(BITMAPINFOHEADER) + last.size()));
  // The buffer holds LONGs, so the byte size is rounded up: (size + 3) / 4 elements.
  std::vector<LONG> image((size_t(size) + 3) / 4);
  LONG small = size - 1;
  // A buffer one byte too short is refused with E_OUTOFMEMORY and nothing is written.
  EXPECT_EQ(basic->GetCurrentImage(&small, image.data()), E_OUTOFMEMORY);
  ASSERT_EQ(basic->GetCurrentImage(&size, image.data()), S_OK);
  BITMAPINFOHEADER header{};
  // The header is copied out rather than read through a cast of the LONG buffer.
  std::memcpy(&header, image.data(), sizeof header);
  EXPECT_EQ(header.biWidth, 64);
  EXPECT_EQ(header.biHeight, 48);
  EXPECT_EQ(header.biBitCount, 24);
  const auto* bits = reinterpret_cast<const uint8_t*>(image.data()) + sizeof header;
  EXPECT_TRUE(std::equal(last.begin(), last.end(), bits));

  // A destroyed owner is no longer reported; a stale id is refused.
  source->Stop();
  renderer->Stop();
  // The form's id is kept so an id that belongs to no live window can be built from it.
  const OAHWND formId = WindowIdOf(&form);
  {
    QWidget gone;
    const OAHWND goneId = WindowIdOf(&gone);
    // The widget is destroyed at the end of this block while the renderer still holds its id as
    // the owner.
    ASSERT_EQ(window->put_Owner(goneId), S_OK);
  }
  ASSERT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 0);
  // formId + 4000 is expected to match no window, so it is rejected. Passing 0 clears the owner.
  EXPECT_EQ(window->put_Owner(formId + 4000), E_INVALIDARG);
  EXPECT_EQ(window->put_Owner(0), S_OK);
}

// When paused, the renderer shows the first frame at once but holds the delivering thread until
// Run.
TEST_F(Renderers, APausedVideoRendererHoldsTheFirstFrameUntilRun) {
  auto renderer = MakeFilter<CVideoRenderer>(nullptr, CLSID_VideoRenderer);
  auto source = MakeFilter<CTestSource>(MakeRgbVideoType(24, 32, 16, 400000));
  ASSERT_EQ(graph_->AddFilter(renderer.Get(), u"Renderer"), S_OK);
  ASSERT_EQ(graph_->AddFilter(source.Get(), u"Camera"), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(source->Output(), PinOf(renderer.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
  ASSERT_EQ(renderer->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  // The frame is delivered on its own thread because the call blocks while the renderer is paused.
  auto streaming = std::async(std::launch::async, [&] { return source->DeliverFrame(CoordinateFrame(24, 32, 16), 0, 400000); });
  ASSERT_TRUE(WaitFor([&] { return renderer->FramesRendered() == 1; }));
  // The frame has been rendered, but the delivery call has not yet returned.
  EXPECT_EQ(streaming.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ComPtr<IBasicVideo> basic;
  ASSERT_EQ(renderer->QueryInterface(IID_IBasicVideo, basic.PutVoid()), S_OK);
  LONG size = 0;
  EXPECT_EQ(basic->GetCurrentImage(&size, nullptr), S_OK);  // the paused frame is the current image
  ASSERT_EQ(renderer->Run(0), S_OK);
  // Run releases the held delivery, which then succeeds.
  ASSERT_EQ(streaming.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(streaming.get(), S_OK);
  source->Stop();
  renderer->Stop();
}

}  // namespace
}  // namespace kestrom::dshow
