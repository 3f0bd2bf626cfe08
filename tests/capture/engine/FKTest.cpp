/*
 * These tests check the capture component TFK without building graphs. TFKTestAccess writes its
 * private fields to put it into a mode (none, preview, recording, player or re-encoding) with a
 * bound or unbound device. Each test then calls public methods and compares results, process log
 * lines, OnLog events and posted sync commands. The FKTest fixture plugs two video and two audio
 * devices into the test provider, creates a fresh component and appends every OnLog event to
 * events_. CommandRecorder watches the sync command events sent through the application.
 * Table-driven tests cover the preconditions of the mode-changing methods, property defaults and
 * ranges, and which setters refresh the preview.
 */
#include "EngineFixtures.h"

#include "capture/engine/FK.h"

#include <QCoreApplication>
#include <array>
#include <cmath>
#include <limits>

namespace kestrom::engine {

// Puts the engine into the states the checks look at without building graphs.
struct TFKTestAccess {
  // Writes the mode and flags straight into the component, skipping the code that normally sets
  // them. The device goes into both the selected and the bound field, with -1 meaning no device.
  static void Set(TFK& k, TCurrentState state, int device, bool writing = false, bool paused = false,
                  bool canPause = false) {
    k.state_ = state;
    k.VideoDevice_ = device;
    k.boundVideoDevice_ = device;
    k.recordingWritingStarted_ = writing;
    k.recordingPaused_ = paused;
    k.RecordingCanPause_ = canPause;
    // Derived from the state, so any mode other than cs_None looks like a live graph, and cs_None
    // looks like no graph.
    k.graphActive_ = state != cs_None;
  }
  // Sets just the bound audio device, leaving the selected one as it is.
  static void BindAudio(TFK& k, int device) { k.boundAudioDevice_ = device; }
  static void SetRecordingFile(TFK& k, const QString& file) { k.recordingFile_ = file; }
  static void SetLists(TFK& k, const QStringList& sizes, const QStringList& subtypes) {
    k.videoSizes_ = sizes;
    k.videoSubtypes_ = subtypes;
  }
  static void SetSnapshotRGB(TFK& k, int format) { k.snapshotRGBFormat_ = format; }
  static void SetDV(TFK& k, bool dv) { k.sourceIsDV_ = dv; }
  // These feed GetPlayerFrameRate. The duration is in 100-ns units, as the clip check in
  // BadValuesAreIgnoredOrClamped works out.
  static void SetClip(TFK& k, int64_t frames, int64_t duration) {
    k.clipFrameCount_ = frames;
    k.clipDuration_ = duration;
  }
};

namespace test {

class FKTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    SetDeviceWatchThreadEnabled(false);
    // Two devices of each kind make index 1 a valid second device for SetVideoDevice and
    // SetAudioDevice in the refresh test.
    provider_->Plug(CLSID_VideoInputDeviceCategory, "usb-1", "Cam");
    provider_->Plug(CLSID_VideoInputDeviceCategory, "usb-2", "Second cam");
    provider_->Plug(CLSID_AudioInputDeviceCategory, "mic-1", "Mic");
    provider_->Plug(CLSID_AudioInputDeviceCategory, "mic-2", "Second mic");
    EnableProcessLog();
    fk_ = std::make_unique<TFK>();
    // Each OnLog call is kept in order with its code, severity and message, which the tables
    // compare against.
    fk_->Events().OnLog = [this](QObject*, int code, const QString& severity, const QString& message) {
      events_.push_back({code, severity, message});
    };
  }
  void TearDown() override {
    // The component is destroyed first, so its unregistration and any events it fires happen while
    // the fixture still exists.
    fk_.reset();
    EngineTest::TearDown();
  }
  // Substring match over each process log line.
  bool LogHas(const QString& text) const {
    for (const QString& line : ProcessLogLines())
      if (line.contains(text)) return true;
    return false;
  }

  // Replaced with a new component for every test; tests that need several components make their
  // own locally.
  std::unique_ptr<TFK> fk_;
  std::vector<LoggedEvent> events_;
};

TEST_F(FKTest, AComponentIsRegisteredWhenMadeAndGoneWhenFreed) {
  EXPECT_TRUE(fk_->Initialised());
  EXPECT_EQ(fk_->GetCurrentState(), cs_None);
  // A freshly made component already has a nonzero sync id and a player step thread with a 100
  // interval.
  EXPECT_NE(fk_->SyncId(), 0u);
  EXPECT_NE(std::find(Components().begin(), Components().end(), fk_.get()), Components().end());
  EXPECT_TRUE(LogHas("component initialized"));
  ASSERT_NE(fk_->PlayerStepThread(), nullptr);
  EXPECT_EQ(fk_->PlayerStepThread()->Interval(), 100);
  // Freeing the only component leaves the registry empty.
  fk_.reset();
  EXPECT_TRUE(Components().empty());
}

/** @brief Records the sync commands the GUI thread delivers. */
class CommandRecorder : public QObject {
 public:
  // Installed on the application object, so the filter sees every event delivered through the
  // application, including the sync commands the component posts.
  CommandRecorder() { QCoreApplication::instance()->installEventFilter(this); }
  ~CommandRecorder() override { QCoreApplication::instance()->removeEventFilter(this); }
  // Commands in the order they were delivered.
  std::vector<TSyncCommand> commands;

 protected:
  // Returning false lets each event go on to its target, so the recorded commands are still
  // executed by the component.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == SyncCommandMessage()) commands.push_back(static_cast<SyncCommandEvent*>(event)->Command());
    return false;
  }
};

// An expected log line. At 483 it is looked up in the process log as "<code> <severity>:
// <message>", and an empty severity is looked up as ERROR.
struct Logged {
  const char* message;
  TLogType code;
  const char* severity;  // OnLog severity; empty when the line only goes to the process log
};

struct Outcome {
  std::vector<Logged> logged;         // in order
  std::vector<TSyncCommand> posted;  // the commands the method posted (and the pump ran)
};

