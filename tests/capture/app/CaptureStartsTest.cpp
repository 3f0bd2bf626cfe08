// What the capture form lets start while other work runs, on the real component, graph and test
// camera: every start button against every running mode, refused or run, and every recording
// ending at its limit back in preview; recordings that cannot start or that fail telling the coach
// why; the test buttons and dialogs of the recording pages.

#include "CaptureFormFixture.h"
#include "capture/app/CaptureGlobals.h"
#include "capture/app/CaptureModes.h"
#include "capture/app/KestromCaptureForm.h"
#include "capture/app/ProgramMain.h"
#include "capture/app/RecordingRules.h"
#include "capture/engine/EngineHelpers.h"
#include "platform/core/Paths.h"
#include "platform/dshow/sources/TestDevices.h"
#include "platform/ui/Dialogs.h"
#include "tests/platform/core/FolderMount.h"
#include "tools/ClipWriter.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace kestrom::capture {
namespace {

using kestrom::test::FolderMount;

/** @brief Fills the folder's file system until it takes no more bytes. */
void FillUp(const QString& folder) {
  QFile filler(QDir(folder).filePath("filler.bin"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(64 * 1024, 'x');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
}

class StartsFormTest : public CaptureFormFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CaptureFormFixture::SetUp());
    dshow::SetTestDevicesLive(true);
    UseTestCameraOnly();
    Start();
    ASSERT_EQ(State(), engine::cs_Preview);
    checkRequested_ = QObject::connect(&mediator_, &CaptureMediator::PreallocationCheckRequested,
                                       [this] { ++checksRequested_; });
  }
  void TearDown() override {
    QObject::disconnect(checkRequested_);
    EXPECT_EQ(dialogs_.dialogs.Pending(), 0u);
    CaptureFormFixture::TearDown();
  }

  void Push(ui::ScriptedDialogs::Answer answer) { dialogs_.dialogs.Push(std::move(answer)); }
  void Choose(QGroupBox* group, int item) {
    group->findChild<QRadioButton*>(group->objectName() + QStringLiteral("_%1").arg(item))->setChecked(true);
  }
  bool WaitRecording() { return WaitFor([this] { return State() == engine::cs_Recording && form_->RecordingCounted; }); }
  /** @brief Back in preview with nothing left armed, the start buttons free again. */
  bool WaitPreview(int boundMs = 60000) {
    return WaitFor([this] { return State() == engine::cs_Preview && dialogs_.dialogs.Pending() == 0 &&
                                   !form_->RelayMode && form_->StartCaptureButton->isEnabled(); },
                   boundMs);
  }
  QString WriteClip(const QString& name, int frames) {
    tools::ClipSpec clip;
    clip.path = QDir(clips_.path()).filePath(name);
    clip.frames = frames;
    clip.size = {320, 240};
    clip.rateNum = 25;
    QString error;
    EXPECT_TRUE(tools::WriteClip(clip, &error)) << error.toStdString();
    return clip.path;
  }

  QTemporaryDir clips_;
  int checksRequested_ = 0;
  QMetaObject::Connection checkRequested_;
};

class CaptureAppStarts : public StartsFormTest {};
class CaptureAppFailures : public StartsFormTest {};

