// The preallocation form on a real working folder and a real component: the panel each check
// offers, the run that makes the eleven files with its bars, Cancel during the run, a file that
// cannot be made, and the program's end from inside the modal form.

#include "MediatorFixture.h"
#include "capture/app/PreallocatedCaptureForm.h"
#include "platform/ui/Application.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace kestrom::capture::test {
namespace {

constexpr int64_t MB = 1 << 20;
constexpr uint64_t GB = 1ull << 30;

// Each PreallocationClosed signal appends its programEnding flag to closedWith, and MakeForm's
// forms append to terminatedWhenClosed whether the program was already told to end when they
// finished; the tests read both lists after each check.
class CaptureAppPreallocation : public MediatorFixture {
 protected:
  void SetUp() override {
    MediatorFixture::SetUp();
    connect = QObject::connect(&mediator, &CaptureMediator::PreallocationClosed,
                               [this](bool programEnding) { closedWith << programEnding; });
  }
  void TearDown() override {
    // The connection's lambda captures this, so it is cut before the base fixture tears down the
    // mediator's surroundings.
    QObject::disconnect(connect);
    MediatorFixture::TearDown();
  }

  // The form as the program makes it, with free space as the test says.
  std::unique_ptr<TPreallocatedCaptureForm> MakeForm(std::optional<uint64_t> freeBytes) {
    auto form = std::make_unique<TPreallocatedCaptureForm>(mediator);
    // The form learns its free space only through this probe, so each test sets it, nullopt
    // standing for unknown; the probe also fails the test if asked about any folder but the
    // working folder.
    form->FreeSpaceProbe = [freeBytes](const QString& folder) {
      EXPECT_EQ(folder, Globals().WorkingFolder);
      return freeBytes;
    };
    // Recorded at the moment the dialog finishes, so a true here would mean the end was requested
    // while the modal form was still open.
    QObject::connect(form.get(), &QDialog::finished, [this] { terminatedWhenClosed << ui::Terminated(); });
    return form;
  }

  // Asks for the check as the capture form does and lets the form's show timer run it; the
  // handler acts on the modal form.
  void RunCheck(TPreallocatedCaptureForm& form, std::function<void(TPreallocatedCaptureForm&)> handler) {
    bool shown = false;
    // Stands in for the modal loop: the handler acts on the shown form, and the dialog's result
    // after that is returned as if exec had ended with it.
    ui::SetModalHandler([&](QDialog& dialog) {
      shown = true;
      handler(form);
      EXPECT_EQ(&dialog, &form);
      return dialog.result();
    });
    // The request only arms the form's single-shot ShowTimer; nothing is shown until the event
    // loop lets that timer fire, which WaitFor allows for up to 20 s.
    emit mediator.PreallocationCheckRequested();
    auto* showTimer = form.findChild<QTimer*>("ShowTimer");
    ASSERT_TRUE(showTimer && showTimer->isActive());
    EXPECT_EQ(showTimer->interval(), 100);
    EXPECT_TRUE(showTimer->isSingleShot());
    EXPECT_TRUE(WaitFor([&] { return shown; }));
  }

  // Steps the run as its timer would, noting the bars after each step, until the timer is left unarmed.
  static QList<int> StepRun(TPreallocatedCaptureForm& form) {
    auto* timer = form.findChild<QTimer*>("PreAllocationTimer");
    QList<int> bars;
    // PreAllocationTimerTimer is called directly instead of waiting 500 ms per tick; the bound of
    // 20 stops a run whose timer never disarms, and the loop ends as soon as a step leaves the
    // timer inactive.
    for (int i = 0; i < 20 && timer->isActive(); ++i) {
      EXPECT_EQ(timer->interval(), 500);
      form.PreAllocationTimerTimer();
      // ProgressBar3 is taken as the reference value and the other three bars must match it after
      // every step.
      const int value = form.findChild<QProgressBar*>("ProgressBar3")->value();
      for (const char* name : {"ProgressBar1", "ProgressBar2", "ProgressBar4"})
        EXPECT_EQ(form.findChild<QProgressBar*>(name)->value(), value) << name;
      bars << value;
    }
    return bars;
  }

