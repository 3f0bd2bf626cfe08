/*
 * Keeps one process-wide manager object on the GUI thread, together with the device lists it
 * depends on, all reached through the G() singleton. Worker threads and graph callbacks never call
 * a component directly. They post SyncCommandEvent or GraphNotifyPost events to the manager, and
 * its customEvent resolves the component id or window id on the GUI thread, dropping any event
 * whose target is gone. Start and stop move through syncState (0 stopped, 1 changing, 2 running, 3
 * after the first idle moment); the idle start, the close and move filter and the device rebuild
 * act only in the later states. Components are held as id/pointer pairs under componentMutex, and
 * every loop copies the ids first, then looks each one up again, so a component removed mid-loop
 * is skipped. The manager also keeps per-key counters for sequentially numbered files.
 */
#include "capture/engine/SyncManager.h"

#include "capture/engine/EngineHelpers.h"
#include "capture/engine/EngineLog.h"
#include "capture/engine/Registry2.h"
#include "capture/engine/WorkerThreads.h"
#include "platform/core/Clock.h"
#include "platform/dshow/base/ControlInterfaces.h"
#include "platform/dshow/writers/WindowIds.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>

namespace kestrom::engine {

namespace {

/** @brief A graph's notification, posted from a streaming thread with the window id it was given. */
class GraphNotifyPost final : public QEvent {
 public:
  GraphNotifyPost(QEvent::Type type, dshow::OAHWND window) : QEvent(type), window_(window) {}
  dshow::OAHWND Window() const { return window_; }

 private:
  // The id handed to the poster on a streaming thread; it is turned into a widget only in
  // customEvent.
  dshow::OAHWND window_;
};

QEvent::Type GraphNotifyPostType() {
  // Registered on the first call through a function-local static, apart from RegisterMessages, so
  // a graph post never shares its type with GraphNotifyMessage.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

namespace {

struct Counter {
  // Keeps the original spelling of the key, while the map that holds the counter is keyed by the
  // case-folded form.
  QString key;
  // The highest number handed out so far or found on disk.
  int number = 0;
};

}  // namespace

class TSyncManager final : public QObject {
 public:
  TSyncManager();
  ~TSyncManager() override;

  void HandleCommand(TSyncCommand command, ComponentId id);
  void CloseComponentsOfForm(QObject* window);
  void RepaintDisplaysOnMove();

  std::unique_ptr<TDevChangeThread> devChangeThread;
  // Set while SyncIdleHandler runs through the components, so a nested idle call that happens in
  // the meantime returns at once.
  bool busy = false;
  std::mutex componentMutex;
  std::vector<std::pair<ComponentId, EngineComponent*>> components;
  // Starts at 1 and only grows, so 0 can mean "no component" and an id is never reused while the
  // manager lives.
  ComponentId nextId = 1;
  // Because the map is sorted, the index SequentialIndexOf returns is a position in that order,
  // and adding a key that sorts earlier shifts every later index.
  std::map<QString, Counter> counters;  // by case-folded key, sorted
  QMetaObject::Connection idleConnection;

 protected:
  void customEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Windows whose Close event the filter is currently sending again, so that the nested delivery
  // passes through the filter untouched.
  QSet<QObject*> redelivering_;
};

namespace {

struct Globals {
  int devicesState = 0;
  std::atomic<int> syncState{0};
  std::unique_ptr<TDevices> audioDevices, videoDevices, videoCompressors, audioCompressors;
  QStringList audioFormatNames;
  std::atomic<TSyncManager*> manager{nullptr};  // read by worker threads that post
  const core::Clock* clock = nullptr;
  std::function<QString()> signature;
  bool watchThread = true;
  // Raised and lowered by TCallWait; while it is above 0, SyncIdleHandler leaves its connection in
  // place and waits for a later idle moment.
  int callWaits = 0;  // component calls waiting in an event loop of their own (GUI thread)
};

Globals& G() {
  static Globals g;
  return g;
}

QEvent::Type RegisteredType(int& slot) {
  // A slot holding 0 means the type is not registered yet; a registered type is never 0.
  if (slot == 0) slot = QEvent::registerEventType();
  return static_cast<QEvent::Type>(slot);
}

int syncCommandType = 0;
int graphNotifyType = 0;
std::once_flag typesOnce;

void RegisterMessages() {
  // call_once lets several threads make the first SyncCommandEvent at the same time and still
  // register each type only once.
  std::call_once(typesOnce, [] {
    RegisteredType(graphNotifyType);
    RegisteredType(syncCommandType);
  });
}

QString CounterKey(const QString& folder, const QString& prefix, const QString& extension) {
  // Example: folder "C:/caps", prefix "img", extension "jpg" gives "C:/caps/imgjpg"; "C:/caps/"
  // gets no second slash, and an empty folder gives "imgjpg". No dot is put between prefix and
  // extension.
  if (folder.isEmpty()) return prefix + extension;
  if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))) return folder + prefix + extension;
  return folder + QLatin1Char('/') + prefix + extension;
}

EngineComponent* FindComponent(TSyncManager& m, ComponentId id) {
  // The pointer is returned after the lock is released, so callers use it only on the GUI thread,
  // where components are removed.
  std::lock_guard lock(m.componentMutex);
  for (const auto& [cid, c] : m.components)
    if (cid == id) return c;
  return nullptr;
}

std::vector<ComponentId> ComponentIds(TSyncManager& m) {
  // A copy of the ids, so callers can run component code without holding componentMutex.
  std::lock_guard lock(m.componentMutex);
  std::vector<ComponentId> ids;
  for (const auto& [id, c] : m.components) ids.push_back(id);
  return ids;
}

}  // namespace

