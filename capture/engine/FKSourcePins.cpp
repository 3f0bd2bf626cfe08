// The engine's device graph: binding the video device, choosing its source pins (with the tees,
// splitters and demultiplexer that split or unpack one stream) and finding its configuration
// interfaces.
#include "capture/engine/FK.h"

#include "capture/engine/DeviceProvider.h"
#include "capture/engine/GraphHelpers.h"
#include "capture/engine/SyncManager.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/sources/DvMpegInterfaces.h"

#include <QRandomGenerator>
#include <cstring>

namespace kestrom::engine {

using com::ComPtr;
using namespace dshow;
using com::E_FAIL;
using com::FAILED;
using com::S_OK;
using com::SUCCEEDED;

namespace {

const std::vector<GUID>& DVSubtypes() {
  static const std::vector<GUID> subtypes = [] {
    std::vector<GUID> list;
    for (const char* tag : {"DVCS", "DVSD", "dvsd", "dvhd", "dvsl", "dv25", "dv50", "dvh1"})
      list.push_back(FourccSubtype(Fourcc(tag[0], tag[1], tag[2], tag[3])));
    return list;
  }();
  return subtypes;
}


QString RandomName(const QString& prefix) {
  return prefix + QString::number(QRandomGenerator::global()->bounded(2147483647));
}

bool OffersType(IPin* pin, const GUID& major, const GUID& subtype) { return PinSupportsType(pin, major, {subtype}); }

// The outside MPEG-2 filters tried on a transport stream.
constexpr GUID kTransportFilter = com::MakeGuid("{FBE18D61-BF69-11D2-BAAA-00A024D857B2}");
constexpr GUID kVideoDecoder = com::MakeGuid("{81C81A03-D68F-4598-9827-051D9B5CB891}");
constexpr GUID kVideoDecoderFallback = com::MakeGuid("{30146000-87BF-11D1-BE74-C94E44925F69}");
// The category of hardware encoders, where the PVR card lists its encoder.
constexpr GUID kEncoderCategory = com::MakeGuid("{19689BF6-C384-48FD-AD51-90E58C79F70B}");

}  // namespace

// Creates the filter graph, binds the chosen video device with its stored input name, and records
// in `videoTable_` whether the device is a VfW device and whether it has a video port pin. Returns
// false if the graph cannot be made, the engine is not initialised or binding fails.
bool TFK::CreateDeviceGraph() {
  WriteLog(QStringLiteral("creating device graph"));
  if (!CreateFilterGraph() || !initialised_) return false;
  TDevices* list = VideoDeviceList();
  // A bound index of -1 means nothing is bound yet, so the configured `VideoDevice_` index is
  // used.
  int index = boundVideoDevice_ != -1 ? boundVideoDevice_ : VideoDevice_;
  // "VideoInputs" is the CRLF-joined list that `FindCommonInterfaces` stores. An out-of-range
  // index gives an empty name: with two names stored and "VideoInput" = 3, `inputName` is empty.
  const QStringList inputs = videoTable_.Text("VideoInputs").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  const int input = videoTable_.Int("VideoInput");
  const QString inputName = input >= 0 && input < inputs.size() ? inputs[input] : QString();
  if (!BindDevice(list, index, inputName, !discovering_, true, videoSource_)) return false;
  ApplyPageSaver(videoPageSaver_, videoSource_.Get());
  // With no entry at this index, `_IsVfw` is false.
  const std::optional<TCapDeviceInfo> entry = list->Entry(index);
  videoTable_.SetBool("_IsVfw", entry && !entry->IsWDM);
  ComPtr<IPin> port;
  // Without a capture graph builder the video port is reported as absent rather than searched for.
  const bool videoPort =
      builder_ && SUCCEEDED(builder_->FindPin(videoSource_.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_VIDEOPORT, nullptr, 0, 0,
                                              port.Put()));
  // No source here has a video port pin, so no overlay renderer is ever put on one.
  videoTable_.SetBool("_IsVideoPortAvailable", videoPort);
  LogYesNo(videoPort, QStringLiteral("WDM video port"));
  WriteLog(QStringLiteral("device graph created"));
  return true;
}

// Builds everything up to the source pins. An image source gets the images graph, unless the
// device is being discovered. Otherwise the device graph is built, then its source pins, then the
// audio pin, and then the stored proc amp and camera settings are applied.
bool TFK::CreateBaseGraph() {
  WriteLog(QStringLiteral("creating base graph"));
  if (CheckAndLog(this, !initialised_ || !buildParametersTaken_, ll_Error, QStringLiteral("current params not set"),
                  TLogType::e_set_filter_graph))
    return false;
  // A device's discovery always needs the device itself, whatever the source.
  if (snapshot_.videoSource == vs_VideoFromImages && !discovering_) {
    if (!CreateImagesGraph()) return false;
    WriteLog(QStringLiteral("base graph created"));
    return true;
  }
  // `RetrieveSourcePins` needs the `videoSource_` that `CreateDeviceGraph` binds.
  // `FindAudioSourcePin` comes after it so that an audio pin already taken from a PVR card,
  // demultiplexer or DV splitter stops a separate audio device from being bound.
  if (!CreateDeviceGraph() || !RetrieveSourcePins()) return false;
  FindAudioSourcePin();
  if (!discovering_ && StoreDeviceSettingsInRegistry_) {
    ApplyProcAmp();
    ApplyCameraControl();
  }
  // The condition is always true, so this trace line is always logged.
  CheckAndLog(this, true, ll_Trace, QStringLiteral("t audio device"), TLogType::e_trace_log);
  WriteLog(QStringLiteral("Subtypes:\r\n") + videoSubtypes_.join(QStringLiteral("\r\n")));
  WriteLog(QStringLiteral("analog standards:\r\n") +
           AnalogVideoStandardNames(static_cast<uint32_t>(videoTable_.Int("ANTVFormats"))).join(QStringLiteral("\r\n")));
  WriteLog(QStringLiteral("sizes\r\n") + videoSizes_.join(QStringLiteral("\r\n")));
  WriteLog(QStringLiteral("base graph created"));
  return true;
}

// True when the lower-cased device name contains both words anywhere, in any order.
bool TFK::IsHauppaugePvr() const {
  const QString name = GetVideoDeviceName().toLower();
  return name.contains(QLatin1String("hauppauge")) && name.contains(QLatin1String("pvr"));
}

// Chooses the video pins in three ways: an MPEG stream (a PVR card's pins or any stream pin), a DV
// source (a DV video pin or an interleaved pin), or plain video. It sets `previewPin_`,
// `capturePin_`, `captureStreamPin_` and `audioSourcePin_`, and puts in the tees, decoders,
// splitters and sample grabbers each way needs. Any failed insertion returns false.
bool TFK::RetrieveSourcePins() {
  WriteLog(QStringLiteral("retrieving source pins"));
  if (!videoSource_ || !builder_) return false;
  IBaseFilter* device = videoSource_.Get();
  // The pin is reset first, so a failed search leaves it empty. The 1 asks for unconnected pins
  // only, and `n` picks the n-th match. The lambda is true only on success with a pin.
  const auto findPin = [&](IBaseFilter* filter, const GUID* category, const GUID* type, int n, ComPtr<IPin>& pin) {
    pin.Reset();
    return SUCCEEDED(builder_->FindPin(filter, PINDIR_OUTPUT, category, type, 1, n, pin.Put())) && pin;
  };
  // Audio is needed whether it is recorded or only rendered.
  const bool audioWanted = snapshot_.audioRecording || snapshot_.audioDeviceRendering;
  // The source flags are cleared on each call, so a rebuilt graph never inherits the previous
  // device's kind.
  sourceIsMpeg_ = sourceIsDV_ = false;
  dvSplitterUsed_ = false;
  bool unsplitSampled = false;  // the unsplit samples' grabber is in

  if (IsHauppaugePvr()) {
    WriteLog(QStringLiteral("is hauppauge pvr"));
    ComPtr<IPin> p656, capturer;
    // Both pins must be found by name; if either is missing, the generic stream search below runs
    // instead.
    FindPinByName(device, PINDIR_OUTPUT, QStringLiteral("656"), p656, true, false);
    FindPinByName(device, PINDIR_OUTPUT, QStringLiteral("Capturer"), capturer, true, false);
    if (p656 && capturer) {
      sourceIsMpeg_ = true;
      previewPin_ = capturer;
      FindCommonInterfaces(previewPin_.Get());
      // Recorded as it comes, the card's own encoder turns the "656" stream into the file's
      // stream; without it the recording takes the "Capturer" stream below.
      capturePin_.Reset();
      // `InsertPvrEncoder` swaps `p656` for the encoder's stream output on success. On failure
      // `capturePin_` stays empty and the capture pin is taken from the preview chain further
      // down.
      if (IsRecordingWithoutCaptureGrabber() && InsertPvrEncoder(p656)) capturePin_ = p656;
      // The card's own first unconnected audio output becomes the audio source.
      findPin(device, nullptr, &MEDIATYPE_Audio, 0, audioSourcePin_);
    }
  }
  if (!previewPin_) {
    // The device's first unconnected stream pin marks the source as MPEG; the search runs only
    // when the PVR case gave no preview pin.
    sourceIsMpeg_ = findPin(device, nullptr, &MEDIATYPE_Stream, 0, previewPin_);
    if (sourceIsMpeg_) WriteLog(QStringLiteral("is mpeg stream"));
  }
  videoTable_.SetBool("_IsMpegStream", sourceIsMpeg_);

  if (sourceIsMpeg_) {
    WriteLog(QStringLiteral("is mpeg source"));
    FindCommonInterfaces(previewPin_.Get());
    ComPtr<IBaseFilter> tee;
    if (IsPreviewWhileRecording()) {
      WriteLog(QStringLiteral("native capture splitter req"));
      // This grabber goes before the tee, so it sees the stream before it is split.
      // `unsplitSampled` stops a second one being added at the end.
      if (SampleCapture_Video_ == sc_Unsplitted) {
        if (!InsertGrabber(QStringLiteral("GRB_Sample"), previewPin_)) return false;
        unsplitSampled = true;
      }
      ComPtr<IPin> teeIn;
      // The tee's input takes the raw stream and `previewPin_` moves to an unconnected tee output.
      // The capture branch later takes another unconnected output of the same tee.
      if (!AddFilterGetInput(CLSID_InfTee, QStringLiteral("Capture Inf Tee"), teeIn, tee) ||
          FAILED(graph_->ConnectDirect(previewPin_.Get(), teeIn.Get(), nullptr)) ||
          !findPin(tee.Get(), nullptr, nullptr, 0, previewPin_))
        return false;
    }
    if (IsPreviewStreamRequired()) {
      WriteLog(QStringLiteral("preview stream req"));
      // A transport stream goes through the outside filters; a program stream goes through the
      // demultiplexer.
      if (OffersType(previewPin_.Get(), MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT)) {
        // The outside transport filter and then one of the outside decoders, tried by class id;
        // whatever is missing leaves the chain where it was.
        if (InsertFilterInline(kTransportFilter, QStringLiteral("SnTS"), previewPin_, &MEDIATYPE_Video) &&
            !InsertFilterInline(kVideoDecoder, QStringLiteral("SnVDTN"), previewPin_, &MEDIATYPE_Video))
          InsertFilterInline(kVideoDecoderFallback, QStringLiteral("SnVD"), previewPin_, &MEDIATYPE_Video);
      } else if (OffersType(previewPin_.Get(), MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM)) {
        ComPtr<IPin> audio, video;
        // A failed demultiplexer aborts the whole retrieval; on success preview continues from its
        // video output.
        if (!SetupMpeg2Demux(previewPin_.Get(), audio, video)) return false;
        previewPin_ = video;
        // The demultiplexer's audio output is kept only when audio is wanted; otherwise the audio
        // pin is cleared.
        audioSourcePin_ = audioWanted ? audio : nullptr;
      }
    }
    // The tee's capture output is used only when no PVR encoder already gave a capture pin.
    if (IsPreviewWhileRecording() && !capturePin_ && tee) {
      WriteLog(QStringLiteral("inserting splitter tee"));
      findPin(tee.Get(), nullptr, nullptr, 0, capturePin_);
      captureStreamPin_ = capturePin_;
    } else if (IsRecordingWithoutCaptureGrabber()) {
      // The PVR card's encoder already gives the recorded stream; otherwise the preview pin does.
      if (!capturePin_) capturePin_ = std::move(previewPin_);
      WriteLog(QStringLiteral("inserting sample notify"));
      // The recording's frames are counted here: nothing else in the chain sees them.
      if (!InsertGrabber(capturePin_, filters::gk_Notify, nullptr, sampleNotifyHolder_, fgf_Default)) return false;
      captureStreamPin_ = capturePin_;
    }
  } else {
    ComPtr<IPin> dvPin, interleaved;
    // The DV video pin is looked for only when no audio is wanted. Capture-category video pins are
    // tried in order, n = 0, 1, …, until one offers any DV subtype.
    if (!audioWanted) {
      ComPtr<IPin> candidate;
      for (int n = 0; findPin(device, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, n, candidate); ++n)
        if (PinSupportsType(candidate.Get(), MEDIATYPE_Video, DVSubtypes())) {
          dvPin = candidate;
          break;
        }
      if (dvPin) {
        sourceIsDV_ = true;
        WriteLog(QStringLiteral("is DV 1"));
        FindCommonInterfaces(dvPin.Get());
      }
    }
    // The interleaved pin is searched for whether or not audio is wanted, and it alone also marks
    // the source as DV.
    if (findPin(device, nullptr, &MEDIATYPE_Interleaved, 0, interleaved)) {
      sourceIsDV_ = true;
      WriteLog(QStringLiteral("is DV 2"));
      FindCommonInterfaces(interleaved.Get());
    }
    if (!sourceIsDV_) {
      WriteLog(QStringLiteral("normal video"));
      // Plain video takes the first capture-category video pin, else a preview-category one, else
      // any video pin; with none the retrieval fails.
      if (findPin(device, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, 0, previewPin_))
        WriteLog(QStringLiteral("normal video cat capture"));
      else if (findPin(device, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 0, previewPin_))
        WriteLog(QStringLiteral("normal video cat preview"));
      else if (findPin(device, nullptr, &MEDIATYPE_Video, 0, previewPin_))
        WriteLog(QStringLiteral("normal video cat not specified"));
      else
        return false;
      if (!FindCommonInterfaces(previewPin_.Get())) return false;
    } else {
      WriteLog(QStringLiteral("DV settings"));
      videoTable_.SetBool("_IsDigitalVideoIn", true);
      // Halving the frame rate applies only when it is configured and the host has a sender.
      const bool reduce = DVReduceFrameRate_ && host_.sender;
      // With both pins, no audio and no reduction, the interleaved pin is used. With reduction on,
      // the DV video pin is used. With audio wanted, `dvPin` was never searched, so the
      // interleaved pin is used if there is one.
      const bool useInterleaved = interleaved && (!dvPin || !(audioWanted || reduce));
      ComPtr<IPin>& chosen = useInterleaved ? interleaved : dvPin;
      // The recording date is read from the frames of the pin that streams (a grabber on the
      // pin left unused would see none); both pins carry whole DV frames.
      if (!InsertGrabber(chosen, filters::gk_DvData, nullptr, dvDataHolder_, fgf_Default)) return false;
      previewPin_ = chosen;
      // When unsplit samples are wanted, the grabber sits after the DV data grabber and before any
      // tee.
      if (SampleCapture_Video_ == sc_Unsplitted) {
        if (!InsertGrabber(QStringLiteral("GRB_Sample"), previewPin_)) return false;
        unsplitSampled = true;
      }
      if (IsRecordingInNativeFormat()) {
        ComPtr<IPin> teeIn, teeCapture, teePreview;
        ComPtr<IBaseFilter> tee;
        // `AddFilterGetInput2Outputs` fills its output pins in reverse order. `teeCapture` gets
        // the tee's first unconnected output and `teePreview` its second.
        if (!AddFilterGetInput2Outputs(CLSID_SmartTee, QStringLiteral("Capture Smart Tee"), teePreview, teeCapture,
                                       teeIn, tee) ||
            FAILED(graph_->ConnectDirect(previewPin_.Get(), teeIn.Get(), nullptr)))
          return false;
        capturePin_ = teeCapture;
        captureStreamPin_ = teeCapture;
        previewPin_ = teePreview;
      }
      // The DV splitter on the preview branch: always behind the DV video pin, whose frames it
      // may halve; behind the interleaved pin for its sound, or to halve its frames.
      if (!useInterleaved || audioWanted || reduce) {
        if (!InsertDVSplitter(previewPin_.Get())) return false;
        // `InsertDVSplitter` sets the audio pin from the splitter's audio output. When audio is
        // wanted but the splitter gave none, the retrieval fails.
        if (audioWanted && !audioSourcePin_) return false;
      }
    }
  }
  // At least one of the two pins must have been found for the graph to go on.
  if (!previewPin_ && !capturePin_) return false;
  // Samples as the device gives them: from the capture pin, else from the one pin there is. Where
  // nothing splits the stream (a plain camera, an MPEG device previewed only) that pin also gives
  // the unsplit samples.
  if (SampleCapture_Video_ == sc_Native || (SampleCapture_Video_ == sc_Unsplitted && !unsplitSampled)) {
    // The pin is taken by reference so the grabber insertion can update the member pin itself.
    ComPtr<IPin>& pin = capturePin_ ? capturePin_ : previewPin_;
    // Records, before the grabber goes in, whether the capture stream pin is the capture pin. This
    // lets it follow the capture pin afterwards.
    const bool stream = capturePin_ && captureStreamPin_ == capturePin_;
    if (!InsertGrabber(QStringLiteral("GRB_Sample"), pin)) return false;
    if (stream) captureStreamPin_ = capturePin_;
  }
  WriteLog(QStringLiteral("source pins retrieved"));
  return true;
}

// Finds the PVR encoder by name in the hardware encoder category and adds it under a random name.
// It connects `pin` to the encoder's input and takes its first unconnected stream output. On
// success `pin` becomes that output; on any failure the encoder is removed again and `pin` is left
// as it was.
bool TFK::InsertPvrEncoder(ComPtr<IPin>& pin) {
  QString friendly;
  ComPtr<IBaseFilter> encoder;
  ComPtr<IPin> input, output;
  const bool ok = pin &&
                  FindFilterByName(com::GuidToString(kEncoderCategory), QStringLiteral("PVR PCI II Encoder"), friendly,
                                   encoder) &&
                  AddFilterToGraph(encoder.Get(), RandomName(QStringLiteral("PVR PCI II Encoder"))) &&
                  SUCCEEDED(FindPinByName(encoder.Get(), PINDIR_INPUT, QString(), input, true, true)) &&
                  ConnectPins(pin.Get(), input.Get()) &&
                  SUCCEEDED(builder_->FindPin(encoder.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Stream, 1, 0,
                                              output.Put())) &&
                  output;
  if (!ok) {
    WriteLog(QStringLiteral("ERROR: PVR encoder not inserted"));
    if (encoder) graph_->RemoveFilter(encoder.Get());
    return false;
  }
  pin = output;
  return true;
}

// Adds a DV splitter behind `pin` and sets its frame discarding. The preview pin moves to the
// splitter's video output only when `pin` is the preview pin. The audio pin is taken from the
// splitter whenever audio is wanted.
bool TFK::InsertDVSplitter(IPin* pin) {
  ComPtr<IPin> in;
  ComPtr<IBaseFilter> splitter;
  if (!AddFilterGetInput(CLSID_DVSplitter, QStringLiteral("DV Splitter"), in, splitter) ||
      FAILED(graph_->ConnectDirect(pin, in.Get(), nullptr)))
    return false;
  dvSplitterUsed_ = true;
  ComPtr<IDVSplitter> config;
  if (SUCCEEDED(splitter->QueryInterface(IID_IDVSplitter, config.PutVoid())) && config)
    config->DiscardAlternateVideoFrames(DVReduceFrameRate_ ? 1 : 0);
  ComPtr<IPin> video, audio;
  // Neither lookup's result is checked, so `video` or `audio` can be empty when the splitter has
  // no such output.
  builder_->FindPin(splitter.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, 1, 0, video.Put());
  builder_->FindPin(splitter.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, 1, 0, audio.Put());
  if (pin == previewPin_.Get()) previewPin_ = video;
  if (snapshot_.audioRecording || snapshot_.audioDeviceRendering) audioSourcePin_ = audio;
  return true;
}

// Looks up the device's configuration interfaces (tuner, analog decoder, stream config, property
// sets, proc amp, camera and video control, crossbars) and publishes each as available or not in
// `videoTable_`. Outside discovery it also applies the stored settings. It returns false only on
// its entry checks; otherwise it records `pin` as `videoSourcePin_` and returns true.
bool TFK::FindCommonInterfaces(IPin* pin) {
  if (!IsCaptureDeviceSource() || !pin || !videoSource_ || !builder_) return false;
  IBaseFilter* device = videoSource_.Get();
  // Rendering to pull in the crossbar, tuner and TV audio filters is skipped for MPEG sources.
  if (!sourceIsMpeg_) {
    // Rendering the pin brings the card's crossbar, tuner and TV audio filters in upstream. What
    // it rendered downstream goes again; a filter that was there before (the writer) stays.
    const std::vector<ComPtr<IBaseFilter>> before = FiltersOf(graph_.Get());
    builder_->RenderStream(nullptr, nullptr, pin, nullptr, nullptr);
    RemoveDownstream(graph_.Get(), pin, before);
  }
  // `onDevice` asks the device filter first, then searches upstream of it.
  const auto onDevice = [&](const IID& iid, void** object) {
    return SUCCEEDED(device->QueryInterface(iid, object)) ||
           SUCCEEDED(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, device, iid, object));
  };
  // `trace` logs the yes/no outcome under the given label and passes `found` through unchanged.
  const auto trace = [&](bool found, const QString& what) {
    CheckAndLog(this, true, ll_Trace, what + (found ? QStringLiteral(": yes") : QStringLiteral(": no")),
                TLogType::e_trace_log);
    return found;
  };

