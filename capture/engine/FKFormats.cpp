// The engine's format discovery (once per device, cached under the device's key) and the format,
// rate and audio settings given to the device before each build.
#include "capture/engine/FK.h"

#include "capture/engine/GraphHelpers.h"
#include "capture/engine/Registry2.h"
#include "capture/engine/SyncManager.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/sources/DvMpegInterfaces.h"

#include <cmath>
#include <cstring>

namespace kestrom::engine {

using com::ComPtr;
using namespace dshow;
using com::FAILED;
using com::S_OK;
using com::SUCCEEDED;

namespace {

/** @brief A task-memory media type that frees itself. */
struct OwnedType {
  AM_MEDIA_TYPE* type = nullptr;
  ~OwnedType() {
    if (type) DeleteMediaType(type);
  }
  AM_MEDIA_TYPE** Put() {
    if (type) DeleteMediaType(type);
    type = nullptr;
    return &type;
  }
};

// Finds the bitmap header inside the format block at the offset that BitmapHeaderOffset gives for
// the format kind. It returns null when that kind has no offset (negative), when there is no
// block, or when the block ends before the whole header does. For example, an offset of 48 needs a
// cbFormat of at least 88.
BITMAPINFOHEADER* MutableHeader(AM_MEDIA_TYPE& type) {
  const int offset = BitmapHeaderOffset(MediaFormatKind(type));
  if (offset < 0 || !type.pbFormat || type.cbFormat < static_cast<ULONG>(offset) + sizeof(BITMAPINFOHEADER))
    return nullptr;
  return reinterpret_cast<BITMAPINFOHEADER*>(type.pbFormat + offset);
}

// Only format kinds 0, 1, 3 and 4 qualify, and only with a block of at least 48 bytes. That covers
// the 8-byte frame time at offset 40 that TimePerFrame reads and the 32 bytes that EmptyRects
// clears.
bool HasTimePerFrame(const AM_MEDIA_TYPE& type) {
  const int kind = MediaFormatKind(type);
  return (kind == 0 || kind == 1 || kind == 3 || kind == 4) && type.pbFormat && type.cbFormat >= 48;
}

// The pointer aims into the type's own format block, so writing through it changes the media type
// that is later handed to SetFormat.
REFERENCE_TIME* TimePerFrame(AM_MEDIA_TYPE& type) {
  return HasTimePerFrame(type) ? reinterpret_cast<REFERENCE_TIME*>(type.pbFormat + 40) : nullptr;
}

// Zeroes the two leading rectangles of the video info header, which the stream reads as the whole
// frame. A rectangle sized for the old dimensions then doesn't carry over to a new size.
void EmptyRects(AM_MEDIA_TYPE& type) {
  if (HasTimePerFrame(type)) std::memset(type.pbFormat, 0, 32);
}

/** @brief The bitmap compression and bit count of a subtype, as the device's header wants them. */
void BitmapFormatOfSubtype(const GUID& subtype, DWORD& compression, WORD& bitCount) {
  const QString name = SubtypeName(subtype);
  // Starts from the subtype's first GUID field as the compression and from the caller's bit count.
  // A subtype with a known name is then refined by BitmapFormatOf.
  uint32_t c = subtype.Data1;
  int bits = bitCount;
  if (!name.isEmpty()) BitmapFormatOf(name, c, bits);
  // The two 16-bit RGB subtypes are set here whatever the name lookup gave: 565 gets compression 3
  // and 555 gets 0.
  if (subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555) {
    c = subtype == MEDIASUBTYPE_RGB565 ? 3 : 0;
    bits = 16;
  }
  compression = c;
  bitCount = static_cast<WORD>(bits);
}

}  // namespace

// With no analog standards reported, the sizes live under sf_None; otherwise under the family of
// the stored standard. The returned reference lives in formats_ and changes with it.
const QStringList& TFK::SizeListForStandard() const {
  if (videoTable_.Int("ANTVFormats") == 0) return formats_.sizes[sf_None];
  return formats_.sizes[FamilyOfStandard(videoTable_.Int("ANTVFormat"))];
}

// Picks the family exactly as SizeListForStandard does. TrySize uses it to label logged sizes.
QString TFK::AnalogStandardFamily() const {
  if (videoTable_.Int("ANTVFormats") == 0) return FamilyName(sf_None);
  return FamilyName(FamilyOfStandard(videoTable_.Int("ANTVFormat")));
}

// videoSizes_ and videoSubtypes_ are the working copies read by selection and by the Apply
// methods. This must run again whenever formats_ or the stored standard changes, or those methods
// see stale lists.
void TFK::SyncCurrentSizeList() {
  videoSizes_ = SizeListForStandard();
  videoSubtypes_ = formats_.subtypes;
}

// On every false return outside the DV path, width and height keep 320x240.
bool TFK::SelectedVideoSize(int index, int& width, int& height) const {
  width = 320;
  height = 240;
  if (videoSizes_.isEmpty()) return false;
  // An index of -1 means the stored VideoSize, clamped to 0 when out of range. A requested nearest
  // size then replaces even a valid stored index.
  if (index == -1) {
    index = videoTable_.Int("VideoSize");
    if (index < 0 || index >= videoSizes_.size()) index = 0;
    if (nearestWidth_ > 0 && nearestHeight_ > 0) index = NearestVideoSize(nearestWidth_, nearestHeight_);
  }
  // DV sources take their size from DVSize by index and the PAL flag, not from the size list.
  if (IsDVSource()) return DVSize(index, videoTable_.Bool("_IsDVPal"), width, height);
  if (index < 0 || index >= videoSizes_.size()) return false;
  int w = 0, h = 0;
  if (!ParseSize(videoSizes_[index], w, h)) return false;
  width = w;
  height = h;
  return true;
}

int TFK::NearestVideoSize(int width, int height) const {
  // The stored VideoSize is passed along as NearestSizeIndex's last argument.
  return NearestSizeIndex(videoSizes_, width, height, videoTable_.Int("VideoSize"));
}

// Only capture-device sources with a bound device have a cache under the device's registry key.
bool TFK::LoadFormatCache() {
  const TDevices* list = VideoDeviceList();
  if (!IsCaptureDeviceSource() || !list || boundVideoDevice_ < 0) return false;
  TFormatLists read;
  ReadFormatCache(list->RegistryKeyOf(boundVideoDevice_), read);
  // formats_ is replaced before the check, so a failed load leaves the read lists in place,
  // possibly empty.
  formats_ = read;
  SyncCurrentSizeList();
  if (videoSizes_.isEmpty() || videoSubtypes_.isEmpty()) {
    WriteLog(QStringLiteral("ERROR when loading from registry: Formats or Subtypes empty"));
    return false;
  }
  return true;
}

bool TFK::DiscoverVideoDevice() {
  const TDevices* list = VideoDeviceList();
  const QString name = GetVideoDeviceName();
  CheckAndLog(this, true, ll_Info,
              QStringLiteral("one-time video device discovery:\r\n") + name + QStringLiteral("\r\nplease wait..."),
              TLogType::i_begin_discovering_device);
  // discovering_ holds for the whole discovery and is cleared on every path once the graph is torn
  // down.
  discovering_ = true;
  // Saved so that a discovery that fails puts back both the lists and the standard mask.
  const TFormatLists before = formats_;
  formats_ = {};
  const int standardsBefore = videoTable_.Int("ANTVFormats");
  // With the mask at 0 until the device's own standards are read, anything filed before then goes
  // to the sf_None list.
  videoTable_.SetInt("ANTVFormats", 0);
  ClearGraph(true);
  SnapshotBuildParameters();
  bool result = false;
  // Without a device list, a bound device and a base graph, result stays false and the saved state
  // comes back.
  if (list && boundVideoDevice_ >= 0 && CreateBaseGraph()) {
    ReadProcAmp();
    ReadCameraControl();
    if (IsDVSource()) ReadCurrentFrameRate();
    // No capture driver dialogs on this platform.
    videoTable_.SetBool("_VfwCaptureDialogFormat", false);
    videoTable_.SetBool("_VfwCaptureDialogSource", false);
    videoTable_.SetBool("_VfwCaptureDialogDisplay", false);
    // The mask comes from the decoder first, else from the tuner. Only a standard read from the
    // decoder is put back at the end, since only the decoder is told a new one.
    LONG standards = 0, current = 0;
    bool restoreStandard = false;
    if (decoder_ && SUCCEEDED(decoder_->get_AvailableTVFormats(&standards))) {
      restoreStandard = SUCCEEDED(decoder_->get_TVFormat(&current));
    } else if (tuner_ && SUCCEEDED(tuner_->get_AvailableTVFormats(&standards))) {
      tuner_->get_TVFormat(&current);
    }
    videoTable_.SetInt("ANTVFormats", standards);
    if (standards != 0) videoTable_.SetInt("ANTVFormat", current);
    // An MPEG source gets fixed lists instead of a device probe. Each list starts with a
    // space-prefixed copy of an entry, which is the same head shape that FinishLists and TrySize
    // give.
    if (sourceIsMpeg_) {
      const QString mpeg2 = com::GuidToString(MEDIASUBTYPE_MPEG2_VIDEO);
      formats_.subtypes = {QLatin1Char(' ') + mpeg2, mpeg2};
      const QStringList sizes = {QStringLiteral("  360x240"), QStringLiteral(" 320x240"), QStringLiteral(" 352x240"),
                                 QStringLiteral(" 352x288"),  QStringLiteral(" 360x240"), QStringLiteral(" 640x480"),
                                 QStringLiteral(" 704x480"),  QStringLiteral(" 720x480"), QStringLiteral(" 720x576")};
      // An encoder without analog standards streams these sizes too: its size list is the
      // one of no standard, which would otherwise stay empty and fail the discovery.
      for (int family : {sf_None, sf_NTSC, sf_PAL, sf_SECAM}) formats_.sizes[static_cast<size_t>(family)] = sizes;
    } else if (standards != 0) {
      // Each family in turn selects its first supported standard and runs a size discovery into
      // that family's list.
      for (int family : {sf_NTSC, sf_PAL, sf_SECAM}) ChooseAnalogStandard(family);
    } else {
      // Family 0 selects no standard, so the single pass fills the sf_None list.
      ChooseAnalogStandard(0);
    }
    // FilterByAspect is applied to the lists of every family together.
    FilterByAspect(formats_.sizes);
    if (restoreStandard) {
      decoder_->put_TVFormat(current);
      videoTable_.SetInt("ANTVFormat", current);
    }
    SyncCurrentSizeList();
    // Success needs non-empty size and subtype lists for the current family, and also a successful
    // cache write.
    result = !videoSizes_.isEmpty() && !videoSubtypes_.isEmpty();
    // A discovery that found nothing caches nothing: the lists found before stay.
    if (result) result = WriteFormatCache(list->RegistryKeyOf(boundVideoDevice_), formats_);
    WriteLog(QStringLiteral("Digital video in: ") + (IsDVSource() ? QStringLiteral("yes") : QStringLiteral("no")));
    if (result) WriteLog(QStringLiteral("END Discovering ") + name);
  }
  CheckAndLog(this, true, ll_Info, QStringLiteral("end of device discovery"), TLogType::i_end_discovering_device);
  // The device is left free for the graph that uses it.
  ClearGraph(true);
  discovering_ = false;
  // Failure restores the lists and mask saved before the discovery began.
  if (!result) {
    formats_ = before;
    videoTable_.SetInt("ANTVFormats", standardsBefore);
  }
  SyncCurrentSizeList();
  return result;
}

// Row i of kBits serves family i; row 0 is empty. Bits are tried in table order, and the first one
// the device supports becomes the standard. Without a decoder nothing is set, so the sizes go to
// the list of the standard already stored.
void TFK::ChooseAnalogStandard(int family) {
  static const std::vector<LONG> kBits[4] = {
      {},
      {0x1, 0x2, 0x4},
      {0x10, 0x20, 0x80, 0x100, 0x200, 0x400, 0x800},
      {0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000}};
  // Families outside 1 to 3 skip standard selection and go straight to size discovery.
  if (family >= 1 && family <= 3) {
    const LONG supported = videoTable_.Int("ANTVFormats");
    for (LONG bit : kBits[family]) {
      if (!(supported & bit)) continue;
      if (decoder_) {
        videoTable_.SetInt("ANTVFormat", bit);
        decoder_->put_TVFormat(bit);
      }
      break;
    }
  }
  if (videoTable_.Bool("_IsVfw")) VfwSizeDiscovery();
  else WdmSizeDiscovery();
}

// Counts the supported bits from the lowest up, skipping 0x40, and applies the one at position
// index. For example, a mask of 0x1|0x20|0x40|0x10 maps index 0 to 0x1, 1 to 0x10 and 2 to 0x20.
// An index past the end changes nothing. The bit != 0 test ends the loop should the shift
// overflow.
void TFK::SetAnalogVideoStandard(int index) {
  const uint32_t supported = static_cast<uint32_t>(videoTable_.Int("ANTVFormats"));
  int n = 0;
  for (uint32_t bit = 1; bit != 0 && bit <= 0x100000; bit <<= 1) {
    if (bit == 0x40 || !(supported & bit)) continue;  // PAL G is not one of the listed standards
    if (n++ != index) continue;
    videoTable_.SetInt("ANTVFormat", static_cast<int32_t>(bit));
    if (decoder_) decoder_->put_TVFormat(static_cast<LONG>(bit));
    // A new standard may belong to another family, so the working size list is refreshed before
    // the preview is rebuilt.
    SyncCurrentSizeList();
    RefreshPreview(QStringLiteral("dsavs"));
    return;
  }
}

// Every subtype seen is logged. The three DV codes set the digital-video flag, which is never
// cleared here. The list keeps each subtype text once.
void TFK::RecordSubtype(const GUID& subtype) {
  const QString text = com::GuidToString(subtype);
  const QString code = SubtypeName(subtype).toLower();
  // Logged by name: an RGB subtype has no four-character code, and its first bytes are no text.
  const QString name = SubtypeEntryName(text);
  WriteLog(QStringLiteral("seen: ") + text + QStringLiteral(" -> ") + name);
  if (code == QLatin1String("dvsd") || code == QLatin1String("dvhd") || code == QLatin1String("dvsl"))
    videoTable_.SetBool("_IsDigitalVideoIn", true);
  if (formats_.subtypes.contains(text)) return;
  formats_.subtypes << text;
  CheckAndLog(this, true, ll_Info, QStringLiteral("video format: ") + name, TLogType::i_discovering_device);
}

// The accepted list is that of the current family. The rejected list is shared across one
// discovery pass, so a size reached again from another starting point isn't queried twice.
void TFK::TrySize(const AM_MEDIA_TYPE& type, int width, int height, QStringList& rejected) {
  QStringList& list = formats_.sizes[videoTable_.Int("ANTVFormats") == 0
                                         ? sf_None
                                         : FamilyOfStandard(videoTable_.Int("ANTVFormat"))];
  const QString text = SizeText(width, height);
  if (list.contains(text) || rejected.contains(text) || !videoSourcePin_) return;
  CMediaType copy(type);
  BITMAPINFOHEADER* h = MutableHeader(copy);
  if (!h) return;
  // Resets the header to its plain 40-byte form, with the new dimensions, a matching image size
  // and no palette.
  h->biSize = 40;
  h->biWidth = width;
  h->biHeight = height;
  h->biSizeImage = static_cast<DWORD>(ImageSize(width, height, h->biBitCount));
  h->biClrUsed = h->biClrImportant = 0;
  EmptyRects(copy);
  // Only S_OK counts as acceptance; S_FALSE or an error both reject the size.
  if (videoSourcePin_->QueryAccept(&copy) != S_OK) {
    rejected << text;
    return;
  }
  // The first accepted size also becomes a three-space-prefixed head entry of the list, ahead of
  // the sorted entries.
  if (list.isEmpty()) list << QStringLiteral("   ") + text;
  AddSorted(list, text);
  QString message = QStringLiteral("video size: ") + text;
  if (videoTable_.Int("ANTVFormats") != 0) message += QStringLiteral(" (") + AnalogStandardFamily() + QLatin1Char(')');
  CheckAndLog(this, true, ll_Info, message, TLogType::i_discovering_device);
}

// Refills the current family's size list and rebuilds the subtype list. Since each family pass
// clears the subtypes, after three passes they hold what the last pass saw.
void TFK::WdmSizeDiscovery() {
  if (!videoSourcePin_ || !streamConfig_) {
    WriteLog(QStringLiteral("ERROR: NO OUPTUT PIN FOUND IN FORMAT DISCOVERING"));
    return;
  }
  QStringList& list = formats_.sizes[videoTable_.Int("ANTVFormats") == 0
                                         ? sf_None
                                         : FamilyOfStandard(videoTable_.Int("ANTVFormat"))];
  list.clear();
  formats_.subtypes.clear();
  QStringList rejected;
  WriteLog(QStringLiteral("searching number of capabilities"));
  int count = 0, size = 0;
  // A failed capability count is treated as zero, which falls through to enumerating the pin's
  // media types.
  if (FAILED(streamConfig_->GetNumberOfCapabilities(&count, &size))) {
    WriteLog(QStringLiteral("searching number of capabilities: no AMVideoStreamConfig"));
    count = 0;
  } else if (count == 0) {
    WriteLog(QStringLiteral("number of capabilities = 0"));
  } else {
    WriteLog(QStringLiteral("number of capabilities ok"));
  }
  if (count > 0) {
    WriteLog(QStringLiteral("CapAvail: looping capabilities ") + QString::number(count));
    // The buffer is at least one VIDEO_STREAM_CONFIG_CAPS long, so the copy into c stays within it
    // even when the device reports a smaller size.
    std::vector<BYTE> caps(static_cast<size_t>(std::max<int>(size, sizeof(VIDEO_STREAM_CONFIG_CAPS))));
    for (int i = 0; i < count; ++i) {
      OwnedType type;
      if (FAILED(streamConfig_->GetStreamCaps(i, type.Put(), caps.data())) || !type.type) continue;
      // Here the subtype is recorded before the header check, so capabilities without a bitmap
      // header still add their subtype. The fallback branch checks the header first.
      RecordSubtype(type.type->subtype);
      const BITMAPINFOHEADER* h = BitmapHeaderOf(*type.type);
      if (!h) continue;
      VIDEO_STREAM_CONFIG_CAPS c;
      std::memcpy(&c, caps.data(), sizeof c);
      const auto tryOne = [&](int w, int hh) { TrySize(*type.type, w, hh, rejected); };
      // Sizes are walked from three starting points: the capability's own size (with the height
      // made positive, since a negative height only marks top-down), its minimum and its maximum.
      // All three are bounded by the capability's range.
      for (const SIZE& start : {SIZE{h->biWidth, std::abs(h->biHeight)}, c.MinOutputSize, c.MaxOutputSize})
        EnumerateSizes(start.cx, start.cy, c.MinOutputSize.cx, c.MinOutputSize.cy, c.MaxOutputSize.cx,
                       c.MaxOutputSize.cy, tryOne);
    }
  } else {
    WriteLog(QStringLiteral("No CapAvail: enumerating media types"));
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(videoSourcePin_->EnumMediaTypes(types.Put())) && types) {
      AM_MEDIA_TYPE* t = nullptr;
      ULONG fetched = 0;
      // Next hands over ownership of each type. Wrapping it at once frees it on every path,
      // including continue.
      while (types->Next(1, &t, &fetched) == S_OK && t) {
        OwnedType owned{t};
        t = nullptr;
        const BITMAPINFOHEADER* h = BitmapHeaderOf(*owned.type);
        if (!h) continue;
        RecordSubtype(owned.type->subtype);
        // Without capability ranges, the walk is bounded by fixed limits of 80x60 to 2048x1536.
        EnumerateSizes(h->biWidth, std::abs(h->biHeight), 80, 60, 2048, 1536,
                       [&](int w, int hh) { TrySize(*owned.type, w, hh, rejected); });
      }
    }
  }
  const GUID Y422 = GUID{0x32323459, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  // Each listed subtype that was found is moved to the front in turn, so later entries end up
  // ahead. If all were found, the order begins Y422, RGB24, RGB555, RGB32, YUY2, I420, UYVY,
  // RGB565, followed by the rest.
  for (const GUID* front : {&MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_YUY2,
                            &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB24, &Y422}) {
    const QString text = com::GuidToString(*front);
    if (formats_.subtypes.removeAll(text) > 0) formats_.subtypes.prepend(text);
  }
  FinishLists();
  WriteLog(QStringLiteral("END Discovering formats for ") + GetVideoDeviceName());
}

void TFK::VfwSizeDiscovery() {
  // No old-style capture drivers on this platform: their devices are discovered as the others are.
  WriteLog(QStringLiteral("BEGIN Discovering vfw formats for ") + GetVideoDeviceName());
  WdmSizeDiscovery();
}

void TFK::FinishLists() {
  // Entry 0 of the subtypes becomes a copy of the first subtype, matching the head entry that the
  // size lists carry.
  if (!formats_.subtypes.isEmpty()) formats_.subtypes.prepend(formats_.subtypes.first());
  QStringList& list = formats_.sizes[videoTable_.Int("ANTVFormats") == 0
                                         ? sf_None
                                         : FamilyOfStandard(videoTable_.Int("ANTVFormat"))];
  // A DV source's size list is replaced outright by the DV sizes.
  if (IsDVSource()) list = DVSizeList();
  else PreferDefaultSize(list);
}

// An out-of-range stored subtype is reset to 0 both in the table and in the result.
int TFK::SelectedSubtypeIndex() {
  int index = videoTable_.Int("VideoSubtype");
  if (index < 0 || index >= videoSubtypes_.size()) {
    index = 0;
    videoTable_.SetInt("VideoSubtype", 0);
  }
  return index;
}

void TFK::ApplyVideoFormat() {
  const bool wdm = !videoTable_.Bool("_IsVfw");
  const bool nearest = nearestWidth_ > 0 && nearestHeight_ > 0;
  // Non-WDM devices are left alone unless a non-zero size or a nearest size was asked for.
  if (videoSizes_.isEmpty() || !streamConfig_ || !(wdm || videoTable_.Int("VideoSize") != 0 || nearest)) return;
  const int selected = videoTable_.Int("VideoSize");
  // A bad stored index is reset to 0, and this build keeps the device's current format.
  if (selected < 0 || selected >= videoSizes_.size()) {
    videoTable_.SetInt("VideoSize", 0);
    CheckAndLog(this, true, ll_Error, QStringLiteral("VideoSize index out of range, default size used"),
                TLogType::e_index_out_of_range);
    return;
  }
  int width = 0, height = 0;
  const bool sized = ParseSize(videoSizes_[nearest ? NearestVideoSize(nearestWidth_, nearestHeight_) : selected], width, height);
  OwnedType format;
  if (!LogResult(this, streamConfig_->GetFormat(format.Put()), ll_Error, QStringLiteral("get Video format"),
                 TLogType::e_get_video_format) ||
      !format.type)
    return;
  AM_MEDIA_TYPE& type = *format.type;
  const int kind = MediaFormatKind(type);
  // Format kind 8 is sent back unchanged by skipping SetFormat.
  if (kind == 8) return;
  BITMAPINFOHEADER* h = MutableHeader(type);
  if (wdm && !videoSubtypes_.isEmpty()) {
    // Entries are trimmed because the head copies carry leading spaces.
    const std::optional<GUID> subtype = com::GuidFromString(videoSubtypes_[SelectedSubtypeIndex()].trimmed());
    if (subtype) {
      type.subtype = *subtype;
      // The header must describe the subtype too: a device checks both.
      if (h) BitmapFormatOfSubtype(*subtype, h->biCompression, h->biBitCount);
    }
  }
  // A rate of 0 leaves the device's own interval.
  if (REFERENCE_TIME* time = TimePerFrame(type); time && frameRate_ > 0)
    *time = static_cast<REFERENCE_TIME>(std::llround(1e9 / frameRate_));
  if (h) {
    EmptyRects(type);
    // A size that fails to parse keeps the device's own dimensions.
    if (sized) {
      h->biWidth = width;
      h->biHeight = height;
    }
    // Non-WDM headers are rebuilt from the selected subtype's name rather than from the GUID.
    if (!wdm) {
      h->biSize = 40;
      h->biPlanes = 1;
      h->biClrUsed = h->biClrImportant = 0;
      uint32_t compression = h->biCompression;
      int bits = h->biBitCount;
      BitmapFormatOf(videoSubtypes_.isEmpty() ? QString() : videoSubtypes_[SelectedSubtypeIndex()].trimmed(),
                     compression, bits);
      h->biCompression = compression;
      h->biBitCount = static_cast<WORD>(bits);
    }
    // The image size is recomputed after every header change, using the positive height.
    // lSampleSize follows it only for fixed-size samples.
    h->biSizeImage = static_cast<DWORD>(ImageSize(h->biWidth, std::abs(h->biHeight), h->biBitCount));
    type.lSampleSize = type.bFixedSizeSamples ? h->biSizeImage : type.lSampleSize;
  }
  LogResult(this, streamConfig_->SetFormat(&type), ll_Trace, QStringLiteral("set video format"),
            TLogType::e_set_video_size);
}

// Only the subtype of a format of kind 2 is changed; the size stays the DV format's own.
void TFK::ApplyDVFormat() {
  if (!streamConfig_ || videoSizes_.isEmpty()) return;
  const int selected = videoTable_.Int("VideoSize");
  if (selected < 0 || selected >= videoSizes_.size()) {
    videoTable_.SetInt("VideoSize", 0);
    CheckAndLog(this, true, ll_Error, QStringLiteral("VideoSize index out of range, default size used"),
                TLogType::e_index_out_of_range);
    return;
  }
  OwnedType format;
  if (FAILED(streamConfig_->GetFormat(format.Put())) || !format.type) return;
  if (MediaFormatKind(*format.type) != 2 || videoSubtypes_.isEmpty()) return;
  if (const auto subtype = com::GuidFromString(videoSubtypes_[SelectedSubtypeIndex()].trimmed()))
    format.type->subtype = *subtype;
  LogResult(this, streamConfig_->SetFormat(format.type), ll_Error, QStringLiteral("set video format"),
            TLogType::e_set_video_size);
}

// DV sources return false. A rate of 0 succeeds without touching the device. Otherwise the result
// is whether SetFormat succeeded. Since REFERENCE_TIME counts 100 ns units, a frameRate_ of 2500
// writes 400000 (40 ms per frame), so the rate is held in hundredths of a frame per second.
bool TFK::ApplyFrameRate() {
  if (IsDVSource()) return false;
  if (frameRate_ == 0) return true;
  if (!streamConfig_) return false;
  OwnedType format;
  if (FAILED(streamConfig_->GetFormat(format.Put())) || !format.type) return false;
  REFERENCE_TIME* time = TimePerFrame(*format.type);
  if (!time) return false;
  *time = static_cast<REFERENCE_TIME>(std::llround(1e9 / frameRate_));
  return SUCCEEDED(streamConfig_->SetFormat(format.type));
}

// Works on the audio pin's own stream config and handles only WAVEFORMATEX types with tag 1, which
// is PCM.
void TFK::ApplyAudioFormat(IPin* pin) {
  ComPtr<IAMStreamConfig> config;
  if (!pin || FAILED(pin->QueryInterface(IID_IAMStreamConfig, config.PutVoid())) || !config) return;
  OwnedType format;
  if (!LogResult(this, config->GetFormat(format.Put()), ll_Error, QStringLiteral("get audio format"),
                 TLogType::e_get_audio_format) ||
      !format.type)
    return;
  AM_MEDIA_TYPE& type = *format.type;
  if (!(type.formattype == FORMAT_WaveFormatEx) || type.cbFormat < sizeof(WAVEFORMATEX)) return;
  auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
  if (wave->wFormatTag != 1) {
    // Whether a non-default audio format was chosen is passed as this warning's condition.
    CheckAndLog(this, AudioFormat_ != af_default, ll_Warning, QStringLiteral("audio format applies only to PCM"),
                TLogType::w_set_audio_format);
    return;
  }
  const std::optional<TPcmFormat> pcm = AudioFormatOf(AudioFormat_);
  // The default choice, or one with no known PCM layout, keeps the device's format.
  if (AudioFormat_ == af_default || !pcm) return;
  wave->nSamplesPerSec = static_cast<DWORD>(pcm->SamplesPerSec);
  wave->wBitsPerSample = static_cast<WORD>(pcm->BitsPerSample);
  wave->nChannels = static_cast<WORD>(pcm->Channels);
  wave->nBlockAlign = static_cast<WORD>(pcm->BlockAlign);
  wave->nAvgBytesPerSec = static_cast<DWORD>(pcm->AvgBytesPerSec);
  // Sets the sample size to one block, which for PCM is one frame of all channels.
  type.lSampleSize = wave->nBlockAlign;
  LogResult(this, config->SetFormat(&type), ll_Warning, QStringLiteral("set audio format"), TLogType::w_set_audio_format);
}

// Maps the device's present format back to the stored subtype and size indices, matching exact
// texts and dimensions from entry 0 onward. A subtype that is first in the list therefore matches
// its head copy at 0.
void TFK::ReadCurrentFormat() {
  OwnedType format;
  if (!streamConfig_ || FAILED(streamConfig_->GetFormat(format.Put())) || !format.type) return;
  const int subtype = static_cast<int>(videoSubtypes_.indexOf(com::GuidToString(format.type->subtype)));
  if (subtype >= 0) videoTable_.SetInt("VideoSubtype", subtype);
  const BITMAPINFOHEADER* h = BitmapHeaderOf(*format.type);
  if (!h) return;
  for (int i = 0; i < videoSizes_.size(); ++i) {
    int w = 0, hh = 0;
    if (ParseSize(videoSizes_[i], w, hh) && w == h->biWidth && hh == std::abs(h->biHeight)) {
      videoTable_.SetInt("VideoSize", i);
      return;
    }
  }
}

// A DV source with external transport reports its duration directly; every other source reads it
// from the stream format. For example, 333667 gives llround(1e9 / 333667) = 2997.
void TFK::ReadCurrentFrameRate() {
  int64_t time = 0;
  if (IsDVSource() && videoTable_.Bool("ExtTransportAvail")) {
    DVFrameDuration(time);
  } else {
    OwnedType format;
    if (!streamConfig_ || FAILED(streamConfig_->GetFormat(format.Put())) || !format.type) return;
    if (const REFERENCE_TIME* t = TimePerFrame(*format.type)) time = *t;
  }
  // A format without a frame time keeps the rate it had.
  if (time > 0) currentFrameRate_ = static_cast<int>(std::llround(1e9 / static_cast<double>(time)));
}

// Asks which input pin is routed to output 0 of the crossbar and returns that pin's position among
// VideoInputNames. It returns 0 when there is no crossbar, the query fails or no input matches.
int TFK::CurrentVideoInput() const {
  LONG routed = -1;
  if (!videoCrossbar_ || FAILED(videoCrossbar_->get_IsRoutedTo(0, &routed))) return 0;
  const std::vector<TVideoInput> inputs = VideoInputNames(videoCrossbar_.Get());
  for (size_t i = 0; i < inputs.size(); ++i)
    if (inputs[i].index == routed) return static_cast<int>(i);
  return 0;
}

// Unlike video discovery, nothing is cached here. The device is bound in a fresh graph, its traits
// and input pin names are stored in audioTable_, and the graph is cleared again at the end.
bool TFK::DiscoverAudioDevice() {
  const TDevices* list = AudioDeviceList();
  const QString name = list ? list->Name(boundAudioDevice_) : QString();
  WriteLog(QStringLiteral("BEGIN Discovering ") + name);
  CheckAndLog(this, true, ll_Info,
              QStringLiteral("one-time audio device discovery:\r\n") + name + QStringLiteral("\r\nplease wait..."),
              TLogType::i_begin_discovering_device);
  discovering_ = true;
  ClearGraph(true);
  bool result = false;
  // The device is bound only when GlobalDevicesState() returns 2 and a device is chosen; otherwise
  // result stays false.
  if (GlobalDevicesState() == 2 && list && boundAudioDevice_ >= 0) {
    SnapshotBuildParameters();
    int index = boundAudioDevice_;
    ComPtr<IBaseFilter> filter;
    if (CreateFilterGraph() && BindDevice(AudioDeviceList(), index, QString(), false, false, filter)) {
      audioSource_ = filter;
      // More than four audio inputs marks the device as a sound card.
      audioTable_.SetBool("AIsSoundCard", CountAudioInputs() > 4);
      ComPtr<IAMCrossbar> crossbar;
      const bool hasCrossbar =
          builder_ && SUCCEEDED(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, filter.Get(), IID_IAMCrossbar,
                                                        crossbar.PutVoid()));
      audioTable_.SetBool("AIsAudioCrossbarAvail", hasCrossbar);
      LogYesNo(hasCrossbar, QStringLiteral("audio crossbar available on audio device"));
      QStringList names;
      for (const ComPtr<IPin>& pin : PinsOf(filter.Get())) {
        PIN_DIRECTION d = PINDIR_OUTPUT;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_INPUT) names << PinName(pin.Get());
      }
      audioTable_.SetText("AudioInputs", names.join(QStringLiteral("\r\n")));
      WriteLog(QStringLiteral("Audio pin list\r\n") + names.join(QStringLiteral("\r\n")));
      // The chosen input goes back to the first one, since the pin list may have changed.
      audioTable_.SetInt("AudioInput", 0);
      result = true;
    }
  }
  WriteLog(QStringLiteral("END Discovering ") + name);
  CheckAndLog(this, true, ll_Info, QStringLiteral("end of device discovery"), TLogType::i_end_discovering_device);
  ClearGraph(true);
  discovering_ = false;
  return result;
}

}  // namespace kestrom::engine
