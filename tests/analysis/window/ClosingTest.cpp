// Closing the windows and the program, the close-file dialog, other programs of the system, help
// and the tab control, driven as the coach drives them.
#include "StartUpFixture.h"
#include "analysis/drawing/DrawingControls.h"
#include "common/startup/GlobalPaths.h"
#include "analysis/window/CompanionForms.h"
#include "analysis/window/Palettes.h"
#include "platform/media/MediaPlayer.h"
#include "platform/winmsg/WinMsg.h"
#include "tests/TestSupport.h"
#include "tests/platform/winmsg/PeerProcess.h"
#include "tools/ClipWriter.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QLabel>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QToolButton>
#include <map>

#include <cstdio>
#include <unistd.h>

namespace kestrom::window {
namespace {

using shell::Globals;
using test::PeerProcess;
using test::WaitUntil;

// Drives the analysis program's windows the way a coach would, and checks what is asked, in what
// order, and what ends up on disk. The Closing fixture gives each test its own runtime directory
// and fresh forms. Its onModal hook answers every modal close-file dialog from the `clicks` map.
// Sync merges the message boxes into `asked`, so the order in which dialogs and questions reach
// the coach can be compared as one list. Tests queue their message-box answers with
// dialogs.dialogs.Push before acting, then compare `asked`, the window state and the companion
// files that were written.
const QString kBestQuestion = "Do You Want To Close The Best Window ?";
const QString kSystemQuestion = "Are You Sure You Want To Close The Kestrom System ?";

/** @brief Two small clips, run1.avi and run2.avi, in the folder. */
void WriteTwoClips(const QTemporaryDir& dir, QString (&paths)[2]) {
  // The chained assignment fills the caller's paths[i] and the clip spec at once. ASSERT_TRUE
  // inside this void helper only returns from the helper, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  for (int i = 0; i < 2; ++i) {
    tools::ClipSpec clip;
    clip.path = paths[i] = dir.filePath(QString("run%1.avi").arg(i + 1));
    clip.size = {160, 120};
    clip.frames = 10;
    QString error;
    ASSERT_TRUE(tools::WriteClip(clip, &error)) << error.toStdString();
  }
}

/** @brief What a window holds unsaved. */
struct Work {
  // Each flag asks GiveWork for one kind of unsaved work. All of them are false by default, so
  // `{}` means a window with nothing to save.
  bool shapes = false, markers = false, angles = false, events = false, memo = false, trace = false;
};

// Each test starts from the forms as StartUpFixture creates them, with the close-file dialogs
// hooked by Fresh.
class Closing : public test::StartUpFixture {
 protected:
  void SetUp() override {
    // The directory must exist before its path is exported below.
    ASSERT_TRUE(runtime.isValid());
    // The test's own window directory: no other program of this user is told to quit.
    setenv("KESTROM_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    // The variable is set before the base SetUp runs, so anything start-up reads from it already
    // points at this test's directory.
    StartUpFixture::SetUp();
    Fresh();
  }
  void TearDown() override {
    StartUpFixture::TearDown();
    winmsg::Shutdown();
  }

  // The forms as at start-up, with the close-file dialogs answered from `clicks`.
  void Fresh() {
    // The start-up timer is stopped so it fires nothing while the test drives the forms.
    Main()->StartTimer->stop();
    // For each modal dialog, the name is recorded as "[name]" and then the clicks listed under
    // that name are replayed in order. "frame" closes the form as if from its title bar. Any other
    // entry is a button's object name, and that button must exist and be enabled. A name missing
    // from the map gets an empty list from operator[], so no clicks are made.
    onModal = [this](QDialog& form) {
      // Message boxes raised before this dialog are taken first, so `asked` keeps the true order.
      Sync();
      asked << "[" + form.objectName() + "]";
      for (const QString& click : clicks[form.objectName()]) {
        if (click == "frame") {
          form.close();
          continue;
        }
        auto* button = form.findChild<QPushButton*>(click);
        ASSERT_NE(button, nullptr) << click.toStdString();
        EXPECT_TRUE(button->isEnabled()) << click.toStdString() << " in " << form.objectName().toStdString();
        button->click();
      }
      // Boxes raised by the clicks themselves, such as a failed save, are taken in after the
      // dialog's own entry.
      Sync();
    };
  }

  // Takes the message boxes asked since the last look into the ordered record.
  void Sync() {
    // `seen` is a cursor into the growing list of message texts. With seen 2 and four texts,
    // texts[2] and texts[3] are appended and seen becomes 4.
    const QStringList texts = dialogs.dialogs.MessageTexts();
    for (qsizetype i = seen; i < texts.size(); ++i) asked << texts[i];
    seen = texts.size();
  }

  // Gives a window a video name in `folder` and the unsaved work asked for.
  static void GiveWork(TKestromForm* w, const QString& base, const Work& work) {
    // Companion files are named from `base`. With base dir/main, saved markers go to dir/main.mrk.
    w->VideoFileName = base + ".avi";
    w->VideoName = base;
    w->MemoPad->SetVideo(base);
    annotation::DrawingStore& s = w->Drawings;
    if (work.shapes) s.AddShape({annotation::ShapeKind::Rectangle, 10, 20, 110, 120});
    if (work.markers) {
      s.SetMarker(1, 400);
      // The markers flag is set by hand as well as storing the marker.
      s.Modified().markers = true;
    }
    if (work.angles) s.AddAngle(2, 100, 200, 150, 150, 200, 200, core::clRed);
    if (work.events) s.AddEventLine({});
    if (work.memo) {
      w->MemoPad->SetMemoLines({"Knee drive too early"});
      w->MemoPad->MemoModified = true;
    }
    // Trace work has no data here, only its modified flag.
    if (work.trace) s.Modified().trace = true;
  }

  QTemporaryDir runtime;
  QStringList asked;  // message texts and "[dialog]" in the order they were put to the coach
  // Count of message texts already copied into `asked`. A test resets it to skip boxes from
  // earlier steps.
  qsizetype seen = 0;
  // Maps a close-file dialog's object name to the buttons clicked in it, in order.
  std::map<QString, QStringList> clicks;
};

// Each row closes either Best or Main. It compares the questions asked, whether the close went
// through, Best's visibility, any work left, and which companion files exist afterwards.
TEST_F(Closing, AsksInOrderAndKeepsOnDiskWhatTheAnswersSaid) {
  const QString cf1 = "[CloseFilesForm1]", cf2 = "[CloseFilesForm2]";
  // In the fourth row, Best's dialog comes first: ShapesYes writes best.shp. Then comes the Best
  // question (Yes), then Main's dialog: MarkersYes writes main.mrk and AnglesNo writes nothing.
  // Last comes the system question (Yes).
  const struct Case {
    const char* what;
    bool closeBest;  // else MainWindow closes (the program)
    bool bestVisible;
    Work main, best;
    QStringList mainClicks, bestClicks;
    std::vector<ui::ModalResult> answers;
    QStringList asked;
    bool closed;
    bool bestVisibleAfter;
    bool workLeft;
    QStringList files;  // the companion files that exist afterwards
  } cases[] = {
      {"nothing unsaved, Best hidden", false, false, {}, {}, {}, {}, {ui::mrYes}, {kSystemQuestion}, true, false,
       false, {}},
      {"No for Best and Yes for the system still ends the program", false, true, {}, {}, {}, {},
       {ui::mrNo, ui::mrYes}, {kBestQuestion, kSystemQuestion}, true, true, false, {}},
      {"No for the system keeps the program; saved work stays saved", false, false,
       {.markers = true, .trace = true}, {}, {"TraceYes", "MarkersYes"}, {}, {ui::mrNo},
       {cf1, kSystemQuestion}, false, false, false, {"main.mrk"}},
      {"work in both windows: Best's first, then Main's", false, true, {.markers = true, .angles = true},
       {.shapes = true}, {"MarkersYes", "AnglesNo"}, {"ShapesYes"}, {ui::mrYes, ui::mrYes},
       {cf2, kBestQuestion, cf1, kSystemQuestion}, true, false, false, {"main.mrk", "best.shp"}},
      {"a hidden Best window's work is asked about too", false, false, {}, {.angles = true, .memo = true}, {},
       {"AnglesYes", "MemoYes"}, {ui::mrYes}, {cf2, kSystemQuestion}, true, false, false,
       {"best.ang", "best.txt"}},
      {"Main's dialog closed from its frame calls the close off", false, false, {.shapes = true}, {}, {"frame"},
       {}, {}, {cf1}, false, false, true, {}},
      {"Best's dialog closed from its frame calls the program's close off", false, true, {}, {.markers = true}, {},
       {"frame"}, {}, {cf2}, false, true, true, {}},
      {"Best closes: its work first, then its question", true, true, {}, {.events = true, .memo = true}, {},
       {"MemoNo", "EventsYes"}, {ui::mrYes}, {cf2, kBestQuestion}, true, false, false, {"best.ent"}},
      {"Best stays on No", true, true, {}, {.markers = true}, {}, {"MarkersNo"}, {ui::mrNo}, {cf2, kBestQuestion},
       false, true, false, {}},
      {"Best's dialog closed from its frame keeps Best and its work", true, true, {}, {.shapes = true}, {},
       {"frame"}, {}, {cf2}, false, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forms are rebuilt for every row so no row sees another's work or visibility. Fresh must run
    // again to stop the new forms' timer.
    DestroyForms();
    CreateForms();
    Fresh();
    asked.clear();
    // Message boxes from earlier rows are skipped by starting the cursor at the current count.
    seen = dialogs.dialogs.MessageTexts().size();
    // A new directory per row, so files written by one row cannot satisfy the next row's check.
    QTemporaryDir dir;
    const QString main = dir.filePath("main"), best = dir.filePath("best");
    GiveWork(Main(), main, c.main);
    GiveWork(Best(), best, c.best);
    clicks = {{"CloseFilesForm1", c.mainClicks}, {"CloseFilesForm2", c.bestClicks}};
    Main()->show();
    if (c.bestVisible) Best()->show();
    // Answers are queued in the order the questions are expected to appear.
    for (ui::ModalResult answer : c.answers) dialogs.dialogs.Push(answer);

    // close() returns whether the window accepted the close, which is false when the coach called
    // it off.
    const bool closed = (c.closeBest ? Best() : Main())->close();
    Sync();

    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(Best()->isVisible(), c.bestVisibleAfter);
    EXPECT_EQ(Main()->HasUnsavedWork() || Best()->HasUnsavedWork(), c.workLeft);
    // Zero pending answers shows every queued answer was asked for, so no question was skipped.
    EXPECT_EQ(dialogs.dialogs.Pending(), 0u);
    QStringList files;
    // Files are listed main first, then best, each in this suffix order. The expected lists follow
    // that order, for example {"main.mrk", "best.shp"}.
    for (const QString& base : {QString("main"), QString("best")})
      for (const char* suffix : {".shp", ".frh", ".str", ".mrk", ".ang", ".ent", ".txt"})
        if (QFileInfo::exists(dir.filePath(base + suffix))) files << base + suffix;
    EXPECT_EQ(files, c.files);
    // A Best window that really closed has dropped its video and its title.
    if (c.closeBest && c.closed) {
      EXPECT_EQ(Best()->MediaPlayer1->FileName(), "Null");
      EXPECT_FALSE(Best()->VideoOpen);
      EXPECT_EQ(Best()->windowTitle(), "Best");
    }
  }
}

// The close-file dialog for Best's window is checked from inside the hook, where it is still
// showing.
TEST_F(Closing, DialogShowsOnlyTheChangedKindsAndKeepsARowWhoseSaveFailed) {
  // The video's folder is gone (a card taken out, say): nothing can be written beside it.
  QTemporaryDir dir;
  // The "gone" folder is never created, so every save beside this video fails.
  GiveWork(Best(), dir.filePath("gone/best"), {.shapes = true, .markers = true});
  TCloseFilesForm* form = Forms().CloseFilesForm2;
  // The hook below replaces the one from Fresh, so the map is not consulted.
  clicks.clear();
  onModal = [&](QDialog&) {
    EXPECT_EQ(form->pos(), QPoint(200, 205));
    EXPECT_EQ(form->Edit1->text(), dir.filePath("gone/best"));
    // The question and the whole path fit, whatever the font: the form widens to them.
    const QLabel* question = form->findChild<QLabel*>("Label2");
    ASSERT_NE(question, nullptr);
    EXPECT_LE(question->x() + question->sizeHint().width(), form->width());
    EXPECT_LE(form->Edit1->x() + QFontMetrics(form->Edit1->font()).horizontalAdvance(form->Edit1->text()),
              form->Edit1->x() + form->Edit1->width());
    EXPECT_LE(form->Edit1->geometry().right(), form->width());
    // Trace, memo, angles and events were not changed, so both of their buttons are disabled.
    for (QPushButton* b : {form->TraceYes, form->MemoNo, form->AnglesYes, form->EventsNo})
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(form->ShapesYes->isEnabled() && form->MarkersNo->isEnabled());

    // This answers the box that reports the failed save.
    dialogs.dialogs.Push(ui::mrOk);
    form->MarkersYes->click();  // fails: the row stays, the coach is told why
    EXPECT_TRUE(form->MarkersYes->isEnabled());
    EXPECT_TRUE(Best()->Drawings.Modified().markers);
    ASSERT_EQ(dialogs.dialogs.MessageTexts().size(), 1);
    EXPECT_TRUE(dialogs.dialogs.MessageTexts()[0].contains("could not be saved")) << dialogs.dialogs.MessageTexts()[0].toStdString();
    EXPECT_TRUE(form->isVisible());

    form->MarkersNo->click();  // let go: the dialog stays for the shapes
    // After No, the markers row is done and its Yes is disabled too.
    EXPECT_FALSE(form->MarkersYes->isEnabled());
    EXPECT_TRUE(form->isVisible());
    form->ShapesNo->click();  // nothing left: it closes itself
    EXPECT_FALSE(form->isVisible());
    // The form reports mrOk once every row has been answered.
    EXPECT_EQ(form->result(), ui::mrOk);
  };
  Forms().ActiveWindowNumber = 2;
  // AskToSaveWork returns true here because the coach answered every row, even though one save
  // failed and its work was then let go.
  EXPECT_TRUE(Best()->AskToSaveWork());
  EXPECT_FALSE(Best()->HasUnsavedWork());
  EXPECT_FALSE(Main()->HasUnsavedWork());
}

// When a file loaded only in part, the save over it asks first. No keeps the file byte for byte,
// and Yes writes it.
TEST_F(Closing, ASaveOverAPartlyLoadedFileAsksFirst) {
  // The angles file was damaged: the angles before the damage loaded, the rest did not.
  QTemporaryDir dir;
  const QString angles = dir.filePath("best.ang");
  const QByteArray damaged = "1 2 3 4 5 6 255 2\r\n1 2 x\r\n";
  {
    QFile f(angles);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(damaged);
  }
  GiveWork(Best(), dir.filePath("best"), {});
  // The load must report trouble. That report is what makes the later save ask before overwriting.
  ASSERT_TRUE(Best()->Drawings.LoadAngles(angles).report);
  // The flag is set by hand so the dialog offers an angles row.
  Best()->Drawings.Modified().angles = true;
  TCloseFilesForm* form = Forms().CloseFilesForm2;
  onModal = [&](QDialog&) {
    // The No is queued before the click so the overwrite question finds its answer.
    dialogs.dialogs.Push(ui::mrNo);
    form->AnglesYes->click();  // No to the question: the file stays whole, the row stays
    ASSERT_EQ(dialogs.dialogs.MessageTexts().size(), 1);
    // The question names the file it would overwrite.
    EXPECT_TRUE(dialogs.dialogs.MessageTexts()[0].contains(angles));
    EXPECT_TRUE(form->AnglesYes->isEnabled());
    QFile f(angles);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), damaged);
    dialogs.dialogs.Push(ui::mrYes);
    form->AnglesYes->click();  // Yes: saved
    // With the only row saved, the dialog closes itself.
    EXPECT_FALSE(form->isVisible());
  };
  Forms().ActiveWindowNumber = 2;
  EXPECT_TRUE(Best()->AskToSaveWork());
  EXPECT_FALSE(Best()->Drawings.Modified().angles);
}

// Only a program whose window title matches exactly is told to quit.
TEST_F(Closing, ClosingAWindowTellsTheListedProgramsToQuit) {
  PeerProcess capture("Kestrom Ruvodo Capture", "TKestromCaptureForm", "Kestrom Export AVI", "TExportForm");
  // This peer's titles differ from the capture program's only by case and a trailing blank, so it
  // must keep running.
  PeerProcess other("kestrom capture", "TOtherForm", "Kestrom Capture ", "TOtherForm");  // case and blank differ
  ASSERT_TRUE(capture.Ready() && other.Ready());
  // KillApp returns false when no window has that title.
  EXPECT_FALSE(TKestromForm::KillApp("Kestrom Playlist and Video Editing"));

  Best()->show();
  // Answers the question about closing Best.
  dialogs.dialogs.Push(ui::mrYes);
  EXPECT_TRUE(Best()->close());
  // Quitting happens in the other process, so its end is polled rather than checked at once.
  EXPECT_TRUE(WaitUntil([&] { return capture.Process().state() == QProcess::NotRunning; }))
      << "the capture program was not told to quit";
  EXPECT_EQ(capture.Process().exitCode(), 0);
  EXPECT_EQ(other.Process().state(), QProcess::Running);
}

// Each button is clicked twice. The first time, while a window with the program's title is open,
// only a message appears. The second time the program is started.
TEST_F(Closing, CameraAndPlaylistButtonsStartTheirProgramOnlyOnce) {
  QTemporaryDir records;
  const struct {
    const char* what;
    QToolButton* button;
    QString program;
    QString folder;
    QString runningTitle;
    QString message;
  } cases[] = {
      {"camera", Main()->CameraButton, Globals().CaptureProgram, Globals().CaptureFolder, "Kestrom Capture",
       "The Camera Window is already active and open!"},
      {"playlist", Main()->PlayListSpeedButton, Globals().PlayListProgram, Globals().PlayListFolder,
       "Kestrom Playlist and Video Editing", "The Playlist Window is already active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QDir().mkpath(c.folder));
    // The recorder binary stands in as the program. It writes a record to the file named by
    // RECORDER_OUT.
    ASSERT_TRUE(QFile::copy(test::BinPath("shell-recorder"), c.program));
    const QString refused = records.filePath(QString(c.what) + "-refused");
    const QString started = records.filePath(QString(c.what) + "-started");
    // A neutral title is set first, so the check at the end shows whether the click changed it.
    Main()->setWindowTitle("/videos/jump");
    {
      PeerProcess running(c.runningTitle, "TPeerForm", "Hidden", "TPeerForm");
      ASSERT_TRUE(running.Ready());
      // If the program were started despite the open window, it would write this "refused" record.
      qputenv("RECORDER_OUT", refused.toLocal8Bit());
      dialogs.dialogs.Push(ui::mrOk);
      c.button->click();
      ASSERT_FALSE(dialogs.dialogs.MessageTexts().isEmpty());
      EXPECT_EQ(dialogs.dialogs.MessageTexts().last(), c.message);
    }
    qputenv("RECORDER_OUT", started.toLocal8Bit());
    c.button->click();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(started); })) << "not started";
    QFile record(started);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // The record must hold exactly the folder's canonical path, with nothing after it. The test
    // reads this as the program having been started with no arguments.
    const QList<QByteArray> fields = record.readAll().split('\0');
    EXPECT_EQ(fields, QList<QByteArray>{QFile::encodeName(QDir(c.folder).canonicalPath())}) << "no arguments";
    EXPECT_FALSE(QFileInfo::exists(refused)) << "started while its window was open";
    // The capture program finds the analysis program by its caption.
    EXPECT_EQ(Main()->windowTitle() == shell::AnalysisWindowTitle, c.button == Main()->CameraButton);
  }
}

