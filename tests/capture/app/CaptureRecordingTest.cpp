// The capture form's recordings on the real component, graph and test devices: single captures
// read back frame by frame (the camera's pictures carry their numbers), the time limit, the
// rating, saving a capture beside (never onto) its source, sequences re-encoded into numbered
// files, and relays played back and saved.

#include "CaptureFormFixture.h"
#include "capture/app/CaptureGlobals.h"
#include "capture/app/CaptureModes.h"
#include "capture/app/KestromCaptureForm.h"
#include "capture/app/RecordingRules.h"
#include "capture/engine/DeviceProvider.h"
#include "capture/engine/SyncManager.h"
#include "platform/core/Paths.h"
#include "platform/dshow/sources/TestDevices.h"
#include "platform/dshow/writers/FileWriter.h"
#include "platform/media/VideoReader.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Terminate.h"
#include "tests/TestSupport.h"
#include "tests/platform/dshow/support/CameraFrames.h"
#include "tests/platform/core/FileSizeLimit.h"
#include "tests/platform/core/QtPrint.h"
#include "tools/ClipWriter.h"
#include "tools/FrameCode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrom::capture {
namespace {

/** @brief Seconds of each stream, from the packets themselves (video: frames x frame time). */
struct StreamSeconds {
  double video = 0, audio = -1;
};
StreamSeconds MeasureStreams(const QString& file) {
  StreamSeconds out;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, QFile::encodeName(file).constData(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(ctx, nullptr);
  std::vector<int64_t> ticks(ctx->nb_streams, 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(ctx, packet) >= 0) {
    ticks[packet->stream_index] += packet->duration > 0 ? packet->duration : 1;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* st = ctx->streams[i];
    const double seconds = double(ticks[i]) * av_q2d(st->time_base);
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) out.video = seconds;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) out.audio = seconds;
  }
  avformat_close_input(&ctx);
  return out;
}

std::vector<int> Codes(const QString& file) {
  std::vector<int> codes;
  media::VideoReader reader;
  EXPECT_TRUE(reader.Open(file)) << file.toStdString() << ": " << reader.ErrorString().toStdString();
  for (int i = 0; i < reader.Info().frameCount; ++i) codes.push_back(tools::ReadFrameCode(reader.Frame(i)));
  return codes;
}

using kestrom::dshow::test::ExpectCameraFramesInOrder;
using kestrom::test::ReadAll;

class RecordingFormTest : public CaptureFormFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CaptureFormFixture::SetUp());
    dshow::SetTestDevicesLive(true);
    UseTestCameraOnly();
    connect_ = QObject::connect(&mediator_, &CaptureMediator::ReadoutWritten,
                                [this](int button, const QString& text) { readouts_ << qMakePair(button, text); });
    Start();
    ASSERT_EQ(State(), engine::cs_Preview);
  }
  void TearDown() override {
    EXPECT_EQ(dialogs_.dialogs.Pending(), 0u);
    QObject::disconnect(connect_);
    CaptureFormFixture::TearDown();
  }

  void Push(ui::ScriptedDialogs::Answer answer) { dialogs_.dialogs.Push(std::move(answer)); }
  void Choose(QGroupBox* group, int item) {
    group->findChild<QRadioButton*>(group->objectName() + QStringLiteral("_%1").arg(item))->setChecked(true);
  }
  QString Label(const char* name) const { return form_->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
  bool Visible(const char* name) const { return form_->findChild<QWidget*>(QString::fromLatin1(name))->isVisible(); }

  /** @brief Waits for the prepared recording to start (its ready question answered by the script). */
  bool WaitRecording() { return WaitFor([this] { return State() == engine::cs_Recording && form_->RecordingCounted; }); }
  /** @brief Waits for the recording to end and the form to be back in preview or the player. */
  bool WaitRecordingEnd() { return WaitFor([this] { return State() != engine::cs_Recording; }); }

  QMetaObject::Connection connect_;
  QList<QPair<int, QString>> readouts_;
};

class CaptureAppRecording : public RecordingFormTest {};
class CaptureAppSequence : public RecordingFormTest {};
class CaptureAppRelay : public RecordingFormTest {};

// ---------------------------------------------------------------- rules without widgets

TEST(CaptureAppRecordingRules, RatingRoundsToAWholePercentageBeforeItCompares) {
  const struct {
    int64_t captured, dropped;
    int percent;
    const char* text;
    const char* quality;
  } cases[] = {
      {0, 0, 100, "100.00 %", "Very Poor"},  {0, 7, 100, "100.00 %", "Very Poor"},
      {999, 1, 0, "0.00 %", "Excellent"},    {995, 5, 0, "0.00 %", "Excellent"},
      {990, 10, 1, "1.00 %", "Adequate"},    {985, 15, 2, "2.00 %", "Adequate"},
      {950, 50, 5, "5.00 %", "Poor"},        {910, 90, 9, "9.00 %", "Poor"},
      {900, 100, 10, "10.00 %", "Very Poor"}, {1000, 0, 0, "0.00 %", "Excellent"},
  };
  for (const auto& c : cases) {
    const CaptureRating rating = RateCaptureQuality(c.captured, c.dropped);
    EXPECT_EQ(rating.percent, c.percent) << c.captured << "/" << c.dropped;
    EXPECT_EQ(rating.droppedText, c.text) << c.captured << "/" << c.dropped;
    EXPECT_EQ(rating.quality, c.quality) << c.captured << "/" << c.dropped;
  }
}