TEST_F(FKTest, ThePreconditionTableOverEveryMethodStateAndDevice) {
  using enum TLogType;
  const Logged noDevice{"no video device selected", e_no_video_device_selected, "ERROR"};
  const Logged stopCapture{"stop capture first", e_stop_recording_first, "ERROR"};
  const Logged waitReencoding{"wait for reencoding completion", e_reencoding, "ERROR"};
  const Logged closePlayer{"close player first", e_stop_player_first, "ERROR"};
  const Logged startPreview{"start preview first", e_start_preview_first, "ERROR"};
  const Logged previewFailed{"failed to start preview", e_failed_to_start_preview, "ERROR"};
  const Logged recordingFailed{"cannot start Recording", e_failed_to_start_recording, "ERROR"};
  const Logged playerFailed{"cannot play clip.avi", e_failed_to_render_file, "ERROR"};
  const Logged notCapturing{"not capturing", e_recording_not_running, "ERROR"};
  const Logged notRecording{"not recording", e_recording_cannot_pause, "ERROR"};
  // These three go only to the process log, so the OnLog comparison below expects no event for
  // them.
  const Logged noClip{"no clip opened", w_not_playing, ""};
  const Logged notPlaying{"not playing", w_not_playing, ""};
  const Logged closed{"already closed", e_trace_log, ""};
  const Logged sameFile{"video compressor source and destination files must not be identical", e_reencoding, "ERROR"};
  const Logged imagesInUse{"stop preview or recording first.", e_failed_to_load_set_of_bitmaps, "ERROR"};
  const Logged noPictures{"sorry, there is no BMP or JPEG files in nopictures", e_file_not_found, "ERROR"};
  // Outcome helpers: nothing logged or posted; a posted sy_Stop alone; a refusal that logs the
  // given lines and posts nothing.
  const Outcome nothing{};
  const Outcome stop{{}, {sy_Stop}};
  auto refused = [](std::initializer_list<Logged> l) { return Outcome{l, {}}; };

  // One method under test. call runs it once, and each array holds its expected outcome in the
  // five modes.
  struct Row {
    const char* name;
    std::function<bool(TFK&)> call;  // the method's result (false for methods without one)
    // Outcomes in cs_None, cs_Preview, cs_Recording, cs_Player, cs_Reencoding: with a bound device,
    // and without one (empty: the same).
    std::array<Outcome, 5> bound;
    std::array<Outcome, 5> unbound = {};
    // Set for rows whose unbound outcomes are listed; for the other rows a missing device changes
    // nothing.
    bool unboundDiffers = false;
  };
  // A start accepted in a mode posts its command, the pump executes it, the build fails and the
  // failure is logged. Opening the player posts sy_Stop before sy_OpenPlayer.
  const Outcome previewPosted{{previewFailed}, {sy_StartPreview}};
  const Outcome recordingPosted{{recordingFailed}, {sy_StartRecording}};
  const Outcome recordingNoDevice{{}, {sy_StartRecording}};
  const Outcome playerPosted{{playerFailed}, {sy_Stop, sy_OpenPlayer}};
  const std::vector<Row> rows = {
      {"StartPreview", [](TFK& k) { return k.StartPreview(); },
       {previewPosted, previewPosted, refused({stopCapture}), previewPosted, refused({waitReencoding})},
       {refused({noDevice}), refused({noDevice}), refused({noDevice, stopCapture}), refused({noDevice}),
        refused({noDevice, waitReencoding})},
       true},
      // Without a device the posted recording builds nothing and logs nothing.
      {"StartRecording", [](TFK& k) { return k.StartRecording(); },
       {recordingPosted, recordingPosted, refused({{"already capturing", e_stop_recording_first, "ERROR"}}),
        recordingPosted, refused({waitReencoding})},
       {recordingNoDevice, recordingNoDevice, refused({{"already capturing", e_stop_recording_first, "ERROR"}}),
        recordingNoDevice, refused({waitReencoding})},
       true},
      {"StopPreview", [](TFK& k) { k.StopPreview(); return false; },
       {refused({startPreview}), stop, refused({stopCapture}), refused({closePlayer}), refused({waitReencoding})}},
      {"StopRecording", [](TFK& k) { k.StopRecording(); return false; },
       {refused({notCapturing}), refused({notCapturing}), stop, refused({notCapturing}), refused({notCapturing})}},
      {"PauseRecording", [](TFK& k) { return k.PauseRecording(); },
       {refused({notRecording}), refused({notRecording}), refused({notRecording}), refused({notRecording}),
        refused({notRecording})}},
      {"ResumeRecording", [](TFK& k) { return k.ResumeRecording(); },
       {refused({notRecording}), refused({notRecording}), refused({notRecording}), refused({notRecording}),
        refused({notRecording})}},
      {"OpenPlayer", [](TFK& k) { return k.OpenPlayer(); },
       {playerPosted, playerPosted, refused({stopCapture}), playerPosted, refused({waitReencoding})}},
      {"RunPlayer", [](TFK& k) { k.RunPlayer(); return false; },
       {refused({noClip}), refused({noClip}), refused({noClip}), nothing, refused({noClip})}},
      {"PausePlayer", [](TFK& k) { k.PausePlayer(); return false; },
       {refused({notPlaying}), refused({notPlaying}), refused({notPlaying}), nothing, refused({notPlaying})}},
      {"StopPlayer", [](TFK& k) { k.StopPlayer(); return false; },
       {refused({notPlaying}), refused({notPlaying}), refused({notPlaying}), nothing, refused({notPlaying})}},
      {"ClosePlayer", [](TFK& k) { k.ClosePlayer(); return false; },
       {refused({closed}), refused({closed}), refused({closed}), stop, refused({closed})}},
      // Re-encoding runs in the call (no command); a file is never re-encoded into itself.
      {"ReencodeFile", [](TFK& k) { return k.ReencodeFile("a.avi", "a.avi", true, true, false, true); },
       {refused({sameFile}), refused({sameFile}), refused({stopCapture}), refused({closePlayer}),
        refused({waitReencoding})}},
      {"CreateVideoFromImagesFile", [](TFK& k) { return k.CreateVideoFromImagesFile(); },
       {refused({noPictures}), refused({imagesInUse}), refused({imagesInUse}), refused({imagesInUse}),
        refused({imagesInUse})}},
  };
  // Same order as the Outcome arrays, so states[s] pairs with row.bound[s] and row.unbound[s].
  const TCurrentState states[] = {cs_None, cs_Preview, cs_Recording, cs_Player, cs_Reencoding};
  // A player file is named so OpenPlayer gets past its file-name check, then fails to play
  // clip.avi.
  fk_->SetPlayerFileName("clip.avi");
  fk_->SetVideoFromImages_SourceDirectory("nopictures");  // made empty by the packing
  for (const Row& row : rows) {
    // CreateVideoFromImagesFile runs with the images source; every other row runs with the capture
    // device source.
    fk_->SetVideoSource(QByteArray(row.name) == "CreateVideoFromImagesFile" ? vs_VideoFromImages
                                                                            : vs_VideoCaptureDevice);
    for (bool bound : {true, false}) {
      for (int s = 0; s < 5; ++s) {
        SCOPED_TRACE(testing::Message() << row.name << " in state " << states[s] << (bound ? " bound" : " unbound"));
        const Outcome& want = bound || !row.unboundDiffers ? row.bound[s] : row.unbound[s];
        // Device 0 is bound; -1 is none.
        TFKTestAccess::Set(*fk_, states[s], bound ? 0 : -1);
        // Log, events and recorder are all reset for each case, so output from an earlier case
        // cannot satisfy this one.
        ResetProcessLog();
        EnableProcessLog();
        events_.clear();
        CommandRecorder recorder;
        // Each call in the table returns false: it is refused, has no result, or its posted start
        // failed.
        EXPECT_FALSE(row.call(*fk_));
        EXPECT_EQ(recorder.commands, want.posted);
        std::vector<LoggedEvent> fired;
        for (const Logged& l : want.logged) {
          const QString severity = *l.severity ? QString::fromLatin1(l.severity) : QStringLiteral("ERROR");
          EXPECT_TRUE(LogHas(QString::number(int(l.code)) + ' ' + severity + ": " + l.message))
              << l.message << "\n" << qPrintable(ProcessLogLines().join('\n'));
          // Lines with a severity are also expected as OnLog events; those with an empty one only
          // go to the process log.
          if (*l.severity) fired.push_back({int(l.code), l.severity, l.message});
        }
        // A posted start runs a real build, whose device change may log on its own before the
        // build's failure: the table's events come in order, and only they when nothing is posted.
        std::vector<LoggedEvent> seen = events_;
        // After a posted start, the real build may fire events of its own. Events whose message is
        // not expected are therefore dropped before the order is compared. With nothing posted,
        // the events must match exactly.
        if (!want.posted.empty())
          std::erase_if(seen, [&](const LoggedEvent& e) {
            return std::none_of(fired.begin(), fired.end(), [&](const LoggedEvent& f) { return f.message == e.message; });
          });
        // Asserted first so the loop below never indexes past either list.
        ASSERT_EQ(seen.size(), fired.size());
        for (size_t i = 0; i < fired.size(); ++i) {
          EXPECT_EQ(seen[i].code, fired[i].code);
          EXPECT_EQ(seen[i].severity, fired[i].severity);
          EXPECT_EQ(seen[i].message, fired[i].message);
        }
      }
    }
  }
  // Leaves the component in no mode with device 0 before the fixture's teardown destroys it.
  TFKTestAccess::Set(*fk_, cs_None, 0);
}