  static void Click(QWidget& form, const char* button) {
    auto* b = form.findChild<QPushButton*>(button);
    ASSERT_TRUE(b) << button;
    b->click();
  }

  static QStringList VisiblePanels(const QWidget& form) {
    QStringList panels;
    // isVisibleTo(&form) asks whether the panel would show with the form, so it works before or
    // while the form itself is shown.
    for (const char* name : {"Panel1", "Panel3", "Panel4", "Panel5", "Panel6"})
      if (form.findChild<QFrame*>(name)->isVisibleTo(&form)) panels << name;
    return panels;
  }

  QList<ui::MessageRequest> Messages() const {
    QList<ui::MessageRequest> messages;
    // Asked holds every scripted request in order, across all forms in the test; only the message
    // boxes are kept.
    for (const ui::AskedItem& item : dialogs.dialogs.Asked())
      if (const auto* message = std::get_if<ui::MessageRequest>(&item)) messages << *message;
    return messages;
  }

  static bool MakeSparseFile(const QString& path, int64_t size) {
    // resize on a fresh file gives the size without writing data, so the file may hold no reserved
    // blocks until the form writes it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
  }

  QMetaObject::Connection connect;
  QList<bool> closedWith;
  QList<bool> terminatedWhenClosed;
};

// The bar after each step: 0 after the first step, then 100·k/12 rounded for k from 2 to 12. For
// example, 5/12 is 41.67 and shows as 42, and 12/12 is 100.
const QList<int> kBars = {0, 17, 25, 33, 42, 50, 58, 67, 75, 83, 92, 100};

TEST_F(CaptureAppPreallocation, TheCheckOffersThePanelThatFitsAndItsButtonsCloseIt) {
  struct Case {
    const char* name;
    // Only file 0 is made here, as a sparse sample of this size; the panel chosen depends on it
    // and on freeBytes.
    int64_t sampleSize;  // -1: no file
    std::optional<uint64_t> freeBytes;
    const char* panel;
    int clientHeight;
    const char* button;
    bool programEnds;
  };
  const Case cases[] = {
      {"a sample of 0.21 GB: set up already", 225485784, 0, "Panel3", 177, "BitBtn4", false},
      {"nothing there, room for the set", -1, 2 * GB, "Panel4", 177, "BitBtn6", false},
      // Free space once counted against a fixed 0.315 GB: 0.5 GB cannot hold the 1.27 GB set.
      {"nothing there, 0.5 GB free", -1, GB / 2, "Panel5", 150, "BitBtn8", true},
      {"nothing there, free space unknown", -1, std::nullopt, "Panel5", 150, "BitBtn8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ResetTerminated();
    closedWith.clear();
    terminatedWhenClosed.clear();
    // File 0 is removed before each case, so an earlier case's sample does not decide this case's
    // panel.
    QFile::remove(CaptureFilePath(0));
    if (c.sampleSize >= 0) {
      ASSERT_TRUE(MakeSparseFile(CaptureFilePath(0), c.sampleSize));
    }
    auto form = MakeForm(c.freeBytes);
    // The form stands at the capture form's position plus (300, 100): (40, 60) gives the (340,
    // 160) checked below.
    mediator.SetCaptureFormPos({40, 60});
    RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
      EXPECT_EQ(VisiblePanels(f), QStringList{c.panel});
      EXPECT_EQ(f.height(), c.clientHeight);
      EXPECT_EQ(f.pos(), QPoint(340, 160));
      EXPECT_EQ(f.windowTitle(), "Pre-Allocation File Capture Status");
      for (const char* label : {"DriveLabel1", "DriveLabel2", "DriveLabel3", "DriveLabel4"})
        EXPECT_EQ(f.findChild<QLabel*>(label)->text(), "C") << label;
      Click(f, c.button);
    });
    EXPECT_EQ(closedWith, QList<bool>{c.programEnds});
    EXPECT_EQ(ui::Terminated(), c.programEnds);
    // The form is closed before the program is told to end, or the end would not take effect.
    EXPECT_EQ(terminatedWhenClosed, QList<bool>{false});
    // Cancelled is true exactly when the program goes on, and in none of the cases does the check
    // write a file, ask a question or report a completion.
    EXPECT_EQ(form->Cancelled(), !c.programEnds);
    EXPECT_FALSE(mediator.PreallocationRunning);
    EXPECT_TRUE(Messages().isEmpty());
    for (int i = 1; i < kCaptureFileCount; ++i) EXPECT_FALSE(QFileInfo::exists(CaptureFilePath(i))) << i;
    EXPECT_TRUE(completions.isEmpty());
  }
}

