/*
 * Builds the editable rows of device property pages, chosen by the page's class id. Each builder
 * asks the given objects for one DirectShow control interface, reads the device's current values
 * and ranges, and adds PageField rows to the PageModel. Most rows carry a write callback that
 * sends one value back to the device; the two stream-format builders instead set one commit
 * callback on the model, because their rows make up a single format. The callbacks hold the
 * interface pointers they capture and read other rows' values through the model pointer. PageTitle
 * and BuildPage both look the id up in one table, and an unknown id gives an empty title and
 * false.
 */
#include "platform/dshow/pages/PageBuilders.h"

#include "platform/dshow/base/FilterGraph.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/sources/CapturePin.h"
#include "platform/dshow/sources/DeviceInterfaces.h"
#include "platform/dshow/writers/WriterInterfaces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace kestrom::dshow::pages {

using namespace com;

namespace {

// Returns the first object whose QueryInterface for iid succeeds with a non-null pointer, skipping
// null objects; an empty pointer when none answers. The caller must pass the iid that matches T.
template <typename T>
ComPtr<T> FirstAnswering(const Objects& objects, REFIID iid) {
  for (const ComPtr<IUnknown>& object : objects) {
    ComPtr<T> itf;
    // The null check also rejects an object that reports success but leaves the pointer empty.
    if (object && SUCCEEDED(object->QueryInterface(iid, itf.PutVoid())) && itf) return itf;
  }
  return {};
}

// "WhiteBalance" is shown as "White Balance".
QString Spaced(const QString& name) {
  QString label;
  for (int i = 0; i < name.size(); ++i) {
    // A space goes only where a lowercase letter is followed by an uppercase one, so runs of
    // capitals stay together: "VCRHorizontalLocking" would give "VCRHorizontal Locking", which is
    // why some callers pass their own label.
    if (i > 0 && name[i].isUpper() && name[i - 1].isLower()) label += ' ';
    label += name[i];
  }
  return label;
}

// The default starts at min; BuildControlRows overwrites it with the device's own default.
PageField Range(const QString& name, LONG min, LONG max, LONG step, LONG value) {
  PageField field;
  field.name = name;
  field.label = Spaced(name);
  field.kind = FieldKind::Range;
  field.min = min;
  field.max = max;
  field.step = step;
  field.defaultValue = min;
  field.value = value;
  return field;
}

// A check box is a 0..1 field whose label is taken as given rather than built from the name.
PageField Check(const QString& name, const QString& label, bool on) {
  PageField field;
  field.name = name;
  field.label = label;
  field.kind = FieldKind::Check;
  field.max = 1;
  field.value = on ? 1 : 0;
  return field;
}

// The value is an index into choices; a negative index, such as a failed lookup's -1, becomes 0.
PageField Choice(const QString& name, const QStringList& choices, int index) {
  PageField field;
  field.name = name;
  field.label = Spaced(name);
  field.kind = FieldKind::Choice;
  field.choices = choices;
  field.value = std::max(index, 0);
  return field;
}

// ---- image and camera controls: act as they move ----

constexpr std::array<const char*, 10> kProcAmpNames{"Brightness", "Contrast", "Hue", "Saturation", "Sharpness",
                                                    "Gamma", "ColorEnable", "WhiteBalance", "BacklightCompensation", "Gain"};
// A name's position in either array is the property id passed to GetRange, Get and Set, so the
// order has to stay as it is.
constexpr std::array<const char*, 7> kCameraNames{"Pan", "Tilt", "Roll", "Zoom", "Exposure", "Iris", "Focus"};

// Adds one live slider per property the device reports a range for. When the property's
// capabilities include the Auto flag, a paired "Auto" check box follows, tied to the slider by
// rowOf and turnsOff.
template <typename Control, size_t N>
void BuildControlRows(const ComPtr<Control>& control, const std::array<const char*, N>& names, LONG autoFlag,
                      LONG manualFlag, PageModel* model) {
  for (LONG property = 0; property < static_cast<LONG>(N); ++property) {
    LONG min = 0, max = 0, step = 1, defaultValue = 0, caps = 0;
    // A failed GetRange means the device has no such property, so no row is made.
    if (FAILED(control->GetRange(property, &min, &max, &step, &defaultValue, &caps))) continue;
    LONG value = defaultValue, flags = manualFlag;
    // When reading the value fails, the slider starts at the device default and the Auto box
    // starts off.
    if (FAILED(control->Get(property, &value, &flags))) {
      value = defaultValue;
      flags = manualFlag;
    }
    const QString name = names[static_cast<size_t>(property)];
    const QString autoName = name + "Auto";
    const bool canAuto = (caps & autoFlag) != 0;
    PageField row = Range(name, min, max, step, value);
    row.defaultValue = defaultValue;
    row.live = true;
    row.hasDefault = true;
    // turnsOff names the Auto box only when that box is actually added below.
    if (canAuto) row.turnsOff = autoName;
    // The value is set by hand first, then Auto again when its box is on: a control in Auto keeps
    // its own value, so this is how Cancel gets back both the value and the Auto the page found.
    const bool canManual = (caps & manualFlag) != 0;
    // The result is that of the last Set performed. With both flags supported and Auto on, the
    // value is first set manually and then set again with the Auto flag, and the second call's
    // result is returned. When no Set runs, the device is left alone and S_OK is returned.
    row.write = [control, model, property, autoName, canAuto, canManual, autoFlag, manualFlag](LONG v) {
      HRESULT hr = S_OK;
      if (canManual) hr = control->Set(property, v, manualFlag);
      // The Auto state is read from the model at write time, not from when the row was built.
      if (canAuto && model->Value(autoName) != 0) hr = control->Set(property, v, autoFlag);
      return hr;
    };
    model->Add(std::move(row));
    // Properties without Auto capability end with the slider alone.
    if (!canAuto) continue;
    PageField box = Check(autoName, "Auto", (flags & autoFlag) != 0);
    box.live = true;
    box.rowOf = name;
    // Toggling the box resends the slider's current model value with the chosen flag, so leaving
    // Auto keeps the device at the value shown.
    box.write = [control, model, property, name, autoFlag, manualFlag](LONG on) {
      return control->Set(property, model->Value(name), on ? autoFlag : manualFlag);
    };
    model->Add(std::move(box));
  }
}

// Returns true when the model holds any row afterwards.
bool BuildVideoProcAmp(const Objects& objects, PageModel* model) {
  auto control = FirstAnswering<IAMVideoProcAmp>(objects, IID_IAMVideoProcAmp);
  if (control) BuildControlRows(control, kProcAmpNames, VideoProcAmp_Flags_Auto, VideoProcAmp_Flags_Manual, model);
  return !model->Empty();
}

bool BuildCameraControl(const Objects& objects, PageModel* model) {
  auto control = FirstAnswering<IAMCameraControl>(objects, IID_IAMCameraControl);
  if (control) BuildControlRows(control, kCameraNames, CameraControl_Flags_Auto, CameraControl_Flags_Manual, model);
  return !model->Empty();
}

// ---- video control: the mirroring of the device's capture pin, on OK or Apply ----

bool BuildVideoControl(const Objects& objects, PageModel* model) {
  // control and caps end up belonging to the first object that is both a video control and a
  // filter and has an output pin with non-zero capabilities.
  ComPtr<IAMVideoControl> control;
  ComPtr<IPin> pin;
  LONG caps = 0;
  for (const ComPtr<IUnknown>& object : objects) {
    ComPtr<IBaseFilter> filter;
    if (!object || FAILED(object->QueryInterface(IID_IAMVideoControl, control.PutVoid())) ||
        FAILED(object->QueryInterface(IID_IBaseFilter, filter.PutVoid())))
      continue;
    for (const ComPtr<IPin>& out : FilterPins(filter.Get(), PINDIR_OUTPUT, false))
      if (SUCCEEDED(control->GetCaps(out.Get(), &caps)) && caps != 0) {
        pin = out;
        break;
      }
    if (pin) break;
  }
  // Without such a pin there is nothing to mirror, and the page is not built.
  if (!pin) return false;
  LONG mode = 0;
  // The result is ignored; if reading fails, mode stays 0 and both boxes start unchecked.
  control->GetMode(pin.Get(), &mode);
  const struct {
    LONG flag;
    const char* name;
    const char* label;
  } flips[] = {{VideoControlFlag_FlipHorizontal, "FlipHorizontal", "Flip Horizontal"},
               {VideoControlFlag_FlipVertical, "FlipVertical", "Flip Vertical"}};
  for (const auto& flip : flips) {
    // A box is offered only for the flags the pin reports in its capabilities.
    if (!(caps & flip.flag)) continue;
    PageField row = Check(flip.name, flip.label, (mode & flip.flag) != 0);
    // Each box changes its own flag of the mode the pin has now.
    row.write = [control, pin, flag = flip.flag](LONG on) {
      LONG now = 0;
      // The mode is read again at write time so the other flag keeps its present state; with both
      // flips on, unchecking horizontal writes only FlipVertical.
      if (const HRESULT hr = control->GetMode(pin.Get(), &now); FAILED(hr)) return hr;
      return control->SetMode(pin.Get(), on ? (now | flag) : (now & ~flag));
    };
    model->Add(std::move(row));
  }
  return !model->Empty();
}

// ---- analog video decoder ----

struct StandardName {
  // One analog video standard flag, matched against the decoder's bitmask of available formats.
  LONG bit;
  const char* name;
};
// The order here is the order the offered standards appear in the list.
constexpr StandardName kStandards[] = {
    {AnalogVideo_NTSC_M, "NTSC_M"},   {AnalogVideo_NTSC_M_J, "NTSC_M_J"}, {AnalogVideo_NTSC_433, "NTSC_433"},
    {AnalogVideo_PAL_B, "PAL_B"},     {AnalogVideo_PAL_D, "PAL_D"},       {AnalogVideo_PAL_G, "PAL_G"},
    {AnalogVideo_PAL_H, "PAL_H"},     {AnalogVideo_PAL_I, "PAL_I"},       {AnalogVideo_PAL_M, "PAL_M"},
    {AnalogVideo_PAL_N, "PAL_N"},     {AnalogVideo_PAL_60, "PAL_60"},     {AnalogVideo_SECAM_B, "SECAM_B"},
    {AnalogVideo_SECAM_D, "SECAM_D"}, {AnalogVideo_SECAM_G, "SECAM_G"},   {AnalogVideo_SECAM_H, "SECAM_H"},
    {AnalogVideo_SECAM_K, "SECAM_K"}, {AnalogVideo_SECAM_K1, "SECAM_K1"}, {AnalogVideo_SECAM_L, "SECAM_L"},
    {AnalogVideo_SECAM_L1, "SECAM_L1"}, {AnalogVideo_PAL_N_COMBO, "PAL_N_COMBO"},
};

// Adds up to three rows, each only when its getter succeeds; returns false when the decoder
// interface is absent.
bool BuildVideoDecoder(const Objects& objects, PageModel* model) {
  auto decoder = FirstAnswering<IAMAnalogVideoDecoder>(objects, IID_IAMAnalogVideoDecoder);
  if (!decoder) return false;
  LONG available = 0, current = 0;
  if (SUCCEEDED(decoder->get_AvailableTVFormats(&available)) && available != 0) {
    QStringList names;
    std::vector<LONG> bits;
    int index = 0;
    // If this read fails, current stays 0, matches no standard, and the choice starts at the first
    // one offered.
    decoder->get_TVFormat(&current);
    for (const StandardName& s : kStandards) {
      if (!(available & s.bit)) continue;
      // The index counts only offered standards: with NTSC_M and PAL_B available and PAL_B
      // current, bits becomes [NTSC_M, PAL_B] and index is 1.
      if (s.bit == current) index = static_cast<int>(bits.size());
      bits.push_back(s.bit);
      names << s.name;
    }
    PageField row = Choice("VideoStandard", names, index);
    // The chosen index maps back to its flag through the bits copy held by the lambda.
    row.write = [decoder, bits](LONG i) { return decoder->put_TVFormat(bits[static_cast<size_t>(i)]); };
    model->Add(std::move(row));
  }
  LONG locking = 0;
  if (SUCCEEDED(decoder->get_VCRHorizontalLocking(&locking))) {
    PageField row = Check("VCRHorizontalLocking", "VCR Horizontal Locking", locking != 0);
    row.write = [decoder](LONG on) { return decoder->put_VCRHorizontalLocking(on); };
    model->Add(std::move(row));
  }
  LONG enable = 0;
  if (SUCCEEDED(decoder->get_OutputEnable(&enable))) {
    PageField row = Check("OutputEnable", "Output Enable", enable != 0);
    row.write = [decoder](LONG on) { return decoder->put_OutputEnable(on); };
    model->Add(std::move(row));
  }
  return !model->Empty();
}

// ---- stream format of a capture pin ----

struct TypeDeleter {
  // Frees a media type together with its format block, matching how GetFormat and GetStreamCaps
  // hand types out.
  void operator()(AM_MEDIA_TYPE* type) const { DeleteMediaType(type); }
};
using TypePtr = std::unique_ptr<AM_MEDIA_TYPE, TypeDeleter>;

// The caller owns the returned type; a failed GetFormat gives null.
TypePtr CurrentFormat(IAMStreamConfig* config) {
  AM_MEDIA_TYPE* type = nullptr;
  if (FAILED(config->GetFormat(&type))) return nullptr;
  return TypePtr(type);
}

// The text serves both as the shown label and as the key that matches a capability's size at
// commit, e.g. "640x480".
QString SizeName(LONG width, LONG height) { return QStringLiteral("%1x%2").arg(width).arg(height); }

// Three decimals with trailing zeros and any bare point removed: 30000/1001 gives "29.970", shown
// as "29.97"; 30 gives "30".
QString RateName(double rate) {
  QString text = QString::number(rate, 'f', 3);
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  return text;
}

// Candidate rates, including the fractional ones of NTSC timing; only those some capability covers
// are offered.
constexpr double kCommonRates[] = {5.0, 7.5, 10.0, 12.5, 15.0, 20.0, 24000.0 / 1001.0, 24.0, 25.0,
                                   30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0};
// Intervals are in 100 ns units, so intervals up to 10 units (1 microsecond) apart still count as
// the same rate.
constexpr REFERENCE_TIME kIntervalTolerance = 10;

// Needs at least one capability record as large as VIDEO_STREAM_CONFIG_CAPS; otherwise the page is
// not built.
bool BuildVideoStreamFormat(const ComPtr<IAMStreamConfig>& config, const AM_MEDIA_TYPE& current, PageModel* model) {
  int count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || count <= 0 ||
      size < static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
    return false;
  struct Cap {
    int index;
    GUID subtype;
    LONG width, height;
    REFERENCE_TIME fastest, slowest;
  };
  // Shared, so the commit callback sees the same capability list without copying it.
  auto caps = std::make_shared<std::vector<Cap>>();
  std::vector<BYTE> record(static_cast<size_t>(size));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    // Anything other than S_OK, including S_FALSE for an index past the end, skips that
    // capability.
    if (config->GetStreamCaps(i, &type, record.data()) != S_OK || !type) continue;
    // Ownership is taken before the checks below, so the type is freed on every path.
    TypePtr owned(type);
    VIDEO_STREAM_CONFIG_CAPS vscc;
    // Copying into a local avoids reading the structure straight out of the byte buffer.
    std::memcpy(&vscc, record.data(), sizeof vscc);
    const BITMAPINFOHEADER* h = GetBitmapInfoHeader(*type);
    // Only VideoInfo formats with a bitmap header are kept; other format kinds are skipped.
    if (!h || !(type->formattype == FORMAT_VideoInfo)) continue;
    // A negative height marks a top-down bitmap, so 640x-480 and 640x480 give the same size entry.
    caps->push_back({i, type->subtype, h->biWidth, std::abs(h->biHeight), vscc.MinFrameInterval, vscc.MaxFrameInterval});
  }
  if (caps->empty()) return false;
  const BITMAPINFOHEADER* now = GetBitmapInfoHeader(current);
  // When the current format is not VideoInfo, no frame rate is preselected.
  const auto* nowInfo = current.formattype == FORMAT_VideoInfo ? reinterpret_cast<const VIDEOINFOHEADER*>(current.pbFormat) : nullptr;

