/*
 * Tests the sync manager against a fake device provider and a manual clock, driving it by hand
 * through PollDeviceWatch, PumpMessagesOnce and SyncIdleHandler. They cover how device changes are
 * debounced and reported to components, how commands posted to components are queued, and when
 * auto previews start and form closes stop components. They also cover how sequential file numbers
 * are handed out and given back, and what StopSyncManager clears. State 2 is the started state and
 * state 3 is after the first idle moment; most behaviour waits for state 3.
 */
#include "EngineFixtures.h"

#include "capture/engine/EngineHelpers.h"
#include "capture/engine/SyncManager.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QEventLoop>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

namespace kestrom::engine::test {

class SyncManagerTest : public EngineTest {
 protected:
  // The device signature is read from signature_, so bumping it is how a test makes the polled
  // watch see a change. The watch thread is off, so polls happen only when a test calls
  // PollDeviceWatch.
  void SetUp() override {
    EngineTest::SetUp();
    SetSyncClock(&clock_);
    SetDeviceSignature([this] { return QString::number(signature_); });
    SetDeviceWatchThreadEnabled(false);
    provider_->Plug(CLSID_VideoInputDeviceCategory, "usb-1", "Cam");
    provider_->Plug(CLSID_AudioInputDeviceCategory, "alsa-0", "Line In");
  }
  // With idle false the manager stays in state 2, as if the event loop had not yet waited.
  void Start(bool idle = true) {
    InitGlobalDevices();
    StartSyncManager();
    ASSERT_EQ(SyncState(), 2);
    if (idle) SyncIdleHandler();
  }

  // Time moves only through Advance, so debounce deadlines can be hit to the millisecond.
  core::ManualClock clock_{100000};
  int signature_ = 0;
};

TEST_F(SyncManagerTest, ThreeDeviceChangesHalfASecondApartGiveOneRebuildTwoSecondsAfterTheLast) {
  Start();
  const int enumerationsAtStart = provider_->enumerations;
  std::vector<int64_t> rebuildTimes;
  const int64_t t0 = clock_.NowMs();
  // Changes land at 0, 500 and 1000 ms. Each one pushes the 2 s deadline back, so the single
  // rebuild falls at 3000 ms, or at most one 100 ms poll later.
  for (int step = 0; step <= 60; ++step) {  // 6 s in polls of 100 ms
    if (step == 0 || step == 5 || step == 10) ++signature_;
    PollDeviceWatch();
    const int before = provider_->enumerations;
    PumpMessagesOnce();
    // A rebuild shows up as a new enumeration by the provider.
    if (provider_->enumerations != before) rebuildTimes.push_back(clock_.NowMs() - t0);
    clock_.Advance(100);
  }
  ASSERT_EQ(rebuildTimes.size(), 1u);
  EXPECT_GE(rebuildTimes[0], 1000 + 2000);
  EXPECT_LE(rebuildTimes[0], 1000 + 2100);
  EXPECT_GT(provider_->enumerations, enumerationsAtStart);
}

TEST_F(SyncManagerTest, DeviceNoticesFromOutsideAreDebouncedTheSameWay) {
  Start();
  const int before = provider_->enumerations;
  NotifyDeviceChange();
  // The first notice sets a deadline 2000 ms after it. The second, 1500 ms later, moves it to 2000
  // ms after itself.
  clock_.Advance(1500);
  NotifyDeviceChange();  // pushes the deadline back
  // Only 1000 ms have passed since the second notice, so nothing is rebuilt yet.
  clock_.Advance(1000);
  PollDeviceWatch();
  PumpMessagesOnce();
  EXPECT_EQ(provider_->enumerations, before);
  // This brings the time since the second notice to 2001 ms, just past the deadline.
  clock_.Advance(1001);
  PollDeviceWatch();
  PumpMessagesOnce();
  EXPECT_GT(provider_->enumerations, before);
}

TEST_F(SyncManagerTest, ADeviceChangeBeforeTheFirstIdleMomentRebuildsNothing) {
  Start(false);
  FakeComponent component;
  RegisterComponent(&component);
  const int before = provider_->enumerations;
  provider_->Plug(CLSID_VideoInputDeviceCategory, "usb-2", "Second Cam");
  ++signature_;
  PollDeviceWatch();
  // This is past the 2 s debounce, yet in state 2 the change is neither rebuilt nor reported.
  clock_.Advance(2100);
  PollDeviceWatch();
  PumpMessagesOnce();
  EXPECT_EQ(provider_->enumerations, before);
  EXPECT_TRUE(component.deviceEvents.empty());
  UnregisterComponent(&component);
}

TEST_F(SyncManagerTest, TheUnitSetUpRemovesTheEnginesTemporaryFilesOfEarlierRuns) {
  QTemporaryDir tmp;
  const QByteArray previousTmp = qgetenv("TMPDIR");
  // TMPDIR is pointed at a scratch folder so that EngineTempFolder resolves inside it, and real
  // temporary files are not touched.
  qputenv("TMPDIR", tmp.path().toUtf8());
  const QString folder = EngineTempFolder();
  ASSERT_FALSE(folder.isEmpty());
  const QString stale = folder + "/tfkOLD1.tmp", fresh = folder + "/tfkNEW1.tmp", other = folder + "/abcOLD1.tmp";
  for (const QString& name : {stale, other}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime);
  }
  QFile(fresh).open(QIODevice::WriteOnly);  // another process's, of a moment ago
  InitGlobalDevices();
  // Only files that carry the tfk prefix and are older are deleted. A fresh tfk file may belong to
  // a running process, and files with other prefixes are kept.
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_TRUE(QFile::exists(fresh));
  EXPECT_TRUE(QFile::exists(other));
  // The previous TMPDIR is restored so later tests see the same environment.
  if (previousTmp.isEmpty())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", previousTmp);
}

