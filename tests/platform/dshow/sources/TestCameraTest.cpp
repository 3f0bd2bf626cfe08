/*
 * Tests the test camera source filter through its COM interfaces. Each test creates the camera,
 * sets its capture pin's format through IAMStreamConfig, connects that pin to a collector that
 * records samples, and starts the collector before the camera. It then reads each picture's frame
 * number and checks its start time against the agreed AvgTimePerFrame. The fixture points the
 * registry at a fresh temporary directory and registers the sources. Whether the test devices are
 * live and whether the camera is plugged are process-wide flags, so SetUp sets them and TearDown
 * puts them back. Each case disconnects both ends of its connection before the next.
 */
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/sources/CapturePin.h"
#include "platform/dshow/sources/DeviceInterfaces.h"
#include "platform/dshow/sources/Registration.h"
#include "platform/dshow/sources/TestDevices.h"
#include "platform/registry/Registry.h"
#include "tests/platform/dshow/sources/Collector.h"
#include "tests/platform/dshow/sources/FrameReading.h"
#include "tools/FrameCode.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace kestrom::dshow {
namespace {

using namespace com;
using namespace test;

// The object gets one reference by hand, and Attach adopts it without adding another, so the
// returned pointer owns the only reference this helper takes.
template <typename T>
ComPtr<T> MakeCollector(CCollector::Accept accept = nullptr) {
  auto* c = new T(std::move(accept));
  c->NonDelegatingAddRef();
  return ComPtr<T>::Attach(c);
}

// A failed creation is recorded as a non-fatal expectation failure, and the returned pointer is
// left empty.
ComPtr<IBaseFilter> NewCamera() {
  ComPtr<IBaseFilter> camera;
  EXPECT_EQ(CoCreateInstance(CLSID_KestromTestCamera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, camera.PutVoid()), S_OK);
  return camera;
}

// Pins are picked by their place in the filter's enumeration. Index 0 is the capture output, and
// index 1 is the pin reported in the analog video input category.
ComPtr<IPin> PinOf(IBaseFilter* filter, int index) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  pins->Skip(static_cast<ULONG>(index));
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  pins->Next(1, pin.Put(), &fetched);
  return pin;
}

class TestCamera : public testing::Test {
 protected:
  // Registration writes into the temporary directory rather than a shared registry. The camera
  // starts non-live, so sample times follow frame numbers; the tests that need a live camera turn
  // that on themselves.
  void SetUp() override {
    ASSERT_TRUE(registryDir_.isValid());
    registry::SetRegistryDirectory(registryDir_.path());
    ASSERT_EQ(RegisterSourceFilters(), S_OK);
    SetTestDevicesLive(false);
    SetTestCameraPlugged(true);
  }
  // The device flags outlive the fixture, so they are restored here. The registry directory is
  // cleared before the member that owns it is destroyed.
  void TearDown() override {
    SetTestDevicesLive(true);
    SetTestCameraPlugged(true);
    registry::SetRegistryDirectory({});
  }
  QTemporaryDir registryDir_;
};