  QStringList subtypes, sizes;
  std::vector<GUID> subtypeIds;
  // Subtypes and sizes are collected independently, so the page can offer a pairing no capability
  // has; commit then refuses it.
  for (const Cap& cap : *caps) {
    if (std::find(subtypeIds.begin(), subtypeIds.end(), cap.subtype) == subtypeIds.end()) {
      QString label = SubtypeLabel(cap.subtype);
      // RGB kinds without a name of their own share one; the class id tells them apart.
      if (subtypes.contains(label)) label = GuidToString(cap.subtype);
      subtypes << label;
      subtypeIds.push_back(cap.subtype);
    }
    // Sizes keep the order they are first met, without duplicates.
    if (!sizes.contains(SizeName(cap.width, cap.height))) sizes << SizeName(cap.width, cap.height);
  }
  std::vector<double> rates;
  // A rate is offered when its interval falls inside any capability's fastest-to-slowest range,
  // widened by the tolerance; the union over all capabilities is used, not the range of the chosen
  // kind and size.
  auto offered = [&](REFERENCE_TIME interval) {
    return std::any_of(caps->begin(), caps->end(), [&](const Cap& c) {
      return interval >= c.fastest - kIntervalTolerance && interval <= c.slowest + kIntervalTolerance;
    });
  };
  for (double rate : kCommonRates)
    if (offered(IntervalOfRate(rate))) rates.push_back(rate);
  double nowRate = 0.0;
  // The current rate is added when no listed rate matches it: an AvgTimePerFrame of 3333333 gives
  // about 3 fps, which is appended and shown as "3".
  if (nowInfo && nowInfo->AvgTimePerFrame > 0) {
    nowRate = 1e7 / double(nowInfo->AvgTimePerFrame);
    const bool listed = std::any_of(rates.begin(), rates.end(), [&](double r) {
      return std::llabs(IntervalOfRate(r) - nowInfo->AvgTimePerFrame) <= kIntervalTolerance;
    });
    if (!listed) rates.push_back(nowRate);
  }
  // Sorting ascending puts the slowest rate first; the preselected index is found only after
  // sorting.
  std::sort(rates.begin(), rates.end());
  QStringList rateNames;
  int rateIndex = 0;
  for (size_t i = 0; i < rates.size(); ++i) {
    rateNames << RateName(rates[i]);
    // If several listed rates fall within the tolerance, the last one wins.
    if (nowInfo && std::llabs(IntervalOfRate(rates[i]) - nowInfo->AvgTimePerFrame) <= kIntervalTolerance)
      rateIndex = static_cast<int>(i);
  }