  tuner_.Reset();
  videoTable_.SetBool("_IsTVTunerAvail",
                      trace(SUCCEEDED(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, device, IID_IAMTVTuner,
                                                              tuner_.PutVoid())),
                            QStringLiteral("tv tuner available")));
  decoder_.Reset();
  // Success alone is not enough: the decoder pointer must also be non-null.
  const bool decoder = trace(onDevice(IID_IAMAnalogVideoDecoder, decoder_.PutVoid()) && decoder_,
                             QStringLiteral("AnalogVideoDecoderAvail available"));
  videoTable_.SetBool("_IsAnalogVideoDecoderAvail", decoder);
  if (decoder) {
    LONG locking = 0;
    // VCR horizontal locking counts as available exactly when reading it succeeds.
    videoTable_.SetBool("_IsVCRHorizontalLockingAvail", SUCCEEDED(decoder_->get_VCRHorizontalLocking(&locking)));
    if (!discovering_) {
      // An "ANTVFormat" of 0 leaves the TV format alone, and an "ANVOutputEnable" of 2147483647
      // leaves output enable as the device has it.
      if (videoTable_.Int("ANTVFormat") != 0) decoder_->put_TVFormat(videoTable_.Int("ANTVFormat"));
      decoder_->put_VCRHorizontalLocking(videoTable_.Int("ANVVCRHorzLocking"));
      if (videoTable_.Int("ANVOutputEnable") != 2147483647) decoder_->put_OutputEnable(videoTable_.Int("ANVOutputEnable"));
    }
  }
  streamConfig_.Reset();
  // The stream config comes from the pin itself. Outside discovery a DV source gets its DV format
  // and any other source its video format.
  if (trace(SUCCEEDED(pin->QueryInterface(IID_IAMStreamConfig, streamConfig_.PutVoid())) && streamConfig_,
            QStringLiteral("find stream config")) &&
      !discovering_) {
    if (IsDVSource()) ApplyDVFormat();
    else ApplyVideoFormat();
  }
  filterProperties_.Reset();
  pinProperties_.Reset();
  // The two property set lookups are only logged; neither result gates anything.
  trace(SUCCEEDED(device->QueryInterface(IID_IKsPropertySet, filterProperties_.PutVoid())), QStringLiteral("find propertyset"));
  trace(SUCCEEDED(pin->QueryInterface(IID_IKsPropertySet, pinProperties_.PutVoid())), QStringLiteral("find pinpropertyset"));
  procAmp_.Reset();
  cameraControl_.Reset();
  videoTable_.SetBool("_IsVideoQualityAvail",
                      trace(SUCCEEDED(builder_->FindInterface(nullptr, nullptr, device, IID_IAMVideoProcAmp, procAmp_.PutVoid())),
                            QStringLiteral("find video quality")));
  videoTable_.SetBool("_IsCameraControlAvail",
                      trace(SUCCEEDED(builder_->FindInterface(nullptr, nullptr, device, IID_IAMCameraControl,
                                                              cameraControl_.PutVoid())),
                            QStringLiteral("find camera control")));
  // The video control's flags are those of the pin the preview comes from.
  videoControl_.Reset();
  const bool videoControl =
      trace(SUCCEEDED(builder_->FindInterface(nullptr, nullptr, device, IID_IAMVideoControl, videoControl_.PutVoid())),
            QStringLiteral("find video control"));
  LONG videoControlCaps = 0;
  // Capabilities stay 0 when there is no video control or reading its caps fails.
  if (!videoControl || FAILED(videoControl_->GetCaps(pin, &videoControlCaps))) videoControlCaps = 0;
  videoTable_.SetBool("_IsVideoControlAvail", videoControl);
  videoTable_.SetInt("_VideoControlCaps", videoControlCaps);
  // `ApplyVideoControl` is called whether or not a video control was found.
  ApplyVideoControl(pin);
  // This platform has no transport, time code reader or TV audio interface.
  videoTable_.SetBool("ExtTransportAvail", trace(false, QStringLiteral("find ext transport")));
  videoTable_.SetBool("TimeCodeReaderAvail", trace(false, QStringLiteral("time code available")));
  videoTable_.SetBool("_IsTVAudioAvail", trace(false, QStringLiteral("tv audio available")));

  videoCrossbar_.Reset();
  audioCrossbar_.Reset();
  crossbarTree_.reset();
  // The crossbar may be on the device or anywhere upstream of it.
  const bool crossbar = trace(onDevice(IID_IAMCrossbar, videoCrossbar_.PutVoid()) && videoCrossbar_,
                              QStringLiteral("video crossbar available"));
  videoTable_.SetBool("_IsVideoCrossbarAvail", crossbar);
  // The same result is stored under both keys.
  videoTable_.SetBool("VIDEOCROSSBARAVAIL", crossbar);
  if (crossbar) {
    QStringList names;
    // The names are joined with CRLF, the separator `CreateDeviceGraph` splits on.
    for (const TVideoInput& input : VideoInputNames(videoCrossbar_.Get())) names << input.name;
    videoTable_.SetText("VideoInputs", names.join(QStringLiteral("\r\n")));
    WriteLog(QStringLiteral("video crossbar inputs\r\n") + names.join(QStringLiteral("\r\n")));
    // Discovery records the input currently selected rather than routing one.
    if (discovering_) videoTable_.SetInt("VideoInput", CurrentVideoInput());
    ComPtr<IBaseFilter> crossbarFilter;
    videoCrossbar_->QueryInterface(IID_IBaseFilter, crossbarFilter.PutVoid());
    // Upstream of the crossbar, not the crossbar itself.
    bool audioCrossbar = false;
    // For each crossbar pin wired to an upstream filter's output, the search looks upstream of
    // that filter for a second crossbar. Once one is found, the remaining pins are skipped.
    for (const ComPtr<IPin>& in : PinsOf(crossbarFilter.Get())) {
      ComPtr<IPin> peer;
      PIN_INFO info{};
      if (audioCrossbar || FAILED(in->ConnectedTo(peer.Put())) || !peer || FAILED(peer->QueryPinInfo(&info)) ||
          !info.pFilter || info.dir != PINDIR_OUTPUT) {
        // `QueryPinInfo` hands back a reference to the peer's filter. It is released here on every
        // skip; otherwise `Attach` below takes it over.
        if (info.pFilter) info.pFilter->Release();
        continue;
      }
      ComPtr<IBaseFilter> up = ComPtr<IBaseFilter>::Attach(info.pFilter);
      audioCrossbar = SUCCEEDED(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, up.Get(), IID_IAMCrossbar,
                                                        audioCrossbar_.PutVoid()));
    }
    trace(audioCrossbar, QStringLiteral("audio crossbar on video available"));
    videoTable_.SetBool("_IsAudioCrossbarAvail", audioCrossbar);
    videoTable_.SetBool("AUDIOCROSSBARAVAIL", audioCrossbar);
    if (audioCrossbar && AutoConnectRelatedPins_) {
      WriteLog(QStringLiteral("routing crossbar"));
      ComPtr<IPin> analogIn;
      // An analog input may offer no types of its own: then the device's first input is it.
      if (SUCCEEDED(FindPinOfType(device, PINDIR_INPUT, MEDIATYPE_AnalogVideo, analogIn)) ||
          SUCCEEDED(FindPinByName(device, PINDIR_INPUT, QString(), analogIn, false, true))) {
        WriteLog(QStringLiteral("auto routing audio crossbar"));
        // The crossbar tree is built from the device's analog video input only when an audio
        // crossbar exists and related pins are to be connected automatically.
        crossbarTree_ = std::make_unique<TCrossbarTree>(analogIn.Get());
      }
    }
    videoCrossbarPins_.Assign(videoCrossbar_.Get());
    // `audioCrossbar_` may be empty here; the audio pin set is assigned from it all the same.
    audioCrossbarPins_.Assign(audioCrossbar_.Get());
    // Crossbar routing happens only outside discovery.
    if (!discovering_) RouteVideoCrossbarInput();
  } else {
    // With no crossbar the input list is cleared, so the next `CreateDeviceGraph` binds with an
    // empty input name.
    videoTable_.SetText("VideoInputs", QString());
  }
  if (tuner_) {
    // Discovery reads the tuner's state; otherwise the stored state is applied.
    if (discovering_) ReadTunerState();
    else ApplyTunerState();
  }
  // The pin is recorded only after every lookup has run.
  videoSourcePin_ = pin;
  return true;
}