TEST_F(TestCamera, StreamsNumberedFramesInEachFormat) {
  const struct {
    GUID subtype;
    LONG width, height;
    double rate;
  } cases[] = {{MEDIASUBTYPE_RGB24, 320, 240, 25.0},
               {MEDIASUBTYPE_RGB32, 160, 120, 30000.0 / 1001.0},
               {MEDIASUBTYPE_YUY2, 720, 576, 50.0},
               {MEDIASUBTYPE_RGB24, 1280, 720, 30.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    ComPtr<IBaseFilter> camera = NewCamera();
    ComPtr<IPin> out = PinOf(camera.Get(), 0);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(out->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config->GetFormat(&current), S_OK);
    // The camera's current type is copied so that every field not overwritten below keeps the
    // camera's own value. The returned type is then freed.
    CMediaType wanted(*current);
    DeleteMediaType(current);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(wanted.pbFormat);
    wanted.subtype = c.subtype;
    vih->bmiHeader.biWidth = c.width;
    vih->bmiHeader.biHeight = c.height;
    // RGB24 uses 24 bits a pixel, RGB32 uses 32, and YUY2 uses 16.
    vih->bmiHeader.biBitCount = c.subtype == MEDIASUBTYPE_RGB24 ? 24 : c.subtype == MEDIASUBTYPE_RGB32 ? 32 : 16;
    // For YUY2 the compression field holds the FOURCC, which is the first field of the subtype
    // GUID.
    vih->bmiHeader.biCompression = c.subtype == MEDIASUBTYPE_YUY2 ? MEDIASUBTYPE_YUY2.Data1 : BI_RGB;
    // Intervals are in 100 ns units: 25 frames a second gives 400000, and 50 frames a second gives
    // 200000.
    vih->AvgTimePerFrame = 10000000.0 / c.rate;
    ASSERT_EQ(config->SetFormat(&wanted), S_OK);

    auto collector = MakeCollector<CCollector>();
    collector->SetLimit(12);
    ASSERT_EQ(out->Connect(collector->Input(), nullptr), S_OK);
    // The collector reports the type actually agreed at connection, which can differ from what was
    // asked for; the checks below read that type.
    const CMediaType agreed = collector->Type();
    EXPECT_TRUE(agreed.subtype == c.subtype);
    const BITMAPINFOHEADER* h = GetBitmapInfoHeader(agreed);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->biWidth, c.width);
    // The collector is paused first so that its input accepts the first sample the camera
    // delivers. The camera is stopped first for the same reason.
    ASSERT_EQ(collector->Pause(), S_OK);
    ASSERT_EQ(camera->Pause(), S_OK);
    ASSERT_TRUE(collector->WaitForSamples(12));
    camera->Stop();
    collector->Stop();

    const auto samples = collector->Samples();
    const REFERENCE_TIME interval = reinterpret_cast<const VIDEOINFOHEADER*>(agreed.pbFormat)->AvgTimePerFrame;
    for (size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(ReadNumber(agreed, samples[i].bytes), static_cast<int>(i)) << "sample " << i;
      EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * interval);
    }
    // Each case builds a new camera and collector, so both ends are disconnected here.
    out->Disconnect();
    collector->Input()->Disconnect();
  }
}

TEST_F(TestCamera, CapabilityRecordsCoverEveryFormatSizeAndRate) {
  ComPtr<IBaseFilter> camera = NewCamera();
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(PinOf(camera.Get(), 0)->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // 128 bytes is the size of VIDEO_STREAM_CONFIG_CAPS. The count expects 3 formats × 7 sizes.
  EXPECT_EQ(size, 128);
  EXPECT_EQ(count, 3 * 7);
  std::vector<BYTE> record(static_cast<size_t>(size));
  bool saw1080Yuy2 = false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(config->GetStreamCaps(i, &type, record.data()), S_OK);
    VIDEO_STREAM_CONFIG_CAPS caps;
    // The record is copied out of the byte buffer because the buffer is not guaranteed to be
    // aligned for the struct.
    std::memcpy(&caps, record.data(), sizeof caps);
    const BITMAPINFOHEADER* h = GetBitmapInfoHeader(*type);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(caps.guid == FORMAT_VideoInfo);
    // Each record's minimum and maximum output size equal the sizes of its media type, so each
    // record offers exactly one size.
    EXPECT_EQ(caps.MinOutputSize.cx, h->biWidth);
    EXPECT_EQ(caps.MaxOutputSize.cy, h->biHeight);
    EXPECT_EQ(caps.MinFrameInterval, 200000);  // 50 frames per second
    EXPECT_EQ(caps.MaxFrameInterval, 400000);  // 25 frames per second
    EXPECT_GT(caps.MaxBitsPerSecond, caps.MinBitsPerSecond);
    saw1080Yuy2 |= type->subtype == MEDIASUBTYPE_YUY2 && h->biWidth == 1920 && h->biHeight == 1080;
    DeleteMediaType(type);
  }
  EXPECT_TRUE(saw1080Yuy2);
  AM_MEDIA_TYPE* type = nullptr;
  // An index one past the last record returns S_FALSE rather than a record.
  EXPECT_EQ(config->GetStreamCaps(count, &type, record.data()), S_FALSE);

  // Discovery asks sizes one by one: offered sizes are taken, others refused.
  ComPtr<IPin> out = PinOf(camera.Get(), 0);
  // 640×480 at 400000 is an offered size and rate. 1280×960 is not an offered size, and an
  // interval of 123456 (about 81 frames a second) is shorter than the 200000 minimum.
  EXPECT_EQ(out->QueryAccept(&static_cast<const AM_MEDIA_TYPE&>(MakeRgbVideoType(24, 640, 480, 400000))), S_OK);
  EXPECT_NE(out->QueryAccept(&static_cast<const AM_MEDIA_TYPE&>(MakeRgbVideoType(24, 1280, 960, 400000))), S_OK);
  EXPECT_NE(out->QueryAccept(&static_cast<const AM_MEDIA_TYPE&>(MakeRgbVideoType(24, 640, 480, 123456))), S_OK);
  CMediaType odd = MakeRgbVideoType(24, 1280, 960, 400000);
  EXPECT_EQ(config->SetFormat(&odd), VFW_E_INVALIDMEDIATYPE);
}