  // A current subtype not among the offered ones preselects the first.
  const auto currentSubtype = std::find(subtypeIds.begin(), subtypeIds.end(), current.subtype);
  model->Add(Choice("ColorSpace", subtypes,
                    currentSubtype == subtypeIds.end() ? 0 : static_cast<int>(currentSubtype - subtypeIds.begin())));
  // indexOf gives -1 for a size not offered; it is raised to 0.
  model->Add(Choice("OutputSize", sizes, now ? std::max<int>(0, sizes.indexOf(SizeName(now->biWidth, std::abs(now->biHeight)))) : 0));
  // rateNames is empty exactly when rates is, so the commit below reads FrameRate only when this
  // row exists.
  if (!rateNames.isEmpty()) model->Add(Choice("FrameRate", rateNames, rateIndex));
  // The three rows make one format: the capability of that kind and size at the nearest rate it offers.
  model->SetCommit([config, caps, subtypeIds, sizes, rates, model]() -> HRESULT {
    // Choice values are indices into the lists copied into the lambda.
    const GUID subtype = subtypeIds[static_cast<size_t>(model->Value("ColorSpace"))];
    const QString size = sizes[model->Value("OutputSize")];
    const auto cap = std::find_if(caps->begin(), caps->end(),
                                  [&](const Cap& c) { return c.subtype == subtype && SizeName(c.width, c.height) == size; });
    // No capability has this kind and size, so the device is left unchanged.
    if (cap == caps->end()) return VFW_E_INVALIDMEDIATYPE;
    AM_MEDIA_TYPE* type = nullptr;
    std::vector<BYTE> record(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    // A fresh media type is fetched for the chosen capability, so its format block can be edited
    // and handed to SetFormat.
    if (config->GetStreamCaps(cap->index, &type, record.data()) != S_OK || !type) return E_FAIL;
    TypePtr owned(type);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    if (!rates.empty()) {
      const REFERENCE_TIME wanted = IntervalOfRate(rates[static_cast<size_t>(model->Value("FrameRate"))]);
      // The wanted interval is held inside the capability's range; the max keeps the upper bound
      // at or above the lower one. With a range of 333333 to 1000000 and 59.94 fps wanted, 333333
      // (30 fps) is written.
      vih->AvgTimePerFrame = std::clamp(wanted, cap->fastest, std::max(cap->fastest, cap->slowest));
    }
    return config->SetFormat(type);
  });
  return true;
}

// Sample rates offered only inside the device's minimum and maximum frequency.
constexpr int kCommonSampleRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

QString ChannelsName(int channels) {
  return channels == 1 ? QStringLiteral("Mono") : channels == 2 ? QStringLiteral("Stereo") : QString::number(channels);
}

// Ranges come from capability 0 alone, and the current format must hold a full WAVEFORMATEX.
bool BuildAudioStreamFormat(const ComPtr<IAMStreamConfig>& config, const AM_MEDIA_TYPE& current, PageModel* model) {
  int count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || count <= 0 ||
      size < static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)) || current.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  std::vector<BYTE> record(static_cast<size_t>(size));
  AM_MEDIA_TYPE* type = nullptr;
  if (config->GetStreamCaps(0, &type, record.data()) != S_OK || !type) return false;
  // Only the capability record is used, so the returned type is freed at once.
  DeleteMediaType(type);
  AUDIO_STREAM_CONFIG_CAPS ascc;
  std::memcpy(&ascc, record.data(), sizeof ascc);
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(current.pbFormat);

  std::vector<int> rates;
  for (int rate : kCommonSampleRates)
    if (rate >= static_cast<int>(ascc.MinimumSampleFrequency) && rate <= static_cast<int>(ascc.MaximumSampleFrequency))
      rates.push_back(rate);
  // A current rate outside the common list, such as 12000, is added so it can stay selected.
  if (std::find(rates.begin(), rates.end(), static_cast<int>(wfx->nSamplesPerSec)) == rates.end())
    rates.push_back(static_cast<int>(wfx->nSamplesPerSec));
  std::sort(rates.begin(), rates.end());
  std::vector<int> bits, channels;
  // A step of at least 8 keeps a granularity of 0 from looping forever; a range of 8 to 16 with
  // granularity 8 gives 8 and 16.
  const int bitStep = std::max<int>(8, static_cast<int>(ascc.BitsPerSampleGranularity));
  // The b > 0 test means a minimum of 0 produces no entries, and the builder then returns false;
  // the channel loop behaves the same way.
  for (int b = static_cast<int>(ascc.MinimumBitsPerSample); b <= static_cast<int>(ascc.MaximumBitsPerSample) && b > 0; b += bitStep)
    bits.push_back(b);
  for (int c = static_cast<int>(ascc.MinimumChannels); c <= static_cast<int>(ascc.MaximumChannels) && c > 0; ++c)
    channels.push_back(c);
  if (bits.empty() || channels.empty()) return false;

  QStringList rateNames, bitNames, channelNames;
  for (int r : rates) rateNames << QString::number(r);
  for (int b : bits) bitNames << QString::number(b);
  for (int c : channels) channelNames << ChannelsName(c);
  // A value not in the list selects the first entry.
  auto indexOf = [](const std::vector<int>& list, int value) {
    const auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? 0 : static_cast<int>(it - list.begin());
  };
  model->Add(Choice("SampleRate", rateNames, indexOf(rates, static_cast<int>(wfx->nSamplesPerSec))));
  model->Add(Choice("BitsPerSample", bitNames, indexOf(bits, wfx->wBitsPerSample)));
  model->Add(Choice("Channels", channelNames, indexOf(channels, wfx->nChannels)));
  model->SetCommit([config, rates, bits, channels, model]() -> HRESULT {
    // The three chosen indices are turned back into numbers and built into one PCM type at commit.
    CMediaType pcm = MakePcmType(rates[static_cast<size_t>(model->Value("SampleRate"))],
                                 channels[static_cast<size_t>(model->Value("Channels"))],
                                 bits[static_cast<size_t>(model->Value("BitsPerSample"))]);
    return config->SetFormat(&pcm);
  });
  return true;
}