TEST_F(FKTest, PausingAndResumingFollowTheRecordingsOwnFlags) {
  using enum TLogType;
  // One call: resume or pause, the recording flags to set, and the single event expected, or no
  // event when message is null.
  struct Case {
    const char* name;
    bool resume, writing, paused, canPause;
    const char* message;
    TLogType code;
  };
  const Case cases[] = {
      {"pause twice", false, true, true, true, "Recording already paused", e_recording_cannot_pause},
      {"pause disabled", false, true, false, false, "RecordingCanPause property disabled", e_pause_resume_disabled},
      {"resume not paused", true, true, false, true, "Recording not paused", e_recording_cannot_pause},
      {"resume disabled", true, true, true, false, "RecordingCanPause property disabled", e_pause_resume_disabled},
      // The sample-dropping pause is not there yet: a pause asked for is reported as not done.
      {"pause allowed", false, true, false, true, nullptr, e_failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from cs_Recording with its own writing, paused and can-pause flags.
    TFKTestAccess::Set(*fk_, cs_Recording, 0, c.writing, c.paused, c.canPause);
    events_.clear();
    EXPECT_FALSE(c.resume ? fk_->ResumeRecording() : fk_->PauseRecording());
    if (!c.message) {
      EXPECT_TRUE(events_.empty());
      continue;
    }
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].message, c.message);
    EXPECT_EQ(events_[0].code, int(c.code));
  }
  // With writing, paused and RecordingCanPause all set, resuming succeeds and clears the paused
  // flag.
  TFKTestAccess::Set(*fk_, cs_Recording, 0, true, true, true);
  EXPECT_TRUE(fk_->ResumeRecording());
  EXPECT_FALSE(fk_->IsRecordingPaused());
  // While recording, the player's missing file is not even looked at.
  TFKTestAccess::Set(*fk_, cs_Recording, -1);
  events_.clear();
  EXPECT_FALSE(fk_->OpenPlayer());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].message, "stop capture first");
  TFKTestAccess::Set(*fk_, cs_None, -1);
  events_.clear();
  EXPECT_FALSE(fk_->OpenPlayer());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].message, "file name not specified");
  TFKTestAccess::Set(*fk_, cs_None, 0);
}

TEST_F(FKTest, ARefusedStopPostsNothingAndAnAdmittedOneStopsTheMode) {
  TFKTestAccess::Set(*fk_, cs_None, 0);
  ResetProcessLog();
  EnableProcessLog();
  // Stopping a preview that is not running clears nothing, so the clear's first log line is
  // absent.
  fk_->StopPreview();
  EXPECT_FALSE(LogHas("begin clear"));

  TFKTestAccess::Set(*fk_, cs_Preview, 0);
  ResetProcessLog();
  EnableProcessLog();
  // An admitted stop has finished the clear by the time StopPreview returns: the last clear line
  // is logged, the mode is cs_None and the graph is inactive.
  fk_->StopPreview();
  EXPECT_TRUE(LogHas("end clear"));
  EXPECT_EQ(fk_->GetCurrentState(), cs_None);
  EXPECT_FALSE(fk_->GraphActive());
}

TEST_F(FKTest, AStoppedRecordingKeepsItsNameUntilTheCompletionEventFired) {
  QString completed = "unset";
  bool success = true;
  fk_->Events().OnRecordingCompleted = [&](QObject*, const QString& name, bool ok) {
    completed = name;
    success = ok;
  };
  TFKTestAccess::Set(*fk_, cs_Recording, 0, true);
  TFKTestAccess::SetRecordingFile(*fk_, "take000001.avi");
  EXPECT_EQ(fk_->GetLastRecordedFile(), "take000001.avi");
  // Stopping ends the mode and fires OnRecordingCompleted with the file name before returning.
  // GetLastRecordedFile still returns the name afterwards.
  fk_->StopRecording();
  EXPECT_EQ(fk_->GetCurrentState(), cs_None);
  EXPECT_EQ(completed, "take000001.avi");
  EXPECT_TRUE(success);  // a file written straight by the writer needs no finishing
  EXPECT_EQ(fk_->GetLastRecordedFile(), "take000001.avi");
}