TEST_F(SyncManagerTest, ArrivalsAndRemovalsReachEveryComponentWithNameAndIndex) {
  Start();
  FakeComponent a, b;
  RegisterComponent(&a);
  RegisterComponent(&b);
  provider_->Plug(CLSID_VideoInputDeviceCategory, "usb-2", "Cam");
  // A video-category device with this name ends up in the audio list, at audio index 1.
  provider_->Plug(CLSID_VideoInputDeviceCategory, "usb-9", "Grabber Audio");  // goes to the audio list
  provider_->Plug(CLSID_AudioInputDeviceCategory, "alsa-1", "Headset");
  RebuildDevicesAndNotify();
  using E = FakeComponent::DeviceEvent;
  // A second device named Cam gets the suffix #2. Each event gives arrival or removal, whether it
  // is the video list, the name, and the index in its list.
  const std::vector<E> arrivals{{true, true, "Cam #2 (WDM)", 1},
                                {true, false, "Grabber Audio (WDM)", 1},
                                {true, false, "Headset (WDM)", 2}};
  EXPECT_EQ(a.deviceEvents, arrivals);
  EXPECT_EQ(b.deviceEvents, arrivals);

  a.deviceEvents.clear();
  provider_->Unplug(CLSID_VideoInputDeviceCategory, "usb-1");
  provider_->Unplug(CLSID_AudioInputDeviceCategory, "alsa-1");
  RebuildDevicesAndNotify();
  // A removal reports the index the device had before it went, so Cam is 0 and Headset is 2.
  EXPECT_EQ(a.deviceEvents, (std::vector<E>{{false, true, "Cam (WDM)", 0}, {false, false, "Headset (WDM)", 2}}));

  a.deviceEvents.clear();
  RebuildDevicesAndNotify();  // nothing changed
  EXPECT_TRUE(a.deviceEvents.empty());
  UnregisterComponent(&a);
  UnregisterComponent(&b);
}