QEvent::Type SyncCommandMessage() {
  // Registered lazily, so an event can be built before the manager starts.
  RegisterMessages();
  return static_cast<QEvent::Type>(syncCommandType);
}

QEvent::Type GraphNotifyMessage() {
  RegisterMessages();
  return static_cast<QEvent::Type>(graphNotifyType);
}

// ---- unit-wide set-up ----

void InitGlobalDevices() {
  Globals& g = G();
  // A value of 1 stops a nested or repeated call while the lists are being built or torn down; in
  // that case the accessors may still return null.
  if (g.devicesState != 0) return;
  g.devicesState = 1;
  RegisterMessages();
  // Before this process writes any file of its own there.
  RemoveOldEngineTempFiles();
  WriteLog(QStringLiteral("creating devs"));
  FillMonitorTable();
  g.audioDevices = std::make_unique<TDevices>(dk_AudioCapture, nullptr, true, QStringList(), QString(),
                                              QString::fromLatin1(CLSID_AudioInputDeviceCategory),
                                              QStringLiteral("audio device"));
  // The video list is given the audio list, which it may rebuild as well (see
  // RebuildDevicesAndNotify).
  g.videoDevices = std::make_unique<TDevices>(dk_VideoCapture, g.audioDevices.get(), true, VfwDriverNames(),
                                              QString(), QString::fromLatin1(CLSID_VideoInputDeviceCategory),
                                              QStringLiteral("video device"));
  g.videoCompressors = std::make_unique<TDevices>(
      dk_VideoCompressor, nullptr, false, QStringList(), QStringLiteral("ENCODER DMO!XLDECOMPRESS"),
      QString::fromLatin1(CLSID_VideoCompressorCategory), QStringLiteral("video compressor"));
  g.audioCompressors = std::make_unique<TDevices>(dk_AudioCompressor, nullptr, false, QStringList(),
                                                  QStringLiteral("ENCODER DMO"),
                                                  QString::fromLatin1(CLSID_AudioCompressorCategory),
                                                  QStringLiteral("audio compressor"));
  g.audioFormatNames = AudioFormatNames();
  // Set to 2 only once every list and the format names exist.
  g.devicesState = 2;
}

int GlobalDevicesState() { return G().devicesState; }
TDevices* AudioDeviceList() { return G().audioDevices.get(); }
TDevices* VideoDeviceList() { return G().videoDevices.get(); }
TDevices* VideoCompressorList() { return G().videoCompressors.get(); }
TDevices* AudioCompressorList() { return G().audioCompressors.get(); }

namespace {
QString TextOf(TDevices* (*list)()) {
  InitGlobalDevices();
  TDevices* l = list();
  // Empty when the list is absent, for instance when asked for while devicesState is 1.
  return l ? l->NamesText() : QString();
}
}  // namespace