// Each mode runs; while it runs every start button of every page is pressed and must leave the
// running work as it is (no dialog asked, no file, mode or step changed); the mode then ends by
// its limit and the form comes back to preview. Beside an open player the starts run instead.
TEST_F(CaptureAppStarts, EveryStartButtonAgainstEveryRunningMode) {
  TKestromCaptureForm& form = *form_;
  struct Button {
    const char* name;
    QPushButton* TKestromCaptureForm::*button;
    bool movesPlayer = false;  // moves the open player rather than starting something
  };
  const Button buttons[] = {
      {"Capture Video", &TKestromCaptureForm::StartCaptureButton},
      {"Relay Video Capture", &TKestromCaptureForm::RelayCaptureButton},
      {"play any clip", &TKestromCaptureForm::AnyClipButton},
      {"last capture", &TKestromCaptureForm::LastCaptureButton},
      {"last compression", &TKestromCaptureForm::SpeedButton1},
      {"Save Video", &TKestromCaptureForm::SaveBitBtn},
      {"Create Bitmaps", &TKestromCaptureForm::Button13},
      {"Preallocate", &TKestromCaptureForm::Button11},
      {"Check the Current Pre-Allocation File Status", &TKestromCaptureForm::SampleSetupButton},
      {"Play", &TKestromCaptureForm::PlayBitBtn, true},
      {"Pause", &TKestromCaptureForm::PauseBitBtn, true},
      {"Reset", &TKestromCaptureForm::ResetButton, true},
      {"trim in", &TKestromCaptureForm::TriminButton, true},
      {"trim out", &TKestromCaptureForm::TrimOutButton, true},
  };
  // Every control of the one table (starts, what moves the clip, the settings a run reads) is
  // on the form, and disabled while a mode runs.
  const auto everyControlDisabled = [&](const char* mode) {
    for (const char* name : StartControlNames()) {
      const QWidget* control = form.findChild<QWidget*>(QString::fromLatin1(name));
      ASSERT_NE(control, nullptr) << name;
      EXPECT_FALSE(control->isEnabled()) << mode << " / " << name;
    }
  };
  // Back in preview each is enabled again, as far as its own rule goes: what works on a clip waits
  // for one, and the sequence's fields for "Sequential Capture".
  const auto everyControlBack = [&](const char* mode) {
    const QStringList waiting = {"SaveBitBtn",     "PlayBitBtn",      "PauseBitBtn",          "ResetButton",
                                 "TriminButton",   "TrimOutButton",   "ScrollBar1",           "TrimInSpinEdit",
                                 "TrimOutSpinEdit", "OpenDir",        "FileDirectoryEditBox", "FileNameEditBox",
                                 "SequenceNumberSpinEdit"};
    for (const char* name : StartControlNames())
      EXPECT_EQ(form.findChild<QWidget*>(QString::fromLatin1(name))->isEnabled(), !waiting.contains(name))
          << mode << " / " << name;
  };
  // "High" and "Video Compression On": the compressors and their settings are offered when idle.
  Choose(form.VideoQualityRadioBox, 1);
  form.CheckBox1->setChecked(true);
  everyControlBack("before");

  // Every one is disabled while the mode runs; its handler refuses all the same.
  auto pressEveryStartRefused = [&](const char* mode) {
    everyControlDisabled(mode);
    const int state = State();
    const QString recording = form.Framecatcher->GetRecordingFileName();
    const bool relay = form.RelayMode;
    const size_t asked = dialogs_.dialogs.Asked().size();
    for (const Button& b : buttons) {
      SCOPED_TRACE(testing::Message() << mode << " / " << b.name);
      EXPECT_FALSE((form.*b.button)->isEnabled());
      // The starts' own refusal, as a click that came before the button was disabled would meet it.
      if (!b.movesPlayer) emit(form.*b.button)->clicked();
      EXPECT_EQ(State(), state);
      EXPECT_EQ(form.Framecatcher->GetRecordingFileName(), recording);
      EXPECT_EQ(form.RelayMode, relay);
      EXPECT_FALSE(form.StartRecordingTimer->isActive());
      EXPECT_FALSE(form.CreateBitmapTimer->isActive());
      EXPECT_EQ(dialogs_.dialogs.Asked().size(), asked) << "a dialog was asked";
      EXPECT_EQ(checksRequested_, 0);
    }
  };
  QTemporaryDir sequenceFolder;

  struct Mode {
    const char* name;
    std::function<void()> start;   // runs the mode up to where it records (or plays, or re-encodes)
    std::function<void()> finish;  // lets it end by its limit, answering its questions
  };
  const Mode modes[] = {
      {"single capture, full size",
       [&] {
         Choose(form.VideoCaptureSize, 0);
         Push(ui::mrOk);
         form.StartCaptureButton->click();
         form.RecordingTimeLimit = 2;
         ASSERT_TRUE(WaitRecording());
       },
       [&] { Push(ui::mrNo); }},  // play the captured video?
      {"relay",
       [&] {
         Push(ui::mrOk);
         form.RelayCaptureButton->click();
         form.RelayDuration = 1;
         ASSERT_TRUE(WaitRecording());
       },
       [&] {
         // Its playback is part of the relay: still nothing starts.
         ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Player; }));
         Push(ui::mrNo);  // play it again?
         Push(ui::mrNo);  // save it?
         pressEveryStartRefused("relay playing back");
       }},
      {"single capture, half size",
       [&] {
         Choose(form.VideoCaptureSize, 1);
         Push(ui::mrOk);
         form.StartCaptureButton->click();
         form.RecordingTimeLimit = 2;
         ASSERT_TRUE(WaitRecording());
       },
       [&] { Push(ui::mrNo); }},  // save the video?
      {"sequence",
       [&] {
         Choose(form.VideoCaptureSize, 0);
         form.SequenceCheckBox->setChecked(true);
         form.FileDirectoryEditBox->setText(sequenceFolder.path());
         Push(ui::mrOk);
         form.StartCaptureButton->click();
         form.RecordingTimeLimit = 2;
         ASSERT_TRUE(WaitRecording());
       },
       [&] {
         Push(ui::mrCancel);  // record the next video?
         ASSERT_TRUE(WaitFor([&] { return dialogs_.dialogs.Pending() == 0; }));
         form.SequenceCheckBox->setChecked(false);
       }},
      {"re-encoding",
       [&] {
         form.OpenPlayerFile(WriteClip("long.avi", 100));
         ASSERT_EQ(State(), engine::cs_Player);
         // The re-encoding runs inside "Save Video", its events pumped: the buttons are pressed
         // at its first progress report, as a coach's click would come.
         auto progress = form.Framecatcher->OnReencodingProgress;
         bool pressed = false;
         form.Framecatcher->OnReencodingProgress = [&](QObject* sender, const engine::TProgressInfo& info) {
           if (!pressed && State() == engine::cs_Reencoding) {
             pressed = true;
             pressEveryStartRefused("re-encoding");
           }
           progress(sender, info);
         };
         Push(QDir(clips_.path()).filePath("out.avi"));
         Push(ui::mrNo);  // play it?
         form.SaveBitBtn->click();
         form.Framecatcher->OnReencodingProgress = progress;
         EXPECT_TRUE(pressed);
       },
       [] {}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    ASSERT_NO_FATAL_FAILURE(mode.start());
    if (State() == engine::cs_Recording) pressEveryStartRefused(mode.name);
    ASSERT_NO_FATAL_FAILURE(mode.finish());
    ASSERT_TRUE(WaitPreview()) << LogLines().join('|').toStdString();
    EXPECT_FALSE(form.Framecatcher->GetDisplay_FullScreen());
    everyControlBack(mode.name);
  }
  EXPECT_TRUE(QFile::exists(QDir(clips_.path()).filePath("out.avi")));

  // An open player refuses nothing: every start is offered, and a capture closes the player and
  // records to its limit.
  form.OpenPlayerFile(WriteClip("clip.avi", 20));
  ASSERT_EQ(State(), engine::cs_Player);
  for (const Button& b : buttons) EXPECT_TRUE((form.*b.button)->isEnabled()) << b.name;
  for (QWidget* control : {static_cast<QWidget*>(form.ScrollBar1), static_cast<QWidget*>(form.TrimInSpinEdit)})
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  Choose(form.VideoCaptureSize, 1);
  Push(ui::mrOk);
  form.StartCaptureButton->click();
  form.RecordingTimeLimit = 2;
  ASSERT_TRUE(WaitRecording());
  Push(ui::mrNo);
  ASSERT_TRUE(WaitPreview());
  EXPECT_GE(form.RecordedSeconds, 2);
  EXPECT_EQ(checksRequested_, 0);
}

