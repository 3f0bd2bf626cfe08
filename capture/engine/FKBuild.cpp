// Building the live graphs: the preview chain, the recording chain into the file writer, and the
// recording files they write.
#include "capture/engine/FK.h"

#include "capture/engine/GraphHelpers.h"
#include "capture/engine/Registry2.h"
#include "capture/filters/CompanionFilters.h"
#include "capture/engine/SyncManager.h"
#include "platform/com/ComRuntime.h"
#include "platform/core/Paths.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/sources/Decoders.h"
#include "platform/dshow/writers/WriterInterfaces.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDir>

namespace kestrom::engine {

using com::ComPtr;
using namespace dshow;
using com::FAILED;
using com::SUCCEEDED;

namespace {

/** @brief The pin's interleaved (audio and video) type, as the pin offers it. */
bool InterleavedTypeOf(IPin* pin, CMediaType& type) {
  // Walks the pin's offered types one at a time and copies the first whose major type is
  // interleaved into type. Each fetched entry is freed whether or not it matched, so the copy is
  // the only one kept. Returns false, with type untouched, when enumeration cannot start or no
  // entry matches.
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Put())) || !types) return false;
  AM_MEDIA_TYPE* next = nullptr;
  ULONG fetched = 0;
  bool found = false;
  // The loop ends at the first match, or when Next returns anything but S_OK, which includes the
  // end of the list.
  while (!found && types->Next(1, &next, &fetched) == com::S_OK && next) {
    found = next->majortype == MEDIATYPE_Interleaved;
    if (found) type = *next;
    DeleteMediaType(next);
  }
  return found;
}

}  // namespace

// Rebuilds the whole graph for preview or recording. It refuses at once unless the mode is one of
// those two, the device state is 2, the engine is initialised, a video device exists, the selected
// video index is inside the list and no restart is already running. Every build step sits in the
// lambda below, so a failing step can return early while the common tail still runs exactly once.
// That tail clears the graph on failure, restores the cursor and drops the restart flag.
bool TFK::RestartGraph(TCurrentState mode) {
  if ((mode != cs_Preview && mode != cs_Recording) || GlobalDevicesState() != 2 || !initialised_) return false;
  TDevices* videos = VideoDeviceList();
  if (!videos || videos->Count() == 0) {
    CheckAndLog(this, true, ll_Error, QStringLiteral("no video capture device"), TLogType::e_no_video_input_device);
    return false;
  }
  // restarting_ is raised before any event fires (OnReinitializing, OnRecordingReadyToStart), so a
  // handler that calls back in here is turned away rather than nesting a second build.
  if (VideoDevice_ < 0 || VideoDevice_ >= videos->Count() || restarting_) return false;
  restarting_ = true;
  WriteLog(QStringLiteral("BEGIN RestartGraph ") + QString::number(mode));
  bool result = false, busy = false;
  // Cleared per attempt so that, after a failure, the flag tells only whether this attempt's
  // ready-to-start handler declined.
  recordingCancelled_ = false;
  [&] {
    StopCurrentMode();
    if (IsCaptureDeviceSource()) {
      // A failed video device change aborts the build, but the result of the audio device change
      // is not checked.
      if (boundVideoDevice_ != VideoDevice_ && !ChangeVideoDevice()) return;
      if (boundAudioDevice_ != AudioDevice_) ChangeAudioDevice();
    }
    // Without a discovered video device nothing is built, and the tail reports the failure.
    if (!videoTable_.Bool("_DeviceDiscovered")) return;
    Fire(&TFKEvents::OnReinitializing);
    SetBusyCursor(true);
    // Remembers that the busy cursor was switched on, so the tail switches it off only in that
    // case.
    busy = true;
    SnapshotBuildParameters();
    TraceBuildChoices();
    CheckDualDisplay();
    state_ = mode;
    // Only a recording attempt clears the earlier preview failure; a preview attempt sets it again
    // itself if it fails.
    if (mode != cs_Preview) previewFailed_ = false;
    // A recording needs file names up front; an empty list aborts before any graph is created.
    if (mode == cs_Recording && MakeRecordingFileNames().isEmpty()) return;
    if (!CreateBaseGraph()) return;
    // Set again after the base graph exists, because the chain builders read state_:
    // VideoCompressorNeeded, AudioCompressorNeeded and RenderAudio's recording warning all test
    // it.
    state_ = mode;
    if (!BuildChains(mode)) {
      CheckAndLog(this, true, ll_Trace, QStringLiteral("build graph failed"), TLogType::e_failed);
      return;
    }
    RenderAudio();
    if (!AfterBuild(true)) return;
    WriteLog(QStringLiteral("Preview BUILDOWN END"));
    result = StartBuiltGraph(mode);
  }();
  WriteLog(QStringLiteral("END RestartGraph"));
  if (!result) {
    // A recording that never started gives its number back and leaves no file of its own.
    ClearGraph(true);
    if (mode == cs_Preview) {
      previewFailed_ = true;
      CheckAndLog(this, true, ll_Error, QStringLiteral("failed to start preview"), TLogType::e_failed_to_start_preview);
    } else {
      recordingWritingStarted_ = false;
      // Set only by StartBuiltGraph when the ready-to-start handler turned start off, so this
      // failure is reported as a warning, not an error.
      if (recordingCancelled_) {
        CheckAndLog(this, true, ll_Warning, QStringLiteral("capture cancelled"), TLogType::w_recording_cancelled_by_user);
      } else {
        CheckAndLog(this, true, ll_Error, QStringLiteral("cannot start Recording"), TLogType::e_failed_to_start_recording);
        // When compressing on the fly, a second warning points at the chosen compressor.
        if (snapshot_.compressionMode == cm_CompressOnTheFly)
          CheckAndLog(this, true, ll_Warning, QStringLiteral("compressor possibly not suited"),
                      TLogType::e_compressor_possibly_not_suited);
      }
    }
    // Any failure, in either mode, leaves the engine with no current mode.
    state_ = cs_None;
  }
  if (busy) SetBusyCursor(false);
  restarting_ = false;
  return result;
}