QString AudioDevicesText() { return TextOf(&AudioDeviceList); }
QString VideoDevicesText() { return TextOf(&VideoDeviceList); }
QString AudioCompressorsText() { return TextOf(&AudioCompressorList); }
QString VideoCompressorsText() { return TextOf(&VideoCompressorList); }
QStringList GlobalAudioFormatNames() { return G().audioFormatNames; }

void SetSyncClock(const core::Clock* clock) { G().clock = clock; }
void SetDeviceSignature(std::function<QString()> signature) { G().signature = std::move(signature); }
void SetDeviceWatchThreadEnabled(bool enabled) { G().watchThread = enabled; }

void PollDeviceWatch() {
  // Runs one poll on the caller's thread, for use when SetDeviceWatchThreadEnabled(false) keeps
  // the watch thread from polling.
  if (TSyncManager* m = G().manager.load(); m && m->devChangeThread) m->devChangeThread->Poll();
}

// ---- the manager ----

TSyncManager::TSyncManager() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // Posted events are handled on the thread the object lives on, so moving it to the
    // application's thread makes every command run on the GUI thread whichever thread built the
    // manager.
    moveToThread(app->thread());
    // A filter on the application object sees the events of every object, which is how window
    // close and move are caught.
    app->installEventFilter(this);
  }
}

TSyncManager::~TSyncManager() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void StartSyncManager() {
  Globals& g = G();
  int expected = 0;
  // The 0→1 exchange makes the start happen once; a repeated call, or a call made while stopping,
  // returns.
  if (!g.syncState.compare_exchange_strong(expected, 1)) return;
  RegisterMessages();
  CheckStoreVersion();
  auto* m = new TSyncManager;
  // Published before the watch thread starts, so posts and pollers find the manager.
  g.manager = m;
  const core::Clock& clock = g.clock ? *g.clock : core::SystemClock();
  auto signature = g.signature ? g.signature : std::function<QString()>(&DeviceNodesSignature);
  // The rebuild is posted with id 0; HandleCommand treats sy_RebuildDevices before any lookup, so
  // no component is needed.
  m->devChangeThread = std::make_unique<TDevChangeThread>(clock, signature, [m] {
    QCoreApplication::postEvent(m, new SyncCommandEvent(sy_RebuildDevices, 0));
  });
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The application's first idle moment: its event loop is about to wait for more events.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
      m->idleConnection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m,
                                           [] { SyncIdleHandler(); });
  }
  if (g.watchThread) m->devChangeThread->Resume();
  // Graphs tell their component that events wait through the manager, never by calling it.
  const QEvent::Type postType = GraphNotifyPostType();
  dshow::SetGraphNotifyPoster([m, postType](dshow::OAHWND window, auto, auto, auto) {
    QCoreApplication::postEvent(m, new GraphNotifyPost(postType, window));
  });
  // Set to 2 only after the poster, watch and idle hook are wired.
  g.syncState = 2;
}

int SyncState() { return G().syncState.load(); }

TCallWait::TCallWait() { ++G().callWaits; }
TCallWait::~TCallWait() { --G().callWaits; }

void SyncIdleHandler() {
  Globals& g = G();
  TSyncManager* m = g.manager.load();
  // Returns before disconnecting, so the next aboutToBlock tries again.
  if (!m || g.callWaits > 0) return;
  QObject::disconnect(m->idleConnection);
  int expected = 2;
  // The 2→3 exchange makes the start-up run once.
  if (!g.syncState.compare_exchange_strong(expected, 3)) return;
  if (m->busy) return;
  m->busy = true;
  for (ComponentId id : ComponentIds(*m)) {
    EngineComponent* c = FindComponent(*m, id);
    if (!c || !c->Initialised()) continue;
    c->ApplyPendingStartupSettings();
    // Looked up again because ApplyPendingStartupSettings may have removed the component; the
    // preview starts only from cs_None.
    if ((c = FindComponent(*m, id)) && c->AutoStartPreview() && c->CurrentState() == cs_None) c->StartPreview();
  }
  m->busy = false;
}

namespace {
void StopManager(Globals& g);
}  // namespace