TEST(CaptureAppRecordingRules, LimitsNamesScriptsAndRelayChoices) {
  EXPECT_FALSE(TimeLimitReached(1'000'000, 0));  // 0 never stops
  EXPECT_FALSE(TimeLimitReached(1, 2));
  EXPECT_TRUE(TimeLimitReached(2, 2));
  EXPECT_TRUE(TimeLimitReached(3600, kRecordingTimeLimit));

  EXPECT_EQ(DVTimeCodeText(1, 2, 3), "01:02:03");
  EXPECT_EQ(DVTimeCodeText(0, 0, -1), "                     - - : - - : - -   - -");

  EXPECT_EQ(SequenceVideoName("/seq/", "Jump", 7), "/seq/Jump7.avi");
  EXPECT_EQ(SequenceVideoName("/seq", "Jump", 120), "/seq/Jump120.avi");

  const auto lines = SequenceScriptLines("/w/KestromWORKING/Sequence01.avi");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, QStringList({"DirectShowSource(\"/w/KestromWORKING/Sequence01.avi\") ", "SeparateFields", "Bob"}));
  EXPECT_FALSE(SequenceScriptLines("/w/a\"b.avi"));
  EXPECT_FALSE(SequenceScriptLines("/w/a\nb.avi"));

  const int durations[] = {5, 10, 15, 20, 30, 60};
  const int delays[] = {1, 5000, 10000, 15000, 20000, 30000};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(RelayDurationSeconds(i), durations[i]);
    EXPECT_EQ(RelayDelayMs(i), delays[i]);
  }
  EXPECT_EQ(RelayPlaybackSpeedOf(0), 1.0);
  EXPECT_EQ(RelayPlaybackSpeedOf(1), 0.5);
  EXPECT_EQ(RelayPlaybackSpeedOf(2), 0.25);
  EXPECT_TRUE(RelayPlaysAudio(1.0));
  EXPECT_FALSE(RelayPlaysAudio(0.5));
  EXPECT_FALSE(RelayPlaysAudio(0.25));

  QTemporaryDir dir;
  EXPECT_TRUE(SequenceFolderProblem(dir.path()).isEmpty());
  EXPECT_FALSE(SequenceFolderProblem(dir.filePath("missing")).isEmpty());
  EXPECT_FALSE(SequenceFolderProblem(QString()).isEmpty());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());  // the probe leaves nothing
}

// ---------------------------------------------------------------- single capture

TEST_F(CaptureAppRecording, FullSizeCaptureWithoutLimitKeepsConsecutiveFramesAndItsSoundInStep) {
  TKestromCaptureForm& form = *form_;
  form.CaptureAudioPanel->setChecked(false);  // full size at maximum quality keeps its sound all the same
  Push(ui::mrOk);                             // ready to start
  form.StartCaptureButton->click();
  EXPECT_TRUE(form.StartRecordingTimer->isActive());
  EXPECT_EQ(form.RecordingTimeLimit, kRecordingTimeLimit);
  EXPECT_TRUE(form.Framecatcher->GetAudioRecording());
  EXPECT_TRUE(form.Framecatcher->GetRecordingCanPause());
  ASSERT_TRUE(WaitRecording());
  EXPECT_EQ(MessageRequests().value(0).text, "Ready to start capture!");
  EXPECT_EQ(MessageRequests().value(0).position, QPoint(form.x() + 570, form.y() + 180));
  EXPECT_TRUE(Visible("StopRecordingPanel"));

  // The pause takes, and the captions say so; the fault was captions changing on a refusal.
  form.PauseCaptureButton->click();
  if (form.Framecatcher->IsRecordingPaused()) {
    EXPECT_EQ(form.PauseCaptureButton->text(), "Resume");
    EXPECT_EQ(Label("Label3"), "Recording paused...");
    form.PauseCaptureButton->click();
  }
  EXPECT_FALSE(form.Framecatcher->IsRecordingPaused());
  EXPECT_EQ(form.PauseCaptureButton->text(), "Pause");
  EXPECT_EQ(Label("Label3"), "Recording in progress...");

  // Past 1 s the recording goes on (a limit of 0 used to stop it at once), up to the user's stop:
  // 80 frames counted (3.2 s of stream however slowly a loaded machine delivers them).
  ASSERT_TRUE(WaitFor([&] { return State() != engine::cs_Recording || form.CapturedFrames >= 80; }, 120000));
  EXPECT_EQ(State(), engine::cs_Recording);
  Push(ui::mrNo);  // play the captured video?
  form.StopCaptureButton2->click();
  ASSERT_TRUE(WaitRecordingEnd());
  EXPECT_TRUE(form.SummaryTimer->isActive() || !Visible("ReportBox"));
  ASSERT_TRUE(WaitFor([&] { return !form.SummaryTimer->isActive() && dialogs_.dialogs.Pending() == 0; }));
  EXPECT_EQ(form.LastCaptureFile, Globals().SampleFile);
  EXPECT_EQ(form.PlayerSourceFile, Globals().SampleFile);
  EXPECT_TRUE(Label("DurationLabel").endsWith(" secs"));
  EXPECT_FALSE(Label("Qualitylabel").isEmpty());
  EXPECT_FALSE(Visible("ReportBox"));
  EXPECT_EQ(form.CaptureFrameCount->text(), " ");

  form_->Framecatcher->ClosePlayer();
  // Every frame the camera delivered is in the file; the form's summary counts the ones a loaded
  // machine made it drop up to its last progress record (the camera counts those it still held
  // when the stream stopped after that).
  ExpectCameraFramesInOrder(Codes(Globals().SampleFile));
  EXPECT_LE(form.DroppedFrameCount, dshow::TestCameraDroppedFrames());
  const StreamSeconds seconds = MeasureStreams(Globals().SampleFile);
  EXPECT_GE(seconds.video, 2.5);
  ASSERT_GE(seconds.audio, 0) << "no sound recorded";
  // The microphone delivers 100 ms blocks, so the two ends may lie a block apart; the pictures may
  // fall short by the frames the camera dropped besides (the writer fills a dropped frame's time
  // only when a later frame comes).
  const double lead = seconds.audio - seconds.video;
  EXPECT_GE(lead, -0.101) << "more pictures than sound";
  EXPECT_LE(lead, 0.101 + 0.04 * double(dshow::TestCameraDroppedFrames())) << "sound and pictures apart";
}