// Logs only when process logging is on. It reports the devices actually bound, not the ones merely
// selected, and an out-of-range index logs as an empty name.
void TFK::TraceBuildChoices() const {
  if (!ProcessLogEnabled()) return;
  const auto name = [](const TDevices* list, int index) {
    return list && index >= 0 && index < list->Count() ? list->Name(index) : QString();
  };
  WriteLog(QStringLiteral("video device: ") + name(VideoDeviceList(), boundVideoDevice_));
  WriteLog(QStringLiteral("audio device: ") + name(AudioDeviceList(), boundAudioDevice_));
  WriteLog(QStringLiteral("video compressor: ") + name(VideoCompressorList(), videoCompressor_));
  WriteLog(QStringLiteral("audio compressor: ") + name(AudioCompressorList(), audioCompressor_));
  LogYesNo(snapshot_.audioRecording, QStringLiteral("capture audio"));
  LogYesNo(snapshot_.audioDeviceRendering, QStringLiteral("render audio"));
  LogYesNo(ColorKeyEnabled_, QStringLiteral("transparency"));
  LogYesNo(DVReduceFrameRate_, QStringLiteral("DV reduce frame rate"));
  LogYesNo(snapshot_.compressionMode == cm_CompressOnTheFly, QStringLiteral("Compress on the fly"));
  LogYesNo(snapshot_.compressionMode == cm_CompressAfterRecording, QStringLiteral("Compress after capture"));
}

// Chooses the chains for the mode. A preview that needs no preview stream succeeds with nothing
// built. An MPEG source recording natively gets the raw writer and then a preview chain if one is
// required. A DV source recording natively goes straight to the writer plus that same optional
// preview. Every other recording goes through BuildCapture, which splits off its own preview with
// a Smart Tee.
bool TFK::BuildChains(TCurrentState mode) {
  if (mode == cs_Preview) {
    if (!IsPreviewStreamRequired()) return true;
    return IsDVSource() ? BuildDVPreview() : BuildPreview();
  }
  if (IsMpegSource()) {
    if (!RecordingInNativeFormat_) return BuildCapture();
    // The short-circuit builds the preview only after the raw capture succeeded.
    return BuildRawCapture() && (!IsPreviewStreamRequired() || BuildPreview());
  }
  if (IsDVSource() && RecordingInNativeFormat_)
    return ConnectNativeDV() && (!IsPreviewStreamRequired() || BuildPreview());
  return BuildCapture();
}

