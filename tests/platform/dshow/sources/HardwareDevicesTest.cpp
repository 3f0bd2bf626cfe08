/*
 * Tests the kernel video and ALSA sound device sources against whatever hardware the machine has,
 * skipping each test where no device is present. The fixture sets KESTROM_REAL_DEVICES around
 * every test so the device listings include real nodes. Each test lists entries, creates the first
 * one's filter through DeviceEntry::create, then drives it through its COM interfaces: pins,
 * stream configuration, video control, mixers and persistence.
 */
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/PersistStream.h"
#include "platform/dshow/sources/AlsaDevices.h"
#include "platform/dshow/sources/DeviceInterfaces.h"
#include "platform/dshow/sources/V4l2Devices.h"
#include "tests/platform/dshow/sources/Collector.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrom::dshow {
namespace {

using namespace com;
using namespace test;

// Real devices are used only by the tests below, which ask for them, and only where the
// machine has them.
class HardwareDevices : public testing::Test {
 protected:
  // Set before each test so the device listings below include real nodes; the first test unsets it
  // to show the listing is empty without it.
  void SetUp() override { setenv("KESTROM_REAL_DEVICES", "1", 1); }
  // Cleared after each test so the variable does not stay set for tests that run after it in the
  // same process.
  void TearDown() override { unsetenv("KESTROM_REAL_DEVICES"); }
};

TEST_F(HardwareDevices, AMissingOrWrongVideoNodeIsNotADevice) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CreateV4l2Filter("/dev/video-that-is-not-there", IID_IBaseFilter, filter.PutVoid()), VFW_E_NOT_FOUND);
  // /dev/null exists yet is not a video device, so a path that opens is not enough to count as
  // one.
  EXPECT_EQ(CreateV4l2Filter("/dev/null", IID_IBaseFilter, filter.PutVoid()), VFW_E_NOT_FOUND);
  // Neither failed call leaves an object in the pointer.
  EXPECT_FALSE(filter);
  // Only the video capture category lists kernel video devices.
  EXPECT_TRUE(V4l2DeviceEntries(CLSID_AudioInputDeviceCategory).empty());
  // With the variable gone, the video category lists nothing even on a machine that has a camera.
  unsetenv("KESTROM_REAL_DEVICES");
  EXPECT_TRUE(V4l2DeviceEntries(CLSID_VideoInputDeviceCategory).empty()) << "a test run leaves real devices alone";
}