// The limit reads the elapsed time of the frame-progress records in every set-up: at half size
// the grabber sees the capture stream's timed frames; at full size the frames are counted from
// the device (maximum quality) or grabbed on the preview stream, neither with a time of its own.
// The stop follows a second after the frame that reached the limit, on the form's timer: how much
// more the stream holds by then is the machine's pace, not the form's, so no upper bound is put on
// the file's length; the frame that armed the stop and the stop itself are checked instead.
TEST_F(CaptureAppRecording, ATwoSecondLimitStopsTheCapture) {
  TKestromCaptureForm& form = *form_;
  engine::TFramecatcher* fc = form.Framecatcher;
  constexpr int64_t kSecond = 10'000'000;
  // The recording's frame-progress records as the form took them, and the one that armed the stop.
  struct Seen {
    bool recording = false, done = false;
    int64_t last = -1, beforeArmed = -1, armed = -1;
    int stops = 0;
  } seen;
  const auto formProgress = fc->OnFrameProgress;
  fc->OnFrameProgress = [&, formProgress](QObject* sender, const engine::TFrameInfo& info) {
    const bool wasArmed = form.StopRecordingTimer->isActive();
    seen.recording = seen.recording || State() == engine::cs_Recording;
    formProgress(sender, info);
    if (!seen.recording || seen.done) return;
    if (!wasArmed && form.StopRecordingTimer->isActive() && seen.armed < 0) {
      seen.beforeArmed = seen.last;
      seen.armed = info.Time;
    }
    seen.last = info.Time;
  };
  const auto formCompleted = fc->OnRecordingCompleted;
  fc->OnRecordingCompleted = [&, formCompleted](QObject* sender, const QString& file, bool success) {
    seen.done = true;
    formCompleted(sender, file, success);
  };
  QObject::connect(form.StopRecordingTimer, &QTimer::timeout, [&] { ++seen.stops; });

  struct Case {
    const char* name;
    int size, quality;
  };
  const Case cases[] = {{"half size", 1, 1}, {"full size, maximum quality", 0, 0}, {"full size, compressed", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen = Seen{};
    const bool half = c.size == 1;
    Choose(form.VideoCaptureSize, c.size);
    Choose(form.VideoQualityRadioBox, c.quality);
    Push(ui::mrOk);
    Push(ui::mrNo);  // save the video? (half size) or play it? (full size)
    const long droppedBefore = dshow::TestCameraDroppedFrames();
    form.StartCaptureButton->click();
    form.RecordingTimeLimit = 2;
    ASSERT_TRUE(WaitRecording());
    ASSERT_TRUE(WaitRecordingEnd());
    ASSERT_TRUE(WaitFor([&] { return !form.SummaryTimer->isActive() && dialogs_.dialogs.Pending() == 0; }));
    form_->Framecatcher->ClosePlayer();
    // Armed by the first frame whose stream time reached the limit, and the stop came from it.
    EXPECT_GE(seen.armed, 2 * kSecond);
    EXPECT_LT(seen.beforeArmed, 2 * kSecond);
    EXPECT_EQ(seen.stops, 1);
    EXPECT_EQ(form.StopRecordingTimer->interval(), 1000);
    EXPECT_GE(form.RecordedSeconds, 2);
    const StreamSeconds seconds = MeasureStreams(half ? Globals().HalfSampleFile : Globals().SampleFile);
    // Frames a loaded machine made the camera drop took their time in the stream without a
    // picture in the file.
    const double dropped = 0.04 * double(dshow::TestCameraDroppedFrames() - droppedBefore);
    EXPECT_GE(seconds.video + dropped, 1.5) << dropped << " s of dropped frames";
    // The log gives the size the file was recorded at, half size included.
    const QString file = half ? Globals().HalfSampleFile : Globals().SampleFile;
    media::VideoReader reader;
    ASSERT_TRUE(reader.Open(file));
    const QStringList lines = LogLines();
    const qsizetype at = lines.lastIndexOf("recording to " + file + ":");
    ASSERT_GE(at, 0) << lines.join('|').toStdString();
    EXPECT_EQ(lines.value(at + 1), QString("%1x%2").arg(reader.Info().size.width()).arg(reader.Info().size.height()));
  }
}

// A capture cancelled at its ready question leaves the capture file as the last capture left it,
// byte for byte: an ordinary file as a preallocated one (the last capture followed by the space
// reserved for the next), the older frames included, and "last capture" still plays them.
TEST_F(CaptureAppRecording, ACaptureCancelledAtItsReadyQuestionLeavesTheLastOneAsItWas) {
  TKestromCaptureForm& form = *form_;
  const QString sample = Globals().SampleFile;
  for (const bool preallocated : {false, true}) {
    SCOPED_TRACE(preallocated ? "preallocated" : "ordinary file");
    QFile::remove(sample);
    if (preallocated) {
      ASSERT_TRUE(dshow::AllocateFile(sample, int64_t(64) << 20));
    }
    Push(ui::mrOk);
    Push(ui::mrNo);  // play it?
    form.StartCaptureButton->click();
    ASSERT_TRUE(WaitRecording());
    ASSERT_TRUE(WaitFor([&] { return form.CapturedFrames >= 5; }));
    form.StopCaptureButton2->click();
    ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Preview && dialogs_.dialogs.Pending() == 0; }));
    const QByteArray last = ReadAll(sample);
    const std::vector<int> frames = Codes(sample);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(QFileInfo(sample).size(), preallocated ? int64_t(64) << 20 : int64_t(last.size()));

    Push(ui::mrCancel);
    form.StartCaptureButton->click();
    ASSERT_TRUE(WaitFor([&] {
      return !form.StartRecordingTimer->isActive() && !form.PreviewTimer->isActive() &&
             State() == engine::cs_Preview && dialogs_.dialogs.Pending() == 0;
    }));
    EXPECT_TRUE(ReadAll(sample) == last) << "the last capture was written over";
    EXPECT_EQ(Codes(sample), frames);
  }
}

