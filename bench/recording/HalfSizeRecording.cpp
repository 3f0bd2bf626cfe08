// A half-size compressed recording as the capture program makes one, through the capture engine:
// the live test camera at 640x480 and 25 frames per second, halved, grabbed, compressed on the
// fly to MPEG-4 V2 behind a pausable recording's grabber, with the test microphone's sound; the
// ready question open for a second of the camera's frames before writing begins. Afterwards it
// reads the file back and prints the slots written, the new pictures among them (the frame
// numbers the pictures carry), how often the first picture stands in a further slot, the numbers
// skipped and repeated later on, and the frames the camera and the engine count as dropped.
// Aim on an otherwise idle machine: a new picture in every slot, the first not repeated, nothing
// dropped.
//
//   recording_halfsize [--seconds S]   (default 20)

#include "capture/engine/Devices.h"
#include "capture/engine/FK.h"
#include "capture/engine/SyncManager.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/sources/TestDevices.h"
#include "platform/dshow/writers/WriterInterfaces.h"
#include "platform/media/VideoReader.h"
#include "platform/registry/Registry.h"
#include "tools/FrameCode.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

using namespace kestrom;
using namespace kestrom::engine;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "recording_halfsize: %s\n", what);
  std::exit(1);
}

// Lets the engine's events through until it has counted the given frames of the run.
void PumpUntilFrames(TFK& fk, int64_t frames) {
  for (int i = 0; i < 120000 && fk.FrameCount() < frames; ++i) {
    PumpMessagesOnce();
    QThread::msleep(5);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    else if (std::strncmp(argv[i], "--benchmark", 11) != 0) {  // the benchmark runner's options are not ours
      std::fprintf(stderr, "usage: %s [--seconds S]\n", argv[0]);
      return 2;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  QTemporaryDir registryDir, fileDir;
  registry::SetRegistryDirectory(registryDir.path());
  SetDeviceWatchThreadEnabled(false);
  dshow::SetTestDevicesLive(true);

  const long cameraDroppedBefore = dshow::TestCameraDroppedFrames();
  int64_t engineDropped = 0;
  QString file;
  {
    TFK fk;
    fk.SetStoragePath(fileDir.path());
    const int camera = VideoDeviceList()->IndexOfName(QString::fromUtf16(dshow::kTestCameraName) + " (WDM)");
    int microphone = -1;
    for (int i = 0; i < AudioDeviceList()->Count() && microphone < 0; ++i)
      if (AudioDeviceList()->Name(i).startsWith(QString::fromUtf16(dshow::kTestMicrophoneName))) microphone = i;
    int compressor = -1;
    for (int i = 0; i < VideoCompressorList()->Count() && compressor < 0; ++i)
      if (VideoCompressorList()->Entry(i)->Key.contains(com::GuidToString(dshow::CLSID_Mpeg4V2Compressor), Qt::CaseInsensitive))
        compressor = i;
    if (camera < 0 || microphone < 0 || compressor < 0) Fail("the test camera, microphone or MPEG-4 V2 compressor is not listed");
    fk.SetVideoDevice(camera);
    fk.SetAudioDevice(microphone);
    fk.SetAudioRecording(true);
    const int size = static_cast<int>(fk.FormatLists().sizes[sf_PAL].indexOf(" 640x480"));
    if (size <= 0) Fail("the test camera offers no 640x480");
    fk.SetVideoSize(size);
    fk.SetVideoProcessing_Deinterlacing(di_HalfSize);
    fk.SetFrameGrabber(fg_BothStreams);
    fk.SetRecordingCanPause(true);
    fk.SetVideoCompressor(compressor);
    fk.SetCompressionMode(cm_CompressOnTheFly);
    fk.Events().OnRecordingReadyToStart = [&](QObject*, bool& start) {
      PumpUntilFrames(fk, 25);
      start = true;
    };
    fk.Events().OnFrameProgress = [&](QObject*, const TFrameInfo& info) { engineDropped = info.DroppedFrames; };
    if (!fk.StartRecording()) Fail("the recording did not start");
    PumpUntilFrames(fk, 25 + int64_t(seconds) * 25);
    fk.StopRecording();
    file = fk.GetLastRecordedFile();
  }
  const long cameraDropped = dshow::TestCameraDroppedFrames() - cameraDroppedBefore;

  media::VideoReader reader;
  if (!reader.Open(file)) Fail(qPrintable(reader.ErrorString()));
  const int written = int(reader.Info().frameCount);
  int fresh = 0, firstRepeats = 0, skipped = 0, repeated = 0, unreadable = 0, previous = -1;
  bool leading = true;
  for (int i = 0; i < written; ++i) {
    const int code = tools::ReadFrameCode(reader.Frame(i));
    if (code < 0) {
      ++unreadable;
      continue;
    }
    if (previous < 0) {
      ++fresh;
    } else {
      const int step = (code - previous + tools::kMaxFrameCode + 1) % (tools::kMaxFrameCode + 1);
      if (step == 0 && leading) ++firstRepeats;
      else if (step == 0) ++repeated;
      else ++fresh;
      if (step > 1) skipped += step - 1;
      if (step != 0) leading = false;
    }
    previous = code;
  }
  std::printf("half-size compressed recording through the engine (%s, %dx%d): %d s asked\n", qPrintable(reader.Info().codec),
              reader.Info().size.width(), reader.Info().size.height(), seconds);
  std::printf("slots written:              %d (%.2f s)\n", written, written / 25.0);
  std::printf("new pictures:               %d (unreadable %d)\n", fresh, unreadable);
  std::printf("first picture repeated:     %d times\n", firstRepeats);
  std::printf("later: numbers skipped %d, pictures repeated %d\n", skipped, repeated);
  std::printf("dropped: camera %ld, engine %lld\n", cameraDropped, static_cast<long long>(engineDropped));
  std::printf("verdict:                    %s\n",
              fresh == written && firstRepeats == 0 && cameraDropped == 0 ? "a new picture in every slot" : "PICTURES REPEATED OR DROPPED");
  StopSyncManager();
  registry::SetRegistryDirectory({});
  return 0;  // a figure, not a test: the runner goes on to the next benchmark
}
