// The engine's graph on the test camera: binding, run state, teardown.
#include "EngineFixtures.h"

#include "capture/engine/FK.h"
#include "capture/engine/GraphHelpers.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/BaseFilter.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/sources/TestDevices.h"
#include "platform/dshow/writers/AudioRenderer.h"
#include "tests/platform/dshow/support/TestFilters.h"

#include <cstdlib>

namespace kestrom::engine::test {

using com::ComPtr;
using namespace dshow;

namespace {

/** @brief A pinless filter whose first failingRuns runs fail. */
class CFailingRun final : public CBaseFilter {
 public:
  // failingRuns is how many Run calls fail before runs go through. A negative count makes every
  // run fail, because Run decrements it only while it is positive.
  explicit CFailingRun(int failingRuns)
      : CBaseFilter("failing run", nullptr, &lock_, com::GUID_NULL), failing_(failingRuns) {}
  // With no pins the filter sits in a graph unconnected, so it affects nothing but the outcome of
  // state changes and the list of filters.
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // A failing run returns E_FAIL without calling the base class, so the filter never enters the
  // running state. With failing_ 1, the first call fails and sets it to 0, and the second call
  // reaches CBaseFilter::Run. With -1 the count never changes.
  HRESULT Run(REFERENCE_TIME start) override {
    if (failing_ != 0) {
      if (failing_ > 0) --failing_;
      return com::E_FAIL;
    }
    return CBaseFilter::Run(start);
  }

 private:
  // The base class is handed this lock for the filter's state.
  std::recursive_mutex lock_;
  int failing_;  // -1: every run fails
};

class FKGraphTest : public EngineTest {
 protected:
  // Runs the base setup first. It then clears KESTROM_TEST_DEVICES, stops the device watch thread,
  // plugs the test camera and sets no device provider, so each test starts from the same device
  // setup. The process log is switched on last, so LogHas sees the test's own lines.
  void SetUp() override {
    EngineTest::SetUp();
    unsetenv("KESTROM_TEST_DEVICES");
    SetDeviceWatchThreadEnabled(false);
    dshow::SetTestCameraPlugged(true);
    SetDeviceProvider(nullptr);
    EnableProcessLog();
  }
  // The camera is listed under its friendly name with a " (WDM)" suffix. A camera that is not
  // found gives an index that fails the ASSERT_GE in BuildCameraGraph.
  int CameraIndex() { return VideoDeviceList()->IndexOfName(QString::fromUtf16(kTestCameraName) + " (WDM)"); }