TEST_F(FKTest, SyncCommandsStopLoseAndDropStartsWhileReencoding) {
  int lost = 0;
  fk_->Events().OnDeviceLost = [&](QObject*) { ++lost; };
  TFKTestAccess::Set(*fk_, cs_Preview, 0);
  // sy_DeviceLost fires OnDeviceLost once and moves the component from preview to cs_None.
  fk_->ExecuteSyncCommand(sy_DeviceLost);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(fk_->GetCurrentState(), cs_None);

  TFKTestAccess::Set(*fk_, cs_Reencoding, 0);
  events_.clear();
  // While re-encoding, the three start commands are dropped: the mode stays and nothing is logged.
  for (TSyncCommand c : {sy_StartPreview, sy_StartRecording, sy_OpenPlayer}) fk_->ExecuteSyncCommand(c);
  EXPECT_EQ(fk_->GetCurrentState(), cs_Reencoding);
  EXPECT_TRUE(events_.empty());
  TFKTestAccess::Set(*fk_, cs_None, 0);
}

TEST_F(FKTest, ReencodingFiresItsEventsAndEndsWithNoMode) {
  std::vector<QString> fired;
  fk_->Events().OnReencodingStarted = [&](QObject*, const QString& s, const QString& d) { fired.push_back(s + ">" + d); };
  fk_->Events().OnReencodingCompleted = [&](QObject*, const QString&, const QString&, bool ok) {
    fired.push_back(ok ? "ok" : "failed");
  };
  TFKTestAccess::Set(*fk_, cs_Preview, 0);
  // Re-encoding a missing in.avi from preview fires the started event with both names, then the
  // completed event with failure. The call returns false and leaves no mode rather than the
  // preview it began in, with the busy cursor count back at zero.
  EXPECT_FALSE(fk_->ReencodeFile("in.avi", "out.avi", true, true, false, true));
  EXPECT_EQ(fired, (std::vector<QString>{"in.avi>out.avi", "failed"}));
  EXPECT_EQ(fk_->GetCurrentState(), cs_None);
  EXPECT_EQ(BusyCursorDepth(), 0);
}

TEST_F(FKTest, BadValuesAreIgnoredOrClamped) {
  // Dialog numbers 12 and -1 and DV command 0 are refused.
  EXPECT_FALSE(fk_->ShowDialog(12));
  EXPECT_FALSE(fk_->ShowDialog(-1));
  EXPECT_FALSE(fk_->SendDVCommand(0));
  // A negative rate is dropped and 25 stays. 0 is stored as a request for the device's own rate.
  fk_->SetFrameRate(-5);
  EXPECT_DOUBLE_EQ(fk_->GetCurrentFrameRate(), 25.0);
  fk_->SetFrameRate(0);  // leave the device's own rate
  EXPECT_DOUBLE_EQ(fk_->GetCurrentFrameRate(), 0.0);
  // 5 and -7 are ignored, leaving 0, while -1 is accepted as no device. Setting 0 in no mode also
  // makes 0 the bound device.
  fk_->SetVideoDevice(5);
  EXPECT_EQ(fk_->GetVideoDevice(), 0);
  fk_->SetVideoDevice(-7);
  EXPECT_EQ(fk_->GetVideoDevice(), 0);
  fk_->SetVideoDevice(-1);  // no device
  EXPECT_EQ(fk_->GetVideoDevice(), -1);
  fk_->SetVideoDevice(0);
  EXPECT_EQ(fk_->GetVideoDevice(), 0);
  EXPECT_EQ(fk_->BoundVideoDevice(), 0);

  // 4096 × 1024 × 1024 = 4,294,967,296 bytes, beyond the 32-bit range, so the expected value is
  // built in int64_t.
  fk_->SetPreallocCapFileSizeInMB(4096);
  EXPECT_EQ(fk_->PreallocCapFileSizeInBytes(), int64_t{4096} * 1024 * 1024);

  // A DV device keeps its own rate: the change is stored, warned about and rebuilds nothing.
  TFKTestAccess::SetDV(*fk_, true);
  TFKTestAccess::Set(*fk_, cs_Preview, 0);
  events_.clear();
  fk_->SetFrameRate(30);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].message, "does not apply to DV");
  EXPECT_EQ(events_[0].severity, "WARNING");
  EXPECT_EQ(fk_->GetCurrentState(), cs_Preview);
  // A DV frame is 720 wide. Its height follows the _IsDVPal setting: 480 when unset or false, 576
  // when true.
  EXPECT_EQ(fk_->GetVideoWidth(), 720);
  EXPECT_EQ(fk_->GetVideoHeight(), 480);  // a DV device is NTSC until its settings say PAL
  fk_->VideoSettings().SetBool("_IsDVPal", true);
  EXPECT_EQ(fk_->GetVideoHeight(), 576);
  fk_->VideoSettings().SetBool("_IsDVPal", false);
  TFKTestAccess::SetDV(*fk_, false);
  TFKTestAccess::Set(*fk_, cs_None, 0);

  EXPECT_FALSE(fk_->OverlaysNeeded());
  // Setting a DC overlay handler is enough for OverlaysNeeded to report true.
  fk_->Events().OnFrameOverlayUsingDC = [](QObject*, const TFrameInfo&, ui::Canvas&) {};
  EXPECT_TRUE(fk_->OverlaysNeeded());

  // The player rate is frames over duration in 100-ns units: 250 frames in 100,000,000 units is 10
  // seconds, or 25 fps. A zero duration gives 0 instead of a division.
  TFKTestAccess::SetClip(*fk_, 250, 100000000);
  EXPECT_DOUBLE_EQ(fk_->GetPlayerFrameRate(), 25.0);
  TFKTestAccess::SetClip(*fk_, 250, 0);
  EXPECT_DOUBLE_EQ(fk_->GetPlayerFrameRate(), 0.0);
}