// A capture is rated by its own frames: the figures of the one before are gone once the coach
// answers the ready question, so a capture that ends before its first frame is counted (a camera
// that stalls, a stop at once) is not summarised with the last one's length and drops.
TEST_F(CaptureAppRecording, ACaptureStartsWithNoFiguresOfTheOneBefore) {
  TKestromCaptureForm& form = *form_;
  for (const int job : {1, 2}) {  // a capture, a relay
    SCOPED_TRACE(job);
    form.CaptureJob = quint8(job);
    form.RelayMode = job == 2;
    form.CapturedFrames = 250;
    form.DroppedFrameCount = 40;
    form.RecordedSeconds = 10;
    Push(ui::mrOk);
    bool ok = false;
    form.FramecatcherRecordingReadyToStart(ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(form.CapturedFrames, 0);
    EXPECT_EQ(form.DroppedFrameCount, 0);
    EXPECT_EQ(form.RecordedSeconds, 0);
  }
  form.RelayMode = false;
  form.RecordingCounted = false;
  form.findChild<QWidget*>("StopRecordingPanel")->hide();
}

TEST_F(CaptureAppRecording, APauseTheComponentRefusesLeavesTheCaptions) {
  TKestromCaptureForm& form = *form_;
  form.PauseCaptureButton->setText("Pause Capture");
  form.PauseCaptureButton->click();  // nothing is recording: the pause cannot take
  EXPECT_EQ(form.PauseCaptureButton->text(), "Pause Capture");
  EXPECT_EQ(Label("Label3"), "Recording in progress...");
}

TEST_F(CaptureAppRecording, AFailedCaptureIsNeitherSummarisedNorOfferedForSaving) {
  TKestromCaptureForm& form = *form_;
  for (bool half : {false, true}) {
    form.CaptureJob = 1;
    form.RecordingSettings.HalfSize = half;
    form.StopRecordingTimer->start();  // armed by frames that came while the recording stopped
    Push(ui::mrOk);                    // the coach is told it failed
    form.FramecatcherRecordingCompleted(Globals().SampleFile, false);
    EXPECT_TRUE(LogLines().contains("capture failed."));
    EXPECT_FALSE(form.SummaryTimer->isActive());
    EXPECT_FALSE(form.StopRecordingTimer->isActive()) << "it would stop the next recording";
  }
  // Only the failure is told: no save question, no summary.
  EXPECT_EQ(Messages().size(), 2);
  EXPECT_EQ(Messages().filter("The recording of " + Globals().SampleFile + " has failed").size(), 2);
  EXPECT_EQ(State(), engine::cs_Preview);
}

TEST_F(CaptureAppRecording, SavingCopiesExactlyAndNeverOntoTheSource) {
  TKestromCaptureForm& form = *form_;
  const QString source = Globals().HalfSampleFile;
  QByteArray bytes(300000, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  {
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
  }
  QTemporaryDir out;
  ASSERT_TRUE(QFile::link(source, out.filePath("link.avi")));
  const QString otherSpelling = Globals().WorkingFolder + "/../" + QFileInfo(Globals().WorkingFolder).fileName() +
                                "/HalfSample.avi";
  auto complete = [&] {
    form.CaptureJob = 1;
    form.RecordingSettings.HalfSize = true;
    form.FramecatcherRecordingCompleted(source, true);
  };
  // A saved file is identical to its source.
  Push(ui::mrYes);
  Push(out.filePath("saved.avi"));
  complete();
  EXPECT_EQ(ReadAll(out.filePath("saved.avi")), bytes);
  EXPECT_EQ(LogLines().filter("File Saved OK").size(), 1);
  EXPECT_TRUE(Messages().value(0).startsWith("This video has now been successfully captured"));

  // The source through a link or another spelling: asked again, then left alone.
  Push(ui::mrYes);
  Push(out.filePath("link.avi"));
  Push(ui::mrYes);  // choose another name
  Push(otherSpelling);
  Push(ui::mrNo);  // give up
  complete();
  EXPECT_EQ(ReadAll(source), bytes);
  EXPECT_EQ(Messages().filter("You cannot use the same name").size(), 2);

  // A target that cannot be written: the coach is told where and why, not only the log.
  Push(ui::mrYes);
  Push(out.filePath("no/such/folder/x.avi"));
  Push(ui::mrOk);
  complete();
  EXPECT_TRUE(LogLines().contains("Erro File Not Saved"));
  EXPECT_EQ(Messages().last().toStdString(),
            ("The video " + out.filePath("no/such/folder/x.avi") + " could not be saved in the folder\r\n" +
             out.filePath("no/such/folder") + ":\r\nthe folder cannot be written to (No such file or directory).")
                .toStdString());
  EXPECT_EQ(ReadAll(source), bytes);
  EXPECT_EQ(State(), engine::cs_Preview);
}

// "Audio On" follows "Capture Audio" from the start. A 2 s capture with sound answered "play",
// paused and saved keeps its sound, also after a clip without sound unticked "Audio On".
TEST_F(CaptureAppRecording, ASavedCaptureKeepsItsSound) {
  TKestromCaptureForm& form = *form_;
  ASSERT_TRUE(form.CaptureAudioPanel->isChecked());
  EXPECT_TRUE(form.AudioBox->isChecked()) << "from the start";
  form.CaptureAudioPanel->setChecked(false);
  EXPECT_FALSE(form.AudioBox->isChecked());
  form.CaptureAudioPanel->setChecked(true);
  EXPECT_TRUE(form.AudioBox->isChecked());

  QTemporaryDir out;
  tools::ClipSpec silent;
  silent.path = out.filePath("silent.avi");
  silent.frames = 10;
  silent.size = {320, 240};
  ASSERT_TRUE(tools::WriteClip(silent));
  form.OpenPlayerFile(silent.path);
  ASSERT_EQ(State(), engine::cs_Player);
  EXPECT_FALSE(form.AudioBox->isEnabled()) << "a clip without sound";
  EXPECT_FALSE(form.AudioBox->isChecked());

  Choose(form.VideoCaptureSize, 0);
  Push(ui::mrOk);   // ready to start
  Push(ui::mrYes);  // play the captured video?
  form.StartCaptureButton->click();
  form.RecordingTimeLimit = 2;
  ASSERT_TRUE(WaitRecording());
  ASSERT_TRUE(WaitFor([&] {
    return State() == engine::cs_Player && !form.SummaryTimer->isActive() && dialogs_.dialogs.Pending() == 0;
  }));
  ASSERT_GE(MeasureStreams(Globals().SampleFile).audio, 0) << "the capture has sound";
  EXPECT_TRUE(form.AudioBox->isEnabled());
  EXPECT_TRUE(form.AudioBox->isChecked());

  form.PauseBitBtn->click();
  const QString saved = out.filePath("saved.avi");
  Push(saved);
  Push(ui::mrNo);  // play it?
  form.SaveBitBtn->click();
  ASSERT_TRUE(WaitFor([&] { return LogLines().contains("recompression successful..."); }))
      << LogLines().join('|').toStdString();
  media::VideoReader reader;
  ASSERT_TRUE(reader.Open(saved));
  EXPECT_TRUE(reader.Info().hasAudio);
  EXPECT_GT(MeasureStreams(saved).audio, 0.5);
}

// "Reset Preview" stays offered while a recording runs: it ends the recording as "Stop Capture"
// does, its file whole, and the coach is asked what the end of that recording asks.
TEST_F(CaptureAppRecording, ResetPreviewEndsARecordingAsAStopDoes) {
  TKestromCaptureForm& form = *form_;
  QTemporaryDir folder;
  const struct {
    const char* name;
    int size;
    bool sequence;
    QString file, question;
    ui::ModalResult answer;
  } cases[] = {
      {"full size", 0, false, Globals().SampleFile, "Do you want to play the captured video ?", ui::mrNo},
      {"half size", 1, false, Globals().HalfSampleFile, "This video has now been successfully captured", ui::mrNo},
      {"sequence", 0, true, CaptureFilePath(1), "Video 1 of the current sequence", ui::mrCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Choose(form.VideoCaptureSize, c.size);
    form.SequenceCheckBox->setChecked(c.sequence);
    form.FileDirectoryEditBox->setText(folder.path());
    Push(ui::mrOk);  // ready to start
    form.StartCaptureButton->click();
    ASSERT_TRUE(WaitRecording());
    // Two seconds of this recording (the form's figures still hold the last one's until then).
    ASSERT_TRUE(WaitFor([&] { return form.CaptureFrameCount->text().toInt() >= 50; }, 60000));
    ASSERT_TRUE(form.Button2->isEnabled());
    const int asked = Messages().size();
    Push(c.answer);
    form.Button2->click();
    ASSERT_TRUE(WaitFor([&] {
      return State() == engine::cs_Preview && dialogs_.dialogs.Pending() == 0 && !form.SummaryTimer->isActive() &&
             form.StartCaptureButton->isEnabled();
    })) << LogLines().join('|').toStdString();
    ASSERT_EQ(Messages().size(), asked + 1) << Messages().join('|').toStdString();
    EXPECT_TRUE(Messages().last().startsWith(c.question)) << Messages().last().toStdString();
    EXPECT_FALSE(LogLines().contains("capture failed."));
    // Whole: every frame the camera delivered, in order, readable to the last.
    ExpectCameraFramesInOrder(Codes(c.file));
    EXPECT_GE(Codes(c.file).size(), 25u);
  }
  form.SequenceCheckBox->setChecked(false);
}

// ---------------------------------------------------------------- sequences

TEST_F(CaptureAppSequence, ThreeVideosThenNoGiveNumberedFilesWithEveryFrameTwiceInOrder) {
  TKestromCaptureForm& form = *form_;
  QTemporaryDir folder;
  form.SequenceCheckBox->setChecked(true);
  EXPECT_EQ(form.StartCaptureButton->text(), "Capture Sequence of Videos");
  form.FileDirectoryEditBox->setText(folder.path());
  form.FileNameEditBox->setText("Jump");
  form.SequenceNumberSpinEdit->setValue(4);
  const int answers[] = {ui::mrYes, ui::mrYes, ui::mrNo};
  Push(ui::mrOk);
  form.StartCaptureButton->click();
  for (int video = 1; video <= 3; ++video) {
    ASSERT_TRUE(WaitRecording()) << video;
    EXPECT_EQ(form.Framecatcher->GetRecordingFileName(), CaptureFilePath(video));
    ASSERT_TRUE(WaitFor([&] { return form.CapturedFrames >= 12; }));
    Push(ui::ModalResult(answers[video - 1]));
    if (video < 3) Push(ui::mrOk);  // the next video's ready question
    form.StopCaptureButton2->click();
    ASSERT_TRUE(WaitRecordingEnd());
  }
  Push(ui::mrOk);  // the compression sequence has finished
  ASSERT_TRUE(WaitFor([&] { return dialogs_.dialogs.Pending() == 0 && State() == engine::cs_Preview; }, 60000))
      << LogLines().join('|').toStdString();
  EXPECT_EQ(Messages().filter("has been successfully captured").size(), 3);
  EXPECT_TRUE(Messages().last().startsWith("The video compression sequence has now finished"));
  EXPECT_TRUE(readouts_.contains(qMakePair(4, QString("Compression Seq 3"))));
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(form.RecordingSettings.SequenceJob, 0);

  EXPECT_EQ(QDir(folder.path()).entryList({"*.avi"}, QDir::Files, QDir::Name),
            QStringList({"Jump4.avi", "Jump5.avi", "Jump6.avi"}));
  for (int video = 1; video <= 3; ++video) {
    const std::vector<int> source = Codes(CaptureFilePath(video));
    const std::vector<int> made = Codes(folder.filePath(QString("Jump%1.avi").arg(video + 3)));
    ASSERT_EQ(made.size(), 2 * source.size()) << video;
    for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i], source[i / 2]) << video << " frame " << i;
  }
}

// Cancel at a sequence video's ready question ends the sequence: the form is back in preview with
// its start buttons ready, for the first video as for a later one. The videos recorded before are
// kept: compressed into the sequence folder as after "No", and the coach is told how many.
TEST_F(CaptureAppSequence, ACancelledVideoEndsTheSequenceAndKeepsTheVideosBefore) {
  TKestromCaptureForm& form = *form_;
  form.SequenceCheckBox->setChecked(true);
  auto backInPreview = [&] {
    return WaitFor(
        [&] {
          return !form.StartRecordingTimer->isActive() && !form.PreviewTimer->isActive() &&
                 !form.Phase1Timer->isActive() && State() == engine::cs_Preview && dialogs_.dialogs.Pending() == 0;
        },
        60000);
  };
  for (int cancelled : {1, 2}) {
    SCOPED_TRACE(cancelled);
    QTemporaryDir folder;
    form.FileDirectoryEditBox->setText(folder.path());
    for (int video = 1; video < cancelled; ++video) {
      Push(ui::mrOk);
      if (video == 1) form.StartCaptureButton->click();
      ASSERT_TRUE(WaitRecording());
      ASSERT_TRUE(WaitFor([&] { return form.CapturedFrames >= 5; }));
      Push(ui::mrYes);  // record the next one
      form.StopCaptureButton2->click();
      ASSERT_TRUE(WaitRecordingEnd());
    }
    Push(ui::mrCancel);
    if (cancelled > 1) Push(ui::mrOk);  // the compression sequence has finished
    if (cancelled == 1) form.StartCaptureButton->click();
    ASSERT_TRUE(backInPreview()) << LogLines().join('|').toStdString();
    EXPECT_EQ(form.RecordingSettings.SequenceJob, 0);
    EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(form.StartCaptureButton->isEnabled());
    EXPECT_TRUE(form.RelayCaptureButton->isEnabled());
    EXPECT_TRUE(form.AnyClipButton->isEnabled());
    const QStringList made = QDir(folder.path()).entryList({"*.avi"}, QDir::Files, QDir::Name);
    if (cancelled == 1) {
      EXPECT_TRUE(made.isEmpty()) << made.join(' ').toStdString();
      continue;
    }
    EXPECT_EQ(Messages().last().toStdString(),
              "The video compression sequence has now finished and the\r\n"
              "videos can now be viewed in either the Main or Best Windows\r\n"
              "The sequence ended early: 1 video was kept.");
    ASSERT_EQ(made, QStringList({"Sequence1.avi"}));
    const std::vector<int> source = Codes(CaptureFilePath(1));
    EXPECT_EQ(Codes(folder.filePath("Sequence1.avi")).size(), 2 * source.size());
  }
}

// Video 2 of a full-size sequence fails on a full disk: the coach is told so, and video 1 is
// compressed into the sequence folder all the same, once the disk has room again.
TEST_F(CaptureAppSequence, AVideoThatFailsOnAFullDiskEndsTheSequenceAndKeepsTheVideosBefore) {
  TKestromCaptureForm& form = *form_;
  QTemporaryDir folder;
  form.SequenceCheckBox->setChecked(true);
  form.FileDirectoryEditBox->setText(folder.path());
  form.FileNameEditBox->setText("Jump");
  // The disk fills while video 2 records: files may grow no further than 2 MB from its start to
  // its end.
  std::optional<kestrom::test::FileSizeLimit> full;
  int completions = 0;
  const auto formCompleted = form.Framecatcher->OnRecordingCompleted;
  form.Framecatcher->OnRecordingCompleted = [&](QObject* sender, const QString& file, bool success) {
    if (++completions == 2) full.reset();
    formCompleted(sender, file, success);
    if (completions == 1) full.emplace(2 << 20);
  };
  Push(ui::mrOk);   // ready: video 1
  Push(ui::mrYes);  // record the next one
  Push(ui::mrOk);   // ready: video 2
  Push(ui::mrOk);   // video 2 has failed
  Push(ui::mrOk);   // the compression sequence has finished
  form.StartCaptureButton->click();
  ASSERT_TRUE(WaitRecording());
  ASSERT_TRUE(WaitFor([&] { return form.CapturedFrames >= 5; }));
  form.StopCaptureButton2->click();
  ASSERT_TRUE(WaitFor([&] { return dialogs_.dialogs.Pending() == 0 && State() == engine::cs_Preview; }, 60000))
      << Messages().join('|').toStdString() << " / " << LogLines().join('|').toStdString();
  form.Framecatcher->OnRecordingCompleted = formCompleted;
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(Messages().filter("The recording of " + CaptureFilePath(2) + " has failed:\r\nthe disk is full.").size(), 1)
      << Messages().join('|').toStdString();
  EXPECT_TRUE(Messages().last().endsWith("\r\nThe sequence ended early: 1 video was kept.")) << Messages().last().toStdString();
  EXPECT_EQ(form.RecordingSettings.SequenceJob, 0);
  ASSERT_EQ(QDir(folder.path()).entryList({"*.avi"}, QDir::Files), QStringList({"Jump1.avi"}));
  const std::vector<int> source = Codes(CaptureFilePath(1));
  const std::vector<int> made = Codes(folder.filePath("Jump1.avi"));
  ASSERT_EQ(made.size(), 2 * source.size());
  for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i], source[i / 2]) << "frame " << i;
}