// ---------------------------------------------------------------- failures

TEST(CaptureAppFailureRules, TheMessageNamesTheFolderAndTheReason) {
  QTemporaryDir dir;
  const QString file = QDir(dir.path()).filePath("Sample.avi");
  const QString reported = RecordingFailureMessage(file, true, true);
  EXPECT_TRUE(reported.contains(file)) << reported.toStdString();
  EXPECT_TRUE(reported.contains("the disk is full")) << reported.toStdString();
  const QString notStarted = RecordingFailureMessage(file, false, false);
  EXPECT_TRUE(notStarted.contains(dir.path())) << notStarted.toStdString();
  EXPECT_FALSE(notStarted.contains("the disk is full")) << notStarted.toStdString();
  // A folder that is not there takes no file, and says why.
  const QString missing = RecordingFailureMessage(QDir(dir.path()).filePath("gone/Sample.avi"), false, false);
  EXPECT_TRUE(missing.contains("the folder cannot be written to (")) << missing.toStdString();
}

// A failed "Save Video" names its folder and why when the folder takes no file or the disk is
// full; otherwise the video is most likely open in an analysis window, as the coach is told.
TEST(CaptureAppFailureRules, AFailedSaveNamesTheFolderAndWhyOrThatTheVideoIsInUse) {
  QTemporaryDir dir;
  const QString dest = QDir(dir.path()).filePath("Trim.avi"), missing = QDir(dir.path()).filePath("gone/Trim.avi");
  const QString inUse = "It is not possible to write to the video \r\n " + dest +
                        " \r\nThis video could still be in use in either the Main or\r\n"
                        "Best window of your Kestrom System. Please check.";
  const struct {
    const char* name;
    QString dest;
    bool diskFull;
    QString message;  // whole, or its beginning followed by "*"
  } cases[] = {
      {"in use", dest, false, inUse},
      {"full disk", dest, true,
       "The video " + dest + " could not be saved in the folder\r\n" + dir.path() + ":\r\nthe disk is full."},
      {"no such folder", missing, false,
       "The video " + missing + " could not be saved in the folder\r\n" + dir.path() +
           "/gone:\r\nthe folder cannot be written to (*"},
  };
  for (const auto& c : cases) {
    const QString message = ReencodingFailureMessage(c.dest, c.diskFull);
    if (c.message.endsWith('*'))
      EXPECT_TRUE(message.startsWith(c.message.chopped(1))) << c.name << ": " << message.toStdString();
    else
      EXPECT_EQ(message, c.message) << c.name;
  }
}

