// The grabbers of the companion module in the engine's chains: their insertion under their control
// names, their configuration, and the routines they call on the streaming thread.
#include "capture/engine/FK.h"

#include "capture/engine/GraphHelpers.h"
#include "platform/dshow/base/Guids.h"

#include <QDate>
#include <algorithm>
#include <cstring>

namespace kestrom::engine {

using com::ComPtr;
using com::FAILED;
using com::SUCCEEDED;
using namespace dshow;

namespace {

// The grabbers' control names by kind (kind 6 has none).
const char* const kControlNames[] = {"GRB_Sample", "GRB_Notify", "GRB_Lock", "GRB_LockAndShift",
                                     "GRB_DvData", "GRB_Clear",  "",         "GRB_RGB"};

/** @brief The grabber kind of a control name; -1 for none. */
int GrabberKind(const QString& controlName) {
  // Walks the eight names in order and returns the first match; the empty entry is skipped, so an
  // empty control name never yields kind 6. For example, "GRB_Lock" returns 2 and an unknown name
  // returns -1.
  for (int kind = 0; kind < 8; ++kind)
    if (*kControlNames[kind] && controlName == QLatin1String(kControlNames[kind])) return kind;
  return -1;
}

// Copies the component's ten video-processing settings into a grabber's config record; they take
// effect only when the caller then calls ApplyConfig on that grabber's control.
void CopyProcessing(filters::TGrabberConfig& record, const TFK& fk) {
  record.brightness = fk.GetVideoProcessing_Brightness();
  record.contrast = fk.GetVideoProcessing_Contrast();
  record.saturation = fk.GetVideoProcessing_Saturation();
  record.hue = fk.GetVideoProcessing_Hue();
  record.grayScale = fk.GetVideoProcessing_GrayScale();
  record.invert = fk.GetVideoProcessing_InvertColors();
  record.flipHorizontal = fk.GetVideoProcessing_FlipHorizontal();
  record.flipVertical = fk.GetVideoProcessing_FlipVertical();
  record.deinterlacing = fk.GetVideoProcessing_Deinterlacing();
  record.rotation = fk.GetVideoProcessing_Rotation();
}

// Masks the kind with 7 so any integer indexes the eight-entry table: 9 gives index 1,
// "GRB_Notify", and kind 6 gives an empty name.
QString ControlName(int kind) { return QLatin1String(kControlNames[kind & 7]); }

/** @brief A sample's format kind (7 for sound) and, for video, the bitmap header inside its format block. */
void DescribeSampleFormat(bool isVideo, const AM_MEDIA_TYPE& type, int32_t& kind, const BITMAPINFOHEADER*& header) {
  // Cleared first, so the caller sees null for sound, for kinds without a known offset and for
  // short format blocks.
  header = nullptr;
  if (!isVideo) {
    kind = 7;
    return;
  }
  kind = MediaFormatKind(type);
  // The header's offset inside the format block depends on the format kind: 48 for kinds 0 and 3,
  // 72 for kinds 1 and 4, and 0 (no header) for any other kind.
  const uint32_t at = kind == 0 || kind == 3 ? 48 : kind == 1 || kind == 4 ? 72 : 0;
  // The header is taken only if the whole 40-byte BITMAPINFOHEADER fits after the offset. For kind
  // 4, cbFormat must be at least 72 + 40 = 112.
  if (at && type.pbFormat && type.cbFormat >= at + sizeof(BITMAPINFOHEADER))
    header = reinterpret_cast<const BITMAPINFOHEADER*>(type.pbFormat + at);
}

}  // namespace

// An unknown control name returns false and leaves the chain untouched; a known one uses its
// kind's own holder and the RGB format from the build snapshot, with no forced media type.
bool TFK::InsertGrabber(const QString& controlName, ComPtr<IPin>& chain) {
  const int kind = GrabberKind(controlName);
  if (kind < 0) return false;
  return InsertGrabber(chain, kind, nullptr, GrabberHolder(kind), snapshot_.rgbFormat);
}

bool TFK::InsertGrabber(ComPtr<IPin>& chain, int kind, const AM_MEDIA_TYPE* type, TModuleHolder& holder,
                        int rgbFormat) {
  // Refuses a missing chain or graph, kinds outside 0..7, and kind 6, which has no control name to
  // create a filter under.
  if (!chain || !graph_ || kind < 0 || kind > 7 || kind == 6) return false;
  if (kind == filters::gk_RGB) {
    // Any non-zero colour adjustment, or grey scale or inversion switched on, means the RGB
    // grabber must modify pixels.
    const bool colour = VideoProcessing_Brightness_ != 0 || VideoProcessing_Contrast_ != 0 ||
                        VideoProcessing_Saturation_ != 0 || VideoProcessing_Hue_ != 0 || VideoProcessing_GrayScale_ ||
                        VideoProcessing_InvertColors_;
    // An odd rotation value (low bit set), or half-size deinterlacing, changes the picture's
    // geometry.
    const bool geometry = (VideoProcessing_Rotation_ & 1) != 0 || GetVideoProcessing_Deinterlacing() == di_HalfSize;
    // If this first insertion fails, nothing more is inserted and false is returned; its
    // frame-grabber flag is off, so only the second grabber delivers frames.
    if ((colour || geometry) && (rgbFormat == fgf_RGB565 || rgbFormat == fgf_RGB555 || rgbFormat == fgf_RGB8)) {
      // Fewer bits than 24 are processed from a 24-bit picture that a converting grabber gives.
      if (!InsertGrabberFilter(chain, kind, type, furtherHolders_[0], fgf_RGB24, false)) return false;
      // The requested media type was used for the converting grabber's input; the second grabber
      // then connects to it by negotiation.
      type = nullptr;
    }
  }
  // This grabber is inserted with frame grabbing enabled and with the requested or snapshot RGB
  // format.
  if (!InsertGrabberFilter(chain, kind, type, holder, rgbFormat, true)) return false;
  // In after-draw sample mode, a sample grabber is chained after the RGB grabber, so samples come
  // from the processed picture; its failure makes the whole insertion fail.
  if (kind == filters::gk_RGB && SampleCapture_Video_ == sc_AfterOnDraw)
    return InsertGrabberFilter(chain, filters::gk_Sample, nullptr, afterDrawSampleHolder_, fgf_Default, true);
  return true;
}

bool TFK::InsertGrabberFilter(ComPtr<IPin>& chain, int kind, const AM_MEDIA_TYPE* type, TModuleHolder& holder,
                              int rgbFormat, bool frameGrabber) {
  const QString name = ControlName(kind);
  ComPtr<IBaseFilter> filter;
  ComPtr<filters::IGrabberControl> control;
  bool added = false;
  // The steps run in order and stop at the first failure; added records whether the graph already
  // holds the filter, so the cleanup below knows to remove it.
  const bool ok = [&] {
    // Only the RGB kind is created as a grabber that may modify the picture; every other kind uses
    // the non-modifying variant.
    if (!CreateOwnFilter(FilterImage(), name, kind == filters::gk_RGB ? filters::kCreateGrabber
                                                                      : filters::kCreateGrabberNoModify,
                         holder, filter))
      return false;
    filters::TGrabberConfig* record = nullptr;
    // The config record is reached through the control interface and written in place; the
    // settings take effect only at ApplyConfig further down.
    if (FAILED(filter->QueryInterface(filters::IID_IGrabberControl, control.PutVoid())) || !control ||
        FAILED(control->GetConfig(kind, &record)) || !record)
      return false;
    // A record whose version differs from the expected one is logged as an error, and the
    // insertion stops before any field is written.
    if (CheckAndLog(this, record->version != filters::kGrabberConfigVersion, ll_Error,
                    QStringLiteral("TFramecatcher Dx filter obsolete"), TLogType::e_TFramecatcher_Filter_obsolete))
      return false;
    // Every enable flag is set first, then the frame-grabber flag is set from the argument; the
    // reverse order would let the loop overwrite that choice.
    for (uint8_t& flag : record->enable) flag = 1;
    record->enable[filters::kEnableFrameGrabber] = frameGrabber ? 1 : 0;
    // The filter calls these static routines with owner as their first argument; each one casts it
    // back to this component.
    record->owner = this;
    record->frame = &TFK::FrameGrabbed;
    record->frameTime = &TFK::FrameTimeReported;
    record->dvDate = &TFK::DVDateReported;
    // Deferred sample events are copied here and fired on the main thread after the frame progress.
    record->sample = SampleCaptureAsyncEvent_ ? &TFK::SampleCapturedDeferred : &TFK::SampleCaptured;
    record->frameDivider = 1;
    CopyProcessing(*record, *this);
    // A default format is resolved only in preview or recording, from the current video subtype:
    // RGB32 and RGB555 keep their own format, and anything else becomes RGB24. In other states the
    // default passes to the filter unchanged.
    if (rgbFormat == fgf_Default && (state_ == cs_Preview || state_ == cs_Recording)) {
      const QString subtype = SubtypeEntryName(videoSubtypes_.value(GetVideoSubtype()));
      rgbFormat = subtype == QLatin1String("RGB32")    ? fgf_RGB32
                  : subtype == QLatin1String("RGB555") ? fgf_RGB555
                                                       : fgf_RGB24;
    }
    record->rgbFormat = rgbFormat;
    control->ApplyConfig();
    PublishFrameSettings();
    // The filter joins the graph under a unique name derived from its control name.
    if (!AddFilterToGraph(filter.Get(), UniqueName(name))) return false;
    added = true;
    ComPtr<IPin> input, output;
    // Both pins must be found before any connection is tried; a failure of either aborts, and the
    // filter is then removed from the graph.
    if (FAILED(FindPinByName(filter.Get(), PINDIR_INPUT, QString(), input, true, true)) ||
        FAILED(FindPinByName(filter.Get(), PINDIR_OUTPUT, QString(), output, true, true)))
      return false;
    // With a media type, the chain's pin connects straight to the input with that type; without
    // one, ConnectPins negotiates the connection.
    if (type ? FAILED(chain->Connect(input.Get(), type)) : !ConnectPins(chain.Get(), input.Get())) return false;
    // The chain now ends at this grabber's output, so the next insertion connects after it.
    chain = output;
    return true;
  }();
  // On success, the holder keeps the filter and its control, and grabbers_ gains the control so
  // that SetGrabbersPaused reaches this grabber too.
  if (ok) {
    holder.filter = filter;
    holder.second = ComPtr<com::IUnknown>(control.Get());
    grabbers_.push_back(control);
  } else {
    // The filter is removed only if it was added; the holder's interfaces are released in either
    // case.
    if (added) graph_->RemoveFilter(filter.Get());
    holder.ReleaseInterfaces();
  }
  CheckAndLog(this, !ok, ll_Trace, QStringLiteral("insert grabber filter"), TLogType::e_failed);
  return ok;
}

// Re-copies the current processing settings into the RGB grabber's record and applies them. It
// returns false when no RGB grabber is held or its record cannot be obtained.
bool TFK::UpdateVideoProcessing() {
  TModuleHolder& holder = GrabberHolder(filters::gk_RGB);
  ComPtr<filters::IGrabberControl> control;
  filters::TGrabberConfig* record = nullptr;
  if (!holder.second ||
      FAILED(holder.second->QueryInterface(filters::IID_IGrabberControl, control.PutVoid())) || !control ||
      FAILED(control->GetConfig(filters::gk_RGB, &record)) || !record)
    return false;
  CopyProcessing(*record, *this);
  return SUCCEEDED(control->ApplyConfig());
}

void TFK::SetGrabbersPaused(bool paused) {
  // Reaches every grabber that InsertGrabberFilter added, including the converting and after-draw
  // ones.
  for (const ComPtr<filters::IGrabberControl>& grabber : grabbers_) grabber->SetPaused(paused ? 1 : 0);
}

std::array<int32_t, 6> TFK::DVDate() const {
  // Taken because DVDateReported writes the date from the streaming thread.
  std::lock_guard lock(dvDateLock_);
  return dvDate_;
}

// Runs on the streaming thread and fires the event there; Buffer points into the sample itself, so
// it is valid only while the handler runs.
void TFK::SampleCaptured(void* owner, BOOL isVideo, IMediaSample* sample, const AM_MEDIA_TYPE* type, int32_t w1,
                         int32_t w2, int32_t w3, int32_t w4) {
  auto* self = static_cast<TFK*>(owner);
  // Once destroying_ is set, samples are dropped without touching slots_.
  if (!self || !sample || self->destroying_) return;
  const auto& event = isVideo ? self->slots_->OnSampleCapture_Video : self->slots_->OnSampleCapture_Audio;
  if (!event) return;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return;
  TSampleData d;
  d.Buffer = data;
  d.BufferSize = sample->GetSize();
  d.DataLength = sample->GetActualDataLength();
  // Without a media type, FormatBlock, FormatKind and BitmapHeader keep TSampleData's own initial
  // values.
  if (type) {
    d.FormatBlock = type->pbFormat;
    DescribeSampleFormat(isVideo, *type, d.FormatKind, d.BitmapHeader);
  }
  d.W1 = w1;
  d.W2 = w2;
  d.W3 = w3;
  d.W4 = w4;
  event(self->host_.sender, d);
}

void TFK::FrameTimeReported(void* owner, int32_t, IMediaSample*, int64_t frameTime, int32_t, int32_t) {
  auto* self = static_cast<TFK*>(owner);
  if (!self) return;
  // Stored before the counters are updated, so the notify thread reads the latest time.
  self->lastFrameTime_ = frameTime;
  // Only a graph without a frame grabber has this grabber (the frame grabber counts its own frames).
  if (self->graphActive_) self->UpdateCounters(frameTime);
  // StartNotifyThread clears this flag when a new notify thread starts.
  self->notificationPending_ = true;
}

// Only year, month and day are checked; the three time values are copied as given.
std::array<int32_t, 6> TFK::ValidDVDate(const int32_t* values) {
  std::array<int32_t, 6> date{};
  // A null pointer gives all six zeros.
  if (!values) return date;
  std::copy(values, values + 6, date.begin());
  // Only a real calendar day is kept (29 February in leap years only).
  const bool valid = date[0] >= 1 && date[0] <= 9999 && date[1] >= 1 && date[1] <= 12 && date[2] >= 1 &&
                     date[2] <= QDate(date[0], date[1], 1).daysInMonth();
  // An invalid day zeroes the time values as well.
  if (!valid) date.fill(0);
  return date;
}

void TFK::DVDateReported(void* owner, const int32_t* values) {
  auto* self = static_cast<TFK*>(owner);
  if (!self || !values) return;
  // Validated outside both locks, so neither lock is held during the QDate work.
  const std::array<int32_t, 6> date = ValidDVDate(values);
  {
    // The date's own lock and the frame lock are taken one after the other, never together.
    std::lock_guard lock(self->dvDateLock_);
    self->dvDate_ = date;
  }
  // The frame information carries the date at once, whatever counts the frames (none may in preview).
  std::lock_guard lock(self->frameLock_);
  self->frameInfo_.SetDVDate(date);
}

void TFK::FrameGrabbed(void* owner, IMediaSample* sample, const BITMAPINFOHEADER* header, BYTE* bits, LONG length) {
  auto* self = static_cast<TFK*>(owner);
  if (!self) return;
  REFERENCE_TIME start = 0, stop = 0;
  // A preview stream's samples carry no time: the counters then take the graph clock's.
  if (!sample || FAILED(sample->GetTime(&start, &stop))) start = kUntimedSample;
  // The frame is handed on at once on the streaming thread.
  self->OnGrabberFrame(start, header, bits, length);
}

// Fills a per-stream copy that FireDeferredSampleEvents delivers on the main thread; the atomics
// locked, busy and ready keep the two threads off the copy at the same time.
void TFK::SampleCapturedDeferred(void* owner, BOOL isVideo, IMediaSample* sample, const AM_MEDIA_TYPE* type, int32_t w1,
                                 int32_t w2, int32_t w3, int32_t w4) {
  auto* self = static_cast<TFK*>(owner);
  if (!self || !sample || self->destroying_) return;
  const auto& event = isVideo ? self->slots_->OnSampleCapture_Video : self->slots_->OnSampleCapture_Audio;
  TSampleCopy& copy = self->SampleCopy(isVideo != 0);
  // While the main thread holds the copy, this sample is dropped, not queued.
  if (!event || copy.locked.load()) return;
  // busy is set before locked is checked again. This way, either the main thread sees busy and
  // backs off, or this thread sees locked and skips the copy.
  copy.busy = true;
  // The main thread may have locked it meanwhile: then its copy stays as it is.
  BYTE* data = nullptr;
  if (!copy.locked.load() && SUCCEEDED(sample->GetPointer(&data)) && data) {
    copy.formatKind = 7;
    copy.bitmapHeader = nullptr;
    copy.formatBlock = type ? type->pbFormat : nullptr;
    if (type) DescribeSampleFormat(isVideo, *type, copy.formatKind, copy.bitmapHeader);
    // A negative size from GetSize is treated as 0, and nothing is copied.
    const size_t size = size_t(std::max<LONG>(sample->GetSize(), 0));
    if (copy.data.size() != size) copy.data.assign(size, 0);  // reallocated only when the size changes
    if (size) std::memcpy(copy.data.data(), data, size);
    copy.dataLength = sample->GetActualDataLength();
    copy.w1 = w1;
    copy.w2 = w2;
    copy.w3 = w3;
    copy.w4 = w4;
    // Set last, so the main thread only ever delivers a complete copy.
    copy.ready = true;
  }
  copy.busy = false;
}

// Runs on the main thread and delivers the video copy, then the audio copy, each at most once per
// call.
void TFK::FireDeferredSampleEvents() {
  for (bool video : {true, false}) {
    TSampleCopy& copy = SampleCopy(video);
    // Nothing is delivered when no new copy is ready or a copy is still being written.
    if (!copy.ready.load() || copy.busy.load()) continue;
    // Locks the copy first, then checks busy again, the mirror of the streaming thread's order.
    copy.locked = true;
    // A copy that began before the lock is left to finish and delivered next time.
    if (copy.busy.load()) {
      copy.locked = false;
      continue;
    }
    // Cleared before the event fires, so a copy is delivered once, even if the handler takes long.
    copy.ready = false;
    const auto& event = video ? slots_->OnSampleCapture_Video : slots_->OnSampleCapture_Audio;
    // A copy taken just before destruction began is consumed without firing.
    if (event && !destroying_) {
      TSampleData d;
      d.Buffer = copy.data.data();
      d.BufferSize = int32_t(copy.data.size());
      d.DataLength = copy.dataLength;
      d.FormatKind = copy.formatKind;
      d.FormatBlock = copy.formatBlock;
      d.BitmapHeader = copy.bitmapHeader;
      d.W1 = copy.w1;
      d.W2 = copy.w2;
      d.W3 = copy.w3;
      d.W4 = copy.w4;
      event(host_.sender, d);
    }
    // Unlocked only after the handler returns, so the streaming thread cannot overwrite the buffer
    // the handler is reading.
    copy.locked = false;
  }
}

}  // namespace kestrom::engine