void StopSyncManager() {
  Globals& g = G();
  if (g.syncState.load() >= 2) {
    // Ids are cleared first, since they mean nothing once the manager is gone.
    for (EngineComponent* c : Components()) c->syncId_.store(0);
    StopManager(g);
  }
  // The lists go even when only the list texts were asked for and no component ever ran.
  if (g.devicesState == 2) {
    // Set to 1 during teardown so InitGlobalDevices cannot run meanwhile; the 0 afterwards allows
    // a later rebuild.
    g.devicesState = 1;
    g.videoDevices.reset();
    g.audioDevices.reset();
    g.audioCompressors.reset();
    g.videoCompressors.reset();
    ClearMonitorTable();
    g.devicesState = 0;
  }
}

namespace {

void StopManager(Globals& g) {
  // State 1 makes the filter, idle handler and rebuild ignore everything from here on.
  g.syncState = 1;
  // Cleared before the manager is deleted, because the poster holds its pointer.
  dshow::SetGraphNotifyPoster(nullptr);
  TSyncManager* m = g.manager.load();
  WriteLog(QStringLiteral("freeing global resources"));
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(m);
  QObject::disconnect(m->idleConnection);
  // The watch thread goes before the manager because its poster captures m.
  TWaitingThread::Stop(m->devChangeThread);
  {
    std::lock_guard lock(m->componentMutex);
    m->components.clear();
  }
  m->counters.clear();
  WriteLog(QStringLiteral("="), QString::fromLatin1(EndBannerText));
  g.manager = nullptr;
  delete m;  // with it go the commands still queued
  g.syncState = 0;
}

}  // namespace

// ---- components and commands ----

void RegisterComponent(EngineComponent* component) {
  TSyncManager* m = G().manager.load();
  // Without a running manager, components get no id and stay at 0.
  if (!m || !component) return;
  std::lock_guard lock(m->componentMutex);
  for (const auto& entry : m->components)
    if (entry.second == component) return;
  const ComponentId id = m->nextId++;
  component->syncId_.store(id);
  m->components.emplace_back(id, component);
}

void UnregisterComponent(EngineComponent* component) {
  if (!component) return;
  // Cleared even without a manager, so the component posts only id 0 afterwards.
  component->syncId_.store(0);
  TSyncManager* m = G().manager.load();
  if (!m) return;
  std::lock_guard lock(m->componentMutex);
  std::erase_if(m->components, [&](const auto& e) { return e.second == component; });
}

std::vector<EngineComponent*> Components() {
  std::vector<EngineComponent*> all;
  TSyncManager* m = G().manager.load();
  if (!m) return all;
  std::lock_guard lock(m->componentMutex);
  for (const auto& e : m->components) all.push_back(e.second);
  return all;
}

void PostSyncCommand(TSyncCommand command, EngineComponent* component) {
  TSyncManager* m = G().manager.load();
  if (!m) return;
  // The id is taken now; HandleCommand finds the component again on the GUI thread, and a null
  // component sends 0, which only sy_RebuildDevices uses.
  QCoreApplication::postEvent(m, new SyncCommandEvent(command, component ? component->SyncId() : 0));
}