// Binds the chosen audio device and takes its first unconnected audio output as `audioSourcePin_`.
// Mixer and crossbar interfaces are queried unchecked and stay empty if unsupported. Outside
// discovery the audio format and input are applied. Returns true only when an audio pin was found.
bool TFK::BindAudioSource() {
  TDevices* list = AudioDeviceList();
  if (CheckAndLog(this, !list || list->Count() == 0, ll_Warning, QStringLiteral("no audio device found"),
                  TLogType::w_find_audio_device))
    return false;
  int index = boundAudioDevice_ != -1 ? boundAudioDevice_ : AudioDevice_;
  audioSource_.Reset();
  if (!BindDevice(list, index, QString(), !discovering_, false, audioSource_)) return false;
  audioMixer_.Reset();
  audioDeviceCrossbar_.Reset();
  audioSource_->QueryInterface(IID_IAMAudioInputMixer, audioMixer_.PutVoid());
  audioSource_->QueryInterface(IID_IAMCrossbar, audioDeviceCrossbar_.PutVoid());
  ComPtr<IPin> pin;
  if (builder_) builder_->FindPin(audioSource_.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, 1, 0, pin.Put());
  audioSourcePin_ = pin;
  if (!discovering_) {
    if (audioSourcePin_) ApplyAudioFormat(audioSourcePin_.Get());
    SelectAudioInput();
  }
  return static_cast<bool>(audioSourcePin_);
}