// Runs the graph. A preview simply starts. A capture-device recording that is held, or that has a
// ready-to-start handler and is not streamed, first stops capture on both pins and runs the graph.
// It then either stays held or asks the handler whether to go on. Every other recording runs and
// announces its start at once.
bool TFK::StartBuiltGraph(TCurrentState mode) {
  ShowDisplayWindows();
  if (mode == cs_Preview) return SetGraphState(2, QStringLiteral("bprev"));
  // Read before the hold is raised below, so the caller's own hold is told apart from the one set
  // while the handler decides.
  const bool held = recordingHold_;
  if (IsCaptureDeviceSource() && (held || (snapshot_.recordingMethod != rm_Stream && Events().OnRecordingReadyToStart))) {
    SetPinCapture(videoCapturePin_.Get(), QStringLiteral("video"), false);
    SetPinCapture(audioCapturePin_.Get(), QStringLiteral("audio"), false);
    if (!SetGraphState(2, QStringLiteral("bldcapnor2"))) return false;
    if (held) {
      CheckAndLog(this, true, ll_Warning, QStringLiteral("holding Recording writing"), TLogType::w_hold_recording);
      return true;
    }
    // The hold is raised before the handler runs; it is lowered through SetRecordingHold only when
    // the handler leaves start true.
    recordingHold_ = true;
    bool start = true;
    Fire(&TFKEvents::OnRecordingReadyToStart, start);
    if (!start) {
      recordingCancelled_ = true;
      return false;
    }
    SetRecordingHold(false);
    return true;
  }
  if (!SetGraphState(2, QStringLiteral("bldcapnor"))) return false;
  AnnounceRecordingStart();
  return true;
}

// Marks writing as started and fires the event with the current recording file name; the held path
// does not reach this.
void TFK::AnnounceRecordingStart() {
  recordingWritingStarted_ = true;
  Fire(&TFKEvents::OnRecordingStarted, recordingFile_);
  WriteLog(QStringLiteral("Recording started"));
}

// Binds the list's device at index as a filter and puts it into the chain. Nothing is bound when
// the chain is empty, and a filter that will not go into the chain is taken back out of the graph,
// so it is not left there unconnected.
bool TFK::InsertCompressor(TDevices* list, int index, ComPtr<IPin>& chain) {
  ComPtr<IBaseFilter> compressor;
  if (!chain || !BindDevice(list, index, QString(), true, false, compressor)) return false;
  if (InsertExistingFilter(compressor.Get(), chain)) {
    // The settings made on its pages are saved under its name; the recording uses them too.
    LoadFilterState(compressor.Get(), list->RegistryKeyOf(index));
    return true;
  }
  graph_->RemoveFilter(compressor.Get());
  return false;
}

// Ends a pin on a null renderer. A null pin fails before anything is created, and if any later
// step fails, a renderer already created is removed from the graph again.
bool TFK::ConnectNullRenderer(IPin* pin) {
  ComPtr<IBaseFilter> renderer;
  ComPtr<IPin> input;
  const bool ok =
      pin &&
      CreateInstanceLogged(CLSID_NullRenderer, IID_IBaseFilter, renderer.PutVoid(), QStringLiteral("Null Renderer")) &&
      AddFilterToGraph(renderer.Get(), QStringLiteral("Null Renderer")) &&
      SUCCEEDED(FindPinByName(renderer.Get(), PINDIR_INPUT, QString(), input, true, true)) &&
      ConnectPins(pin, input.Get());
  if (!ok && renderer) graph_->RemoveFilter(renderer.Get());
  return ok;
}