  /** @brief The test camera bound into a new graph and rendered to a Null Renderer. */
  void BuildCameraGraph(TFK& fk) {
    // The build parameters have to be taken first. Without them CreateFilterGraph fails and logs
    // "current params not set", as the third test checks.
    fk.SnapshotBuildParameters();
    ASSERT_TRUE(fk.CreateFilterGraph());
    // Kept in a variable because BindDevice takes the index by reference and may rewrite it: an
    // out-of-range index is turned into 0.
    int index = CameraIndex();
    ASSERT_GE(index, 0);
    ComPtr<IBaseFilter> camera;
    ASSERT_TRUE(fk.BindDevice(VideoDeviceList(), index, QString(), true, true, camera));
    ComPtr<IBaseFilter> renderer;
    // The Null Renderer is created in-process through COM and added under its own name. It gives
    // the camera's video output somewhere to go.
    ASSERT_EQ(com::CoCreateInstance(CLSID_NullRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    renderer.PutVoid()),
              com::S_OK);
    ASSERT_TRUE(fk.AddFilterToGraph(renderer.Get(), "Null Renderer"));
    ComPtr<IPin> out, in;
    ASSERT_EQ(FindPinOfType(camera.Get(), PINDIR_OUTPUT, MEDIATYPE_Video, out), com::S_OK);
    ASSERT_EQ(FindPinByName(renderer.Get(), PINDIR_INPUT, "", in, true, true), com::S_OK);
    // Connects the camera's video output to the renderer input that FindPinByName picked. This
    // completes the graph before its control interfaces are taken.
    ASSERT_EQ(fk.Graph()->Connect(out.Get(), in.Get()), com::S_OK);
    ASSERT_TRUE(fk.TakeGraphControls());
  }
  // QStringList::filter keeps the lines that contain the text, so a match anywhere inside any
  // process log line counts.
  bool LogHas(const QString& text) const { return ProcessLogLines().filter(text).size() > 0; }
};

}  // namespace

TEST_F(FKGraphTest, TheCameraGraphRunsPausesStopsAndLeavesNothingHeldWhenCleared) {
  TFK fk;
  ASSERT_NO_FATAL_FAILURE(BuildCameraGraph(fk));
  const QString key = VideoDeviceList()->Entry(CameraIndex())->Key;
  // DeviceInUse is asked of TFK itself with the device list's entry key, so the in-use mark is
  // shared between components, including the second one below.
  EXPECT_TRUE(TFK::DeviceInUse(key));
  EXPECT_TRUE(LogHas("79 INFO: using video device: " + QString::fromUtf16(kTestCameraName)));

  // States 2, 1 and 0 are logged as running, paused and stopped, with the given tag appended, as
  // the loop below checks. State 3 is refused.
  EXPECT_TRUE(fk.SetGraphState(2, "t1"));
  EXPECT_EQ(fk.RunState(), 2);
  EXPECT_TRUE(fk.SetGraphState(1, "t2"));
  EXPECT_EQ(fk.RunState(), 1);
  EXPECT_TRUE(fk.SetGraphState(0, "t3"));
  EXPECT_EQ(fk.RunState(), 0);
  EXPECT_FALSE(fk.SetGraphState(3, "t4"));
  for (const char* line : {"ch graph state running t1", "ch graph state paused t2", "ch graph state stopped t3"})
    EXPECT_TRUE(LogHas(line)) << line;

  // A second component cannot take the camera while this graph holds it.
  {
    // A second component with its own graph tries to bind the camera while fk still holds it.
    TFK other;
    other.SnapshotBuildParameters();
    ASSERT_TRUE(other.CreateFilterGraph());
    int index = CameraIndex();
    ComPtr<IBaseFilter> camera;
    EXPECT_FALSE(other.BindDevice(VideoDeviceList(), index, QString(), false, true, camera));
    EXPECT_TRUE(LogHas("is already in use"));
  }

  fk.SetGraphState(2, "again");
  // Clearing a running graph releases its interfaces, resets the run state to 0 and frees the
  // camera. With no graph left, a later state change fails.
  fk.ClearGraph(true);
  EXPECT_FALSE(fk.HoldsGraphInterfaces());
  EXPECT_EQ(fk.RunState(), 0);
  EXPECT_FALSE(TFK::DeviceInUse(key));
  EXPECT_FALSE(fk.SetGraphState(2, "gone"));

  // A new component can build the same camera graph again, which shows the camera was given back.
  TFK next;
  ASSERT_NO_FATAL_FAILURE(BuildCameraGraph(next));
}

TEST_F(FKGraphTest, ARunThatFailsOnceIsRestartedAndOneThatAlwaysFailsLeavesTheGraphStopped) {
  // failing 1 makes the fixture fail its first Run only, so the engine's restart succeeds and the
  // graph ends up running. failing -1 fails every Run, so SetGraphState returns false and the run
  // state stays 0.
  for (int failing : {1, -1}) {
    SCOPED_TRACE(failing);
    TFK fk;
    ASSERT_NO_FATAL_FAILURE(BuildCameraGraph(fk));
    auto fixture = dshow::test::MakeFilter<CFailingRun>(failing);
    ASSERT_TRUE(fk.AddFilterToGraph(fixture.Get(), "Fixture"));
    // The log is reset after the build so that only the lines of this SetGraphState are matched.
    ResetProcessLog();
    EnableProcessLog();
    const bool ran = fk.SetGraphState(2, "fx");
    EXPECT_EQ(ran, failing == 1);
    EXPECT_EQ(fk.RunState(), failing == 1 ? 2 : 0);
    EXPECT_EQ(LogHas("successfully restarted fx"), failing == 1);
    EXPECT_EQ(LogHas("ERROR: failed to runfx"), failing == -1);
    fk.ClearGraph(true);
  }
}

TEST_F(FKGraphTest, BuildingNeedsTheParametersAndBindingNeedsADevice) {
  TFK fk;
  EXPECT_FALSE(fk.CreateFilterGraph());
  EXPECT_TRUE(LogHas("current params not set"));
  fk.SnapshotBuildParameters();
  ASSERT_TRUE(fk.CreateFilterGraph());
  ComPtr<IBaseFilter> camera;
  // -1 selects no device, so binding fails and the error is logged.
  int none = -1;
  EXPECT_FALSE(fk.BindDevice(VideoDeviceList(), none, QString(), false, true, camera));
  EXPECT_TRUE(LogHas("36 ERROR: video device not selected!"));
  int past = 99;
  // An index past the end is rewritten to 0 through the reference, and binding goes on after
  // logging the replacement.
  EXPECT_TRUE(fk.BindDevice(VideoDeviceList(), past, QString(), false, false, camera));
  EXPECT_EQ(past, 0);
  EXPECT_TRUE(LogHas("index out of range, index 0 used instead"));
  fk.ClearGraph(true);

  // The extension follows the recording method: avi by default and asf for rm_ASF. An explicit
  // extension overrides it, and setting "default" goes back to the method's extension.
  EXPECT_EQ(fk.CaptureFileExtension(), "avi");
  fk.SetRecordingMethod(rm_ASF);
  EXPECT_EQ(fk.CaptureFileExtension(), "asf");
  fk.SetCaptureFileExt("mkv");
  EXPECT_EQ(fk.CaptureFileExtension(), "mkv");
  fk.SetCaptureFileExt("default");
  EXPECT_EQ(fk.CaptureFileExtension(), "asf");

  // With the motion detector on, the snapshot stores fgf_Default instead of the RGB565 that was
  // asked for. Clearing the graph drops the snapshot, so BuildParametersTaken is false again.
  fk.SetMotionDetector_Enabled(true);
  fk.SetFrameGrabberRGBFormat(fgf_RGB565);
  fk.SnapshotBuildParameters();
  EXPECT_EQ(fk.SnapshotRGBFormat(), fgf_Default);
  EXPECT_TRUE(fk.BuildParametersTaken());
  fk.ClearGraph(true);
  EXPECT_FALSE(fk.BuildParametersTaken());
}

}  // namespace kestrom::engine::test