TEST_F(SyncManagerTest, CommandsRunOnTheGuiThreadForLiveComponentsOnly) {
  Start();
  FakeComponent live;
  RegisterComponent(&live);
  for (TSyncCommand c : {sy_StartPreview, sy_StartChannelScan, sy_Reserved6, sy_Stop, sy_DispatchEvents})
    PostSyncCommand(c, &live);
  PumpMessagesOnce();
  // sy_StartChannelScan and sy_Reserved6 reach the component's command list as nothing; the other
  // three arrive in posting order.
  EXPECT_EQ(live.commands, (std::vector<TSyncCommand>{sy_StartPreview, sy_Stop, sy_DispatchEvents}));

  // This command is turned into a log event with code 38 rather than a command.
  PostSyncCommand(sy_WmvcoreMissing, &live);
  PumpMessagesOnce();
  ASSERT_EQ(live.logged.size(), 1u);
  EXPECT_EQ(live.logged[0].code, 38);
  EXPECT_EQ(live.logged[0].message, "wmvcore.dll not found. Install the Media Player 9.");

  // A command still queued when its component goes is dropped, not delivered to freed memory.
  auto* gone = new FakeComponent;
  RegisterComponent(gone);
  PostSyncCommand(sy_StartRecording, gone);
  PostSyncCommand(sy_PlayerStep, gone);
  UnregisterComponent(gone);
  delete gone;
  PumpMessagesOnce();

  // A closing component gets no more commands, so the count stays at the three from before.
  live.SetClosing();
  PostSyncCommand(sy_OpenPlayer, &live);
  PumpMessagesOnce();
  EXPECT_EQ(live.commands.size(), 3u);
  UnregisterComponent(&live);
}

TEST_F(SyncManagerTest, TheFirstIdleMomentStartsTheAutoPreviewsOnce) {
  Start(false);
  FakeComponent automatic, manual, busy;
  automatic.autoStart = true;
  busy.autoStart = true;
  busy.state = cs_Player;
  RegisterComponent(&automatic);
  RegisterComponent(&manual);
  RegisterComponent(&busy);
  SyncIdleHandler();
  // The first idle call moves the manager from state 2 to state 3.
  EXPECT_EQ(SyncState(), 3);
  // The second idle call finds automatic idle again. It still does not preview, which shows the
  // start happens only once.
  automatic.state = cs_None;
  SyncIdleHandler();
  EXPECT_EQ(automatic.previews, 1);
  EXPECT_EQ(manual.previews, 0);
  // An auto-start component that is already playing is not previewed.
  EXPECT_EQ(busy.previews, 0);
  for (auto* c : {&automatic, &manual, &busy}) UnregisterComponent(c);
}

TEST_F(SyncManagerTest, TheIdleMomentIsWhenTheEventLoopFirstWaits) {
  Start(false);
  FakeComponent automatic;
  automatic.autoStart = true;
  RegisterComponent(&automatic);
  // PumpMessagesOnce processes events without the loop blocking, so no idle moment is seen.
  PumpMessagesOnce();  // pumping inside a method is not an idle moment
  EXPECT_EQ(SyncState(), 2);
  // Connected after the manager, so the loop ends right after the manager saw it wait.
  const auto waitOnce = [] {
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop,
                     &QEventLoop::quit);
    loop.exec();
  };
  {
    // Waits inside TCallWait scopes are not taken as idle, even when they are nested.
    const TCallWait call;  // nor is a wait in a call's own loop, however deep
    const TCallWait inner;
    waitOnce();
  }
  EXPECT_EQ(SyncState(), 2);
  EXPECT_EQ(automatic.previews, 0);
  waitOnce();
  EXPECT_EQ(SyncState(), 3);
  EXPECT_EQ(automatic.previews, 1);
  UnregisterComponent(&automatic);
}

namespace {

// Lets a test choose whether a close request is accepted or ignored.
class Form : public QWidget {
 public:
  bool acceptClose = true;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (acceptClose)
      event->accept();
    else
      event->ignore();
  }
};

}  // namespace

TEST_F(SyncManagerTest, AnAcceptedCloseStopsOnlyTheComponentsOfThatForm) {
  Start();
  Form first, second;
  first.show();
  second.show();
  FakeComponent onFirst, onSecond;
  onFirst.form = &first;
  onSecond.form = &second;
  onFirst.state = onSecond.state = cs_Preview;
  RegisterComponent(&onFirst);
  RegisterComponent(&onSecond);

  first.acceptClose = false;
  // An ignored close does not stop or mark the form's components.
  EXPECT_FALSE(first.close());
  EXPECT_EQ(onFirst.stops, 0);
  EXPECT_FALSE(onFirst.Closing());

  first.acceptClose = true;
  EXPECT_TRUE(first.close());
  EXPECT_FALSE(first.isVisible());
  EXPECT_EQ(onFirst.stops, 1);
  EXPECT_TRUE(onFirst.Closing());
  EXPECT_EQ(onSecond.stops, 0);
  EXPECT_EQ(onSecond.state, cs_Preview);

  // Moving the second form makes its components repaint once the posted events are delivered.
  second.move(second.pos() + QPoint(30, 20));
  QCoreApplication::sendPostedEvents();
  EXPECT_GE(onSecond.repaints, 1);
  EXPECT_EQ(onFirst.repaints, 0);  // closing components are left alone
  UnregisterComponent(&onFirst);
  UnregisterComponent(&onSecond);
}