TEST_F(CaptureAppSequence, TheEleventhVideoAsksAndYesCompressesTen) {
  TKestromCaptureForm& form = *form_;
  form.SequenceCount = 10;
  form.RecordingSettings.HalfSize = false;
  Push(ui::mrYes);
  form.NextSequenceFile();
  const ui::MessageRequest asked = MessageRequests().value(0);
  EXPECT_TRUE(asked.text.startsWith("You have reached the maximum of 10 sequential capture files."));
  EXPECT_EQ(asked.position, QPoint(form.x() + 490, form.y() + 170));
  EXPECT_FALSE(form.StartRecordingTimer->isActive());  // the eleventh is never recorded
  EXPECT_EQ(form.SequenceCount, 10);
  EXPECT_EQ(form.SequenceReencodeIndex, 1);
  EXPECT_TRUE(form.Phase1Timer->isActive());
  EXPECT_TRUE(readouts_.contains(qMakePair(4, QString("Compression Seq 10"))));
  form.Phase1Timer->stop();

  // No instead: back to preview, nothing compressed.
  form.SequenceCount = 10;
  Push(ui::mrNo);
  form.NextSequenceFile();
  EXPECT_FALSE(form.Phase1Timer->isActive());
  EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);
}

// The compression cannot write its script (the working folder was removed): the coach is told
// why and the sequence ends.
TEST_F(CaptureAppSequence, AScriptThatCannotBeWrittenSaysWhyAndEndsTheSequence) {
  TKestromCaptureForm& form = *form_;
  form.SequenceCount = 2;
  form.RecordingSettings.HalfSize = false;
  form.StartSequenceCompression();
  ASSERT_TRUE(QDir(Globals().WorkingFolder).removeRecursively());
  Push(ui::mrOk);
  form.Phase1TimerTimer();
  EXPECT_EQ(Messages().last().toStdString(),
            ("The compression script " + Globals().WorkingFolder + "/Input.avs could not be written:\r\n"
             "the folder cannot be written to (No such file or directory).")
                .toStdString());
  EXPECT_EQ(form.RecordingSettings.SequenceJob, 0);
  EXPECT_TRUE(form.StartCaptureButton->isEnabled());
}