void TFK::FindAudioSourcePin() {
  // A separate audio device is bound only while recording with audio, when no audio pin exists yet
  // and the source is neither MPEG nor DV.
  if (audioSourcePin_ || !snapshot_.audioRecording || state_ != cs_Recording || sourceIsMpeg_ || sourceIsDV_) return;
  BindAudioSource();
}

// Finds the MPEG-2 demultiplexer by name among the legacy filters, adds it and connects `pin` to
// its "MPEG-2 Stream" input. It then creates a video and an audio output pin, mapping each to its
// stream id. Both outputs must then be found unconnected for a true result.
bool TFK::SetupMpeg2Demux(IPin* pin, ComPtr<IPin>& audio, ComPtr<IPin>& video) {
  audio.Reset();
  video.Reset();
  QString friendly;
  ComPtr<IBaseFilter> demux;
  if (!pin || !FindFilterByName(com::GuidToString(CLSID_LegacyAmFilterCategory), QStringLiteral("MPEG-2 Demultiplexer"),
                                friendly, demux) ||
      !AddFilterToGraph(demux.Get(), RandomName(QStringLiteral("MPEG-2 Demultiplexer"))) ||
      !ConnectToNamedPin(pin, demux.Get(), QStringLiteral("MPEG-2 Stream")))
    return false;
  ComPtr<IMpeg2Demultiplexer> control;
  if (FAILED(demux->QueryInterface(IID_IMpeg2Demultiplexer, control.PutVoid())) || !control) return false;

  CMediaType videoType;
  videoType.SetType(MEDIATYPE_Video);
  videoType.SetSubtype(MEDIASUBTYPE_MPEG2_VIDEO);
  videoType.SetFormatType(FORMAT_MPEG2Video);
  // The format buffer is allocated inside `videoType`; if allocation fails, no pin is created.
  auto* mpeg2 = reinterpret_cast<MPEG2VIDEOINFO*>(videoType.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO)));
  if (!mpeg2) return false;
  mpeg2->dwProfile = 2;
  mpeg2->dwLevel = 2;
  videoType.bFixedSizeSamples = 0;
  videoType.bTemporalCompression = 1;
  videoType.lSampleSize = 0;

  CMediaType audioType;
  audioType.SetType(MEDIATYPE_Audio);
  audioType.SetSubtype(MEDIASUBTYPE_MPEG1AudioPayload);
  audioType.SetFormatType(FORMAT_WaveFormatEx);
  auto* wave = reinterpret_cast<MPEG1WAVEFORMAT*>(audioType.AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
  if (!wave) return false;
  // The audio format is zeroed first so only the fields set below are non-zero.
  std::memset(wave, 0, sizeof(MPEG1WAVEFORMAT));
  wave->wfx.wFormatTag = 0x50;
  wave->wfx.nChannels = 2;
  wave->wfx.nSamplesPerSec = 48000;

  struct Out {
    CMediaType* type;
    const char16_t* name;
    ULONG id;
  } outs[] = {{&videoType, u"Video Out", 0xE0}, {&audioType, u"Audio Out", 0xC0}};
  for (Out& out : outs) {
    // The name is copied to a mutable buffer because `CreateOutputPin` takes a non-const string
    // pointer.
    std::u16string name(out.name);
    ComPtr<IPin> made;
    if (FAILED(control->CreateOutputPin(out.type, name.data(), made.Put())) || !made) return false;
    ComPtr<IMPEG2StreamIdMap> map;
    ComPtr<IMPEG2PIDMap> pidMap;
    // A stream id map is used when the pin offers one, else a PID map. Neither mapping's result is
    // checked.
    if (SUCCEEDED(made->QueryInterface(IID_IMPEG2StreamIdMap, map.PutVoid())) && map) {
      map->MapStreamId(out.id, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0);
    } else if (SUCCEEDED(made->QueryInterface(IID_IMPEG2PIDMap, pidMap.PutVoid())) && pidMap) {
      ULONG pid = out.id;
      pidMap->MapPID(1, &pid, MEDIA_ELEMENTARY_STREAM);
    }
  }
  builder_->FindPin(demux.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, 1, 0, audio.Put());
  builder_->FindPin(demux.Get(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, 1, 0, video.Put());
  return audio && video;
}

// Creates the filter in-process, adds it under a random name and takes its input pin through
// `FindPinByName` with an empty name. Each failing step is logged and returns false. A filter that
// was added but has no input stays in `filter` and in the graph.
bool TFK::AddFilterGetInput(const GUID& clsid, const QString& name, ComPtr<IPin>& input, ComPtr<IBaseFilter>& filter) {
  input.Reset();
  filter.Reset();
  if (FAILED(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid())) ||
      !filter) {
    WriteLog(QStringLiteral("ERROR: AddFilterGetInput cocreate instance failed on filter ") + name);
    return false;
  }
  if (!AddFilterToGraph(filter.Get(), RandomName(name))) {
    WriteLog(QStringLiteral("ERROR: AddFilterGetInput cannot add filter ") + name);
    return false;
  }
  if (FAILED(FindPinByName(filter.Get(), PINDIR_INPUT, QString(), input, true, true))) {
    WriteLog(QStringLiteral("ERROR: AddFilterGetInput cannot find input pin in filter ") + name);
    return false;
  }
  WriteLog(QStringLiteral("AddFilterGetInput ok: ") + name);
  return true;
}