// The current format's major type decides between the video and audio builders; other types give
// no page.
bool BuildStreamFormat(const Objects& objects, PageModel* model) {
  auto config = FirstAnswering<IAMStreamConfig>(objects, IID_IAMStreamConfig);
  if (!config) return false;
  TypePtr current = CurrentFormat(config.Get());
  if (!current) return false;
  if (current->majortype == MEDIATYPE_Video) return BuildVideoStreamFormat(config, *current, model);
  if (current->majortype == MEDIATYPE_Audio) return BuildAudioStreamFormat(config, *current, model);
  return false;
}

// ---- crossbar ----

QString ConnectorName(LONG type) {
  // Connector types without a name here are shown by their number.
  switch (type) {
    case PhysConn_Video_Tuner: return "Video Tuner";
    case PhysConn_Video_Composite: return "Video Composite";
    case PhysConn_Video_SVideo: return "Video SVideo";
    case PhysConn_Video_RGB: return "Video RGB";
    case PhysConn_Video_USB: return "Video USB";
    case PhysConn_Video_VideoDecoder: return "Video Decoder";
    case PhysConn_Audio_Tuner: return "Audio Tuner";
    case PhysConn_Audio_Line: return "Audio Line";
    case PhysConn_Audio_Mic: return "Audio Mic";
    case PhysConn_Audio_AudioDecoder: return "Audio Decoder";
    default: return QStringLiteral("Connector %1").arg(type);
  }
}