TEST_F(CaptureAppSequence, HalfSizeVideosAreNumberedFromTheStartNumber) {
  TKestromCaptureForm& form = *form_;
  QTemporaryDir folder;
  form.SequenceCheckBox->setChecked(true);
  Choose(form.VideoCaptureSize, 1);
  form.FileDirectoryEditBox->setText(folder.path());
  form.FileNameEditBox->setText("Seq");
  form.SequenceNumberSpinEdit->setValue(7);
  form.SequenceReencodeIndex = 5;  // left over from an earlier sequence: plays no part
  form.StartCaptureButton->click();
  form.StartRecordingTimer->stop();
  EXPECT_EQ(form.Framecatcher->GetRecordingFileName(), folder.filePath("Seq7.avi"));
  EXPECT_TRUE(readouts_.contains(qMakePair(3, folder.filePath("Seq7.avi"))));
  Push(ui::mrYes);  // next video
  form.FramecatcherRecordingCompleted(folder.filePath("Seq7.avi"), true);
  form.StartRecordingTimer->stop();
  EXPECT_EQ(form.Framecatcher->GetRecordingFileName(), folder.filePath("Seq8.avi"));
  Push(ui::mrNo);  // at half size No ends the sequence
  form.FramecatcherRecordingCompleted(folder.filePath("Seq8.avi"), true);
  EXPECT_FALSE(form.StartRecordingTimer->isActive());
  EXPECT_FALSE(form.Phase1Timer->isActive());
  EXPECT_EQ(form.PageControl1->currentIndex(), CapturePageIndex);
}

