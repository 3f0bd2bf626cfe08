// The settings pages of devices and compressors: which rows a page has, what reaches the
// device and when, and the property frame as the scripted dialogs service drives it.
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/FilterGraph.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/pages/PageBuilders.h"
#include "platform/dshow/pages/PropertyPage.h"
#include "platform/dshow/sources/DeviceInterfaces.h"
#include "platform/dshow/sources/Registration.h"
#include "platform/dshow/sources/TestDevices.h"
#include "platform/dshow/writers/WriterFilters.h"
#include "platform/dshow/writers/WriterInterfaces.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

namespace kestrom::dshow {
namespace {

using namespace com;
using pages::PageModel;
using ui::PropertyFrameScript;

// Creates a registered filter in-process by class id; a failed creation is recorded as a test
// failure but the test keeps running with whatever pointer came back.
ComPtr<IBaseFilter> Make(REFCLSID clsid) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
  return filter;
}

// Returns the first output pin FilterPins lists, or an empty pointer when there is none, so
// callers can assert on it or pass it on as an object with no pages.
ComPtr<IPin> OutputPin(IBaseFilter* filter) {
  auto pins = FilterPins(filter, PINDIR_OUTPUT, false);
  return pins.empty() ? ComPtr<IPin>() : pins.front();
}

// Reads one IAMVideoProcAmp property from the camera; value starts at -1, so a failed Get shows as
// -1 beside the recorded failure, and flags is filled only when asked for.
LONG ProcAmp(IBaseFilter* camera, LONG property, LONG* flags = nullptr) {
  ComPtr<IAMVideoProcAmp> amp;
  EXPECT_EQ(camera->QueryInterface(IID_IAMVideoProcAmp, amp.PutVoid()), S_OK);
  LONG value = -1, f = 0;
  EXPECT_EQ(amp->Get(property, &value, &f), S_OK);
  if (flags) *flags = f;
  return value;
}

// Collects field names in the order Fields() yields them, so tests compare both which rows a page
// has and their order.
QStringList FieldNames(const PageModel& model) {
  QStringList names;
  for (const pages::PageField& f : model.Fields()) names << f.name;
  return names;
}

// A device's stream configuration offering one 320x240 capability per subtype at 25 frames per
// second; it starts in the format of the capability given and takes what SetFormat gives it.
class SubtypeStreamConfig final : public IAMStreamConfig {
 public:
  // current is an index into subtypes and picks the starting format; at() throws when it is past
  // the end, and subtypes_ is declared before current_, so it is filled first and TypeOf can read
  // it.
  SubtypeStreamConfig(std::vector<GUID> subtypes, size_t current)
      : subtypes_(std::move(subtypes)), current_(TypeOf(subtypes_.at(current))) {}