// A rate is kept in hundredths and becomes a format's frame time in 100-ns units: a rate that is
// not a number, below 0, or faster than one frame per unit is dropped silently as any refused
// property value, and the stored rate stays.
// The ratio divides the frame time into the player's step interval and the custom clock's rate
// value: a ratio that would overflow either, or stop the clock, is ignored like zero.
TEST_F(FKTest, SpeedRatiosOutOfRangeAreIgnoredAndTheStoredRatioStays) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double ratio, kept;
  };
  const Case cases[] = {
      {"not a number", std::nan(""), 0.5},
      {"zero", 0.0, 0.5},
      {"infinity", inf, 0.5},
      {"so small a step would not fit", 1e-300, 0.5},
      {"so large the clock would stop", 1e6, 0.5},
      {"slow", 0.1, 0.1},
      {"fast", 16.0, 16.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first stores 0.5, so a kept value of 0.5 means the ratio was ignored. 1e-300 and
    // 1e6 are refused; 0.1 and 16 are taken.
    fk_->SetPlayerSpeedRatio(0.5);
    fk_->SetPlayerSpeedRatio(c.ratio);
    EXPECT_DOUBLE_EQ(fk_->GetPlayerSpeedRatio(), c.kept);
  }
}

TEST_F(FKTest, FrameRatesOutOfRangeAreDroppedAndTheStoredRateStays) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double fps, kept;
  };
  // 3e7 fps is 3,000,000,000 hundredths. 1e7 fps gives a frame time of exactly one 100-ns unit and
  // is kept, while 10000000.01 gives less than one unit and is dropped.
  const Case cases[] = {
      {"not a number", std::nan(""), 25.0},
      {"negative", -0.5, 25.0},
      {"minus infinity", -inf, 25.0},
      {"infinity", inf, 25.0},
      {"huge", 1e300, 25.0},
      {"past what hundredths hold", 3e7, 25.0},
      {"just past one frame per unit", 10000000.01, 25.0},
      {"one frame per unit", 1e7, 1e7},
      {"zero: the device's own rate", 0.0, 0.0},
      {"a fraction", 12.5, 12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 25 is stored before each case so that kept shows whether the new rate replaced it. events_
    // must stay empty because a dropped rate logs nothing.
    fk_->SetFrameRate(25.0);
    events_.clear();
    fk_->SetFrameRate(c.fps);
    EXPECT_DOUBLE_EQ(fk_->GetCurrentFrameRate(), c.kept);
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(FKTest, TheBusyCursorNeverGoesBelowZero) {
  // The depth counts busy requests. A false at 0 stays at 0, true, true, false leaves 1, and two
  // more falses end at 0, not -1.
  fk_->SetBusyCursor(false);
  EXPECT_EQ(BusyCursorDepth(), 0);
  fk_->SetBusyCursor(true);
  fk_->SetBusyCursor(true);
  fk_->SetBusyCursor(false);
  EXPECT_EQ(BusyCursorDepth(), 1);
  fk_->SetBusyCursor(false);
  fk_->SetBusyCursor(false);
  EXPECT_EQ(BusyCursorDepth(), 0);
}

TEST_F(FKTest, ADestroyedComponentFiresNothing) {
  int logs = 0;
  fk_->Events().OnLog = [&](QObject*, int, const QString&, const QString&) { ++logs; };
  fk_->Events().OnRecordingCompleted = [&](QObject*, const QString&, bool) { ++logs; };
  // Destroyed during a written recording, the component fires neither OnLog nor
  // OnRecordingCompleted, whereas StopRecording fires the completion event.
  TFKTestAccess::Set(*fk_, cs_Recording, 0, true);
  fk_.reset();
  EXPECT_EQ(logs, 0);
}

// Finds a property row by name. For a missing name it records a failure and returns the first row
// so the test can go on, which requires rows to be non-empty.
const TPropertyRow& RowOf(const std::vector<TPropertyRow>& rows, const char* name) {
  for (const TPropertyRow& row : rows)
    if (QByteArray(row.name) == name) return row;
  ADD_FAILURE() << "no property " << name;
  return rows.front();
}

TEST_F(FKTest, PlainPropertiesStartAtTheirDefaultsAndDropValuesOutOfRange) {
  const auto rows = PlainProperties();
  // Each row's getter must return its declared default on a fresh component.
  for (const TPropertyRow& row : rows) EXPECT_EQ(row.get(*fk_), row.defaultValue) << row.name;
  EXPECT_EQ(fk_->GetStoragePath(), QDir::currentPath());
  EXPECT_EQ(fk_->GetVideoRenderer(), vr_VMR7);

  // Values each setter refuses. After each one the getter must still return the default, since
  // nothing earlier in the row was accepted.
  const std::vector<std::pair<const char*, std::vector<QVariant>>> ignored = {
      {"JPEGQuality", {0, 101, -3}},
      {"AudioFormat", {29, -1}},
      {"PreallocCapFileSizeInMB", {0, -100}},
      {"VideoSource", {2, -1}},
      {"VideoRenderer", {4}},
      {"FrameGrabber", {4}},
      {"FrameGrabberRGBFormat", {6}},
      {"TextOverlay_Align", {3}},
      {"ASFAudioChannels", {0, 3, -2}},
      {"ASFVideoBitRate", {0, -2}},
      {"ASFVideoQuality", {-2}},
      {"BurstCount", {-1}},
      {"PlayerFastSeekSpeedRatio", {0, -4}},
      {"MotionDetector_ReduceCPULoad", {0, 65536}},
      {"MotionDetector_MaxDetectionsPerSecond", {-0.5}},
      {"PreviewZoomSize", {-1}},
  };
  for (const auto& [name, values] : ignored) {
    const TPropertyRow& row = RowOf(rows, name);
    for (const QVariant& v : values) {
      row.set(*fk_, v);
      EXPECT_EQ(row.get(*fk_), row.defaultValue) << name << " := " << v.toString().toStdString();
    }
  }
  // 28 is accepted and maps to af_48000_16b_2ch, one below the refused 29.
  RowOf(rows, "AudioFormat").set(*fk_, 28);
  EXPECT_EQ(fk_->GetAudioFormat(), af_48000_16b_2ch);
}

TEST_F(FKTest, PropertiesWithRulesStartAtTheirDefaults) {
  const TFK& k = *fk_;
  EXPECT_EQ(k.GetVideoDevice(), 0);
  EXPECT_EQ(k.GetAudioDevice(), 0);
  EXPECT_TRUE(k.GetSpeakerControl());
  EXPECT_EQ(k.GetRecordingMethod(), rm_AVI);
  EXPECT_FALSE(k.GetRecordingCanPause());
  EXPECT_EQ(k.GetRecordingFileName(), QString());
  EXPECT_EQ(k.GetAutoFilePrefix(), "fk");
  EXPECT_FALSE(k.GetBurstMode());
  EXPECT_EQ(k.GetPlayerSpeedRatio(), 1.0);
  EXPECT_TRUE(k.GetPlayerAudioRendering());
  EXPECT_EQ(k.GetPlayerForcedCodec(), QString());
  EXPECT_EQ(k.GetPlayerTrackBar(), nullptr);
  EXPECT_TRUE(k.GetTextOverlay_String().startsWith("Note: the date/time formats are\r\nstandard and can be modified.\r\n\r\n"));
  EXPECT_TRUE(k.GetTextOverlay_String().endsWith("\r\ntime (ns): %time_100ns%"));
  EXPECT_EQ(k.GetTextOverlay_Font().color, core::clAqua);
  EXPECT_EQ(k.GetShapeOverlay(), nullptr);
  EXPECT_EQ(k.GetVideoProcessing_Deinterlacing(), di_Disabled);
  EXPECT_EQ(k.GetVideoProcessing_Rotation(), rt_0_deg);
  EXPECT_FALSE(k.GetMotionDetector_Enabled());
  EXPECT_EQ(k.GetBackgroundColor(), core::clBlack);
  EXPECT_EQ(k.GetBorderStyle(), bsSingle);
  EXPECT_EQ(k.GetPropertyPageSaver(), nullptr);
  EXPECT_EQ(k.GetCurrentFrameRate(), 25.0);
  EXPECT_EQ(k.GetVideoSizeWidth(), 320);
  EXPECT_EQ(k.GetVideoSizeHeight(), 240);
  EXPECT_FALSE(k.OverlaysNeeded());
  // Entry 9 of each slot from tpf_VideoSource to tpf_AudioRecording starts disabled.
  for (int slot = tpf_VideoSource; slot <= tpf_AudioRecording; ++slot)
    EXPECT_FALSE(k.ThirdPartyFilter(slot, 9).enabled);
  // The two windows share most defaults, but the dual window starts inactive and not embedded, and
  // sits at left 400 instead of 10.
  const std::array<bool, 8> displayBools = {k.GetDisplay_Active(), k.GetDisplay_AutoSize(), k.GetDisplay_Embedded(),
                                            k.GetDisplay_FullScreen(), k.GetDisplay_KeepAspectRatio(),
                                            k.GetDisplay_StayOnTop(), k.GetDisplay_MouseMovesWindow(),
                                            k.GetDisplay_VideoPortEnabled()};
  EXPECT_EQ(displayBools, (std::array<bool, 8>{true, true, true, false, true, false, true, true}));
  const std::array<bool, 8> dualBools = {k.GetDualDisplay_Active(), k.GetDualDisplay_AutoSize(),
                                         k.GetDualDisplay_Embedded(), k.GetDualDisplay_FullScreen(),
                                         k.GetDualDisplay_KeepAspectRatio(), k.GetDualDisplay_StayOnTop(),
                                         k.GetDualDisplay_MouseMovesWindow(), k.GetDualDisplay_VideoPortEnabled()};
  EXPECT_EQ(dualBools, (std::array<bool, 8>{false, true, false, false, true, false, true, true}));
  EXPECT_EQ((std::array<int, 5>{k.GetDisplay_Monitor(), k.GetDisplay_Width(), k.GetDisplay_Height(),
                                k.GetDisplay_Left(), k.GetDisplay_Top()}),
            (std::array<int, 5>{0, 320, 240, 10, 10}));
  EXPECT_EQ((std::array<int, 5>{k.GetDualDisplay_Monitor(), k.GetDualDisplay_Width(), k.GetDualDisplay_Height(),
                                k.GetDualDisplay_Left(), k.GetDualDisplay_Top()}),
            (std::array<int, 5>{0, 320, 240, 400, 10}));
}

TEST_F(FKTest, WhichSettersRefreshThePreviewWithAutoRefreshOnAndOff) {
  // One setter to try. prepare runs before the mode is set, change is the call, and reason is the
  // tag the refresh log line must name.
  struct Change {
    std::string name;
    std::function<void(TFK&)> prepare;  // before the mode is set
    std::function<void(TFK&)> change;
    const char* reason;       // null: the setter never refreshes
    bool checkedInNone = true;  // the refresh's mode check also runs with no mode
  };
  std::vector<Change> changes;
  const std::vector<TPropertyRow> rows = PlainProperties();
  for (const TPropertyRow& row : rows) {
    // A value the setter takes: one above the default, else one below; the other half of a boolean.
    auto changed = [&row](TFK& k) {
      const QVariant d = row.defaultValue;
      if (d.typeId() == QMetaType::Bool) return row.set(k, !d.toBool());
      if (d.typeId() == QMetaType::QString) return row.set(k, d.toString() + "x");
      for (double step : {1.0, -1.0}) {
        QVariant v = d;
        if (d.typeId() == QMetaType::Double) v = d.toDouble() + step;
        else if (d.typeId() == QMetaType::UInt) v = d.toUInt() + 1u;
        else v = d.toInt() + int(step);
        row.set(k, v);
        if (row.get(k) != d) return;
      }
    };
    // An empty reason in the table means the setter never refreshes.
    changes.push_back({row.name, nullptr, changed, *row.reason ? row.reason : nullptr});
  }
  // Index 2 is 640x480, a size different from the entries at 0 and 1.
  const QStringList sizes = {"320x240", "320x240", "640x480"};
  // With the images source, a frame rate change refreshes, and in no mode no mode check is
  // expected.
  auto images = [](TFK& k) { k.SetVideoSource(vs_VideoFromImages); };
  // With an RGB565 snapshot, turning the motion detector on refreshes; with the default format it
  // does not.
  auto rgb565 = [](TFK& k) { TFKTestAccess::SetSnapshotRGB(k, fgf_RGB565); };
  const std::vector<Change> special = {
      {"VideoDevice", nullptr, [](TFK& k) { k.SetVideoDevice(1); }, "dsvdev"},
      {"AudioDevice", nullptr, [](TFK& k) { k.SetAudioDevice(1); }, "dsadev"},
      {"VideoSize", [&](TFK& k) { TFKTestAccess::SetLists(k, sizes, {}); }, [](TFK& k) { k.SetVideoSize(2); },
       "dsvsz"},
      {"VideoSubtype", [&](TFK& k) { TFKTestAccess::SetLists(k, {}, {"", "YUY2"}); },
       [](TFK& k) { k.SetVideoSubtype(1); }, "dsvsty"},
      {"FrameRate of images", images, [](TFK& k) { k.SetFrameRate(12.5); }, "dsfr", false},
      {"VideoProcessing_Rotation", nullptr, [](TFK& k) { k.SetVideoProcessing_Rotation(rt_90_deg); }, "spr"},
      {"VideoProcessing_Deinterlacing half", nullptr,
       [](TFK& k) { k.SetVideoProcessing_Deinterlacing(di_HalfSize); }, "spdi"},
      {"VideoProcessing_Deinterlacing full", nullptr,
       [](TFK& k) { k.SetVideoProcessing_Deinterlacing(di_FullSize); }, nullptr},
      {"MotionDetector_Enabled on 16-bit frames", rgb565, [](TFK& k) { k.SetMotionDetector_Enabled(true); }, "scf",
       false},
      {"MotionDetector_Enabled", nullptr, [](TFK& k) { k.SetMotionDetector_Enabled(true); }, nullptr},
      {"SpeakerControl", nullptr, [](TFK& k) { k.SetSpeakerControl(false); }, nullptr},
      {"RecordingMethod", nullptr, [](TFK& k) { k.SetRecordingMethod(rm_ASF); }, nullptr},
      {"RecordingCanPause", nullptr, [](TFK& k) { k.SetRecordingCanPause(true); }, nullptr},
      {"RecordingFileName", nullptr, [](TFK& k) { k.SetRecordingFileName("a.avi"); }, nullptr},
      {"AutoFilePrefix", nullptr, [](TFK& k) { k.SetAutoFilePrefix("take"); }, nullptr},
      {"BurstMode", nullptr, [](TFK& k) { k.SetBurstMode(true); }, nullptr},
      {"PlayerSpeedRatio", nullptr, [](TFK& k) { k.SetPlayerSpeedRatio(2.0); }, nullptr},
      {"PlayerAudioRendering", nullptr, [](TFK& k) { k.SetPlayerAudioRendering(false); }, nullptr},
      {"PlayerForcedCodec", nullptr, [](TFK& k) { k.SetPlayerForcedCodec("mjpeg"); }, nullptr},
      {"TextOverlay_String", nullptr, [](TFK& k) { k.SetTextOverlay_String("%frame_count%"); }, nullptr},
      {"BackgroundColor", nullptr, [](TFK& k) { k.SetBackgroundColor(core::clTeal); }, nullptr},
      {"BorderStyle", nullptr, [](TFK& k) { k.SetBorderStyle(bsNone); }, nullptr},
      {"PreviewZoomSize", nullptr, [](TFK& k) { k.SetPreviewZoomSize(78); }, nullptr},
      {"Display_Width", nullptr, [](TFK& k) { k.SetDisplay_Width(640); }, nullptr},
      // A window switched on that shows no renderer yet asks for a new graph.
      {"DualDisplay_Active", nullptr, [](TFK& k) { k.SetDualDisplay_Active(true); }, "vwn"},
  };
  changes.insert(changes.end(), special.begin(), special.end());

  for (const Change& c : changes) {
    // Scenario 0 is auto refresh in preview, 1 is auto refresh in no mode, and 2 is no auto
    // refresh in preview.
    for (int scenario = 0; scenario < 3; ++scenario) {
      const bool autoRefresh = scenario != 2;
      const TCurrentState state = scenario == 1 ? cs_None : cs_Preview;
      SCOPED_TRACE(testing::Message() << c.name << (autoRefresh ? " auto refresh" : " no auto refresh") << " state "
                                      << state);
      // A fresh component per scenario keeps one change from leaking into the next.
      TFK k;
      std::vector<QString> messages;
      k.Events().OnLog = [&](QObject*, int, const QString&, const QString& m) { messages.push_back(m); };
      k.SetAutoRefreshPreview(autoRefresh);
      if (c.prepare) c.prepare(k);
      TFKTestAccess::Set(k, state, 0);
      TFKTestAccess::BindAudio(k, 0);
      ResetProcessLog();
      EnableProcessLog();
      messages.clear();
      c.change(k);
      const bool refreshed = LogHas("REFRESHING PREVIEW FROM ");
      const bool modeChecked = std::count(messages.begin(), messages.end(), "start preview first") > 0;
      // A refresh is expected only when the setter has a reason, auto refresh is on and a preview
      // runs. In no mode the refresh path logs "start preview first" instead, unless the row marks
      // the mode check as skipped there.
      const bool triggers = c.reason && autoRefresh;
      EXPECT_EQ(refreshed, triggers && state == cs_Preview);
      if (refreshed) {
        EXPECT_TRUE(LogHas(QStringLiteral("REFRESHING PREVIEW FROM ") + c.reason));
      }
      EXPECT_EQ(modeChecked, triggers && state == cs_None && c.checkedInNone);
    }
  }
  // The frame grabber's format rebuilds nothing while the grabber is off.
  TFKTestAccess::Set(*fk_, cs_Preview, 0);
  // With the frame grabber disabled, a new RGB format leaves the running preview alone.
  fk_->SetFrameGrabber(fg_Disabled);
  ResetProcessLog();
  EnableProcessLog();
  fk_->SetFrameGrabberRGBFormat(fgf_RGB24);
  EXPECT_FALSE(LogHas("REFRESHING PREVIEW FROM"));
  TFKTestAccess::Set(*fk_, cs_None, 0);
}

TEST_F(FKTest, SettersWithRulesWarnStoreOrIgnore) {
  auto lastMessage = [&] { return events_.empty() ? QString() : events_.back().message; };
  TFKTestAccess::Set(*fk_, cs_Recording, 0, true);
  // During a written recording, changing the method or RecordingCanPause is stored with a warning
  // that the recording must be restarted. 7 is not a method and is ignored.
  fk_->SetRecordingMethod(rm_ASF);
  EXPECT_EQ(lastMessage(), "Recording needs to be restarted");
  EXPECT_EQ(events_.back().severity, "WARNING");
  events_.clear();
  fk_->SetRecordingMethod(7);
  EXPECT_EQ(fk_->GetRecordingMethod(), rm_ASF);
  fk_->SetRecordingCanPause(true);
  EXPECT_EQ(lastMessage(), "Recording needs to be restarted");
  events_.clear();
  // Speaker control is refused with a warning while capturing.
  fk_->SetSpeakerControl(false);
  EXPECT_EQ(lastMessage(), "stop capture first");
  EXPECT_EQ(events_.back().severity, "WARNING");
  TFKTestAccess::Set(*fk_, cs_None, 0);

  events_.clear();
  // 0 and -2 are ignored, leaving the default 1.0. A ratio below 1 is taken with a hint about
  // audio rendering, and turning audio rendering off logs nothing.
  fk_->SetPlayerSpeedRatio(0);
  fk_->SetPlayerSpeedRatio(-2);
  EXPECT_EQ(fk_->GetPlayerSpeedRatio(), 1.0);
  fk_->SetPlayerSpeedRatio(0.5);
  EXPECT_EQ(lastMessage(), "disable PlayerAudioRendering if the clip freezes when speed ratio < 1");
  events_.clear();
  fk_->SetPlayerAudioRendering(false);
  EXPECT_TRUE(events_.empty());

  fk_->SetRecordingFileName("take1.avi");
  // The name RENEW clears the stored recording file name instead of being stored.
  fk_->SetRecordingFileName("RENEW");
  EXPECT_EQ(fk_->GetRecordingFileName(), QString());
  // The forced codec is trimmed of surrounding spaces.
  fk_->SetPlayerForcedCodec("  mjpeg ");
  EXPECT_EQ(fk_->GetPlayerForcedCodec(), "mjpeg");

  fk_->SetVideoProcessing_Deinterlacing(di_FullSize);
  EXPECT_EQ(fk_->GetVideoProcessing_Deinterlacing(), di_FullSize);
  // 3 is not a deinterlacing mode, so full size stays.
  fk_->SetVideoProcessing_Deinterlacing(3);
  EXPECT_EQ(fk_->GetVideoProcessing_Deinterlacing(), di_FullSize);
  fk_->SetVideoProcessing_Deinterlacing(di_Disabled);
  EXPECT_EQ(fk_->GetVideoProcessing_Deinterlacing(), di_Disabled);

  // A single border is 4 thick and no border 0; style 2 is ignored.
  EXPECT_EQ(fk_->BorderThickness(), 4);
  fk_->SetBorderStyle(2);
  EXPECT_EQ(fk_->GetBorderStyle(), bsSingle);
  fk_->SetBorderStyle(bsNone);
  EXPECT_EQ(fk_->BorderThickness(), 0);

  // The version is read-only: setting it changes nothing, and the getter keeps returning its fixed
  // text.
  fk_->SetVersion("v9");
  EXPECT_EQ(fk_->GetVersion(), "v5.3 (build 5.3.4 rev c), October 2, 2003");

  EXPECT_TRUE(fk_->GetDisplay_Active());
  EXPECT_FALSE(fk_->GetDualDisplay_Active());
  EXPECT_EQ(fk_->GetDualDisplay_Left(), 400);
  EXPECT_EQ(fk_->GetDisplay_Width(), 320);
  // Dual display setters write into the dual window's settings, and the main window keeps the dual
  // window as its partner.
  fk_->SetDualDisplay_Top(55);
  EXPECT_EQ(fk_->DualDisplayWindow().GetInt(TVideoWindow::Top), 55);
  EXPECT_EQ(fk_->DisplayWindow().Partner(), &fk_->DualDisplayWindow());
}

TEST_F(FKTest, ThePrefixFcatchlogSwitchesTheProcessLogOn) {
  ResetProcessLog();
  EXPECT_FALSE(ProcessLogEnabled());
  // Setting this prefix switches the process log on, starting from a reset, disabled log.
  fk_->SetAutoFilePrefix("fcatchlog");
  EXPECT_TRUE(ProcessLogEnabled());
}

TEST_F(FKTest, ModePredicatesReadTheBuildParameters) {
  // Five build properties go in, followed by the expected answer of each predicate while
  // recording.
  struct Case {
    int grabber, renderer, method, streaming;
    bool native;
    bool withoutGrabber, previewWhileRecording, previewRequired, asf;
  };
  // The first two rows differ in the renderer and in native recording, and only the second records
  // without the capture grabber. rm_ASF, or network streaming with rm_Stream, makes the output
  // ASF.
  const Case cases[] = {
      {fg_BothStreams, vr_VMR7, rm_AVI, ns_Disabled, false, false, false, true, false},
      {fg_BothStreams, vr_None, rm_AVI, ns_Disabled, true, true, false, true, false},
      {fg_PreviewStream, vr_None, rm_ASF, ns_Disabled, false, true, true, true, true},
      {fg_Disabled, vr_None, rm_Stream, ns_Disabled, false, true, false, false, false},
      {fg_Disabled, vr_VMR9, rm_Stream, ns_ASFDirectNetworkStreaming, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    fk_->SetFrameGrabber(c.grabber);
    fk_->SetVideoRenderer(c.renderer);
    fk_->SetRecordingMethod(c.method);
    fk_->SetNetworkStreaming(c.streaming);
    fk_->SetRecordingInNativeFormat(c.native);
    // The predicates read the snapshot, so it is taken after all five setters and before the mode
    // is set.
    fk_->SnapshotBuildParameters();
    TFKTestAccess::Set(*fk_, cs_Recording, 0);
    SCOPED_TRACE(testing::Message() << c.grabber << " " << c.renderer << " " << c.method);
    EXPECT_EQ(fk_->IsRecordingWithoutCaptureGrabber(), c.withoutGrabber);
    EXPECT_EQ(fk_->IsPreviewWhileRecording(), c.previewWhileRecording);
    EXPECT_EQ(fk_->IsPreviewStreamRequired(), c.previewRequired);
    EXPECT_EQ(fk_->IsAsfOutput(), c.asf);
    EXPECT_FALSE(fk_->IsRecordingMpegNatively());
    TFKTestAccess::Set(*fk_, cs_None, 0);
  }
}

// A QObject type with its own meta-object. SetPropertyPageSaver keeps an object of this type and
// refuses a plain QObject.
class TPropertyPageSaverForTest : public QObject {
  Q_OBJECT
};

TEST_F(FKTest, OnlyAPropertyPageSaverIsKeptAndItsDestructionClearsIt) {
  QObject other;
  fk_->SetPropertyPageSaver(&other);
  EXPECT_EQ(fk_->GetPropertyPageSaver(), nullptr);
  auto* saver = new TPropertyPageSaverForTest;
  fk_->SetPropertyPageSaver(saver);
  EXPECT_EQ(fk_->GetPropertyPageSaver(), saver);
  // Deleting the saver clears the stored pointer, so the getter returns null instead of the
  // deleted object.
  delete saver;
  EXPECT_EQ(fk_->GetPropertyPageSaver(), nullptr);
}

}  // namespace test
}  // namespace kestrom::engine

#include "FKTest.moc"