// "Save Video" into a read-only folder and onto a full disk: the coach is told the folder and why,
// the video saved there before stays as it was, and no file of the run is left beside it.
TEST_F(CaptureAppFailures, ASaveIntoAReadOnlyFolderOrOntoAFullDiskSaysWhyAndKeepsTheOldVideo) {
  TKestromCaptureForm& form = *form_;
  const QString clip = WriteClip("clip.avi", 100);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<FolderMount>(const QString&)> make;
    QString reason;
    bool fill = false;  // the file system is filled up first
  };
  const Case cases[] = {
      {"read-only folder", [](const QString& folder) { return FolderMount::ReadOnly(folder); },
       "the folder cannot be written to ("},
      {"full disk",
       [](const QString& folder) {
         auto small = FolderMount::Small(folder, "1m");
         QFile old(QDir(folder).filePath("Trim.avi"));
         if (small && old.open(QIODevice::WriteOnly)) old.write(QByteArray(20000, 'o'));
         return small;
       },
       "the disk is full.", true},
  };
  int failures = 0;
  QStringList notMade;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    const QString dest = QDir(folder.path()).filePath("Trim.avi");
    {
      QFile old(dest);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write(QByteArray(20000, 'o')) == 20000);
    }
    const std::unique_ptr<FolderMount> mount = c.make(folder.path());
    if (!mount) {
      notMade << c.name;
      continue;
    }
    if (c.fill) {
      ASSERT_NO_FATAL_FAILURE(FillUp(folder.path()));
    }
    const QStringList before = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    form.OpenPlayerFile(clip);
    ASSERT_EQ(State(), engine::cs_Player);
    Push(dest);
    Push(ui::mrOk);  // the failure
    form.SaveBitBtn->click();
    ++failures;
    ASSERT_TRUE(WaitFor([&] { return LogLines().filter("Failed to reencode").size() == failures; }))
        << LogLines().join('|').toStdString();
    const QString message = Messages().last();
    EXPECT_TRUE(message.startsWith("The video " + dest + " could not be saved in the folder\r\n" + folder.path() +
                                   ":\r\n" + c.reason))
        << message.toStdString();
    QFile old(dest);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray(20000, 'o'));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), before);
    ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Preview; }));
    // The page shows no clip now; "Save Video" is offered again with the clip open once more.
    EXPECT_FALSE(form.SaveBitBtn->isEnabled());
    form.OpenPlayerFile(clip);
    EXPECT_TRUE(form.SaveBitBtn->isEnabled());
  }
  // The cases that could be made were checked; the others are not passed off as checked.
  if (!notMade.isEmpty()) GTEST_SKIP() << notMade.join(", ").toStdString() << " cannot be made here";
}