  // Answers only IUnknown and IAMStreamConfig; *object is cleared first, so a refused query leaves
  // null behind.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IAMStreamConfig)) return E_NOINTERFACE;
    *object = static_cast<IAMStreamConfig*>(this);
    AddRef();
    return S_OK;
  }
  // refs_ starts at 0, so the object is held only once a ComPtr takes the first reference, and the
  // Release that brings it to 0 deletes it.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Stores the whole type as given, without checking it against the capabilities, so whatever
  // subtype the page applies becomes Current().
  HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    current_ = *type;
    return S_OK;
  }
  // Hands back a fresh copy of the current type that the caller frees with DeleteMediaType.
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
    *type = CreateMediaType(&current_);
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  // One capability per subtype; size tells callers how many bytes GetStreamCaps will write into
  // caps.
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    *count = static_cast<int>(subtypes_.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  // Out-of-range indexes give S_FALSE; each record fixes min and max at 320x240 and kInterval, so
  // entries differ only in subtype, and caps must hold the size GetNumberOfCapabilities reported.
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override {
    if (index < 0 || static_cast<size_t>(index) >= subtypes_.size()) return S_FALSE;
    const CMediaType offered = TypeOf(subtypes_[static_cast<size_t>(index)]);
    VIDEO_STREAM_CONFIG_CAPS record{};
    record.guid = FORMAT_VideoInfo;
    record.MinOutputSize = record.MaxOutputSize = {320, 240};
    record.MinFrameInterval = record.MaxFrameInterval = kInterval;
    std::memcpy(caps, &record, sizeof record);
    *type = CreateMediaType(&offered);
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  // Lets a test read what the page last applied without GetFormat's allocation.
  const CMediaType& Current() const { return current_; }

 private:
  // In 100 ns units 400000 is 40 ms per frame, the 25 frames per second the class promises.
  static constexpr REFERENCE_TIME kInterval = 400000;
  // Every offered type shares the 24-bit 320x240 layout and differs only in the subtype set on it.
  static CMediaType TypeOf(const GUID& subtype) {
    CMediaType type = MakeRgbVideoType(24, 320, 240, kInterval);
    type.SetSubtype(subtype);
    return type;
  }

  std::atomic<ULONG> refs_{0};
  std::vector<GUID> subtypes_;
  CMediaType current_;
};

// Each test gets a fresh temporary registry directory with the source and writer filters
// registered in it, test devices switched out of live mode, and a new test camera.
class PropertyPages : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registryDir_.isValid());
    // The directory is set before registering so the registrations land in the temporary
    // directory.
    registry::SetRegistryDirectory(registryDir_.path());
    ASSERT_EQ(RegisterSourceFilters(), S_OK);
    ASSERT_EQ(RegisterWriterFilters(), S_OK);
    // TearDown sets this back to true once the test is done.
    SetTestDevicesLive(false);
    camera_ = Make(CLSID_KestromTestCamera);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the camera is released before live mode is restored and the
    // registry directory cleared.
    camera_.Reset();
    SetTestDevicesLive(true);
    registry::SetRegistryDirectory({});
  }
  // Shows the object's own pages through the scripted frame; true when it closed with OK.
  bool Show(IUnknown* object, const PropertyFrameScript& script, int x = 0, int y = 0) {
    // The script is queued for the next dialog the scripted service is asked for; ok is filled by
    // ShowObjectPages and is true only when the frame closed with OK.
    frame_.dialogs.Push(script);
    bool ok = false;
    EXPECT_EQ(ShowObjectPages(nullptr, x, y, "Settings", object, &ok), S_OK);
    return ok;
  }
  // The most recent request the scripted dialogs recorded, or null when nothing was asked or the
  // last request was not a property frame.
  const ui::PropertyFrameAsked* LastFrame() const {
    const auto& asked = frame_.dialogs.Asked();
    return asked.empty() ? nullptr : std::get_if<ui::PropertyFrameAsked>(&asked.back());
  }

  // Members are destroyed in reverse order, so the camera goes before the scripted dialogs and the
  // temporary registry directory.
  QTemporaryDir registryDir_;
  ui::ScopedScriptedDialogs frame_;
  ComPtr<IBaseFilter> camera_;
};

TEST_F(PropertyPages, BrightnessSetOnTheCameraPageHoldsAfterOkAndTheFrameIsRecorded) {
  EXPECT_TRUE(Show(camera_.Get(), PropertyFrameScript().Set("Brightness", 200).Press("OK"), 30, 30));
  LONG flags = 0;
  EXPECT_EQ(ProcAmp(camera_.Get(), VideoProcAmp_Brightness, &flags), 200);
  // Moving the slider leaves Auto, so the camera reports Manual alongside 200.
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  const ui::PropertyFrameAsked* asked = LastFrame();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->caption, "Settings");
  EXPECT_EQ(asked->position, QPoint(30, 30));
  // The camera offers four pages, and the frame lists them in this order.
  EXPECT_EQ(asked->titles, QStringList({"Video Proc Amp", "Camera Control", "Video Decoder", "Video Control"}));
  EXPECT_TRUE(frame_.dialogs.Errors().isEmpty()) << frame_.dialogs.Errors().join("; ").toStdString();
}

