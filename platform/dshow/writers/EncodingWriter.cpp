/*
 * Encodes the samples of each connected input pin with that pin's own video or audio encoder and
 * writes the packets into one container through the muxer. Pause from the stopped state builds the
 * streams, opens the output and registers the streams with the muxer (StartFileLocked). Each
 * Receive then passes through ReceiveFrom, which fixes the file's time origin and feeds the
 * encoder, whose packets reach the muxer through SinkOf. Stop, or the end of every input, flushes
 * the encoders and finishes the file (FinishFileLocked). filterLock_ guards the pins and state
 * changes, and muxLock_ guards the streams, the muxer, the origin and the held sound; Pause and
 * Stop take filterLock_ before muxLock_.
 */
#include "platform/dshow/writers/EncodingWriter.h"

#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/writers/FfmpegTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kestrom::dshow {

using namespace com;

namespace {
/** @brief The longest stretch of sound kept back while the first picture is awaited. */
constexpr REFERENCE_TIME kMaxHeldSound = 20000000;
}  // namespace

// Encoding state for one connected pin, rebuilt by StartFileLocked; index is both its place in
// streams_ and its muxer stream number, because streams are added to the muxer in that order.
struct CEncodingWriter::Stream {
  InputPin* pin = nullptr;
  int index = 0;
  bool video = true;
  VideoEncoder videoEncoder;
  AudioEncoder audioEncoder;
  // In 100 ns units: 400000 is 0.04 s, a 25 frames per second default that StartFileLocked
  // replaces for video.
  REFERENCE_TIME frameTime = 400000;
  // Number given to the next picture; ReceiveFrom never lets it go backwards.
  int64_t nextFrame = 0;
  bool soundStarted = false;  // sound reached its encoder
  // Set by EndOfStreamFrom; ReceiveFrom then drops this stream's samples with S_FALSE.
  bool ended = false;
  AVRational codecTimeBase{1, 25};
  // Holds this 1/25 default until the held header is written and the container's time base
  // replaces it.
  AVRational streamTimeBase{1, 25};
};