// Adds one choice row per output pin that can be routed from at least one input.
bool BuildCrossbar(const Objects& objects, PageModel* model) {
  auto crossbar = FirstAnswering<IAMCrossbar>(objects, IID_IAMCrossbar);
  if (!crossbar) return false;
  LONG outputs = 0, inputs = 0;
  if (FAILED(crossbar->get_PinCounts(&outputs, &inputs))) return false;
  for (LONG out = 0; out < outputs; ++out) {
    LONG related = 0, type = 0;
    // FALSE selects an output pin index; a pin whose info cannot be read gets no row.
    if (FAILED(crossbar->get_CrossbarPinInfo(FALSE, out, &related, &type))) continue;
    LONG routed = -1;
    // routed stays -1 if the query fails, matching no input, so the first route is preselected.
    crossbar->get_IsRoutedTo(out, &routed);
    QStringList names;
    std::vector<LONG> routes;
    int index = 0;
    for (LONG in = 0; in < inputs; ++in) {
      LONG inRelated = 0, inType = 0;
      // Only S_OK from CanRoute counts as routable.
      if (crossbar->CanRoute(out, in) != S_OK || FAILED(crossbar->get_CrossbarPinInfo(TRUE, in, &inRelated, &inType))) continue;
      // The preselected index counts only routable inputs, not raw pin numbers.
      if (in == routed) index = static_cast<int>(routes.size());
      routes.push_back(in);
      names << QStringLiteral("%1: %2").arg(in).arg(ConnectorName(inType));
    }
    if (routes.empty()) continue;
    PageField row = Choice(QStringLiteral("Output%1").arg(out), names, index);
    // The label shows the output pin's number and type, e.g. "0: Video Decoder".
    row.label = QStringLiteral("%1: %2").arg(out).arg(ConnectorName(type));
    // The chosen index maps back to the input pin number through the routes copy.
    row.write = [crossbar, out, routes](LONG i) { return crossbar->Route(out, routes[static_cast<size_t>(i)]); };
    model->Add(std::move(row));
  }
  return !model->Empty();
}