TEST_F(PropertyPages, CancelPutsBackWhatTheImagePageFoundOrLastApplied) {
  const struct {
    const char* name;
    PropertyFrameScript script;
    LONG brightness;
    LONG flags;
  } cases[] = {
      // The test camera's brightness starts at 128 in Auto; moving the slider takes it out of Auto.
      {"cancel", PropertyFrameScript().Set("Brightness", 200).Press("Cancel"), 128, VideoProcAmp_Flags_Auto},
      {"default then OK", PropertyFrameScript().Set("Brightness", 40).Press("BrightnessDefault").Press("OK"), 128,
       VideoProcAmp_Flags_Manual},
      {"apply then cancel", PropertyFrameScript().Set("Brightness", 60).Press("Apply").Set("Brightness", 90).Press("Cancel"),
       60, VideoProcAmp_Flags_Manual},
      {"auto again", PropertyFrameScript().Set("Brightness", 50).Set("BrightnessAuto", true).Press("OK"), 50,
       VideoProcAmp_Flags_Auto},
  };
  // Each case makes a new camera so it starts again from brightness 128 in Auto; in "apply then
  // cancel", Cancel returns to 60, the last applied value, not to 128.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera_ = Make(CLSID_KestromTestCamera);
    // The result is ignored because the cases close with OK and with Cancel alike.
    Show(camera_.Get(), c.script);
    LONG flags = 0;
    EXPECT_EQ(ProcAmp(camera_.Get(), VideoProcAmp_Brightness, &flags), c.brightness);
    EXPECT_EQ(flags, c.flags);
  }
  EXPECT_TRUE(frame_.dialogs.Errors().isEmpty()) << frame_.dialogs.Errors().join("; ").toStdString();
}

TEST_F(PropertyPages, ImageControlsActAsTheyMoveWithValuesClampedToTheirRange) {
  PageModel model;
  // The page is built straight from the camera with no frame, so each SetValue reaches the device
  // at once.
  ASSERT_TRUE(pages::BuildPage(CLSID_VideoProcAmpPage, {ComPtr<IUnknown>(camera_.Get())}, &model));
  const struct {
    const char* name;
    LONG asked, taken;
  } cases[] = {{"Brightness", 300, 255}, {"Brightness", -5, 0}, {"Hue", -181, -180},
               {"WhiteBalance", 4640, 4600}, {"WhiteBalance", 9000, 6500}, {"Gain", 55, 55}};
  // Indexed in step with cases: entry i is the property that case i writes.
  const LONG properties[] = {VideoProcAmp_Brightness, VideoProcAmp_Brightness, VideoProcAmp_Hue,
                             VideoProcAmp_WhiteBalance, VideoProcAmp_WhiteBalance, VideoProcAmp_Gain};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // SetValue returns the value taken: Brightness 300 becomes 255 and -5 becomes 0, Hue -181
    // becomes -180, WhiteBalance 9000 becomes 6500 and 4640 becomes 4600.
    EXPECT_EQ(model.SetValue(cases[i].name, cases[i].asked), cases[i].taken);
    // Live: the camera holds it before any OK.
    EXPECT_EQ(ProcAmp(camera_.Get(), properties[i]), cases[i].taken);
  }
  EXPECT_TRUE(model.IsDirty());
  // Writing Brightness cleared its Auto box, as in the cancel cases above.
  EXPECT_EQ(model.Value("BrightnessAuto"), 0);
  // Cancel restores the values the page found, so brightness is back at 128 in Auto and the model
  // is no longer dirty.
  model.Cancel();
  LONG flags = 0;
  EXPECT_EQ(ProcAmp(camera_.Get(), VideoProcAmp_Brightness, &flags), 128);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  EXPECT_EQ(ProcAmp(camera_.Get(), VideoProcAmp_WhiteBalance), 4600);
  EXPECT_FALSE(model.IsDirty());
}

TEST_F(PropertyPages, CameraControlPageHasARowPerReadableRangeAndAutoBoxesWhereAllowed) {
  PageModel model;
  ASSERT_TRUE(pages::BuildPage(CLSID_CameraControlPage, {ComPtr<IUnknown>(camera_.Get())}, &model));
  // The test camera has no roll and no iris; exposure and focus may run automatically.
  EXPECT_EQ(FieldNames(model), QStringList({"Pan", "Tilt", "Zoom", "Exposure", "ExposureAuto", "Focus", "FocusAuto"}));
  // Zoom 605 is taken as 600.
  EXPECT_EQ(model.SetValue("Zoom", 605), 600);
  EXPECT_EQ(model.SetValue("Focus", 253), 255);  // steps of 5 from 0
  ComPtr<IAMCameraControl> control;
  ASSERT_EQ(camera_->QueryInterface(IID_IAMCameraControl, control.PutVoid()), S_OK);
  LONG value = 0, flags = 0;
  // The snapped focus already sits on the device with no Apply, as on the image page.
  ASSERT_EQ(control->Get(CameraControl_Focus, &value, &flags), S_OK);
  EXPECT_EQ(value, 255);
  // A page over objects without the interface is left out of a frame.
  PageModel none;
  // An output pin lacks IAMCameraControl, so BuildPage refuses it and the frame leaves this page
  // out.
  EXPECT_FALSE(pages::BuildPage(CLSID_CameraControlPage, {ComPtr<IUnknown>(OutputPin(camera_.Get()).Get())}, &none));
}