TEST_F(Closing, OpeningOverUnsavedWorkAsksAndCanBeCalledOff) {
  QTemporaryDir dir;
  QString paths[2];
  ASSERT_NO_FATAL_FAILURE(WriteTwoClips(dir, paths));
  TKestromForm* w = Main();
  w->resize(800, 600);
  w->show();
  ASSERT_TRUE(w->OpenVideoFile(paths[0]));
  w->Drawings.AddShape({annotation::ShapeKind::Line, 1, 2, 30, 40});
  w->Drawings.SetMarker(3, 120);
  w->Drawings.Modified().markers = true;
  // A copy of the drawings is taken to show below that the called-off open changed none of them.
  const annotation::DrawingStore drawn = w->Drawings;

  // The open button asks before its file dialog; closing the question's window calls it off.
  clicks = {{"CloseFilesForm1", {"frame"}}};
  w->SpeedButton1->click();
  EXPECT_EQ(asked, QStringList{"[CloseFilesForm1]"});
  EXPECT_TRUE(dialogs.dialogs.Asked().empty()) << "no file dialog after the call-off";
  // The same call-off is checked through OpenVideoFile itself, which returns false and keeps the
  // old video and its work.
  clicks = {{"CloseFilesForm1", {"frame"}}};
  EXPECT_FALSE(w->OpenVideoFile(paths[1]));
  EXPECT_EQ(w->MediaPlayer1->FileName(), paths[0]);
  EXPECT_EQ(w->VideoFileName, paths[0]);
  EXPECT_EQ(w->Drawings.Shapes(), drawn.Shapes());
  EXPECT_EQ(w->Drawings.Markers(), drawn.Markers());
  EXPECT_TRUE(w->Drawings.Modified().shapes && w->Drawings.Modified().markers);

  // Answered: the shapes are saved beside the old video, the markers let go, the new one opens.
  clicks = {{"CloseFilesForm1", {"ShapesYes", "MarkersNo"}}};
  EXPECT_TRUE(w->OpenVideoFile(paths[1]));
  EXPECT_EQ(w->VideoFileName, paths[1]);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("run1.shp")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("run1.mrk")));
  // The new video starts with no shapes and nothing unsaved, and its memo file follows it.
  EXPECT_TRUE(w->Drawings.Shapes().empty());
  EXPECT_FALSE(w->HasUnsavedWork());
  EXPECT_EQ(w->MemoPad->MemoFile, dir.filePath("run2.txt"));
}