// audioRendered_ is cleared first, so it reads false on every early return. When the real audio
// renderer cannot be created or connected, it is removed and the branch is ended on a null
// renderer instead. In a recording, BuildCapture may have replaced audioSourcePin_ with its tee's
// free output, or cleared it, in which case nothing is rendered here.
void TFK::RenderAudio() {
  audioRendered_ = false;
  if (!snapshot_.audioDeviceRendering || !audioSourcePin_) return;
  if (state_ == cs_Recording)
    CheckAndLog(this, true, ll_Warning,
                QStringLiteral("AUDIO RENDERING DURING Recording CAN INCREASE DROPPED FRAMES AND CAUSE AUDIO SYNC PROBLEMS"),
                TLogType::w_player_audio_should_be_disabled);
  // A local copy: the insert calls below work on chain, and audioSourcePin_ itself is left as it
  // was.
  ComPtr<IPin> chain = audioSourcePin_;
  InsertExtraFilters(tpf_AudioSource, chain);
  InsertExtraFilters(tpf_AudioRender, chain);
  ComPtr<IBaseFilter> renderer;
  ComPtr<IPin> input;
  audioRendered_ =
      CreateInstanceLogged(CLSID_AudioRender, IID_IBaseFilter, renderer.PutVoid(), QStringLiteral("Audio Renderer")) &&
      AddFilterToGraph(renderer.Get(), QStringLiteral("Audio Renderer")) &&
      SUCCEEDED(FindPinByName(renderer.Get(), PINDIR_INPUT, QString(), input, true, true)) &&
      ConnectPins(chain.Get(), input.Get());
  if (audioRendered_) return;
  if (renderer) graph_->RemoveFilter(renderer.Get());
  ConnectNullRenderer(chain.Get());
}

// Each step runs only while ok holds. With the grabber on the preview or on both streams, an RGB
// grabber goes inline. With it on the capture stream, a grabber branch is used instead. The
// display finally hangs on the Smart Tee's preview output.
bool TFK::BuildPreview() {
  WriteLog(QStringLiteral("building preview..."));
  ComPtr<IPin> chain = previewPin_;
  // A trace-level check does not stop the caller by itself.
  bool ok = static_cast<bool>(chain);
  CheckAndLog(this, !ok, ll_Trace, QStringLiteral("preview pin not assigned"), TLogType::e_pin_not_found);
  if (ok) {
    InsertExtraFilters(tpf_VideoSource, chain);
    ok = InsertVideoTransforms(chain);
  }
  if (ok && (snapshot_.frameGrabber == fg_BothStreams || snapshot_.frameGrabber == fg_PreviewStream))
    ok = InsertGrabber(QStringLiteral("GRB_RGB"), chain);
  else if (ok && snapshot_.frameGrabber == fg_CaptureStream)
    ok = InsertGrabberBranch(chain, nullptr);
  if (ok) InsertExtraFilters(tpf_VideoPreview, chain);
  // The display takes the Smart Tee's preview output; its capture output stays free.
  ComPtr<IPin> preview;
  ok = ok && InsertFilter2(CLSID_SmartTee, QStringLiteral("Smart Tee"), chain, preview);
  ok = ok && InsertVideoDisplay(preview.Get());
  WriteLog(QStringLiteral("building preview ended"));
  return ok;
}