TEST_F(CaptureAppPreallocation, TheCheckStandsAboveTheCaptureForm) {
  // The window system keeps a dialog above the window that owns it: the program's main form.
  QWidget* captureForm = framecatcher->window();
  captureForm->show();
  // The main form is installed before the check, so the dialog's window gets it as transient
  // parent; it is uninstalled again before the fixture ends.
  ui::InstallMainForm(captureForm);
  std::unique_ptr<TPreallocatedCaptureForm> form = MakeForm(100 * GB);
  const QWindow* owner = nullptr;
  RunCheck(*form, [&](TPreallocatedCaptureForm& shown) {
    owner = shown.windowHandle() ? shown.windowHandle()->transientParent() : nullptr;
    Click(shown, "BitBtn6");
  });
  ui::InstallMainForm(nullptr);
  ASSERT_NE(captureForm->windowHandle(), nullptr);
  EXPECT_EQ(owner, captureForm->windowHandle());
  EXPECT_EQ(form->windowType(), Qt::Dialog);
}

TEST_F(CaptureAppPreallocation, TheSpaceFiguresOfTheSetAreShownWhenItFits) {
  // Any one existing file counts toward the reserved figure: 50 MB is 50/1024 = 0.0488 GB, shown
  // as "0.05".
  ASSERT_TRUE(MakeSparseFile(CaptureFilePath(3), 50 * MB));
  auto form = MakeForm(3 * GB);
  RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
    EXPECT_EQ(VisiblePanels(f), QStringList{"Panel4"});
    EXPECT_EQ(f.findChild<QLabel*>("Label1")->text(), "0.05");
    EXPECT_EQ(f.findChild<QLabel*>("Label4")->text(), "3.00");
    Click(f, "BitBtn6");
  });
  EXPECT_DOUBLE_EQ(form->ReservedGB, 50.0 / 1024);
  EXPECT_DOUBLE_EQ(form->FreeGB, 3.0);
  EXPECT_DOUBLE_EQ(form->RecommendedGB, 1.585);
}