TEST_F(HardwareDevices, AV4l2CameraStreamsAndOffersItsFormats) {
  const auto cameras = V4l2DeviceEntries(CLSID_VideoInputDeviceCategory);
  if (cameras.empty()) GTEST_SKIP() << "no video capture device on this machine";
  const DeviceEntry& camera = cameras.front();
  EXPECT_FALSE(camera.friendlyName.isEmpty());
  EXPECT_TRUE(camera.displayName.startsWith("@device:pnp:/dev/"));
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(camera.create(IID_IBaseFilter, filter.PutVoid()), S_OK);
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  ComPtr<IPin> out;
  ULONG n = 0;
  // The first pin is taken as the capture output; no other pin is examined.
  ASSERT_EQ(pins->Next(1, out.Put(), &n), S_OK);
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(out->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  int count = 0, size = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  EXPECT_GT(count, 0);
  // size is the byte count of one capability record, which must be 128 here.
  EXPECT_EQ(size, 128);
  ComPtr<IAMTVTuner> tuner;
  // A camera filter does not claim the tuner interface.
  EXPECT_EQ(filter->QueryInterface(IID_IAMTVTuner, tuner.PutVoid()), E_NOINTERFACE);

  // Given its first reference here and handed to Attach, so the ComPtr holds that reference and
  // releases it when the test ends.
  auto* c = new CCollector();
  c->NonDelegatingAddRef();
  auto collector = ComPtr<CCollector>::Attach(c);
  ASSERT_EQ(out->Connect(collector->Input(), nullptr), S_OK);
  // Started first so it is already running when the camera begins pushing samples.
  collector->Run(0);
  ASSERT_EQ(filter->Run(0), S_OK);
  // At least three samples within ten seconds show that the stream flows, not only that the pins
  // connected.
  EXPECT_TRUE(collector->WaitForSamples(3, std::chrono::seconds(10)));
  // The source stops before the sink, and then both ends of the connection are undone before the
  // pointers go.
  filter->Stop();
  collector->Stop();
  out->Disconnect();
  collector->Input()->Disconnect();
}

// A camera with mirror controls has a video control of just those flips; one without has none.
TEST_F(HardwareDevices, AV4l2CamerasVideoControlHasTheFlipsItsDriverHas) {
  const auto cameras = V4l2DeviceEntries(CLSID_VideoInputDeviceCategory);
  if (cameras.empty()) GTEST_SKIP() << "no video capture device on this machine";
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(cameras.front().create(IID_IBaseFilter, filter.PutVoid()), S_OK);
  ComPtr<IAMVideoControl> control;
  if (FAILED(filter->QueryInterface(IID_IAMVideoControl, control.PutVoid()))) GTEST_SKIP() << "no mirror controls";
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  ComPtr<IPin> out;
  ULONG n = 0;
  ASSERT_EQ(pins->Next(1, out.Put(), &n), S_OK);
  LONG caps = 0, before = 0, mode = 0;
  ASSERT_EQ(control->GetCaps(out.Get(), &caps), S_OK);
  EXPECT_NE(caps, 0);
  // No bit other than the horizontal and vertical flips may appear in caps.
  EXPECT_EQ(caps & ~(VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical), 0);
  ASSERT_EQ(control->GetMode(out.Get(), &before), S_OK);
  // Trigger is outside the caps, so SetMode refuses it.
  EXPECT_EQ(control->SetMode(out.Get(), VideoControlFlag_Trigger), E_INVALIDARG);
  // caps & ~before turns on each supported flip that was off and turns off each that was on: with
  // both flips in caps and only horizontal in before, the new mode is vertical alone.
  ASSERT_EQ(control->SetMode(out.Get(), caps & ~before), S_OK);
  ComPtr<IBaseFilter> again;  // the driver keeps it: a fresh filter reads it back
  ASSERT_EQ(cameras.front().create(IID_IBaseFilter, again.PutVoid()), S_OK);
  ComPtr<IAMVideoControl> reread;
  ASSERT_EQ(again->QueryInterface(IID_IAMVideoControl, reread.PutVoid()), S_OK);
  ComPtr<IEnumPins> againPins;
  again->EnumPins(againPins.Put());
  ComPtr<IPin> againOut;
  ASSERT_EQ(againPins->Next(1, againOut.Put(), &n), S_OK);
  EXPECT_EQ(reread->GetMode(againOut.Get(), &mode), S_OK);
  EXPECT_EQ(mode, caps & ~before);
  // Puts the mode back as it was, since the driver keeps it beyond this test.
  control->SetMode(out.Get(), before);
}

TEST_F(HardwareDevices, AnAlsaCaptureDeviceHasAMixerPinPerLine) {
  const auto cards = AlsaDeviceEntries(CLSID_AudioInputDeviceCategory);
  if (cards.empty()) GTEST_SKIP() << "no sound capture device on this machine";
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(cards.front().create(IID_IBaseFilter, filter.PutVoid()), S_OK);
  ComPtr<IAMAudioInputMixer> master;
  // The filter as a whole exposes a mixer, as well as each input pin.
  EXPECT_EQ(filter->QueryInterface(IID_IAMAudioInputMixer, master.PutVoid()), S_OK);
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.Put());
  IPin* pin = nullptr;
  ULONG n = 0;
  int outputs = 0;
  while (pins->Next(1, &pin, &n) == S_OK) {
    // Attach takes over the reference that Next handed out, so each pin is released on the next
    // pass.
    ComPtr<IPin> held = ComPtr<IPin>::Attach(pin);
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    ComPtr<IAMAudioInputMixer> mixer;
    if (dir == PINDIR_INPUT) EXPECT_EQ(pin->QueryInterface(IID_IAMAudioInputMixer, mixer.PutVoid()), S_OK);
    else ++outputs;
  }
  // However many input lines the card has, there must be exactly one output pin.
  EXPECT_EQ(outputs, 1);
}

TEST_F(HardwareDevices, AV4l2CamerasStateLoadsBackIntoAFreshFilter) {
  const auto cameras = V4l2DeviceEntries(CLSID_VideoInputDeviceCategory);
  if (cameras.empty()) GTEST_SKIP() << "no video capture device on this machine";
  ComPtr<IPersistStream> saved, loaded;
  {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(cameras.front().create(IID_IBaseFilter, filter.PutVoid()), S_OK);
    // saved keeps the filter alive after filter leaves this scope.
    ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, saved.PutVoid()), S_OK);
  }
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(stream.Put()), S_OK);
  // The second argument clears the dirty flag once the state is written.
  ASSERT_EQ(saved->Save(stream.Get(), 1), S_OK);
  ULONGLONG size = 0, max = 0;
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_END, &size), S_OK);
  ASSERT_EQ(saved->GetSizeMax(&max), S_OK);
  // The bytes written must match what GetSizeMax promised.
  EXPECT_EQ(size, max);
  // This drops the last reference to the first filter, so the device is closed before fresh opens
  // it.
  saved.Reset();  // the device is opened by one filter at a time
  ComPtr<IBaseFilter> fresh;
  ASSERT_EQ(cameras.front().create(IID_IBaseFilter, fresh.PutVoid()), S_OK);
  ASSERT_EQ(fresh->QueryInterface(IID_IPersistStream, loaded.PutVoid()), S_OK);
  // Rewound so that Load reads from the first byte Save wrote.
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(loaded->Load(stream.Get()), S_OK);
}

}  // namespace
}  // namespace kestrom::dshow