bool TFK::BuildDVPreview() {
  WriteLog(QStringLiteral("Preview BUILDOWN BEGIN"));
  ComPtr<IPin> chain = previewPin_;
  if (!chain) {
    CheckAndLog(this, true, ll_Trace, QStringLiteral("preview pin not assigned"), TLogType::e_pin_not_found);
    return false;
  }
  const int placement = snapshot_.frameGrabber;
  // With the grabber on the capture stream, the branch is handed the DV codec class before
  // anything else is inserted.
  if (placement == fg_CaptureStream && !InsertGrabberBranch(chain, &CLSID_DVVideoCodec)) return false;
  // At full size the renderer's own connection brings the decoder when no grabber needs RGB here.
  const bool undecoded = (placement == fg_CaptureStream || placement == fg_Disabled) && GetVideoSize() == 4;
  // Decoding inline is limited to the video media type, and the decoder's resolution is then set
  // from the chosen video size.
  if (!undecoded) {
    ComPtr<IBaseFilter> decoder;
    if (!InsertFilterInline(CLSID_DVVideoCodec, QStringLiteral("DV Codec"), chain, &MEDIATYPE_Video, &decoder))
      return false;
    SetDVResolution(decoder.Get());
  }
  InsertExtraFilters(tpf_VideoSource, chain);
  if (!InsertVideoTransforms(chain)) return false;
  if ((placement == fg_BothStreams || placement == fg_PreviewStream) && !InsertGrabber(QStringLiteral("GRB_RGB"), chain))
    return false;
  InsertExtraFilters(tpf_VideoPreview, chain);
  ComPtr<IPin> preview;
  return InsertFilter2(CLSID_SmartTee, QStringLiteral("Smart Tee"), chain, preview) && InsertVideoDisplay(preview.Get());
}

// Connects the capture pin directly to the writer's input, after a lock-and-shift grabber when
// recording can pause. ConfigureFileWriter is told there is no separate audio stream, and only the
// video control pin is registered.
bool TFK::ConnectNativeDV() {
  ComPtr<IPin> chain = capturePin_;
  if (snapshot_.recordingCanPause && !InsertGrabber(QStringLiteral("GRB_LockAndShift"), chain)) return false;
  // The interleaved stream goes into the file as it comes, under its own type: one stream, no
  // master. A camcorder streaming its DV video pin (to have its preview's frames halved) gives
  // whole DV frames too, sound in them, under a video type: they go in as they come under that.
  ComPtr<IPin> input;
  CMediaType interleaved;
  // Without an interleaved type on the pin, ConnectDirect gets no media type and the pins settle
  // one themselves.
  const bool typed = chain && InterleavedTypeOf(chain.Get(), interleaved);
  const bool ok = chain && writer_ &&
                  SUCCEEDED(FindPinByName(writer_.Get(), PINDIR_INPUT, QString(), input, true, true)) &&
                  SUCCEEDED(graph_->ConnectDirect(chain.Get(), input.Get(), typed ? &interleaved : nullptr));
  if (!ok) {
    WriteLog(QStringLiteral("ERROR: video connection to file mux failed"));
    return false;
  }
  masterStream_ = 2;
  ConfigureFileWriter(false);
  SetCapturePins(chain, nullptr);
  return true;
}

bool TFK::BuildRawCapture() {
  // A raw capture needs its file name before the writer can be created.
  if (recordingFile_.isEmpty()) return false;
  ComPtr<IPin> chain = capturePin_;
  if (snapshot_.recordingCanPause && !InsertGrabber(QStringLiteral("GRB_LockAndShift"), chain)) return false;
  // The device's stream goes to the file as it comes, through the companion module's raw writer.
  ComPtr<IBaseFilter> rawWriter;
  ComPtr<IFileSinkFilter> sink;
  ComPtr<IPin> input;
  // Kept in a named local, so the pointer passed to SetFileName stays valid for the length of the
  // call.
  const std::u16string file = recordingFile_.toStdU16String();
  if (!CreateOwnFilter(FilterImage(), QString(), filters::kCreateRawWriter, rawWriterHolder_, rawWriter) ||
      !AddFilterToGraph(rawWriter.Get(), QStringLiteral("FCATCHCTRL_RwCap.Grabber")) ||
      FAILED(rawWriter->QueryInterface(IID_IFileSinkFilter, sink.PutVoid())) || !sink ||
      FAILED(sink->SetFileName(file.c_str(), nullptr)) ||
      FAILED(FindPinByName(rawWriter.Get(), PINDIR_INPUT, QString(), input, true, true)) ||
      !ConnectPins(chain.Get(), input.Get()))
    return false;
  // Stored only after every step succeeded; a failure returns before the holder or the sink are
  // updated.
  rawWriterHolder_.filter = rawWriter;
  fileSink_ = sink;  // a renewal names the next file here
  return true;
}