TEST_F(CaptureAppPreallocation, YesMakesTheElevenFilesReservedOnDiskThenAdvisesAndEndsTheProgram) {
  auto form = MakeForm(4 * GB);
  // Scripted answers are consumed in order: Yes to the question that starts the run, then Ok to
  // the advice at its end.
  dialogs.dialogs.Push(ui::mrYes);  // the question
  dialogs.dialogs.Push(ui::mrOk);   // the advice
  QList<int> bars;
  QList<bool> running;
  RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
    Click(f, "BitBtn5");
    EXPECT_FALSE(f.findChild<QPushButton*>("BitBtn5")->isEnabled());
    EXPECT_FALSE(f.findChild<QPushButton*>("BitBtn3")->isEnabled());
    // Before the first timer step the form has no current file, and both start buttons are already
    // disabled so a second run cannot start.
    EXPECT_EQ(f.FileIndex(), -1);
    running << mediator.PreallocationRunning;
    bars = StepRun(f);
    running << mediator.PreallocationRunning;
  });
  EXPECT_EQ(bars, kBars);
  EXPECT_EQ(running, (QList<bool>{true, false}));
  for (int i = 0; i < kCaptureFileCount; ++i) {
    const auto file = SizeAndReserved(CaptureFilePath(i));
    ASSERT_TRUE(file) << i;
    // File 0 is 216 MB and the ten others 108 MB each, 1296 MB in all. st_blocks × 512 at least
    // the size shows the blocks were allocated, not left sparse.
    const int64_t size = (i == 0 ? 216 : 108) * MB;
    EXPECT_EQ(file->first, size) << i;
    EXPECT_GE(file->second, size) << i << ": the blocks are really reserved";
    EXPECT_EQ(completions.value(i), qMakePair(CaptureFilePath(i), true)) << i;
  }
  const QList<ui::MessageRequest> messages = Messages();
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].text,
            "The pre-allocation of video files will now\r\nbe created. This could take 2-3 mins. Do you\r\n"
            "want to create the pre-allocation video viles now ?");
  EXPECT_EQ(messages[0].type, ui::MsgDlgType::mtInformation);
  EXPECT_EQ(messages[0].buttons, ui::mbYes | ui::mbNo);
  // The question stands 120 right and 100 below the form; the advice stands 170 right and 20 above
  // it.
  EXPECT_EQ(messages[0].position, form->pos() + QPoint(120, 100));
  EXPECT_EQ(messages[1].text, PreallocationClosingMessage({}));
  EXPECT_TRUE(messages[1].text.startsWith("All pre-allocated files have now been written"));
  EXPECT_EQ(messages[1].position, form->pos() + QPoint(170, -20));
  EXPECT_EQ(closedWith, QList<bool>{true});
  EXPECT_EQ(terminatedWhenClosed, QList<bool>{false});
  EXPECT_TRUE(ui::Terminated());
}

TEST_F(CaptureAppPreallocation, NoAnswersNothingAndCancelDuringTheRunKeepsTheFilesMade) {
  auto form = MakeForm(4 * GB);
  // The first click is answered No and leaves BitBtn5 enabled; the second is answered Yes and
  // starts the run.
  dialogs.dialogs.Push(ui::mrNo);
  dialogs.dialogs.Push(ui::mrYes);
  RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
    Click(f, "BitBtn5");
    EXPECT_FALSE(mediator.PreallocationRunning) << "No starts nothing";
    EXPECT_TRUE(f.findChild<QPushButton*>("BitBtn5")->isEnabled());
    Click(f, "BitBtn5");
    // Three steps make files 0 to 2, and these stay after BitBtn6 closes the form with mrCancel
    // and stops the timer.
    for (int i = 0; i < 3; ++i) f.PreAllocationTimerTimer();
    EXPECT_TRUE(f.findChild<QTimer*>("PreAllocationTimer")->isActive());
    Click(f, "BitBtn6");
    EXPECT_FALSE(f.findChild<QTimer*>("PreAllocationTimer")->isActive()) << "no step comes after the close";
  });
  EXPECT_EQ(form->result(), ui::mrCancel);
  for (int i = 0; i < kCaptureFileCount; ++i) EXPECT_EQ(SizeAndReserved(CaptureFilePath(i)).has_value(), i < 3) << i;
  EXPECT_EQ(closedWith, QList<bool>{false});
  EXPECT_FALSE(mediator.PreallocationRunning);
  EXPECT_FALSE(ui::Terminated());
  // No advice is given after a cancel, so only the two questions are recorded.
  EXPECT_EQ(Messages().size(), 2) << "the two questions, no advice";
}