// Unlike the image page, this one writes only on Apply, and Cancel after Apply keeps the applied
// mode instead of the one first found.
TEST_F(PropertyPages, VideoControlPageMirrorsTheCapturePinOnApplyAndCancelKeepsIt) {
  PageModel model;
  ASSERT_TRUE(pages::BuildPage(CLSID_VideoControlPage, {ComPtr<IUnknown>(camera_.Get())}, &model));
  EXPECT_EQ(FieldNames(model), QStringList({"FlipHorizontal", "FlipVertical"}));
  ComPtr<IAMVideoControl> control;
  ASSERT_EQ(camera_->QueryInterface(IID_IAMVideoControl, control.PutVoid()), S_OK);
  ComPtr<IPin> pin = OutputPin(camera_.Get());
  LONG mode = -1;
  model.SetValue("FlipVertical", 1);
  ASSERT_EQ(control->GetMode(pin.Get(), &mode), S_OK);
  // Mode is a set of VideoControlFlag bits; 0 means nothing flipped yet.
  EXPECT_EQ(mode, 0) << "not before OK or Apply";
  EXPECT_EQ(model.Apply(), S_OK);
  ASSERT_EQ(control->GetMode(pin.Get(), &mode), S_OK);
  EXPECT_EQ(mode, VideoControlFlag_FlipVertical);
  model.SetValue("FlipHorizontal", 1);
  model.Cancel();
  ASSERT_EQ(control->GetMode(pin.Get(), &mode), S_OK);
  // FlipHorizontal was set after Apply and was dropped by Cancel, so only the vertical bit
  // remains.
  EXPECT_EQ(mode, VideoControlFlag_FlipVertical);
  PageModel none;
  EXPECT_FALSE(pages::BuildPage(CLSID_VideoControlPage, {ComPtr<IUnknown>(pin.Get())}, &none));
}

TEST_F(PropertyPages, SizeChosenOnTheStreamFormatPageBecomesThePinsFormat) {
  ComPtr<IPin> pin = OutputPin(camera_.Get());
  ASSERT_TRUE(pin);
  // Sizes and rates are chosen by their choice text; OK applies both to the pin's stream config.
  EXPECT_TRUE(Show(pin.Get(), PropertyFrameScript().Set("OutputSize", "640x480").Set("FrameRate", "30").Press("OK")));
  ASSERT_NE(LastFrame(), nullptr);
  EXPECT_EQ(LastFrame()->titles, QStringList({"Stream Format"}));
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 640);
  EXPECT_EQ(vih->bmiHeader.biHeight, 480);
  // Only size and rate were chosen, so the subtype stays RGB24.
  EXPECT_TRUE(type->subtype == MEDIASUBTYPE_RGB24);
  // 30 frames per second is 10,000,000 / 30 = 333333 units of 100 ns, truncated.
  EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  DeleteMediaType(type);

  // Cancel leaves the format alone: the page acts only on OK or Apply.
  EXPECT_FALSE(Show(pin.Get(), PropertyFrameScript().Set("OutputSize", "160x120").Press("Cancel")));
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biWidth, 640);
  DeleteMediaType(type);
}