// Companion files of an earlier session that were not loaded in this one are never deleted or
// emptied because the window holds nothing of their kind: not by the Save buttons of the Shapes
// and Angles tabs, nor by the close-file dialog's Yes, which writes only the kinds drawn anew.
TEST_F(Closing, SavingLeavesCompanionFilesThatWereNeverLoaded) {
  QTemporaryDir dir;
  QString paths[2];
  ASSERT_NO_FATAL_FAILURE(WriteTwoClips(dir, paths));
  std::map<QString, QByteArray> before;
  for (const char* suffix : {".shp", ".frh", ".str", ".fhg", ".grd", ".ang"}) {
    const QString file = dir.filePath(QString("run1") + suffix);
    ASSERT_TRUE(QFile::copy(test::FixturesDir() + "/annotation/clip" + suffix, file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    before[file] = f.readAll();
  }
  // Fails for any file whose bytes changed or that can no longer be read.
  auto expectKept = [&] {
    for (const auto& [file, bytes] : before) {
      QFile f(file);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == bytes) << file.toStdString();
    }
  };
  TKestromForm* w = Main();
  w->resize(800, 600);
  w->show();
  ASSERT_TRUE(w->OpenVideoFile(paths[0]));

  // The Save buttons are pressed while none of the kinds hold anything, and every file must stay
  // as it was.
  w->Shapes->findChild<QToolButton*>("SaveShapesSpeedButton")->click();
  w->Angles->findChild<QToolButton*>("SaveAnglesSpeedButton")->click();
  expectKept();

  // A new line, and an angle drawn and taken away again: the dialog asks about both.
  w->Drawings.AddShape({annotation::ShapeKind::Line, 1, 2, 30, 40});
  // Adding and removing the angle leaves the angles changed but empty. AnglesYes must then leave
  // run1.ang untouched.
  w->Drawings.AddAngle(2, 10, 20, 15, 15, 20, 20, core::clRed);
  w->Drawings.RemoveAngleAt(0);
  const QString shapes = dir.filePath("run1.shp");
  clicks = {{"CloseFilesForm1", {"ShapesYes", "AnglesYes"}}};
  EXPECT_TRUE(w->OpenVideoFile(paths[1]));
  // No message box is put to the coach, only the close-file dialog.
  EXPECT_EQ(asked, QStringList{"[CloseFilesForm1]"}) << "no message either";
  annotation::DrawingStore saved;
  EXPECT_EQ(saved.LoadShapes(shapes, 160, 120).records, 1) << "the new line replaced the old shapes";
  // The shapes file was rightly rewritten, so it leaves the comparison. Every other file must
  // still match.
  before.erase(shapes);
  expectKept();
}

// The open button with Escape in the file dialog must leave the video and the status bar as they
// were, whatever the close-file dialog was answered.
TEST_F(Closing, ACancelledOpenLeavesTheWindowAsItWas) {
  QTemporaryDir dir;
  tools::ClipSpec clip;
  clip.path = dir.filePath("run.avi");
  clip.size = {160, 120};
  clip.frames = 10;
  QString error;
  ASSERT_TRUE(tools::WriteClip(clip, &error)) << error.toStdString();
  TKestromForm* w = Main();
  w->show();
  ASSERT_TRUE(w->OpenVideoFile(clip.path));
  // Playback is stopped so the status panels do not change during the comparison.
  w->StopPlayback();
  w->StatusBar1->SetPanelText(0, "X: 12  Y: 34");
  const struct {
    const char* what;
    QStringList answer;  // to the close-file question, when there is work to save
  } cases[] = {{"work saved", {"ShapesYes"}}, {"work let go", {"ShapesNo"}}, {"nothing to save", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only rows with an answer add work. The last row has nothing to save, so no close-file dialog
    // appears.
    if (!c.answer.isEmpty()) w->Drawings.AddShape({annotation::ShapeKind::Line, 1, 2, 30, 40});
    QStringList before;
    for (int i = 0; i < w->StatusBar1->PanelCount(); ++i) before << w->StatusBar1->PanelText(i);
    // Panels 2 and 4 must hold text beforehand, so a reset to blank would show in the comparison.
    ASSERT_FALSE(before[2].trimmed().isEmpty());
    ASSERT_FALSE(before[4].trimmed().isEmpty());
    clicks = {{"CloseFilesForm1", c.answer}};
    dialogs.dialogs.Push(std::monostate{});  // Escape in the file dialog
    w->SpeedButton1->click();
    // An empty queue shows the file dialog took the Escape that was pushed.
    ASSERT_EQ(dialogs.dialogs.Pending(), 0u) << "the file dialog was not asked";
    QStringList after;
    for (int i = 0; i < w->StatusBar1->PanelCount(); ++i) after << w->StatusBar1->PanelText(i);
    EXPECT_EQ(after, before) << "zoom and rate stay: " << after.join('|').toStdString();
    EXPECT_TRUE(w->VideoOpen);
    EXPECT_EQ(w->VideoFileName, clip.path);
    w->StopPlayback();
  }
}

// Without the page, the help item only shows a message. With the page, the program set in
// KESTROM_OPENER is run on it.
TEST_F(Closing, HelpItemsOpenTheirPageOrSayHelpIsNotInstalled) {
  QTemporaryDir work;
  const QString opener = work.filePath("opener"), record = work.filePath("record");
  ASSERT_TRUE(QFile::copy(test::BinPath("shell-recorder"), opener));
  // The recorder is used as the opener, so each run leaves a record naming the page it was given.
  qputenv("KESTROM_OPENER", opener.toLocal8Bit());
  qputenv("RECORDER_OUT", record.toLocal8Bit());
  TKestromForm* w = Main();
  // Only a press is sent. That is enough for the right-click handler of the tab.
  auto rightClickOnTab = [w](QWidget* page) {
    QTabBar* bar = w->FileControls->tabBar();
    const QPoint at = bar->tabRect(w->FileControls->indexOf(page)).center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), bar->mapToGlobal(QPointF(at)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
  };
  const struct {
    const char* what;
    std::function<void()> ask;
    QString page;
  } cases[] = {
      {"help menu item", [w] { w->Help1->trigger(); }, "ZuzAzu9.html"},
      {"right click on the Help tab", [&] { rightClickOnTab(w->HelpSheet); }, "Kestrom.html"},
  };
  const QString helpFolder = QDir(Globals().AppFolder).filePath("resources/help");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs.dialogs.Push(ui::mrOk);
    c.ask();
    ASSERT_FALSE(dialogs.dialogs.MessageTexts().isEmpty());
    EXPECT_TRUE(dialogs.dialogs.MessageTexts().last().startsWith("Help is not installed"));
    // No page means the opener must not have been started.
    EXPECT_FALSE(QFileInfo::exists(record));

    // Each row's page differs, so the folder left by the first row still lacks the second row's
    // page.
    ASSERT_TRUE(QDir().mkpath(helpFolder));
    QFile page(QDir(helpFolder).filePath(c.page));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><body>Help</body></html>");
    page.close();
    c.ask();
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(record); })) << "the page was not opened";
    QFile opened(record);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = opened.readAll().split('\0');
    // Two NUL-separated fields are expected. The second names the page that was opened.
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(fields[1])).fileName(), c.page);
    // The record is removed so the next row's first check starts without one.
    QFile::remove(record);
  }
}