TEST_F(CaptureAppPreallocation, AFileThatCannotBeMadeFailsAloneAndTheAdviceNamesIt) {
  const QString blocked = CaptureFilePath(5);
  // A folder at file 5's path makes that file fail, while the run still takes its twelve steps and
  // makes the other ten files.
  ASSERT_TRUE(QDir().mkpath(blocked));  // a folder holds the file's name
  auto form = MakeForm(4 * GB);
  dialogs.dialogs.Push(ui::mrYes);
  dialogs.dialogs.Push(ui::mrOk);
  QList<int> bars;
  RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
    Click(f, "BitBtn5");
    bars = StepRun(f);
  });
  EXPECT_EQ(bars, kBars);
  for (int i = 0; i < kCaptureFileCount; ++i) {
    EXPECT_EQ(SizeAndReserved(CaptureFilePath(i)).has_value(), i != 5) << i;
    EXPECT_EQ(completions.value(i), qMakePair(CaptureFilePath(i), i != 5)) << i;
  }
  EXPECT_TRUE(QFileInfo(blocked).isDir());
  const QList<ui::MessageRequest> messages = Messages();
  ASSERT_EQ(messages.size(), 2);
  // The advice is built from the list of failed paths, here only the blocked one.
  EXPECT_EQ(messages[1].text, PreallocationClosingMessage({blocked}));
  EXPECT_TRUE(messages[1].text.contains(blocked));
  EXPECT_TRUE(ui::Terminated()) << "the program still ends";
}

TEST_F(CaptureAppPreallocation, ARunGoesOnWhereTheComponentReportsNoCompletion) {
  // Files large enough already are kept without a completion; a busy component refuses without
  // one. Either way the run reaches its end, and a refused file is reported as failed.
  for (int i = 0; i < kCaptureFileCount; ++i)
    ASSERT_TRUE(MakeSparseFile(CaptureFilePath(i), (i == 0 ? 216 : 108) * MB));
  QStringList refused;
  {
    // With every file already at full size, zero free space still leads to Panel3, and BitBtn3
    // asks the overwrite question, with a warning icon.
    auto form = MakeForm(0);
    dialogs.dialogs.Push(ui::mrYes);
    dialogs.dialogs.Push(ui::mrOk);
    QList<int> bars;
    RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
      EXPECT_EQ(VisiblePanels(f), QStringList{"Panel3"});
      Click(f, "BitBtn3");
      bars = StepRun(f);
    });
    EXPECT_EQ(bars, kBars);
    // These files are kept as they are, so the component reports no completion for them.
    EXPECT_TRUE(completions.isEmpty());
    const QList<ui::MessageRequest> messages = Messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].text,
              "The pre-allocation of video files will now\r\nbe recreated. This could take 2-3 mins. Do you\r\n"
              "want to overwrite the pre-allocation video viles now ?");
    EXPECT_EQ(messages[0].type, ui::MsgDlgType::mtWarning);
    EXPECT_EQ(messages[1].text, PreallocationClosingMessage({}));
  }

  // The first half ended the program, so the flag is cleared before the second run.
  ui::ResetTerminated();
  for (int i = 0; i < kCaptureFileCount; ++i) QFile::remove(CaptureFilePath(i));
  ASSERT_GE(CameraIndex(), 0);
  framecatcher->SetVideoDevice(CameraIndex());
  // A running preview leaves the component busy, so it refuses every file of the second run.
  ASSERT_TRUE(framecatcher->StartPreview());
  QStringList failed;
  // The fixture's completion callback re-emits each result on the mediator, so this collects each
  // failure the component reports.
  QObject::connect(&mediator, &CaptureMediator::PreallocFileCompleted, [&](const QString& name, bool ok) {
    if (!ok) failed << name;
  });
  auto form = MakeForm(4 * GB);
  dialogs.dialogs.Push(ui::mrYes);
  dialogs.dialogs.Push(ui::mrOk);
  QList<int> bars;
  RunCheck(*form, [&](TPreallocatedCaptureForm& f) {
    Click(f, "BitBtn5");
    bars = StepRun(f);
  });
  framecatcher->StopPreview();
  EXPECT_EQ(bars, kBars);
  QStringList all;
  for (int i = 0; i < kCaptureFileCount; ++i) all << CaptureFilePath(i);
  EXPECT_EQ(failed, all);
  // Asked accumulates across both forms: entries 0 and 1 come from the first run, 2 and 3 from
  // this one, so entry 3 is this run's advice listing all eleven files.
  EXPECT_EQ(Messages().value(3).text, PreallocationClosingMessage(all));
  EXPECT_TRUE(ui::Terminated());
}

}  // namespace
}  // namespace kestrom::capture::test