TEST_F(TestCamera, ControlsKeepToTheirRangesAndModes) {
  ComPtr<IBaseFilter> camera = NewCamera();
  ComPtr<IAMVideoProcAmp> procAmp;
  ComPtr<IAMCameraControl> cameraControl;
  ASSERT_EQ(camera->QueryInterface(IID_IAMVideoProcAmp, procAmp.PutVoid()), S_OK);
  ASSERT_EQ(camera->QueryInterface(IID_IAMCameraControl, cameraControl.PutVoid()), S_OK);

  // The same output variables are reused by every GetRange and Get call below.
  LONG min, max, step, def, caps, value, flags;
  ASSERT_EQ(procAmp->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(def, 128);
  EXPECT_EQ(caps, VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 200, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  const struct {
    LONG property, value, flags;
    HRESULT expected;
  } refused[] = {
      {VideoProcAmp_Brightness, 256, VideoProcAmp_Flags_Manual, E_INVALIDARG},
      {VideoProcAmp_Brightness, -1, VideoProcAmp_Flags_Manual, E_INVALIDARG},
      {VideoProcAmp_Contrast, 10, VideoProcAmp_Flags_Auto, E_INVALIDARG},  // manual only
      {VideoProcAmp_WhiteBalance, 2850, VideoProcAmp_Flags_Manual, E_INVALIDARG},  // off the 100 K steps
      {VideoProcAmp_Gain, 5, 0, E_INVALIDARG},
      {42, 0, VideoProcAmp_Flags_Manual, E_PROP_ID_UNSUPPORTED},
  };
  // An out-of-range value, a flag the property does not take, or a value off its step returns
  // E_INVALIDARG. A property number the camera does not know returns E_PROP_ID_UNSUPPORTED.
  for (const auto& r : refused) EXPECT_EQ(procAmp->Set(r.property, r.value, r.flags), r.expected) << r.property;
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(value, 200);  // refused values change nothing
  // In Auto mode the value 0 is accepted, and the Auto flag is what Get then reports.
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 0, VideoProcAmp_Flags_Auto), S_OK);
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);

  ASSERT_EQ(cameraControl->GetRange(CameraControl_Zoom, &min, &max, &step, &def, &caps), S_OK);
  EXPECT_EQ(step, 10);
  EXPECT_EQ(cameraControl->Set(CameraControl_Zoom, 610, CameraControl_Flags_Manual), E_INVALIDARG);
  // Exposure takes negative values, so -3 is within its range.
  EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, -3, CameraControl_Flags_Manual), S_OK);
  // A fixed camera has neither roll nor iris.
  EXPECT_EQ(cameraControl->GetRange(CameraControl_Roll, &min, &max, &step, &def, &caps), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(cameraControl->Get(CameraControl_Iris, &value, &flags), E_PROP_ID_UNSUPPORTED);
}