namespace kestrom::engine::test {

TEST_F(FKGraphTest, ARefusedFrameRateKeepsTheRateAndTheRunningPreview) {
  TFK fk;
  ASSERT_NO_FATAL_FAILURE(BuildCameraGraph(fk));
  ASSERT_TRUE(fk.SetGraphState(2, "t"));
  // The test camera refuses 15 fps while running. The refusal is logged, the stored rate stays at
  // 25, and the preview keeps running instead of being rebuilt.
  fk.SetFrameRate(15);
  EXPECT_DOUBLE_EQ(fk.GetCurrentFrameRate(), 25.0);
  EXPECT_EQ(fk.RunState(), 2);
  EXPECT_TRUE(LogHas("frame rate refused: 15"));
  fk.ClearGraph(true);
}

}  // namespace kestrom::engine::test

namespace kestrom::engine::test {

TEST_F(FKGraphTest, RestoringTheFilterStateRemovesExactlyTheFiltersAddedAfterTheSave) {
  TFK fk;
  ASSERT_NO_FATAL_FAILURE(BuildCameraGraph(fk));
  // Filters are named in the graph by device index, a space and the friendly name.
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(fk.Graph()->FindFilterByName(
                (QString::number(CameraIndex()) + " " + QString::fromUtf16(kTestCameraName)).toStdU16String().c_str(),
                camera.Put()),
            com::S_OK);
  ComPtr<IPin> out;
  ASSERT_EQ(FindPinOfType(camera.Get(), PINDIR_OUTPUT, MEDIATYPE_Video, out), com::S_OK);
  // Saving from the camera's video output records the two filters of the built graph, the camera
  // and the Null Renderer, together with the pin's name.
  const TFK::TSaveFilterState saved = fk.SaveFilterState(out.Get());
  EXPECT_EQ(saved.filters.size(), 2);

  // Two pinless filters are added after the save. A count of 0 lets their runs succeed, though
  // nothing is run here.
  for (const char* name : {"Extra 1", "Extra 2"})
    ASSERT_TRUE(fk.AddFilterToGraph(dshow::test::MakeFilter<CFailingRun>(0).Get(), name));
  ComPtr<IPin> pin;
  // Restoring removes what was added since the save and hands back the saved pin, found again by
  // its name.
  ASSERT_TRUE(fk.RestoreFilterState(saved, pin));
  QStringList left;
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(fk.Graph()->EnumFilters(filters.Put()), com::S_OK);
  ComPtr<IBaseFilter> f;
  ULONG fetched = 0;
  while (filters->Next(1, f.Put(), &fetched) == com::S_OK && f) left << FilterName(f.Get());
  // Enumeration stops on a result other than S_OK or on a null filter. Both lists are sorted, so
  // enumeration order plays no part in the comparison.
  left.sort();
  QStringList expected = saved.filters;
  expected.sort();
  EXPECT_EQ(left, expected);
  EXPECT_EQ(PinName(pin.Get()), saved.pinName);
  fk.ClearGraph(true);
}

}  // namespace kestrom::engine::test