// Like `AddFilterGetInput`, but also collects the filter's unconnected output pins. `output1` is
// the first and `output2` the second; note that `output2` comes first in the parameter list.
// `output1` is set even when a second output is missing and false is returned.
bool TFK::AddFilterGetInput2Outputs(const GUID& clsid, const QString& name, ComPtr<IPin>& output2,
                                    ComPtr<IPin>& output1, ComPtr<IPin>& input, ComPtr<IBaseFilter>& filter) {
  const QString prefix = QStringLiteral("ERROR: AddFilterGetInput2Outputs ");
  input.Reset();
  output1.Reset();
  output2.Reset();
  filter.Reset();
  if (FAILED(com::CoCreateInstance(clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid())) ||
      !filter) {
    WriteLog(prefix + QStringLiteral("cocreate instance failed on filter ") + name);
    return false;
  }
  // A failure to add the filter returns false without logging.
  if (!AddFilterToGraph(filter.Get(), RandomName(name))) return false;
  if (FAILED(FindPinByName(filter.Get(), PINDIR_INPUT, QString(), input, true, true))) {
    WriteLog(prefix + QStringLiteral("cannot find input pin in filter ") + name);
    return false;
  }
  std::vector<ComPtr<IPin>> outputs;
  for (const ComPtr<IPin>& p : PinsOf(filter.Get())) {
    PIN_DIRECTION d = PINDIR_INPUT;
    ComPtr<IPin> peer;
    // A pin whose `ConnectedTo` fails is taken as unconnected.
    if (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_OUTPUT && FAILED(p->ConnectedTo(peer.Put())))
      outputs.push_back(p);
  }
  if (outputs.empty()) {
    WriteLog(prefix + QStringLiteral("cannot find output pin #1 in filter ") + name);
    return false;
  }
  output1 = outputs[0];
  if (outputs.size() < 2) {
    WriteLog(prefix + QStringLiteral("cannot find output pin #2 in filter ") + name);
    return false;
  }
  output2 = outputs[1];
  return true;
}