TEST_F(CaptureAppSequence, AFolderThatCannotTakeTheVideosIsRefusedBeforeTheFirst) {
  TKestromCaptureForm& form = *form_;
  QTemporaryDir base;
  form.SequenceCheckBox->setChecked(true);
  for (const QString& folder : {base.filePath("missing"), QString()}) {
    form.FileDirectoryEditBox->setText(folder);
    Push(ui::mrOk);
    form.StartCaptureButton->click();
    EXPECT_FALSE(form.StartRecordingTimer->isActive());
    EXPECT_EQ(form.SequenceCount, 0);
    EXPECT_EQ(State(), engine::cs_Preview);
  }
  EXPECT_EQ(Messages().filter("does not exist").size(), 2);
}

// ---------------------------------------------------------------- relay

TEST_F(CaptureAppRelay, RelaysGoAThenBAndOnlyFullSpeedPlaysSound) {
  TKestromCaptureForm& form = *form_;
  QTemporaryDir out;
  const QString fileA = Globals().WorkingFolder + "/RelayASample.Avi";
  const QString fileB = Globals().WorkingFolder + "/RelayBSample.Avi";
  struct Run {
    int speedItem;
    QString file;
    bool audio;
    bool save;
  } runs[] = {{0, fileA, true, true}, {1, fileB, false, false}};
  for (const Run& run : runs) {
    form.PlaybackSpeed->setCurrentIndex(run.speedItem);
    Push(ui::mrOk);  // ready
    form.RelayCaptureButton->click();
    form.RelayDuration = 1;  // shorter than any choice, to keep the test quick
    EXPECT_EQ(form.Framecatcher->GetRecordingFileName(), run.file);
    EXPECT_FALSE(form.PageControl1->isEnabled());
    ASSERT_TRUE(WaitRecording());
    ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Player; })) << LogLines().join('|').toStdString();
    EXPECT_EQ(form.Framecatcher->GetPlayerAudioRendering(), run.audio);
    EXPECT_EQ(form.PlayerAudioMode, run.audio ? 1 : 2);
    EXPECT_EQ(form.Framecatcher->GetPlayerFileName(), run.file);
    Push(ui::mrNo);  // play it again?
    if (run.save) {
      Push(ui::mrYes);
      Push(out.filePath("relay.avi"));
    } else {
      Push(ui::mrNo);
    }
    ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Preview && !form.RelayMode; }))
        << LogLines().join('|').toStdString();
    EXPECT_TRUE(form.RelaySaveAsked);
    EXPECT_TRUE(form.PageControl1->isEnabled());
    EXPECT_FALSE(form.Framecatcher->GetDisplay_FullScreen());
  }
  EXPECT_TRUE(LogLines().contains("relay recording started"));
  EXPECT_EQ(ReadAll(out.filePath("relay.avi")), ReadAll(fileA));
  EXPECT_FALSE(ReadAll(fileA).isEmpty());
  EXPECT_TRUE(QFile::exists(fileB));
  EXPECT_EQ(Messages().filter("Relay Video has been captured OK.").size(), 2);
}

}  // namespace
}  // namespace kestrom::capture