// A failing desktop opener must be reported in a message box, with its exit code, and nothing it
// writes may reach the terminal.
TEST_F(Closing, HelpWithoutABrowserSaysSoInTheBoxAndNothingOnTheTerminal) {
  // The desktop's opener is found on the PATH, tries one browser after another and finds none.
  QTemporaryDir bin;
  const QString opener = bin.filePath("xdg-open");
  {
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes many lines to stderr and one to stdout, then exits with code 3.
    script.write("#!/bin/sh\n"
                 "for b in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17; do echo \"$0: 882: browser$b: not found\" >&2; done\n"
                 "echo \"no method available for opening '$1'\"\n"
                 "exit 3\n");
  }
  ASSERT_TRUE(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // PATH and KESTROM_OPENER are saved so they can be restored after the call.
  const QByteArray path = qgetenv("PATH"), chosenOpener = qgetenv("KESTROM_OPENER");
  // Only the temporary folder is searched, so this script is the opener that is found.
  qputenv("PATH", QFile::encodeName(bin.path()));
  // With no chosen opener, the program falls back to the desktop opener on PATH.
  qunsetenv("KESTROM_OPENER");
  const QString helpFolder = QDir(Globals().AppFolder).filePath("resources/help");
  ASSERT_TRUE(QDir().mkpath(helpFolder));
  const QString page = QDir(helpFolder).filePath("ZuzAzu9.html");
  // An empty page is enough for help to count as installed.
  QFile(page).open(QIODevice::WriteOnly);

  dialogs.dialogs.Push(ui::mrOk);
  const QByteArray terminal = kestrom::test::TerminalOutput([&] { Main()->Help1->trigger(); });
  qputenv("PATH", path);
  // isNull tells an unset variable from an empty one, so the variable is put back only if it was
  // set.
  if (!chosenOpener.isNull()) qputenv("KESTROM_OPENER", chosenOpener);

  // Neither the script's stderr lines nor its stdout line may be shown.
  EXPECT_EQ(terminal.toStdString(), "");
  ASSERT_FALSE(dialogs.dialogs.MessageTexts().isEmpty());
  EXPECT_EQ(dialogs.dialogs.MessageTexts().last(),
            "Cannot open " + page + ": no program to show it is set up on this system (xdg-open ended with code 3).");
}

TEST_F(Closing, TabsGiveHintsKeepGuardsAndOpenPalettesOnRightClick) {
  TKestromForm* w = Main();
  w->show();
  QTabBar* bar = w->FileControls->tabBar();
  // A press and a release are sent, like a real click on the tab's centre.
  auto press = [&](QWidget* page, Qt::MouseButton button) {
    const QPoint at = bar->tabRect(w->FileControls->indexOf(page)).center();
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), bar->mapToGlobal(QPointF(at)), button, button,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &e);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(at), bar->mapToGlobal(QPointF(at)), button, Qt::NoButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &up);
  };
  // The first tab carries the window's own name.
  EXPECT_EQ(w->FileControls->tabText(0), "Main");
  EXPECT_EQ(Best()->FileControls->tabText(0), "Best");

  press(w->Shapes, Qt::LeftButton);
  EXPECT_EQ(w->FileControls->currentWidget(), w->Shapes);
  EXPECT_EQ(w->FileControls->toolTip(),
            "Drawing, Text and Grid Functions : RIGHT CLICK for Alternative Shape Functions");

  // A right click opens the tab's palette beside the window and leaves the tab as it was.
  press(w->Markers, Qt::RightButton);
  EXPECT_TRUE(w->MarkerForm->isVisible());
  // The palette opens at a fixed offset from the window's top-left.
  EXPECT_EQ(w->MarkerForm->pos(), w->Bounds().topLeft() + QPoint(200, 100));
  EXPECT_EQ(w->FileControls->currentWidget(), w->Shapes);

  // In digitisation mode no other tab may be chosen.
  w->DigitisationMode = true;
  dialogs.dialogs.Push(ui::mrOk);
  press(w->System, Qt::LeftButton);
  EXPECT_EQ(w->FileControls->currentWidget(), w->Shapes);
  ASSERT_EQ(dialogs.dialogs.MessageTexts().size(), 1);
  EXPECT_TRUE(dialogs.dialogs.MessageTexts()[0].startsWith("Kestrom is now in Digitisation Mode."));
  // std::get throws if the first request was not a message box.
  const auto& box = std::get<ui::MessageRequest>(dialogs.dialogs.Asked()[0]);
  EXPECT_EQ(box.position, w->Bounds().topLeft() + QPoint(68, 86));

  // A tab the program shows itself runs no handler.
  w->DigitisationMode = false;
  // The tooltip still carries the Shapes hint. This shows that switching tabs from code ran none
  // of the handlers that set it.
  ShowTab(w->FileControls, w->Angles);
  EXPECT_EQ(w->FileControls->toolTip(),
            "Drawing, Text and Grid Functions : RIGHT CLICK for Alternative Shape Functions");
}

}  // namespace
}  // namespace kestrom::window