// The camera mirrors its pictures as its video control says: read back unmirrored, each carries
// its number; read as delivered, a mirrored one carries none.
TEST_F(TestCamera, VideoControlMirrorsThePicturesOfItsCapturePin) {
  // The last case mirrors both ways on YUY2, so the flips are checked on a packed 16-bit layout as
  // well as on RGB24.
  const struct {
    LONG mode;
    GUID subtype;
  } cases[] = {{0, MEDIASUBTYPE_RGB24},
               {VideoControlFlag_FlipHorizontal, MEDIASUBTYPE_RGB24},
               {VideoControlFlag_FlipVertical, MEDIASUBTYPE_RGB24},
               {VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical, MEDIASUBTYPE_YUY2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ComPtr<IBaseFilter> camera = NewCamera();
    ComPtr<IPin> out = PinOf(camera.Get(), 0);
    ComPtr<IAMVideoControl> control;
    ASSERT_EQ(camera->QueryInterface(IID_IAMVideoControl, control.PutVoid()), S_OK);
    LONG caps = 0, mode = -1;
    ASSERT_EQ(control->GetCaps(out.Get(), &caps), S_OK);
    // Every new camera reports both flips as capabilities and starts in mode 0.
    EXPECT_EQ(caps, VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical);
    EXPECT_EQ(control->GetMode(out.Get(), &mode), S_OK);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(control->SetMode(out.Get(), c.mode), S_OK);
    // Only its capture pin, and no trigger.
    EXPECT_EQ(control->GetCaps(PinOf(camera.Get(), 1).Get(), &caps), E_INVALIDARG);
    EXPECT_EQ(control->SetMode(nullptr, 0), E_POINTER);
    EXPECT_EQ(control->SetMode(out.Get(), VideoControlFlag_Trigger), E_INVALIDARG);
    EXPECT_EQ(control->GetMode(out.Get(), &mode), S_OK);
    EXPECT_EQ(mode, c.mode);

    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(out->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
    AM_MEDIA_TYPE* current = nullptr;
    ASSERT_EQ(config->GetFormat(&current), S_OK);
    CMediaType wanted(*current);
    DeleteMediaType(current);
    // Only the subtype, bit count and compression change here; size and rate stay as the camera's
    // current format has them.
    if (c.subtype == MEDIASUBTYPE_YUY2) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(wanted.pbFormat);
      wanted.subtype = c.subtype;
      vih->bmiHeader.biBitCount = 16;
      vih->bmiHeader.biCompression = MEDIASUBTYPE_YUY2.Data1;
      ASSERT_EQ(config->SetFormat(&wanted), S_OK);
    }
    auto collector = MakeCollector<CCollector>();
    collector->SetLimit(2);
    ASSERT_EQ(out->Connect(collector->Input(), nullptr), S_OK);
    ASSERT_EQ(collector->Pause(), S_OK);
    ASSERT_EQ(camera->Pause(), S_OK);
    ASSERT_TRUE(collector->WaitForSamples(2));
    camera->Stop();
    collector->Stop();
    const CMediaType agreed = collector->Type();
    const auto samples = collector->Samples();
    for (int i = 0; i < 2; ++i) {
      const QImage picture = PictureOf(agreed, samples[static_cast<size_t>(i)].bytes);
      ASSERT_FALSE(picture.isNull());
      const bool horizontal = (c.mode & VideoControlFlag_FlipHorizontal) != 0;
      const bool vertical = (c.mode & VideoControlFlag_FlipVertical) != 0;
      // Mirroring by the same flags undoes the camera's mirroring, because each flip is its own
      // inverse. The unmirrored picture must carry its sample index, 0 or 1.
      EXPECT_EQ(tools::ReadFrameCode(picture.mirrored(horizontal, vertical)), i);
      if (c.mode != 0) {
        // ReadFrameCode gives -1 when no code can be read, so a mirrored picture read as delivered
        // must carry none.
        EXPECT_EQ(tools::ReadFrameCode(picture), -1);
      }
    }
    out->Disconnect();
    collector->Input()->Disconnect();
  }
}

TEST_F(TestCamera, AnswersNoInterfaceForWhatItLacks) {
  ComPtr<IBaseFilter> camera = NewCamera();
  ComPtr<IUnknown> any;
  // IAMStreamConfig belongs to the capture pin, so the filter itself answers E_NOINTERFACE for it.
  for (const IID& iid : {IID_IAMTVTuner, IID_IAMCrossbar, IID_IAMAudioInputMixer, IID_IAMStreamConfig})
    EXPECT_EQ(camera->QueryInterface(iid, any.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(camera->QueryInterface(IID_IAMDroppedFrames, any.PutVoid()), S_OK);
  ComPtr<IPin> out = PinOf(camera.Get(), 0);
  // IAMVideoProcAmp is answered by the filter (see the controls test) but not by its pin.
  EXPECT_EQ(out->QueryInterface(IID_IAMVideoProcAmp, any.PutVoid()), E_NOINTERFACE);
  EXPECT_TRUE(PinCategoryOf(out.Get()) == PIN_CATEGORY_CAPTURE);
  EXPECT_TRUE(PinCategoryOf(PinOf(camera.Get(), 1).Get()) == PIN_CATEGORY_ANALOGVIDEOIN);
}

TEST_F(TestCamera, UnplugPostsDeviceLostAndStopsThePictures) {
  SetTestDevicesLive(true);
  // The recorder is given its one reference the same way MakeCollector does it.
  auto graph = ComPtr<CEventRecorder>::Attach(new CEventRecorder);
  graph->NonDelegatingAddRef();
  ComPtr<IBaseFilter> camera = NewCamera();
  auto collector = MakeCollector<CCollector>();
  ASSERT_EQ(graph->AddFilter(camera.Get(), u"Camera"), S_OK);
  ASSERT_EQ(PinOf(camera.Get(), 0)->Connect(collector->Input(), nullptr), S_OK);
  ASSERT_EQ(collector->Run(0), S_OK);
  ASSERT_EQ(camera->Run(0), S_OK);
  ASSERT_TRUE(collector->WaitForSamples(2));

  // The events are read right after this call returns, so the lost event must already be posted
  // when the unplug flag is set.
  SetTestCameraPlugged(false);
  const size_t atUnplug = collector->Samples().size();
  auto events = graph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_DEVICE_LOST);
  // param2 is 0 when the device is lost and 1 when it comes back. param1 must equal the camera's
  // IUnknown identity pointer, which is why the test compares it with a QueryInterface for
  // IID_IUnknown.
  EXPECT_EQ(events[0].param2, 0);
  ComPtr<IUnknown> identity;
  camera->QueryInterface(IID_IUnknown, identity.PutVoid());
  EXPECT_EQ(reinterpret_cast<IUnknown*>(events[0].param1), identity.Get());
  // At most the picture being made when the cable went comes through.
  EXPECT_FALSE(collector->WaitForSamples(atUnplug + 2, std::chrono::milliseconds(300)));

  SetTestCameraPlugged(true);
  events = graph->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].param2, 1);
  // After the replug, delivery must resume, so three samples past the count at unplugging must
  // arrive.
  EXPECT_TRUE(collector->WaitForSamples(atUnplug + 3));
  camera->Stop();
  collector->Stop();

  // Live pictures carry increasing numbers and graph times; until the unplugging, each is stamped
  // with its own frame slot however late its thread woke, so a recording keeps it in its place.
  const auto samples = collector->Samples();
  const CMediaType type = collector->Type();
  const REFERENCE_TIME interval = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
  // Starting at 1, each sample is compared with the one before it. Before the unplugging, the
  // offset in time follows the number: numbers 5 and 8 at an interval of 400000 must start 1200000
  // apart.
  for (size_t i = 1; i < samples.size(); ++i) {
    EXPECT_GT(ReadNumber(type, samples[i].bytes), ReadNumber(type, samples[i - 1].bytes));
    EXPECT_GT(samples[i].start, samples[i - 1].start);
    if (i < atUnplug) {
      EXPECT_EQ(samples[i].start - samples[0].start,
                (ReadNumber(type, samples[i].bytes) - ReadNumber(type, samples[0].bytes)) * interval);
    }
  }
  PinOf(camera.Get(), 0)->Disconnect();
  collector->Input()->Disconnect();
  // The camera is removed from the recorder graph before the pointers are released.
  graph->RemoveFilter(camera.Get());
}