// One pin per WriterStreamSpec: media types are checked against the writer, and samples and end of
// stream go to the writer, which does the work under muxLock_.
class CEncodingWriter::InputPin final : public CBaseInputPin {
 public:
  InputPin(CEncodingWriter* writer, std::recursive_mutex* lock, const WriterStreamSpec& streamSpec)
      : CBaseInputPin("encoding writer input", writer, lock, nullptr, reinterpret_cast<LPCWSTR>(streamSpec.pinName.utf16())),
        writer_(writer),
        spec_(streamSpec) {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    return writer_->Accepts(spec_, *type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override {
    // Any result other than S_OK from the base checks, S_FALSE included, goes back to the sender
    // without reaching the writer.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return writer_->ReceiveFrom(this, sample);
  }
  HRESULT EndOfStream() override {
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return writer_->EndOfStreamFrom(this);
  }
  const WriterStreamSpec& StreamSettings() const { return spec_; }

 private:
  CEncodingWriter* writer_;
  WriterStreamSpec spec_;
};

CEncodingWriter::CEncodingWriter(const char* objectName, IUnknown* outer, REFCLSID clsid, const char* format)
    : CBaseFilter(objectName, outer, &filterLock_, clsid), format_(format) {}

CEncodingWriter::~CEncodingWriter() {
  // Taking muxLock_ keeps the abort from running while a receive is inside the muxer.
  std::lock_guard lock(muxLock_);
  muxer_.Abort();
}

HRESULT CEncodingWriter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IFileSinkFilter2) return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
  if (iid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
  if (iid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

int CEncodingWriter::GetPinCount() {
  std::lock_guard lock(filterLock_);
  return int(inputs_.size());
}

CBasePin* CEncodingWriter::GetPin(int n) {
  std::lock_guard lock(filterLock_);
  // Out-of-range indexes, negative ones included, give null.
  return n >= 0 && size_t(n) < inputs_.size() ? inputs_[size_t(n)].get() : nullptr;
}

// Fails unless the filter is stopped and no current pin is connected; the old pins are destroyed
// and then one new pin is made for each spec, in order.
HRESULT CEncodingWriter::SetStreams(const std::vector<WriterStreamSpec>& streams) {
  std::lock_guard lock(filterLock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  for (const auto& pin : inputs_)
    if (pin->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  inputs_.clear();
  for (const WriterStreamSpec& streamSpec : streams) inputs_.push_back(std::make_unique<InputPin>(this, &filterLock_, streamSpec));
  return S_OK;
}

// Video needs the video major type and a format the video encoder takes with these settings. Audio
// needs 16-bit PCM with one or two channels at a rate the chosen codec lists; a codec that lists
// no rates takes any rate, and an unknown codec id takes none.
bool CEncodingWriter::Accepts(const WriterStreamSpec& streamSpec, const CMediaType& type) const {
  if (streamSpec.video) return type.majortype == MEDIATYPE_Video && VideoEncoder::Accepts(type, streamSpec.videoSettings);
  const WAVEFORMATEX* wf = WaveFormat(type);
  if (!(type.majortype == MEDIATYPE_Audio) || !wf || wf->wFormatTag != WAVE_FORMAT_PCM || wf->wBitsPerSample != 16 ||
      wf->nChannels < 1 || wf->nChannels > 2)
    return false;
  // The codec must take the rate as it is.
  const AVCodec* codec = avcodec_find_encoder(streamSpec.audioSettings.codec);
  if (!codec) return false;
  if (!codec->supported_samplerates) return true;
  for (const int* r = codec->supported_samplerates; *r; ++r)
    if (*r == int(wf->nSamplesPerSec)) return true;
  return false;
}

HRESULT CEncodingWriter::Pause() {
  std::lock_guard lock(filterLock_);
  // Only Pause from the stopped state opens the file; Pause while running leaves it as it is, and
  // an open failure keeps the filter stopped.
  if (IsStopped()) {
    std::lock_guard mux(muxLock_);
    const HRESULT hr = StartFileLocked();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CEncodingWriter::Stop() {
  std::lock_guard lock(filterLock_);
  HRESULT finished = S_OK;
  {
    std::lock_guard mux(muxLock_);
    // The file is finished before the base class stops, and an error from finishing takes
    // precedence over the base's result.
    finished = FinishFileLocked();
  }
  const HRESULT hr = CBaseFilter::Stop();
  return FAILED(finished) ? finished : hr;
}

HRESULT CEncodingWriter::SetFileName(LPCWSTR fileName, const AM_MEDIA_TYPE*) {
  if (!fileName) return E_POINTER;
  const QString name = QString::fromUtf16(fileName);
  if (name.isEmpty()) return E_INVALIDARG;
  std::lock_guard mux(muxLock_);
  fileName_ = name;
  return S_OK;
}

HRESULT CEncodingWriter::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) {
  if (!fileName) return E_POINTER;
  std::lock_guard mux(muxLock_);
  *fileName = nullptr;
  // No media type is reported; the caller receives a zeroed one.
  if (type) *type = AM_MEDIA_TYPE{};
  if (fileName_.isEmpty()) return S_OK;
  // size() counts UTF-16 units; the extra unit copies the terminating zero that utf16() supplies.
  // The caller frees the buffer with CoTaskMemFree.
  const size_t bytes = size_t(fileName_.size() + 1) * sizeof(WCHAR);
  *fileName = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*fileName) return E_OUTOFMEMORY;
  std::memcpy(*fileName, fileName_.utf16(), bytes);
  return S_OK;
}

HRESULT CEncodingWriter::SetMode(DWORD flags) {
  if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
  // Stored and reported only: the default OpenOutput does not consult it.
  mode_ = flags;
  return S_OK;
}

HRESULT CEncodingWriter::GetMode(DWORD* flags) {
  if (!flags) return E_POINTER;
  *flags = mode_;
  return S_OK;
}

HRESULT CEncodingWriter::OpenOutput(const QString& fileName, ByteSink** output) {
  if (fileName.isEmpty()) return E_INVALIDARG;
  // These writers always make a new file: their containers cannot end early inside an old one.
  const HRESULT hr = file_.Open(fileName, true);
  *output = SUCCEEDED(hr) ? &file_ : nullptr;
  return hr;
}

HRESULT CEncodingWriter::CloseOutput() { return file_.Close(); }

// Resets the per-file state, then makes a Stream for each connected pin in pin order, so
// unconnected pins leave no gap in the indexes. A positive AvgTimePerFrame in the pin's media type
// overrides the configured frame time. An encoder failure drops every stream and returns without
// notifying the graph.
HRESULT CEncodingWriter::StartFileLocked() {
  streams_.clear();
  heldSound_.clear();
  originKnown_ = false;
  origin_ = 0;
  fileOpen_ = false;
  errorPosted_ = false;
  HRESULT hr = S_OK;
  for (const auto& pin : inputs_) {
    if (!pin->IsConnected()) continue;
    auto s = std::make_unique<Stream>();
    s->pin = pin.get();
    s->video = pin->StreamSettings().video;
    const CMediaType& mt = pin->CurrentMediaType();
    if (s->video) {
      VideoEncoderSettings settings = pin->StreamSettings().videoSettings;
      if (AvgTimePerFrame(mt) > 0) settings.frameTime = AvgTimePerFrame(mt);
      s->frameTime = settings.frameTime;
      hr = s->videoEncoder.Open(mt, settings);
      if (SUCCEEDED(hr)) s->codecTimeBase = s->videoEncoder.Context()->time_base;
    } else {
      hr = s->audioEncoder.Open(*WaveFormat(mt), pin->StreamSettings().audioSettings);
      if (SUCCEEDED(hr)) s->codecTimeBase = s->audioEncoder.Context()->time_base;
    }
    if (FAILED(hr)) {
      streams_.clear();
      return hr;
    }
    s->index = int(streams_.size());
    streams_.push_back(std::move(s));
  }
  if (streams_.empty()) return VFW_E_NOT_CONNECTED;
  ByteSink* output = nullptr;
  hr = OpenOutput(fileName_, &output);
  if (FAILED(hr)) {
    streams_.clear();
    if (hr != E_INVALIDARG) Fail(hr);  // no destination at all is the caller's mistake
    return hr;
  }
  // If the muxer fails to open, the loop stops before adding any stream; after an AddStream
  // failure no further streams are added.
  hr = muxer_.Open(format_, output);
  for (auto& s : streams_) {
    if (FAILED(hr)) break;
    AVCodecParameters* par = avcodec_parameters_alloc();
    const AVCodecContext* c = s->video ? s->videoEncoder.Context() : s->audioEncoder.Context();
    // Every failure here, a failed parameter copy included, is reported as E_OUTOFMEMORY.
    if (!par || avcodec_parameters_from_context(par, c) < 0 || !muxer_.AddStream(par, c->time_base)) hr = E_OUTOFMEMORY;
    avcodec_parameters_free(&par);
  }
  if (FAILED(hr)) {
    muxer_.Abort();
    CloseOutput();
    streams_.clear();
    Fail(hr);
    return hr;
  }
  // The header waits for the first packet: a recording held and then cancelled before its first
  // frame leaves the file it was to write into as it was. The container chooses its time base
  // as it writes the header.
  muxer_.HoldHeader([this] {
    HeaderWritten(muxer_);
    // Because SinkOf writes the held header before the first packet, every rescale already uses
    // the container's value and never the 1/25 default.
    for (auto& s : streams_) s->streamTimeBase = muxer_.Context()->streams[s->index]->time_base;
  });
  fileOpen_ = true;
  return S_OK;
}

HRESULT CEncodingWriter::FinishFileLocked() {
  // With no file open it does nothing, so a Stop after every stream has ended, or after a failed
  // start, changes nothing.
  if (!fileOpen_) return S_OK;
  // Sound still waiting for a picture that never came is the file's start.
  if (!heldSound_.empty()) {
    if (!originKnown_) {
      originKnown_ = true;
      origin_ = heldSound_.front().start;
    }
    EncodeHeldSoundLocked();
  }
  fileOpen_ = false;
  HRESULT hr = S_OK;
  // Each encoder is flushed even after an earlier flush failed; the first flush error is kept,
  // then a muxer error, then a close error. The output is closed and the streams are cleared
  // whatever happened.
  for (auto& s : streams_) {
    const HRESULT flushed = s->video ? s->videoEncoder.Flush(SinkOf(*s)) : s->audioEncoder.Flush(SinkOf(*s));
    if (FAILED(flushed) && SUCCEEDED(hr)) hr = flushed;
  }
  // Without a packet, a file that held something keeps it byte for byte (the muxer writes
  // nothing of its own); an empty one gets a container without frames.
  const HRESULT finished = muxer_.Finish();
  if (SUCCEEDED(hr) && FAILED(finished)) hr = finished;
  const HRESULT closed = CloseOutput();
  if (SUCCEEDED(hr)) hr = closed;
  streams_.clear();
  if (FAILED(hr)) Fail(hr);
  return hr;
}

HRESULT CEncodingWriter::ReceiveFrom(InputPin* pin, IMediaSample* sample) {
  std::lock_guard lock(muxLock_);
  // Samples are dropped with S_FALSE while no file is open, or when their stream is unknown or has
  // ended.
  if (!fileOpen_) return S_FALSE;
  auto it = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->pin == pin; });
  if (it == streams_.end() || (*it)->ended) return S_FALSE;
  Stream& s = **it;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const LONG length = sample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timing = sample->GetTime(&start, &stop);
  // timed also accepts success codes that carry only a start time, but sound is held only on exact
  // S_OK, because holding needs a stop time.
  const bool timed = SUCCEEDED(timing);
  // The file's time begins with its first picture, not with the graph's run: a recording held
  // before writing does not begin with the time it was held. Sound that comes before that
  // picture waits for it, and what of it lies before the picture is left out.
  if (!s.video && !originKnown_ && timing == S_OK && HasVideoLocked()) {
    // A negative length is stored as an empty piece.
    heldSound_.push_back(HeldSound{size_t(it - streams_.begin()), {data, data + std::max<LONG>(length, 0)}, start, stop});
    // For example, held sound that starts at 0 and whose latest piece stops at 20000000 (2 s) is
    // still kept; a stop at 20000001 makes the first held start the origin.
    if (heldSound_.back().stop - heldSound_.front().start <= kMaxHeldSound) return S_OK;
    // No picture for that long: the file's time begins with the sound after all.
    originKnown_ = true;
    origin_ = heldSound_.front().start;
    const HRESULT hr = EncodeHeldSoundLocked();
    if (FAILED(hr)) Fail(hr);
    return hr;
  }
  if (!originKnown_) {
    originKnown_ = true;
    // An untimed first sample puts the origin at 0.
    origin_ = timed ? start : 0;
  }
  HRESULT hr;
  if (s.video) {
    int64_t frame = s.nextFrame;
    // The start time from the origin, in frame units and rounded, but never below nextFrame. For
    // example, frameTime 400000 and a start 1000000 after the origin give 2.5, which rounds to 3;
    // a repeated or early time takes nextFrame, so no number is given twice.
    if (timed) frame = std::max<int64_t>(s.nextFrame, std::llround(double(start - origin_) / s.frameTime));
    s.nextFrame = frame + 1;
    hr = s.videoEncoder.Encode(data, length, frame, SinkOf(s));
    // Only the first picture can find held sound: sound is held only while the origin is unknown,
    // and that picture has just fixed it.
    if (SUCCEEDED(hr)) hr = EncodeHeldSoundLocked();
  } else {
    hr = EncodeSoundLocked(s, data, length, timed, start);
  }
  if (FAILED(hr)) Fail(hr);
  return hr;
}

// The callback keeps a reference to s and is only used while streams_ still holds that stream.
// Each packet first asks for the held header, then writes pts and duration rescaled from the
// codec's time base to the container's.
PacketSink CEncodingWriter::SinkOf(Stream& s) {
  return [this, &s](const AVPacket& p) {
    if (const HRESULT header = muxer_.WriteHeldHeader(); FAILED(header)) return header;
    return muxer_.WritePacket(s.index, p.data, p.size, av_rescale_q(p.pts, s.codecTimeBase, s.streamTimeBase),
                              av_rescale_q(p.duration, s.codecTimeBase, s.streamTimeBase), (p.flags & AV_PKT_FLAG_KEY) != 0,
                              true);
  };
}

bool CEncodingWriter::HasVideoLocked() const {
  // A video stream that has ended no longer counts, so sound stops waiting for it.
  return std::any_of(streams_.begin(), streams_.end(), [](const auto& s) { return s->video && !s->ended; });
}

HRESULT CEncodingWriter::EncodeSoundLocked(Stream& s, const BYTE* data, LONG length, bool timed, REFERENCE_TIME start) {
  // Only the first sound a stream encodes is trimmed; later buffers reach the encoder whole.
  if (!s.soundStarted && timed && start < origin_) {
    // The samples before the file's first picture are left out (16-bit samples, all channels).
    const WAVEFORMATEX* wf = WaveFormat(s.pin->CurrentMediaType());
    const int64_t frameBytes = wf ? int64_t(wf->nChannels) * 2 : 0;
    // For example, stereo at 48000 Hz starting 1000000 (0.1 s) before the origin: 1000000 * 48000
    // / 10000000 = 4800 sample frames, times 4 bytes, skips 19200 bytes.
    const int64_t skip = wf ? av_rescale(origin_ - start, wf->nSamplesPerSec, 10000000) * frameBytes : 0;
    // A buffer that lies wholly before the origin is dropped and soundStarted stays false, so the
    // next buffer is trimmed as well.
    if (skip >= length) return S_OK;
    data += skip;
    length -= LONG(skip);
  }
  s.soundStarted = true;
  // length / 2 counts 16-bit values across all channels; an odd trailing byte is left out.
  return s.audioEncoder.Push(reinterpret_cast<const int16_t*>(data), size_t(length / 2), SinkOf(s));
}

HRESULT CEncodingWriter::EncodeHeldSoundLocked() {
  // clear() follows the move because a moved-from vector is only guaranteed valid, not empty;
  // heldSound_ ends up empty even when a piece fails, and the pieces after a failure are dropped.
  std::vector<HeldSound> held = std::move(heldSound_);
  heldSound_.clear();
  for (HeldSound& h : held) {
    const HRESULT hr = EncodeSoundLocked(*streams_[h.stream], h.bytes.data(), LONG(h.bytes.size()), true, h.start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Marks the pin's stream as ended; a pin with no stream changes nothing. When every stream has
// ended and a file is open, the file is finished, and EC_COMPLETE is posted only if that
// succeeded.
HRESULT CEncodingWriter::EndOfStreamFrom(InputPin* pin) {
  std::lock_guard lock(muxLock_);
  bool all = true;
  for (auto& s : streams_) {
    if (s->pin == pin) s->ended = true;
    all = all && s->ended;
  }
  if (fileOpen_ && !originKnown_ && !heldSound_.empty() && !HasVideoLocked()) {
    // The pictures ended before the first one came: the sound begins the file.
    originKnown_ = true;
    origin_ = heldSound_.front().start;
    const HRESULT hr = EncodeHeldSoundLocked();
    // A failure here is posted, but it does not change the result returned.
    if (FAILED(hr)) Fail(hr);
  }
  if (!all || !fileOpen_) return S_OK;
  const HRESULT hr = FinishFileLocked();
  if (SUCCEEDED(hr)) Notify(EC_COMPLETE, S_OK, 0);
  return hr;
}

void CEncodingWriter::Fail(HRESULT hr) {
  // Only the first failure per file is posted; StartFileLocked clears errorPosted_.
  if (errorPosted_) return;
  errorPosted_ = true;
  Notify(EC_ERRORABORT, hr, 0);
}

void CEncodingWriter::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IFilterGraph* graph = graph_;
  // Does nothing while the filter is outside a graph or the graph gives no event sink.
  if (!graph) return;
  ComPtr<IMediaEventSink> sink;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, sink.PutVoid())) && sink) sink->Notify(code, param1, param2);
}

// ---- MPEG writer ----

CMpegWriter::CMpegWriter(IUnknown* outer) : CEncodingWriter("MPEG writer", outer, CLSID_MpegWriter, "mpeg") {
  WriterStreamSpec video;
  video.pinName = QStringLiteral("Video Input");
  video.video = true;
  video.videoSettings.codec = AV_CODEC_ID_MPEG2VIDEO;
  video.videoSettings.quality = 0.9;
  video.videoSettings.keyFrameRate = 12;
  WriterStreamSpec audio;
  audio.pinName = QStringLiteral("Audio Input");
  audio.video = false;
  audio.audioSettings.codec = AV_CODEC_ID_MP2;
  audio.audioSettings.bitRate = 128000;
  // The result is ignored; a newly made filter is stopped and has no connected pins, so
  // SetStreams' checks pass.
  SetStreams({video, audio});
}

CUnknown* CMpegWriter::CreateInstance(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CMpegWriter(outer);
  // hr is written only when allocation fails.
  if (!f && hr) *hr = E_OUTOFMEMORY;
  return f;
}

}  // namespace kestrom::dshow