// ---- TV tuner ----

bool BuildTVTuner(const Objects& objects, PageModel* model) {
  auto tuner = FirstAnswering<IAMTVTuner>(objects, IID_IAMTVTuner);
  if (!tuner) return false;
  // Applied in this order: the country and the input decide which frequency a channel has.
  LONG country = 0;
  if (SUCCEEDED(tuner->get_CountryCode(&country))) {
    // The range 1 to 999 is fixed here rather than read from the tuner.
    PageField row = Range("CountryCode", 1, 999, 1, country);
    row.write = [tuner](LONG v) { return tuner->put_CountryCode(v); };
    model->Add(std::move(row));
  }
  LONG input = 0;
  TunerInputType inputType = TunerInputCable;
  // The input type is read and later written for the input connected now, captured at build time.
  if (SUCCEEDED(tuner->get_ConnectInput(&input)) && SUCCEEDED(tuner->get_InputType(input, &inputType))) {
    PageField row = Choice("InputType", {"Cable", "Antenna"}, inputType == TunerInputAntenna ? 1 : 0);
    row.write = [tuner, input](LONG i) { return tuner->put_InputType(input, i == 1 ? TunerInputAntenna : TunerInputCable); };
    model->Add(std::move(row));
  }
  LONG channel = 0, videoSub = 0, audioSub = 0, min = 0, max = 0;
  // The channel row's range comes from the tuner's own minimum and maximum.
  if (SUCCEEDED(tuner->get_Channel(&channel, &videoSub, &audioSub)) && SUCCEEDED(tuner->ChannelMinMax(&min, &max))) {
    PageField row = Range("Channel", min, max, 1, channel);
    // Subchannels are always written as the default.
    row.write = [tuner](LONG v) { return tuner->put_Channel(v, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT); };
    model->Add(std::move(row));
  }
  return !model->Empty();
}