void PumpMessagesOnce() {
  if (!QCoreApplication::instance()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void NotifyDeviceChange() {
  TSyncManager* m = G().manager.load();
  // Armed only while the manager runs (state 2 or 3).
  if (m && G().syncState.load() > 1 && m->devChangeThread) m->devChangeThread->Arm();
}

void TSyncManager::customEvent(QEvent* event) {
  if (event->type() == GraphNotifyPostType()) {
    // Resolved here, on the GUI thread: the id of a component freed meanwhile finds nothing.
    if (QWidget* target = dshow::WidgetOfWindowId(static_cast<GraphNotifyPost*>(event)->Window())) {
      QEvent notify(GraphNotifyMessage());
      QCoreApplication::sendEvent(target, &notify);
    }
    return;
  }
  if (event->type() != SyncCommandMessage()) return;
  const auto* e = static_cast<SyncCommandEvent*>(event);
  HandleCommand(e->Command(), e->Component());
}

void TSyncManager::HandleCommand(TSyncCommand command, ComponentId id) {
  if (command == sy_RebuildDevices) {
    RebuildDevicesAndNotify();
    return;
  }
  // Commands carry the component's id: one posted for a component that is gone meets no one.
  EngineComponent* c = id ? FindComponent(*this, id) : nullptr;
  // A closing component ignores every command except the rebuild, which returned above.
  if (!c || c->Closing()) return;
  switch (command) {
    case sy_StartChannelScan:
    case sy_ChannelScanStep:
    case sy_Reserved5:
    case sy_Reserved6:
      return;
    case sy_WmvcoreMissing:
      CheckAndLog(c, true, ll_Error, QStringLiteral("wmvcore.dll not found. Install the Media Player 9."),
                  TLogType::e_library_not_found);
      return;
    case sy_DeviceLost:
    case sy_DispatchEvents:
    case sy_Stop:
    case sy_PlayerStep:
    case sy_PlayerThreadStep:
    case sy_StartPreview:
    case sy_StartRecording:
    case sy_OpenPlayer:
      c->ExecuteSyncCommand(command);
      return;
    default:
      return;
  }
}

void RebuildDevicesAndNotify() {
  Globals& g = G();
  TSyncManager* m = g.manager.load();
  // Runs only after the first idle moment and with built lists.
  if (!m || g.syncState.load() <= 2 || g.devicesState != 2) return;
  TDevices* lists[2] = {g.videoDevices.get(), g.audioDevices.get()};
  // Presence before this rebuild, taken here: the video list rebuilds the audio list itself when
  // it holds audio-named cameras, and the marks alone would then lose the audio list's changes.
  std::vector<std::vector<std::pair<QString, bool>>> before(2);
  for (int l = 0; l < 2; ++l)
    for (const TCapDeviceInfo& e : lists[l]->Entries()) before[l].emplace_back(e.Key, e.PresentNow);
  lists[0]->Rebuild();
  lists[1]->Rebuild();
  for (int l = 0; l < 2; ++l) {
    const bool isVideo = l == 0;
    const std::vector<TCapDeviceInfo> now = lists[l]->Entries();
    for (size_t i = 0; i < now.size(); ++i) {
      bool was = false;
      for (const auto& [key, present] : before[l])
        if (key == now[i].Key) was = present;
      if (was == now[i].PresentNow) {
        // Unplugged and plugged back between two rebuilds: the lists saw nothing, but a graph lost
        // the device in between and its component still waits for it.
        if (now[i].PresentNow)
          for (ComponentId id : ComponentIds(*m)) {
            EngineComponent* c = FindComponent(*m, id);
            if (c && c->Initialised() && c->AwaitsDevice(isVideo, static_cast<int>(i)))
              c->HandleDeviceArrival(isVideo, static_cast<int>(i));
          }
        continue;
      }
      // Example: a camera with key K, absent before and present now, gives arrival true, so each
      // initialised component gets HandleDeviceArrival and then FireDeviceArrivalOrRemoval(true,
      // true, name, i).
      const bool arrival = now[i].PresentNow;
      for (ComponentId id : ComponentIds(*m)) {
        EngineComponent* c = FindComponent(*m, id);
        if (!c || !c->Initialised()) continue;
        if (arrival) c->HandleDeviceArrival(isVideo, static_cast<int>(i));
        if ((c = FindComponent(*m, id)))
          c->FireDeviceArrivalOrRemoval(arrival, isVideo, now[i].DisplayName, static_cast<int>(i));
      }
    }
  }
}

// ---- the close and move hook ----

bool TSyncManager::eventFilter(QObject* watched, QEvent* event) {
  // Acts only in state 3 and only on top-level windows.
  if (G().syncState.load() != 3 || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (!widget->isWindow()) return false;
  if (event->type() == QEvent::Close && !redelivering_.contains(watched)) {
    // Deliver the close now, so that the form's answer is known: only an accepted close stops
    // the components placed on the form.
    redelivering_.insert(watched);
    QPointer<QObject> alive(watched);
    // Sent again straight to the window while it sits in redelivering_, so the nested pass falls
    // through this filter and the form's handler decides acceptance.
    QCoreApplication::sendEvent(watched, event);
    redelivering_.remove(watched);
    if (event->isAccepted()) CloseComponentsOfForm(watched);
    (void)alive;
    // Returning true keeps Qt from delivering the original close a second time.
    return true;
  }
  if (event->type() == QEvent::Move) RepaintDisplaysOnMove();
  return false;
}

void TSyncManager::CloseComponentsOfForm(QObject* window) {
  WriteLog(QStringLiteral("*** CLOSE ****"));
  for (ComponentId id : ComponentIds(*this)) {
    EngineComponent* c = FindComponent(*this, id);
    if (!c || !c->Initialised() || c->ParentForm() != window) continue;
    // Marked closing before the stop, so commands queued meanwhile are dropped by HandleCommand.
    c->SetClosing();
    c->StopCurrentMode();
  }
}

void TSyncManager::RepaintDisplaysOnMove() {
  for (ComponentId id : ComponentIds(*this)) {
    EngineComponent* c = FindComponent(*this, id);
    if (c && c->Initialised() && !c->Closing()) c->RepaintDisplays();
  }
}

// ---- sequentially numbered files ----

namespace {

void ScanSequentialFolder(TSyncManager& m, const QString& folder, const QString& prefix, const QString& extension) {
  // Does nothing until the manager is running.
  if (G().syncState.load() <= 1) return;
  const QString base = CounterKey(folder, prefix, QString());
  bool added = false;
  // Three keys are registered at 0 (bmp, jpg and the given extension), and the folder is read only
  // if one of them is new.
  for (const QString& ext : {QStringLiteral("bmp"), QStringLiteral("jpg"), extension}) {
    const QString key = base + ext;
    if (m.counters.emplace(key.toCaseFolded(), Counter{key, 0}).second) added = true;
  }
  if (!added) return;
  const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (!name.startsWith(prefix, Qt::CaseInsensitive)) continue;
    // The extension is taken from after the first dot.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot < 1) continue;
    const auto it = m.counters.find((base + name.mid(dot + 1)).toCaseFolded());
    if (it == m.counters.end()) continue;
    bool ok = false;
    // Up to six characters before the dot: "cap000042.jpg" with prefix "cap" has its dot at 9 and
    // gives "000042", 42. "cap7.jpg" gives "cap7", which fails and is skipped.
    const int number = name.mid(std::max<qsizetype>(0, dot - 6), std::min<qsizetype>(dot, 6)).toInt(&ok);
    if (ok && number > it->second.number) it->second.number = number;
  }
}

}  // namespace

int NextSequentialNumber(const QString& folder, const QString& prefix, const QString& extension) {
  TSyncManager* m = G().manager.load();
  const QString key = CounterKey(folder, prefix, extension);
  if (m) {
    auto it = m->counters.find(key.toCaseFolded());
    if (it == m->counters.end()) {
      ScanSequentialFolder(*m, folder, prefix, extension);
      it = m->counters.find(key.toCaseFolded());
    }
    // Example: a scan that found 42 makes the first call return 43 and store it.
    if (it != m->counters.end()) return ++it->second.number;
  }
  WriteLog(QStringLiteral("ERROR: sequential file count not found: ") + key);
  // Without a manager or a counter, 1 is returned after logging.
  return 1;
}

int SequentialIndexOf(const QString& folder, const QString& prefix, const QString& extension) {
  TSyncManager* m = G().manager.load();
  if (!m) return -1;
  const auto it = m->counters.find(CounterKey(folder, prefix, extension).toCaseFolded());
  // The position in the map's sorted order, which can change when a key is added.
  return it == m->counters.end() ? -1 : static_cast<int>(std::distance(m->counters.begin(), it));
}

int SequentialCount(int index) {
  TSyncManager* m = G().manager.load();
  if (!m || index < 0 || index >= static_cast<int>(m->counters.size())) return -1;
  return std::next(m->counters.begin(), index)->second.number;
}

void ReleaseSequentialNumber(int index, int number) {
  TSyncManager* m = G().manager.load();
  if (!m || index < 0 || index >= static_cast<int>(m->counters.size())) return;
  // A later number handed out meanwhile keeps this one taken.
  int& last = std::next(m->counters.begin(), index)->second.number;
  // Example: with last at 43, releasing 43 sets it to 42; releasing 42 while last is 43 changes
  // nothing.
  if (number > 0 && last == number) --last;
}

}  // namespace kestrom::engine