// A recording that filled the disk keeps its file, and that file fills the disk; the next
// "Capture Video" replaces it, so it starts, and ends as failed only when the disk is full again.
TEST_F(CaptureAppFailures, ARecordingAfterOneThatFilledTheDiskStartsIntoTheSameFile) {
  TKestromCaptureForm& form = *form_;
  const std::unique_ptr<FolderMount> small = FolderMount::Small(Globals().WorkingFolder, "30m");
  if (!small) GTEST_SKIP() << "no small file system can be mounted here";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Push(ui::mrOk);  // ready to start
    Push(ui::mrOk);  // the failure
    form.StartCaptureButton->click();
    form.RecordingTimeLimit = 120;
    ASSERT_TRUE(WaitRecording()) << Messages().join('|').toStdString();
    ASSERT_TRUE(WaitFor([&] { return Messages().filter("has failed:\r\nthe disk is full.").size() == run; }, 120000))
        << Messages().join('|').toStdString() << " / " << LogLines().join('|').toStdString();
    ASSERT_TRUE(WaitPreview()) << "state " << State() << ", pending " << dialogs_.dialogs.Pending() << ": "
                               << Messages().join('|').toStdString() << " / " << LogLines().join('|').toStdString();
    EXPECT_GT(QFileInfo(Globals().SampleFile).size(), 25'000'000);
  }
  EXPECT_TRUE(Messages().filter("could not be started").isEmpty()) << Messages().join('|').toStdString();
}

/** @brief The free space the capture engine measures, as a full or nearly full disk would show it. */
class ScopedFreeSpace {
 public:
  explicit ScopedFreeSpace(uint64_t bytes) {
    engine::SetFreeSpaceProbe([bytes](const QString&) { return std::optional<uint64_t>(bytes); });
  }
  ~ScopedFreeSpace() { engine::SetFreeSpaceProbe(nullptr); }
  ScopedFreeSpace(const ScopedFreeSpace&) = delete;
  ScopedFreeSpace& operator=(const ScopedFreeSpace&) = delete;
};

// The working folder made read-only while the program runs, its volume nearly full too: "Capture
// Video" tells the coach the folder and that it is read-only (not that the disk is full), and the
// preview runs again without "Reset Preview".
TEST_F(CaptureAppFailures, AReadOnlyWorkingFolderSaysWhyAndPreviewRunsAgain) {
  TKestromCaptureForm& form = *form_;
  const std::unique_ptr<FolderMount> readOnly = FolderMount::ReadOnly(Globals().WorkingFolder);
  if (!readOnly) GTEST_SKIP() << "the folder cannot be made read-only here";
  const ScopedFreeSpace little(512 * 1024);
  Push(ui::mrOk);  // the failure
  form.StartCaptureButton->click();
  ASSERT_TRUE(WaitFor([&] { return Messages().filter("the folder cannot be written to").size() == 1; }))
      << Messages().join('|').toStdString() << " / " << LogLines().join('|').toStdString();
  const QString message = Messages().filter("the folder cannot be written to").first();
  EXPECT_EQ(message.toStdString(), ("The recording could not be started in the folder\r\n" + Globals().WorkingFolder +
                                    ":\r\nthe folder cannot be written to (it is read-only).")
                                       .toStdString());
  EXPECT_TRUE(LogLines().contains("capture failed."));
  ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Preview; }));
  EXPECT_TRUE(form.Framecatcher->isVisible());
  EXPECT_TRUE(form.StartCaptureButton->isEnabled());
  EXPECT_FALSE(form.findChild<QWidget*>("StopRecordingPanel")->isVisible());
}