// ---- audio input lines ----

void AddMixerLine(const ComPtr<IAMAudioInputMixer>& mixer, const QString& line, PageModel* model) {
  // Each line gets an Enable box labelled with the line name and a Level slider tied to it through
  // rowOf.
  BOOL enable = FALSE;
  double level = 0.0;
  if (SUCCEEDED(mixer->get_Enable(&enable))) {
    PageField row = Check(line + " Enable", line, enable != 0);
    row.write = [mixer](LONG on) { return mixer->put_Enable(on ? TRUE : FALSE); };
    model->Add(std::move(row));
  }
  if (SUCCEEDED(mixer->get_MixLevel(&level))) {
    // The mixer's 0..1 level is shown as a percent: 0.75 becomes 75, and writing 75 sends 0.75.
    PageField row = Range(line + " Level", 0, 100, 1, static_cast<LONG>(std::lround(level * 100.0)));
    row.label = "Level";
    row.rowOf = line + " Enable";
    row.write = [mixer](LONG percent) { return mixer->put_MixLevel(percent / 100.0); };
    model->Add(std::move(row));
  }
}

// QueryPinInfo adds a reference to the owning filter, released here; a failed query gives an empty
// name.
QString PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  if (info.pFilter) info.pFilter->Release();
  return QString::fromUtf16(info.achName);
}

// An object may be a filter, in which case every input pin that answers as a mixer adds its lines,
// or a pin that is itself a mixer.
bool BuildAudioInput(const Objects& objects, PageModel* model) {
  for (const ComPtr<IUnknown>& object : objects) {
    if (!object) continue;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IAMAudioInputMixer> mixer;
    // The filter branch is tried first; an object that is a filter is never treated as a pin.
    if (SUCCEEDED(object->QueryInterface(IID_IBaseFilter, filter.PutVoid())) && filter) {
      for (const ComPtr<IPin>& input : FilterPins(filter.Get(), PINDIR_INPUT, false)) {
        ComPtr<IAMAudioInputMixer> line;
        if (SUCCEEDED(input->QueryInterface(IID_IAMAudioInputMixer, line.PutVoid())) && line)
          AddMixerLine(line, PinName(input.Get()), model);
      }
    } else if (SUCCEEDED(object->QueryInterface(IID_IPin, pin.PutVoid())) && pin &&
               SUCCEEDED(pin->QueryInterface(IID_IAMAudioInputMixer, mixer.PutVoid())) && mixer) {
      AddMixerLine(mixer, PinName(pin.Get()), model);
    }
  }
  return !model->Empty();
}

// ---- compressors ----

bool BuildCompression(const Objects& objects, PageModel* model) {
  auto compression = FirstAnswering<IAMVideoCompression>(objects, IID_IAMVideoCompression);
  if (!compression) return false;
  LONG caps = 0;
  // When GetInfo fails, caps is 0 and none of the rows below is added.
  if (FAILED(compression->GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &caps))) caps = 0;
  double quality = 0.0;
  if ((caps & CompressionCaps_CanQuality) && SUCCEEDED(compression->get_Quality(&quality))) {
    // Quality, 0..1 on the compressor, is shown as a percent.
    PageField row = Range("Quality", 0, 100, 1, static_cast<LONG>(std::lround(quality * 100.0)));
    row.write = [compression](LONG percent) { return compression->put_Quality(percent / 100.0); };
    model->Add(std::move(row));
  }
  LONG keyFrames = 0;
  if ((caps & CompressionCaps_CanKeyFrame) && SUCCEEDED(compression->get_KeyFrameRate(&keyFrames))) {
    PageField row = Range("KeyFrameRate", 0, 1000, 1, keyFrames);
    row.label = "Key Frame Every";
    row.write = [compression](LONG every) { return compression->put_KeyFrameRate(every); };
    model->Add(std::move(row));
  }
  // The data rate (kilobits per second, 0: no limit) is part of the output format.
  auto config = FirstAnswering<IAMStreamConfig>(objects, IID_IAMStreamConfig);
  // A data-rate row needs both the crunch capability and a stream config that reports a current
  // format.
  TypePtr format = (caps & CompressionCaps_CanCrunch) && config ? CurrentFormat(config.Get()) : nullptr;
  if (format && format->formattype == FORMAT_VideoInfo && format->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(format->pbFormat);
    // dwBitRate is in bits per second, shown in kilobits: 2000000 shows as 2000.
    PageField row = Range("DataRate", 0, 100000, 1, static_cast<LONG>(vih->dwBitRate / 1000));
    row.write = [config](LONG kilobits) {
      // The current format is read again at write time, so only the bit rate is changed and other
      // format settings stay as they are now.
      TypePtr type = CurrentFormat(config.Get());
      if (!type || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_FAIL;
      reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat)->dwBitRate = static_cast<DWORD>(kilobits) * 1000;
      return config->SetFormat(type.get());
    };
    model->Add(std::move(row));
  }
  return !model->Empty();
}