// True only when compressing on the fly while previewing or recording, or while re-encoding; the
// compression type includes video; no MPEG writer identity is set; and the method is AVI. For
// example, compress-after-recording during a recording gives false, so the recording is written
// without a video compressor.
bool TFK::VideoCompressorNeeded() const {
  return ((snapshot_.compressionMode == cm_CompressOnTheFly && (state_ == cs_Preview || state_ == cs_Recording)) ||
          state_ == cs_Reencoding) &&
         (snapshot_.compressionType == ct_Video || snapshot_.compressionType == ct_AudioVideo) &&
         mpegWriterIdentity_.isEmpty() && snapshot_.recordingMethod == rm_AVI;
}

// The same rule for sound: the type must be audio or audio and video.
bool TFK::AudioCompressorNeeded() const {
  return ((snapshot_.compressionMode == cm_CompressOnTheFly && (state_ == cs_Preview || state_ == cs_Recording)) ||
          state_ == cs_Reencoding) &&
         (snapshot_.compressionType == ct_Audio || snapshot_.compressionType == ct_AudioVideo) &&
         mpegWriterIdentity_.isEmpty() && snapshot_.recordingMethod == rm_AVI;
}

// Builds the recording graph. The video path runs through an optional DV decode, extra filters and
// transforms, then a grabber where configured, then a Smart Tee that splits off the preview. After
// that come the compressor and, last before the writer, a lock-and-shift grabber. The sound
// follows the same order, with an optional tee for listening. The master stream and the writer's
// configuration are decided at the end.
bool TFK::BuildCapture() {
  WriteLog(QStringLiteral("Capture BUILDOWN BEGIN"));
  recordingWritingStarted_ = false;
  masterStream_ = 0;  // the video, unless the sound below takes it
  // A plain camera's one capture pin is found as the preview pin; the Smart Tee splits it.
  ComPtr<IPin> chain = capturePin_ ? capturePin_ : previewPin_;
  if (!chain) {
    CheckAndLog(this, true, ll_Trace, QStringLiteral("Capture pin not assigned"), TLogType::e_pin_not_found);
    return false;
  }
  WriteLog(QStringLiteral("building capture..."));
  if (IsDVSource()) {
    // The recording chain's decoder keeps its plain name.
    ComPtr<IBaseFilter> decoder;
    // Created and added here, then inserted, so a failed insert can remove exactly this decoder
    // from the graph.
    if (!CreateInstanceLogged(CLSID_DVVideoCodec, IID_IBaseFilter, decoder.PutVoid(), QStringLiteral("DV Codec")) ||
        !AddFilterToGraph(decoder.Get(), QStringLiteral("DV Codec")))
      return false;
    if (!InsertExistingFilter(decoder.Get(), chain)) {
      graph_->RemoveFilter(decoder.Get());
      return false;
    }
    SetDVResolution(decoder.Get());
  }
  InsertExtraFilters(tpf_VideoSource, chain);
  if (!InsertVideoTransforms(chain)) return false;
  if (snapshot_.frameGrabber == fg_BothStreams && !InsertGrabber(QStringLiteral("GRB_RGB"), chain)) return false;
  ComPtr<IPin> preview;
  if (!InsertFilter2(CLSID_SmartTee, QStringLiteral("Smart Tee"), chain, preview)) return false;
  // With the grabber on the capture stream, the RGB grabber sits after the first tee's capture
  // output, and a second tee follows whose other output is left unconnected.
  if (snapshot_.frameGrabber == fg_CaptureStream) {
    ComPtr<IPin> unused;
    if (!InsertGrabber(QStringLiteral("GRB_RGB"), chain) ||
        !InsertFilter2(CLSID_SmartTee, QStringLiteral("Smart Tee 2"), chain, unused))
      return false;
  }
  InsertExtraFilters(tpf_VideoPreview, preview);
  InsertExtraFilters(tpf_VideoCapture, chain);
  if (snapshot_.frameGrabber == fg_PreviewStream && !InsertGrabber(QStringLiteral("GRB_RGB"), preview)) return false;
  if (!InsertVideoDisplay(preview.Get())) return false;
  if (VideoCompressorNeeded()) {
    WriteLog(QStringLiteral("inserting video compressor"));
    // When recording can pause, a clear grabber goes before the compressor, and the lock-and-shift
    // grabber comes after it.
    if (snapshot_.recordingCanPause && !InsertGrabber(QStringLiteral("GRB_Clear"), chain)) return false;
    if (!InsertCompressor(VideoCompressorList(), videoCompressor_, chain)) {
      CheckAndLog(this, true, ll_Error, QStringLiteral("video compressor ") + GetVideoCompressorName() +
                                            QStringLiteral(" not suitable"), TLogType::e_video_compressor_not_suitable);
      return false;
    }
    if (SampleCapture_Video_ == sc_AfterCompression && !InsertGrabber(QStringLiteral("GRB_Sample"), chain)) return false;
  }
  if (snapshot_.recordingCanPause && !InsertGrabber(QStringLiteral("GRB_LockAndShift"), chain)) return false;
  ComPtr<IPin> videoControl, audioControl;
  if (!ConnectToWriter(chain, MEDIATYPE_Video, videoControl)) {
    WriteLog(QStringLiteral("ERROR: video connection to file mux failed"));
    return false;
  }
  bool audioWritten = false;
  // Sound is written only when there is an audio source pin and audio recording is on; otherwise
  // the master setting below applies.
  if (audioSourcePin_ && snapshot_.audioRecording) {
    ComPtr<IPin> audio = audioSourcePin_;
    if (SampleCapture_Audio_ == sc_Native && !InsertGrabber(QStringLiteral("GRB_Sample"), audio)) return false;
    InsertExtraFilters(tpf_AudioSource, audio);
    if (snapshot_.audioDeviceRendering) {
      // The sound is both written and heard: a tee gives the renderer its own branch.
      ComPtr<IPin> rendered;
      if (!InsertFilter2(CLSID_InfTee, QStringLiteral("Audio Tee"), audio, rendered)) return false;
      ComPtr<IBaseFilter> tee;
      PIN_INFO info{};
      // Attach takes over the filter reference that QueryPinInfo returned, so it is released with
      // tee.
      if (SUCCEEDED(audio->QueryPinInfo(&info)) && info.pFilter) tee = ComPtr<IBaseFilter>::Attach(info.pFilter);
      // The source pin now becomes the tee's other output, which RenderAudio renders later. If the
      // tee or that pin is not found, it stays empty and RenderAudio renders nothing.
      audioSourcePin_.Reset();
      if (tee) FindPinByName(tee.Get(), PINDIR_OUTPUT, QString(), audioSourcePin_, true, true);
    }
    InsertExtraFilters(tpf_AudioRecording, audio);
    if (AudioCompressorNeeded()) {
      WriteLog(QStringLiteral("inserting audio compressor"));
      if (snapshot_.recordingCanPause && !InsertGrabber(QStringLiteral("GRB_Clear"), audio)) return false;
      if (!InsertCompressor(AudioCompressorList(), audioCompressor_, audio)) {
        CheckAndLog(this, true, ll_Error, QStringLiteral("audio compressor ") + GetAudioCompressorName() +
                                              QStringLiteral(" not suitable"), TLogType::e_audio_compressor_not_suitable);
        return false;
      }
      if (SampleCapture_Audio_ == sc_AfterCompression && !InsertGrabber(QStringLiteral("GRB_Sample"), audio))
        return false;
    }
    if (snapshot_.recordingCanPause && !InsertGrabber(QStringLiteral("GRB_LockAndShift"), audio)) return false;
    if (!ConnectToWriter(audio, MEDIATYPE_Audio, audioControl)) return false;
    audioWritten = true;
    // A DV camcorder's sound is cut from its video frames: the video stays the master.
    if (!IsDVSource()) masterStream_ = 1;
  }
  if (!audioWritten) masterStream_ = 2;
  // The writer is told whether a sound stream exists; the audio control pin stays empty when none
  // was written.
  ConfigureFileWriter(audioWritten);
  SetCapturePins(videoControl, audioControl);
  return true;
}

}  // namespace kestrom::engine