TEST_F(SyncManagerTest, ACloseBeforeTheFirstIdleMomentStopsNothing) {
  Start(false);
  Form form;
  form.show();
  FakeComponent component;
  component.form = &form;
  RegisterComponent(&component);
  // The close is accepted, but in state 2 the manager stops no component.
  EXPECT_TRUE(form.close());
  EXPECT_EQ(component.stops, 0);
  UnregisterComponent(&component);
}

TEST_F(SyncManagerTest, SequentialNumbersContinueFromTheFilesInTheFolder) {
  Start();
  QTemporaryDir empty, used;
  EXPECT_EQ(NextSequentialNumber(empty.path(), "fk", "avi"), 1);
  // The counter is kept per folder, prefix and extension, so an empty folder counts up from 1.
  EXPECT_EQ(NextSequentialNumber(empty.path(), "fk", "avi"), 2);

  for (const char* name : {"fk000007.avi", "fk000012.bmp", "fk000099.txt", "fkabcdef.avi", "other000050.avi"}) {
    QFile f(used.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Names that are not numeric and names with another prefix are ignored, so 7 is the highest avi
  // number and 8 comes next. A trailing slash names the same folder as the calls below without
  // one.
  EXPECT_EQ(NextSequentialNumber(used.path() + "/", "fk", "avi"), 8);
  const int bmp = SequentialIndexOf(used.path(), "fk", "bmp");
  EXPECT_EQ(SequentialCount(bmp), 12);
  EXPECT_EQ(SequentialIndexOf(used.path(), "fk", "txt"), -1);
  const int avi = SequentialIndexOf(used.path(), "fk", "avi");
  // Giving back the number just handed out lets it be handed out again.
  ReleaseSequentialNumber(avi, 8);
  EXPECT_EQ(NextSequentialNumber(used.path(), "fk", "avi"), 8);
  // A number given back after a later one was handed out stays taken.
  EXPECT_EQ(NextSequentialNumber(used.path(), "fk", "avi"), 9);
  ReleaseSequentialNumber(avi, 8);
  EXPECT_EQ(NextSequentialNumber(used.path(), "fk", "avi"), 10);
  // Indexes outside the table give -1.
  EXPECT_EQ(SequentialCount(-1), -1);
  EXPECT_EQ(SequentialCount(1000), -1);
}

TEST_F(SyncManagerTest, WithoutTheManagerANumberIsOneAndTheMissIsLogged) {
  EnableProcessLog();
  EXPECT_EQ(NextSequentialNumber(workDir_.path(), "fk", "avi"), 1);
  EXPECT_EQ(NextSequentialNumber(workDir_.path(), "fk", "avi"), 1);
  // With no manager running, the missing entry is logged under the folder, prefix and extension
  // joined together.
  EXPECT_TRUE(ProcessLogLines().last().endsWith("ERROR: sequential file count not found: " + workDir_.path() + "/fkavi"));
}

TEST_F(SyncManagerTest, StoppingWritesTheEndBannerAndForgetsTheComponents) {
  EnableProcessLog();
  Start();
  FakeComponent component;
  RegisterComponent(&component);
  EXPECT_NE(component.SyncId(), 0u);
  PostSyncCommand(sy_Stop, &component);
  // Stopping zeroes each component's SyncId and drops the queued sy_Stop, so the pump delivers
  // nothing.
  StopSyncManager();
  EXPECT_EQ(SyncState(), 0);
  EXPECT_EQ(component.SyncId(), 0u);
  PumpMessagesOnce();
  EXPECT_TRUE(component.commands.empty());
  const QStringList lines = ProcessLogLines();
  // The end banner is the third line from the end of the process log.
  EXPECT_TRUE(lines[lines.size() - 3].endsWith(EndBannerText));
  EXPECT_EQ(VideoDeviceList(), nullptr);
}

}  // namespace kestrom::engine::test