// A full disk: a capture that cannot start for want of space, and one that ended in failure on a
// volume with no space left, both say the disk is full, and neither is rated.
TEST_F(CaptureAppFailures, AFullDiskIsToldAsSuchAndNeverRated) {
  TKestromCaptureForm& form = *form_;
  const std::unique_ptr<FolderMount> small = FolderMount::Small(Globals().WorkingFolder, "2m");
  if (!small) GTEST_SKIP() << "no small file system can be mounted here";
  Push(ui::mrOk);
  form.StartCaptureButton->click();
  ASSERT_TRUE(WaitFor([&] { return Messages().filter("the disk is full").size() == 1; }))
      << Messages().join('|').toStdString() << " / " << LogLines().join('|').toStdString();
  ASSERT_TRUE(WaitFor([&] { return State() == engine::cs_Preview; }));

  // The recording's completion reports a failure; the volume has no space left.
  ASSERT_NO_FATAL_FAILURE(FillUp(Globals().WorkingFolder));
  form.CaptureJob = 1;
  form.RecordingSettings.HalfSize = false;
  form.CapturedFrames = 67;
  form.DroppedFrameCount = 1;
  Push(ui::mrOk);
  form.FramecatcherRecordingCompleted(Globals().SampleFile, false);
  EXPECT_EQ(Messages().filter("the disk is full").size(), 2);
  EXPECT_TRUE(Messages().last().contains(Globals().SampleFile)) << Messages().last().toStdString();
  EXPECT_FALSE(form.SummaryTimer->isActive());
  EXPECT_FALSE(form.findChild<QWidget*>("ReportBox")->isVisible());
  EXPECT_EQ(State(), engine::cs_Preview);
}