// Enumerates the category through the current device provider. The first moniker whose friendly
// name contains `namePart` (case-sensitive) is bound and the search stops there. If that binding
// fails, the result is false without trying later matches.
bool TFK::FindFilterByName(const QString& category, const QString& namePart, QString& friendlyName,
                           ComPtr<IBaseFilter>& filter) {
  WriteLog(QStringLiteral("create sys dev enum"));
  filter.Reset();
  const auto monikers = CurrentDeviceProvider()->Enumerate(category);
  if (!monikers) return false;
  for (const DeviceMoniker& m : *monikers) {
    if (!m.friendlyName || !m.friendlyName->contains(namePart)) continue;
    friendlyName = *m.friendlyName;
    filter = BindFilter(m);
    return static_cast<bool>(filter);
  }
  return false;
}

bool TFK::ConnectToNamedPin(IPin* pin, IBaseFilter* filter, const QString& name) {
  ComPtr<IPin> input;
  // The input is looked up by exact name here, unlike the empty-name lookups elsewhere.
  if (!pin || !filter || FAILED(FindPinByName(filter, PINDIR_INPUT, name, input, false, false))) return false;
  // `Connect`, not `ConnectDirect`, so the graph may add intermediate filters to make the
  // connection.
  return graph_ && SUCCEEDED(graph_->Connect(pin, input.Get()));
}