// Describes one capability, e.g. 44100 Hz, 16 bit, stereo, 176400 bytes per second gives "PCM,
// 44100 Hz, 16 bit, Stereo (1411 kbit/s)"; the kbit/s value is rounded down.
QString AudioFormatName(const AM_MEDIA_TYPE& type) {
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX)) return "Unknown";
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  QString tag;
  switch (wfx->wFormatTag) {
    case WAVE_FORMAT_PCM: tag = "PCM"; break;
    case 0x0002: tag = "Microsoft ADPCM"; break;
    case 0x0161: tag = "Windows Media Audio V2"; break;
    // Unnamed tags are shown as four zero-padded hex digits.
    default: tag = QStringLiteral("Format 0x%1").arg(wfx->wFormatTag, 4, 16, QChar('0'));
  }
  return QStringLiteral("%1, %2 Hz, %3 bit, %4 (%5 kbit/s)")
      .arg(tag)
      .arg(wfx->nSamplesPerSec)
      .arg(wfx->wBitsPerSample)
      .arg(ChannelsName(wfx->nChannels))
      .arg(wfx->nAvgBytesPerSec * 8 / 1000);
}

// Lists each capability the stream config reports as one choice; only for audio.
bool BuildAudioFormat(const Objects& objects, PageModel* model) {
  auto config = FirstAnswering<IAMStreamConfig>(objects, IID_IAMStreamConfig);
  if (!config) return false;
  TypePtr current = CurrentFormat(config.Get());
  int count = 0, size = 0;
  if (!current || !(current->majortype == MEDIATYPE_Audio) || FAILED(config->GetNumberOfCapabilities(&count, &size)))
    return false;
  auto formats = std::make_shared<std::vector<CMediaType>>();
  // At least one byte, so the buffer passed to GetStreamCaps is never empty.
  std::vector<BYTE> record(static_cast<size_t>(std::max(size, 1)));
  QStringList names;
  int index = 0;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* type = nullptr;
    if (config->GetStreamCaps(i, &type, record.data()) != S_OK || !type) continue;
    TypePtr owned(type);
    // The capability equal to the current type is preselected; with no match, the first is.
    if (SameMediaType(*type, *current)) index = static_cast<int>(formats->size());
    // The CMediaType keeps its own copy, so the entry outlives the freed type.
    formats->emplace_back(*type);
    names << AudioFormatName(*type);
  }
  if (formats->empty()) return false;
  PageField row = Choice("Format", names, index);
  // The chosen index selects the stored type, which the lambda shares through formats.
  row.write = [config, formats](LONG i) { return config->SetFormat(&(*formats)[static_cast<size_t>(i)]); };
  model->Add(std::move(row));
  return true;
}

// Ties a page class id to its title and the builder that fills its model.
struct PageKind {
  const CLSID* clsid;
  const char* title;
  bool (*build)(const Objects&, PageModel*);
};

// KindOf returns the first entry whose class id matches.
constexpr PageKind kPages[] = {
    {&CLSID_VideoProcAmpPage, "Video Proc Amp", BuildVideoProcAmp},
    {&CLSID_CameraControlPage, "Camera Control", BuildCameraControl},
    {&CLSID_VideoDecoderPage, "Video Decoder", BuildVideoDecoder},
    {&CLSID_VideoControlPage, "Video Control", BuildVideoControl},
    {&CLSID_StreamFormatPage, "Stream Format", BuildStreamFormat},
    {&CLSID_CrossbarPage, "Crossbar", BuildCrossbar},
    {&CLSID_TVTunerPage, "TV Tuner", BuildTVTuner},
    {&CLSID_AudioInputPage, "Audio Input", BuildAudioInput},
    {&CLSID_CompressionPage, "Compression", BuildCompression},
    {&CLSID_AudioFormatPage, "Format", BuildAudioFormat},
};

const PageKind* KindOf(REFCLSID page) {
  for (const PageKind& kind : kPages)
    if (*kind.clsid == page) return &kind;
  return nullptr;
}

}  // namespace

// An unknown class id gives an empty title.
QString PageTitle(REFCLSID page) {
  const PageKind* kind = KindOf(page);
  return kind ? QString::fromLatin1(kind->title) : QString();
}

// Gives false for an unknown page or a null model; otherwise gives whatever the builder returns.
bool BuildPage(REFCLSID page, const Objects& objects, PageModel* model) {
  const PageKind* kind = KindOf(page);
  return kind && model && kind->build(objects, model);
}

}  // namespace kestrom::dshow::pages