// A clock that moves only when the test moves it: the camera's slots are counted on it.
class CTestClock final : public CUnknown, public IReferenceClock {
 public:
  CTestClock() : CUnknown("test clock", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // IReferenceClock is the only interface added to those CUnknown already answers.
    if (iid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    *time = now_;
    return S_OK;
  }
  // Advance is called from the camera's delivery thread while GetTime may be read elsewhere, hence
  // the atomic counter.
  void Advance(REFERENCE_TIME by) { now_ += by; }

 private:
  std::atomic<REFERENCE_TIME> now_{0};
};

// A graph that holds the camera's thread up for a few frame times (a writer opening its file, a
// compressor starting on its first picture) loses no picture: as a capture driver keeps a queue
// of frames, the pictures of those slots come late with their own times, none is counted dropped.
// Held up past its queue, the camera drops the slots beyond it, and only those. The slots are
// counted on a clock of the test's, so how busy the machine is plays no part.
TEST_F(TestCamera, AHoldUpOfItsThreadDropsOnlyThePicturesPastItsQueue) {
  SetTestDevicesLive(true);
  struct Case {
    int heldSlots;   // frame times the first picture's delivery keeps the thread
    long dropped;    // slots past the ten queued pictures
  };
  // The pairs put the edge at eleven held slots. Holding for 16 slots leaves 16 − 11 = 5 dropped,
  // while holding for 5 or 11 drops none.
  for (const Case c : {Case{5, 0}, Case{11, 0}, Case{16, 5}}) {
    SCOPED_TRACE(c.heldSlots);
    ComPtr<IBaseFilter> camera = NewCamera();
    auto clock = ComPtr<CTestClock>::Attach(new CTestClock);
    clock->NonDelegatingAddRef();
    // With the test clock as its sync source, the camera's frame slots advance only when the
    // callback advances the clock.
    ASSERT_EQ(camera->SetSyncSource(clock.Get()), S_OK);
    auto collector = MakeCollector<CCollector>();
    ASSERT_EQ(PinOf(camera.Get(), 0)->Connect(collector->Input(), nullptr), S_OK);
    const CMediaType type = collector->Type();
    const REFERENCE_TIME interval = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->AvgTimePerFrame;
    constexpr size_t kPictures = 20;
    // The first picture keeps the thread for the held slots; after it, time goes on by a slot
    // a picture, so the camera stays as far behind as its queue lets it, until the test has enough.
    // Pictures still queued when the stream ends count as dropped: the hold-up itself must not.
    // The drops are read on the camera's thread as the last picture wanted comes, before the
    // collector's refusal of more ends the stream and its queue with it.
    const long droppedBefore = TestCameraDroppedFrames();
    std::atomic<long> droppedWhileRunning{-1};
    collector->SetOnReceive([&, held = c.heldSlots](size_t taken) {
      // The callback receives the count taken so far. The first picture moves the clock by the
      // whole hold (16 held × 400000 = 6400000), and each later one moves it by one slot.
      if (taken < kPictures) clock->Advance(taken == 0 ? held * interval : interval);
      // The count is read on the camera's thread at the 20th picture, before the collector refuses
      // more and the stream ends. Pictures still queued at that point would count as dropped.
      if (taken + 1 == kPictures) droppedWhileRunning = TestCameraDroppedFrames() - droppedBefore;
    });
    collector->SetLimit(kPictures);
    ASSERT_EQ(collector->Run(0), S_OK);
    ASSERT_EQ(camera->Run(0), S_OK);
    ASSERT_TRUE(collector->WaitForSamples(kPictures));
    camera->Stop();
    collector->Stop();
    const auto samples = collector->Samples();
    // More than kPictures samples may arrive before Stop takes effect.
    ASSERT_GE(samples.size(), kPictures);
    // A live camera's first number need not be 0, so the later numbers are checked relative to the
    // first.
    const int first = ReadNumber(type, samples[0].bytes);
    for (size_t i = 1; i < samples.size(); ++i) {
      // The numbers dropped are those of the held slots beyond the queue, right after the first.
      const int expected = first + int(i) + int(c.dropped);
      EXPECT_EQ(ReadNumber(type, samples[i].bytes), expected) << "picture " << i;
      EXPECT_EQ(samples[i].start - samples[0].start, (expected - first) * interval) << "picture " << i;
    }
    EXPECT_EQ(droppedWhileRunning.load(), c.dropped);
    PinOf(camera.Get(), 0)->Disconnect();
    collector->Input()->Disconnect();
  }
}

TEST_F(TestCamera, DecodesThreeStandardsAndTakesAnIntervalWithinItsRatesAsTheNearestOffered) {
  ComPtr<IBaseFilter> camera = NewCamera();
  ComPtr<IAMAnalogVideoDecoder> decoder;
  ASSERT_EQ(camera->QueryInterface(IID_IAMAnalogVideoDecoder, decoder.PutVoid()), S_OK);
  LONG value = 0;
  ASSERT_EQ(decoder->get_AvailableTVFormats(&value), S_OK);
  EXPECT_EQ(value, AnalogVideo_NTSC_M | AnalogVideo_PAL_B | AnalogVideo_SECAM_B);
  ASSERT_EQ(decoder->get_TVFormat(&value), S_OK);
  // PAL_B is the decoder's default standard.
  EXPECT_EQ(value, AnalogVideo_PAL_B);
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_NTSC_M), S_OK);
  // PAL_I is not among the available standards, so it is refused and NTSC_M stays set.
  EXPECT_NE(decoder->put_TVFormat(AnalogVideo_PAL_I), S_OK);
  decoder->get_TVFormat(&value);
  EXPECT_EQ(value, AnalogVideo_NTSC_M);

  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(PinOf(camera.Get(), 0)->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  const struct {
    double fps;
    bool accepted;
    double taken;
  } cases[] = {{27.0, true, 25.0}, {40.0, true, 50.0}, {30.0, true, 30.0}, {15.0, false, 0}, {60.0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    CMediaType type = MakeRgbVideoType(24, 640, 480, IntervalOfRate(c.fps));
    EXPECT_EQ(SUCCEEDED(config->SetFormat(&type)), c.accepted);
    if (!c.accepted) continue;
    AM_MEDIA_TYPE* now = nullptr;
    ASSERT_EQ(config->GetFormat(&now), S_OK);
    // GetFormat reports the interval of the rate actually taken, not the one that was asked for.
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(now->pbFormat)->AvgTimePerFrame, IntervalOfRate(c.taken));
    DeleteMediaType(now);
  }
}


}  // namespace
}  // namespace kestrom::dshow