// Counts only the audio source filter's input pins; pins whose direction cannot be read are not
// counted.
int TFK::CountAudioInputs() const {
  int inputs = 0;
  for (const ComPtr<IPin>& pin : PinsOf(audioSource_.Get())) {
    PIN_DIRECTION d = PINDIR_OUTPUT;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_INPUT) ++inputs;
  }
  return inputs;
}

// Drops the crossbar tree and pin sets first, then the interfaces and pins taken from the devices,
// and the two source filters last.
void TFK::ReleaseDeviceInterfaces() {
  crossbarTree_.reset();
  videoCrossbarPins_.Clear();
  audioCrossbarPins_.Clear();
  tuner_.Reset();
  decoder_.Reset();
  streamConfig_.Reset();
  filterProperties_.Reset();
  pinProperties_.Reset();
  procAmp_.Reset();
  cameraControl_.Reset();
  videoControl_.Reset();
  videoCrossbar_.Reset();
  audioCrossbar_.Reset();
  audioDeviceCrossbar_.Reset();
  audioMixer_.Reset();
  pinMixer_.Reset();
  previewPin_.Reset();
  capturePin_.Reset();
  captureStreamPin_.Reset();
  audioSourcePin_.Reset();
  videoSourcePin_.Reset();
  videoSource_.Reset();
  audioSource_.Reset();
}

}  // namespace kestrom::engine