TEST_F(PropertyPages, StreamFormatPageNamesEverySubtypeReadablyAndSetsTheOneChosen) {
  const GUID mpeg2 = MakeGuid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}");
  const GUID vendor = MakeGuid("{7DF4E97D-3B62-4A94-8B6F-5B1B6E2E2B1A}");
  // Two RGB kinds without a name of their own: the second is told apart by its class id.
  const GUID rgbOther = MakeGuid("{E436EB7F-524F-11CE-9F53-0020AF0BA770}");
  const GUID rgbAnother = MakeGuid("{E436EB01-524F-11CE-9F53-0020AF0BA770}");
  const GUID rgb4 = MakeGuid("{E436EB79-524F-11CE-9F53-0020AF0BA770}");
  // The ComPtr takes the first reference; index 3 makes the MPEG-2 entry the format the device
  // starts in.
  ComPtr<SubtypeStreamConfig> config(
      new SubtypeStreamConfig({MEDIASUBTYPE_RGB24, rgb4, MEDIASUBTYPE_YUY2, mpeg2, vendor, rgbOther, rgbAnother}, 3));
  PageModel model;
  ASSERT_TRUE(pages::BuildPage(CLSID_StreamFormatPage, {ComPtr<IUnknown>(config.Get())}, &model));
  const pages::PageField* colours = model.Find("ColorSpace");
  ASSERT_NE(colours, nullptr);
  // Subtypes with a known name show it, and unknown ones show their braced GUID text, in
  // capability order.
  EXPECT_EQ(colours->choices, QStringList({"RGB24", "RGB4", "YUY2", "MPEG2", "{7DF4E97D-3B62-4A94-8B6F-5B1B6E2E2B1A}",
                                           "RGB", "{E436EB01-524F-11CE-9F53-0020AF0BA770}"}));
  EXPECT_EQ(model.Value("ColorSpace"), 3);  // the format the device is in

  // The choice is found by its GuidToString text, so this works only while the page labels unnamed
  // subtypes with that same text.
  for (const GUID& chosen : {vendor, rgbAnother}) {
    const auto index = colours->choices.indexOf(GuidToString(chosen));
    ASSERT_GE(index, 0);
    model.SetValue("ColorSpace", static_cast<LONG>(index));
    ASSERT_EQ(model.Apply(), S_OK);
    EXPECT_EQ(config->Current().subtype, chosen) << GuidToString(chosen).toStdString();
  }
}

TEST_F(PropertyPages, MicrophonePagesSetTheCaptureFormatAndTheInputLines) {
  ComPtr<IBaseFilter> mic = Make(CLSID_KestromTestMicrophone);
  ComPtr<IPin> pin = OutputPin(mic.Get());
  // The pin's pages take sample rate, channel count and sample size as choice texts; OK applies
  // them as one capture format.
  EXPECT_TRUE(Show(pin.Get(), PropertyFrameScript().Set("SampleRate", "22050").Set("Channels", "Mono").Set("BitsPerSample", "8").Press("OK")));
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(config->GetFormat(&type), S_OK);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  EXPECT_EQ(wfx->nSamplesPerSec, 22050u);
  EXPECT_EQ(wfx->nChannels, 1);
  EXPECT_EQ(wfx->wBitsPerSample, 8);
  DeleteMediaType(type);

  // The filter's own pages are separate from the pin's; a level of 40 on the page reaches the
  // mixer as 0.4.
  EXPECT_TRUE(Show(mic.Get(), PropertyFrameScript().Set("Microphone Enable", false).Set("Line In Enable", true).Set("Line In Level", 40).Press("OK")));
  EXPECT_EQ(LastFrame()->titles, QStringList({"Audio Input"}));
  // The two input pins are taken in order: the first is the microphone, the second the line input.
  auto inputs = FilterPins(mic.Get(), PINDIR_INPUT, false);
  ASSERT_EQ(inputs.size(), 2u);
  ComPtr<IAMAudioInputMixer> microphone, line;
  ASSERT_EQ(inputs[0]->QueryInterface(IID_IAMAudioInputMixer, microphone.PutVoid()), S_OK);
  ASSERT_EQ(inputs[1]->QueryInterface(IID_IAMAudioInputMixer, line.PutVoid()), S_OK);
  BOOL enabled = TRUE;
  double level = 0;
  microphone->get_Enable(&enabled);
  EXPECT_FALSE(enabled);
  line->get_Enable(&enabled);
  line->get_MixLevel(&level);
  EXPECT_TRUE(enabled);
  EXPECT_DOUBLE_EQ(level, 0.4);
  EXPECT_TRUE(frame_.dialogs.Errors().isEmpty()) << frame_.dialogs.Errors().join("; ").toStdString();
}