// A start is measured by its mode: a full-size capture at "Maximum" needs room for raw frames, a
// half-size one a quarter of that, a compressed one an eighth again (never below a megabyte). A
// start that does not fit names the folder, the free space and what its mode needs, and records
// nothing; one that fits records.
TEST_F(CaptureAppFailures, AStartIsMeasuredByItsModeAndARefusalNamesFreeAndNeededSpace) {
  TKestromCaptureForm& form = *form_;
  constexpr uint64_t kMB = 1 << 20;
  struct Case {
    const char* name;
    int size, quality;  // items of "Video Capture Size" and "Video Quality"
    uint64_t freeBytes;
    const char* refusal;  // the reason told; empty: the capture starts
  } const cases[] = {
      {"full size, Maximum", 0, 0, 7 * kMB / 2, "the disk is full (3.5 MB free, 23.8 MB needed)"},
      {"half size, Maximum", 1, 0, 7 * kMB / 2, "the disk is full (3.5 MB free, 6.0 MB needed)"},
      {"full size, High", 0, 1, 7 * kMB / 2, ""},
      {"half size, High", 1, 1, 7 * kMB / 2, ""},
      {"half size, High, on a nearly full disk", 1, 1, kMB / 2, "the disk is full (0.5 MB free, 1.0 MB needed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(Globals().SampleFile);
    const ScopedFreeSpace space(c.freeBytes);
    Choose(form.VideoCaptureSize, c.size);
    Choose(form.VideoQualityRadioBox, c.quality);
    const qsizetype told = Messages().size();
    if (*c.refusal) {
      Push(ui::mrOk);  // the refusal
      form.StartCaptureButton->click();
      ASSERT_TRUE(WaitFor([&] { return Messages().size() == told + 1; })) << LogLines().join('|').toStdString();
      EXPECT_EQ(Messages().last().toStdString(), ("The recording could not be started in the folder\r\n" +
                                                 Globals().WorkingFolder + ":\r\n" + c.refusal + ".")
                                                    .toStdString());
      ASSERT_TRUE(WaitPreview());
      EXPECT_FALSE(QFile::exists(c.size == 0 ? Globals().SampleFile : Globals().HalfSampleFile));
      continue;
    }
    Push(ui::mrOk);  // ready to start
    Push(ui::mrNo);  // save it? (half size) or play it? (full size)
    form.StartCaptureButton->click();
    form.RecordingTimeLimit = 1;
    ASSERT_TRUE(WaitRecording()) << Messages().join('|').toStdString();
    ASSERT_TRUE(WaitPreview()) << Messages().join('|').toStdString();
    EXPECT_EQ(Messages().size(), told + 2);
    EXPECT_GT(QFileInfo(c.size == 0 ? Globals().SampleFile : Globals().HalfSampleFile).size(), 0);
  }
}

// ---------------------------------------------------------------- one program

TEST_F(CaptureAppStarts, ASecondStartFindsTheFirstAndBringsItForward) {
  const std::unique_ptr<QLockFile> first = TakeProgramLock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(TakeProgramLock()) << "a second program must not run";
  form_->showMinimized();
  ASSERT_TRUE(form_->isMinimized());
  ASSERT_TRUE(BringRunningProgramForward());
  ASSERT_TRUE(WaitFor([&] { return !form_->isMinimized() && form_->isVisible(); }));
  first->unlock();
  EXPECT_TRUE(TakeProgramLock()) << "the lock goes with the first program";
}

// ---------------------------------------------------------------- test buttons and dialogs

TEST_F(CaptureAppStarts, PreallocateOnTheWorkingPageReservesTheSample) {
  TKestromCaptureForm& form = *form_;
  ASSERT_EQ(form.Button11->text(), "Preallocate");
  form.Button11->click();
  ASSERT_TRUE(WaitFor([&] { return LogLines().filter("preallocated file").size() == 1; }))
      << LogLines().join('|').toStdString();
  EXPECT_EQ(QFileInfo(Globals().SampleFile).size(), int64_t(512) * 1024 * 1024);
  EXPECT_NE(State(), engine::cs_Preview) << "the preview was stopped first";
}

TEST_F(CaptureAppStarts, CompressionSettingsLetsTheOpenPlayerStepAsideAndComeBack) {
  TKestromCaptureForm& form = *form_;
  form.OpenPlayerFile(WriteClip("clip.avi", 30));
  ASSERT_EQ(State(), engine::cs_Player);
  form.Framecatcher->SetPlayerFramePosition(12);
  // The coach opens the settings on the frame shown: a loaded machine may show it a while later.
  ASSERT_TRUE(WaitFor([&] { return form.Framecatcher->GetFrameNumber() == 12; })) << form.Framecatcher->GetFrameNumber();
  const int opened = LogLines().filter("playing ").size();
  Choose(form.VideoQualityRadioBox, 1);  // "High": the compressor and its settings are offered
  ASSERT_TRUE(form.VideoSettingsButton->isEnabled());
  Push(ui::PropertyFrameScript().Press("Cancel"));
  form.VideoSettingsButton->click();
  EXPECT_EQ(State(), engine::cs_Player);
  EXPECT_EQ(LogLines().filter("playing ").size(), opened + 1) << "the player was closed and opened again";
  EXPECT_TRUE(form.PlayerSuspended);
  EXPECT_EQ(form.SuspendedPlayerFile, QDir(clips_.path()).filePath("clip.avi"));
  EXPECT_TRUE(form.Framecatcher->IsPlayerPaused());
  // Back on the frame it showed when it stepped aside.
  EXPECT_EQ(form.SuspendedPlayerFrame, 12);
  EXPECT_TRUE(WaitFor([&] { return form.Framecatcher->GetFrameNumber() == 12; }))
      << form.Framecatcher->GetFrameNumber();
}

TEST_F(CaptureAppStarts, SaveAndOpenDialogsStartInTheWorkingFolder) {
  TKestromCaptureForm& form = *form_;
  Push(std::monostate{});  // play any clip: cancelled
  form.AnyClipButton->click();
  form.CaptureJob = 1;
  form.RecordingSettings.HalfSize = true;
  Push(ui::mrYes);         // save the video?
  Push(std::monostate{});  // its save dialog: cancelled
  form.FramecatcherRecordingCompleted(Globals().HalfSampleFile, true);
  QStringList folders;
  for (const ui::AskedItem& item : dialogs_.dialogs.Asked())
    if (const auto* file = std::get_if<ui::FileRequest>(&item)) folders << file->initialDir;
  EXPECT_EQ(folders, QStringList({Globals().WorkingFolder, Globals().WorkingFolder}));
}

}  // namespace
}  // namespace kestrom::capture