namespace kestrom::engine::test {

TEST_F(FKGraphTest, TheAudioRenderingGraphPlaysTheMicrophoneIntoTheAudioRenderer) {
  TFK fk;
  const int microphone = AudioDeviceList()->IndexOfName(QString::fromUtf16(kTestMicrophoneName) + " (WDM)");
  ASSERT_GE(microphone, 0);
  // The microphone is found by friendly name plus " (WDM)" and selected before the audio rendering
  // graph starts.
  fk.SetAudioDevice(microphone);
  ASSERT_TRUE(fk.StartAudioRenderingGraph());
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(fk.AudioRenderingGraph()->FindFilterByName(u"Audio Renderer", renderer.Put()), com::S_OK);
  // The renderer is an in-process CAudioRenderer, so the test reads its byte count directly.
  auto* audio = dynamic_cast<CAudioRenderer*>(renderer.Get());
  ASSERT_NE(audio, nullptr);
  // Polls every 20 ms, up to 1500 times (about 30 seconds), until the renderer has received audio.
  for (int i = 0; i < 1500 && audio->BytesRendered() == 0; ++i) QThread::msleep(20);
  EXPECT_GT(audio->BytesRendered(), 0);
  // The test drops its own reference before clearing, so HoldsGraphInterfaces reports only on what
  // the component keeps.
  renderer.Reset();
  fk.ClearGraph(true);
  EXPECT_FALSE(fk.HoldsGraphInterfaces());
}

}  // namespace kestrom::engine::test

namespace kestrom::engine::test {

TEST_F(FKGraphTest, AFilterIsAddedByItsMonikersDisplayNameAndAPinWithoutStreamControlIsLogged) {
  TFK fk;
  ASSERT_NO_FATAL_FAILURE(BuildCameraGraph(fk));
  const QString category = QString::fromLatin1(CLSID_AudioInputDeviceCategory);
  QString displayName;
  // The audio input monikers come from the current device provider. The one whose friendly name
  // contains the test microphone's name supplies the display name.
  const auto monikers = CurrentDeviceProvider()->Enumerate(category);
  ASSERT_TRUE(monikers.has_value());
  for (const DeviceMoniker& m : *monikers)
    if (m.friendlyName && m.friendlyName->contains(QString::fromUtf16(kTestMicrophoneName))) displayName = m.displayName;
  ASSERT_FALSE(displayName.isEmpty());
  ComPtr<IBaseFilter> microphone;
  // The display name is bound to a filter, which is added under the given name; FindFilterByName
  // then returns that same object.
  ASSERT_TRUE(fk.AddFilterByMoniker(displayName, "Microphone", category, microphone));
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(fk.Graph()->FindFilterByName(u"Microphone", found.Put()), com::S_OK);
  EXPECT_EQ(found.Get(), microphone.Get());
  // A display name that binds to nothing fails, leaves the out pointer null and logs the bind
  // error.
  EXPECT_FALSE(fk.AddFilterByMoniker("@device:none", "Nothing", category, found));
  EXPECT_EQ(found.Get(), nullptr);
  EXPECT_TRUE(LogHas("3 ERROR: bind Nothing device moniker to filter"));

  // The camera's own pin has no stream control: switching it is logged and left alone.
  ComPtr<IBaseFilter> camera;
  ASSERT_EQ(fk.Graph()->FindFilterByName(
                (QString::number(CameraIndex()) + " " + QString::fromUtf16(kTestCameraName)).toStdU16String().c_str(),
                camera.Put()),
            com::S_OK);
  ComPtr<IPin> capture;
  ASSERT_EQ(FindPinOfType(camera.Get(), PINDIR_OUTPUT, MEDIATYPE_Video, capture), com::S_OK);
  // On a pin without stream control, SetPinCapture returns true and logs the error instead. A null
  // pin makes it return false.
  EXPECT_TRUE(fk.SetPinCapture(capture.Get(), "video", false));
  EXPECT_TRUE(LogHas("ERROR: no stream control on video pin"));
  EXPECT_FALSE(fk.SetPinCapture(nullptr, "audio", true));
  // The test's reference to the microphone is dropped before clearing so HoldsGraphInterfaces
  // reflects the component alone.
  microphone.Reset();
  fk.ClearGraph(true);
  EXPECT_FALSE(fk.HoldsGraphInterfaces());
}

}  // namespace kestrom::engine::test