TEST_F(PropertyPages, CompressorQualityTakesEffectOnOkOrApplyOnly) {
  ComPtr<IBaseFilter> compressor = Make(CLSID_Mpeg4V2Compressor);
  ComPtr<IAMVideoCompression> compression;
  ASSERT_EQ(compressor->QueryInterface(IID_IAMVideoCompression, compression.PutVoid()), S_OK);
  double quality = 0;

  // Cancel without Apply leaves quality at 0.85 and also makes Show report false.
  EXPECT_FALSE(Show(compressor.Get(), PropertyFrameScript().Set("Quality", 40).Press("Cancel")));
  compression->get_Quality(&quality);
  EXPECT_DOUBLE_EQ(quality, 0.85);
  EXPECT_EQ(LastFrame()->titles, QStringList({"Compression"}));

  // Apply commits 40 as 0.40 and 12 key frames, and the Cancel that follows does not undo them.
  EXPECT_FALSE(Show(compressor.Get(), PropertyFrameScript().Set("Quality", 40).Set("KeyFrameRate", 12).Press("Apply").Press("Cancel")));
  compression->get_Quality(&quality);
  EXPECT_DOUBLE_EQ(quality, 0.40);
  LONG keyFrames = 0;
  compression->get_KeyFrameRate(&keyFrames);
  EXPECT_EQ(keyFrames, 12);

  EXPECT_TRUE(Show(compressor.Get(), PropertyFrameScript().Set("Quality", 75).Press("OK")));
  compression->get_Quality(&quality);
  EXPECT_DOUBLE_EQ(quality, 0.75);
  EXPECT_TRUE(frame_.dialogs.Errors().isEmpty()) << frame_.dialogs.Errors().join("; ").toStdString();
}

TEST_F(PropertyPages, CrossbarAndTunerPagesRouteAndTuneOnOk) {
  ComPtr<IBaseFilter> crossbar = Make(CLSID_KestromTestCrossbar);
  // The route is picked by choice text naming input 0, so after OK output 0 reads back input 0.
  EXPECT_TRUE(Show(crossbar.Get(), PropertyFrameScript().Set("Output0", "0: Video Tuner").Press("OK")));
  ComPtr<IAMCrossbar> routes;
  ASSERT_EQ(crossbar->QueryInterface(IID_IAMCrossbar, routes.PutVoid()), S_OK);
  LONG input = -1;
  routes->get_IsRoutedTo(0, &input);
  EXPECT_EQ(input, 0);

  ComPtr<IBaseFilter> tuner = Make(CLSID_KestromTestTuner);
  EXPECT_TRUE(Show(tuner.Get(), PropertyFrameScript().Set("Channel", 7).Press("OK")));
  EXPECT_EQ(LastFrame()->titles, QStringList({"TV Tuner"}));
  ComPtr<IAMTVTuner> tv;
  ASSERT_EQ(tuner->QueryInterface(IID_IAMTVTuner, tv.PutVoid()), S_OK);
  LONG channel = 0, videoSub = 0, audioSub = 0;
  tv->get_Channel(&channel, &videoSub, &audioSub);
  EXPECT_EQ(channel, 7);
  EXPECT_TRUE(frame_.dialogs.Errors().isEmpty()) << frame_.dialogs.Errors().join("; ").toStdString();
}

TEST_F(PropertyPages, ObjectsWithoutPagesShowNothingAndNoDriverDialogsExist) {
  // The DV encoder has no setting a page could show.
  ComPtr<IBaseFilter> dv = Make(CLSID_DvCompressor);
  // S_FALSE means there were no pages to show, so no frame is requested and Asked stays empty.
  EXPECT_EQ(ShowObjectPages(nullptr, 0, 0, "DV", dv.Get()), S_FALSE);
  EXPECT_EQ(ShowObjectPages(nullptr, 0, 0, "None", OutputPin(Make(CLSID_Mpeg4V2Compressor).Get()).Get()), S_FALSE);
  EXPECT_TRUE(frame_.dialogs.Asked().empty());
  // None of these filters, capture or compressor, expose either VfW dialog interface.
  for (REFCLSID clsid : {CLSID_KestromTestCamera, CLSID_KestromTestMicrophone, CLSID_Mpeg4V2Compressor, CLSID_AdpcmCompressor}) {
    ComPtr<IBaseFilter> filter = Make(clsid);
    void* itf = nullptr;
    EXPECT_EQ(filter->QueryInterface(IID_IAMVfwCaptureDialogs, &itf), E_NOINTERFACE);
    EXPECT_EQ(filter->QueryInterface(IID_IAMVfwCompressDialogs, &itf), E_NOINTERFACE);
  }
}

}  // namespace
}  // namespace kestrom::dshow
