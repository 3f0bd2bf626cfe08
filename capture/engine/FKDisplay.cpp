// The display slots of a live graph: which renderers a build installs (one, or two for dual
// display), the forms their windows live in, their layout on the panel or the monitors, and the
// input of those forms.
#include "capture/engine/FK.h"

#include "capture/engine/DisplayForm.h"
#include "capture/engine/DisplayGeometry.h"
#include "capture/engine/GraphHelpers.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/writers/WindowIds.h"
#include "platform/dshow/writers/WriterInterfaces.h"
#include "platform/ui/FormSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLayout>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <optional>

namespace kestrom::engine {

using com::ComPtr;
using namespace dshow;
using com::FAILED;
using com::SUCCEEDED;

namespace {

constexpr CLSID CLSID_OverlayMixer = com::MakeGuid("{CD8743A1-3736-11D0-9E69-00C04FD7C15B}");
constexpr IID IID_IOverlay = com::MakeGuid("{56A868A1-0AD4-11CE-B03A-0020AF0BA770}");
constexpr LONG WS_CHILD = 0x40000000;

}  // namespace

// Dual display needs both windows active and no video port in use. The video port counts only when
// the table reports it available and either window enables it. For example, both windows active,
// no video port and the colour key on gives single display, with an error logged.
void TFK::CheckDualDisplay() {
  const bool videoPort = videoTable_.Bool("_IsVideoPortAvailable") &&
                         (DisplayWindow_.GetBool(TVideoWindow::VideoPortEnabled) ||
                          DualDisplayWindow_.GetBool(TVideoWindow::VideoPortEnabled));
  dualDisplay_ = DisplayWindow_.GetBool(TVideoWindow::Active) && DualDisplayWindow_.GetBool(TVideoWindow::Active) &&
                 !videoPort;
  if (dualDisplay_ && ColorKeyEnabled_) {
    CheckAndLog(this, true, ll_Error, QStringLiteral("window transparency incompatible with dual display"),
                TLogType::e_incompatible_options);
    dualDisplay_ = false;
  }
}

// On success the pin is moved on to the mixer's output; on any failure it is left as given, so the
// caller goes on rendering from the original pin.
void TFK::InsertOverlayMixer(ComPtr<IPin>& pin) {
  ComPtr<IPin> chain = pin, input;
  ComPtr<IBaseFilter> mixer;
  ComPtr<IUnknown> overlay;
  // The steps are chained with &&, so each runs only after the one before it succeeded: add the
  // mixer, connect to its input, require IOverlay on that input, then take the mixer's output into
  // chain.
  const bool ok = AddFilterGetInput(CLSID_OverlayMixer, QStringLiteral("ov mix"), input, mixer) &&
                  ConnectPins(chain.Get(), input.Get()) &&
                  SUCCEEDED(input->QueryInterface(IID_IOverlay, overlay.PutVoid())) && overlay &&
                  SUCCEEDED(FindPinByName(mixer.Get(), PINDIR_OUTPUT, QString(), chain, true, true));
  if (ok) {
    pin = chain;
    return;
  }
  CheckAndLog(this, true, ll_Error,
              QStringLiteral("window transparency failed, try FrameGrabber = fg_Disabled or FrameGrabber = fg_CaptureStream"),
              TLogType::e_window_transparency_failed);
  // The mixer may already be in the graph when a later step failed; taking it out keeps an
  // unconnected filter out of the build.
  if (mixer) graph_->RemoveFilter(mixer.Get());
}

// Returns false for a null pin. Otherwise it installs the renderers and, if that fails, restores
// the graph and tries once more without the mixing renderer.
bool TFK::InsertVideoDisplay(IPin* pin) {
  if (!pin) return false;
  ComPtr<IPin> chain(pin);
  if (ColorKeyEnabled_) {
    WriteLog(QStringLiteral("ck enabled"));
    ComPtr<IUnknown> overlay;
    // The mixer is inserted only when no overlay interface is found on the source's path, or when
    // there is no builder to search with.
    if (!builder_ || FAILED(builder_->FindInterface(nullptr, nullptr, videoSource_.Get(), IID_IOverlay, overlay.PutVoid()))) {
      WriteLog(QStringLiteral("ck: insert ov"));
      InsertOverlayMixer(chain);
    }
  }
  // The filter state is saved before the first attempt so that what a failed attempt added can be
  // undone before the retry.
  const TSaveFilterState saved = SaveFilterState(chain.Get());
  bool ok = InstallDisplay(chain.Get(), true);
  // No retry when no renderer was requested: that path only connects a null renderer.
  if (!ok && snapshot_.videoRenderer != vr_None) {
    // Every slot is released before the restore, so renderers from the failed attempt are out of
    // the graph.
    for (int slot = 0; slot < DisplaySlots; ++slot) ReleaseDisplay(slot);
    if (RestoreFilterState(saved, chain)) {
      WriteLog(QStringLiteral("GRAPH RESTORED..."));
      ok = InstallDisplay(chain.Get(), false);
    }
  }
  CheckAndLog(this, !ok, ll_Trace, QStringLiteral("insert video renderer"), TLogType::e_failed);
  CheckAndLog(this, !ok, ll_Trace, QStringLiteral("insert video display"), TLogType::e_failed);
  return ok;
}

// Success depends only on the main display: a failure on the dual slot releases that slot and
// still returns true. tryVMR is handed through to AddRenderer.
bool TFK::InstallDisplay(IPin* pin, bool tryVMR) {
  WriteLog(QStringLiteral("installing display"));
  ComPtr<IPin> chain(pin);
  bool ok = [&] {
    // A local copy, so substituting the renderer kind never changes the snapshot.
    int kind = snapshot_.videoRenderer;
    // The mixing renderer 9 shows full-size DV badly; the 7 takes its place.
    if ((snapshot_.frameGrabber == fg_CaptureStream || snapshot_.frameGrabber == fg_Disabled) && IsDVSource() &&
        GetVideoSize() == 4 && kind == vr_VMR9)
      kind = vr_VMR7;
    // With the frame grabber disabled and an MPEG source, a notify grabber is inserted inline and
    // chain is moved past it; failing to insert it fails the install.
    if (snapshot_.frameGrabber == fg_Disabled && IsMpegSource() && !InsertGrabber(QStringLiteral("GRB_Notify"), chain))
      return false;
    // With no renderer the stream ends in a null renderer, and no tee is inserted even for dual
    // display.
    if (kind == vr_None) return ConnectNullRenderer(chain.Get());
    ComPtr<IBaseFilter> tee;
    // The tee is inserted before either renderer so both slots branch from it; the first renderer
    // renders from chain, and the second takes another tee output further down.
    if (dualDisplay_ &&
        !InsertFilterInline(CLSID_InfTee, QStringLiteral("Inf Tee 2nd rnd"), chain, &MEDIATYPE_Video, &tee))
      return false;
    // AddRenderer creates the slot's renderer, and RenderStream connects the given pin to it. On
    // failure the slot is released, so no half-built record is left behind.
    const auto render = [&](int slot, IPin* from) {
      ComPtr<IPin> input;
      const bool made = AddRenderer(RandomFilterName(QStringLiteral("rndr")), slot, tryVMR, input, kind);
      if (made && SUCCEEDED(builder_->RenderStream(nullptr, nullptr, from, nullptr, displays_[slot].renderer.Get())))
        return true;
      ReleaseDisplay(slot);
      return false;
    };
    WriteLog(QStringLiteral("IVR add rend"));
    if (!render(ds_Display, chain.Get())) return false;
    WriteLog(QStringLiteral("IVR cx ok"));
    if (dualDisplay_) {
      ComPtr<IPin> next;
      // A failure to find a second tee output fails the install even though the main renderer is
      // already connected.
      if (FAILED(FindPinByName(tee.Get(), PINDIR_OUTPUT, QString(), next, true, true))) return false;
      render(ds_DualDisplay, next.Get());
    }
    return true;
  }();
  CheckAndLog(this, !ok, ll_Trace, QStringLiteral("installing display done"), TLogType::e_failed);
  return ok;
}

// Out-of-range slots are ignored. The form is hidden and the video window made invisible,
// undrained and unowned before its renderer leaves the graph.
void TFK::ReleaseDisplay(int slot) {
  if (slot < 0 || slot >= DisplaySlots) return;
  TDisplayRecord& record = displays_[slot];
  if (TDisplayForm* form = DisplayForm(slot)) form->hide();
  if (record.window) {
    record.window->put_Visible(0);
    record.window->put_MessageDrain(0);
    record.window->put_Owner(0);
  }
  if (record.renderer && graph_) graph_->RemoveFilter(record.renderer.Get());
  // Window inputs pointing at this slot are cleared, so no input event reaches the released slot.
  for (TWindowInput& input : windowInput_)
    if (input.slot == slot) input = TWindowInput{};
  // Resetting the record leaves renderer, window, settings link and geometry at their defaults.
  record = TDisplayRecord{};
}

// Does nothing before initialisation. Each slot is shown or hidden by the same condition, and the
// displays are repainted at the end.
void TFK::ShowDisplayWindows() {
  if (!initialised_) return;
  for (int slot = 0; slot < DisplaySlots; ++slot) {
    TDisplayRecord& record = displays_[slot];
    // The video window interface is asked for lazily, on the first show after the renderer exists.
    if (record.renderer && !record.window)
      record.renderer->QueryInterface(IID_IVideoWindow, record.window.PutVoid());
    TDisplayForm* form = DisplayForm(slot);
    // A slot shows in its form, so only a slot that a display window took shows at all.
    const bool shown = record.renderer && record.window && form && record.settings >= 0;
    if (shown) {
      SizeDisplay(slot);
      // -1 and 0 are the OATRUE and OAFALSE values DirectShow's IVideoWindow expects.
      record.window->put_Visible(-1);
      form->show();
    } else {
      if (form) form->hide();
      if (record.window) record.window->put_Visible(0);
    }
  }
  // Pending show and hide events are handled, and the thread pauses briefly, before the repaint,
  // so the repaint sees the windows in their new state.
  QCoreApplication::processEvents();
  QThread::msleep(1);
  RepaintDisplays();
}

// The form is created even for a slot without a renderer; the window and quality interfaces are
// fetched only once a renderer exists.
void TFK::PrepareDisplay(int slot) {
  if (slot < 0 || slot >= DisplaySlots) return;
  CreateDisplayForm(slot);
  TDisplayRecord& record = displays_[slot];
  if (!record.renderer) return;
  if (!record.window) record.renderer->QueryInterface(IID_IVideoWindow, record.window.PutVoid());
  // The window appears when the build shows it, not when the first frame arrives.
  if (record.window) record.window->put_AutoShow(0);
  if (!record.quality) record.renderer->QueryInterface(IID_IQualProp, record.quality.PutVoid());
}

// ---- display forms ----

TFK::TDisplayForms::~TDisplayForms() {
  // A QPointer reads null once its form is gone, and deleting null does nothing.
  for (QPointer<TDisplayForm>& form : forms) delete form.data();
}

// Null for an out-of-range slot and for a slot whose form has not been made or was deleted.
TDisplayForm* TFK::DisplayForm(int slot) const {
  return slot >= 0 && slot < DisplaySlots ? displayForms_.forms[size_t(slot)].data() : nullptr;
}

// Creates at most one form per slot and nothing in a process without a QApplication.
void TFK::CreateDisplayForm(int slot) {
  if (slot < 0 || slot >= DisplaySlots || DisplayForm(slot)) return;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // no widgets without one
  auto* form = new TDisplayForm(*this, slot);
  const QSize native = NativeVideoSize(slot);
  // A native size that is empty, such as 0x0 before any size is selected, falls back to 320x240 at
  // (10,10).
  form->setGeometry(QRect(QPoint(10, 10), native.isEmpty() ? QSize(320, 240) : native));
  displayForms_.forms[size_t(slot)] = form;
}

// Null when the sender is not a widget.
QWidget* TFK::ComponentWidget() const { return qobject_cast<QWidget*>(host_.sender); }

// A null parent makes the form a top-level window, and only then can it stay on top.
void TFK::AttachDisplay(int slot, QWidget* parent) {
  if (slot < 0 || slot >= DisplaySlots) return;
  CreateDisplayForm(slot);
  TDisplayForm* form = DisplayForm(slot);
  if (!form) return;
  const TVideoWindow* settings = SettingsOfSlot(slot);
  const bool wasShown = form->isVisible();
  // Form and video window are hidden while the form moves to its new parent, then re-sized before
  // anything shows again.
  form->hide();
  IVideoWindow* window = displays_[slot].window.Get();
  if (window) window->put_Visible(0);
  form->Place(parent, !parent && settings && settings->GetBool(TVideoWindow::StayOnTop));
  if (!parent) ui::SetOwner(form, ComponentWidget());  // kept above the form that holds the panel
  if (window) {
    // The form becomes the video window's owner and message drain, so the window sits inside the
    // form and its mouse and key messages reach the form's handlers.
    const OAHWND id = WindowIdOf(form);
    window->put_Owner(id);
    window->put_WindowStyle(WS_CHILD);
    window->put_MessageDrain(id);
    window->put_Visible(-1);
  }
  SizeDisplay(slot);
  form->update();
  // A change of the settings while the video shows keeps it showing; a build shows it later.
  if (wasShown) form->show();
}

// Two-way link: the record keeps the settings window's index, and that window's input keeps the
// slot. The callers pass valid slots.
void TFK::LinkSlot(int slot, TVideoWindow& settings) {
  displays_[slot].settings = settings.WindowIndex();
  windowInput_[size_t(settings.WindowIndex())].slot = slot;
}

// Does nothing before initialisation, while destroying, or when no slot has a renderer.
void TFK::LinkDisplayWindows() {
  if (!initialised_ || destroying_) return;
  if (std::none_of(displays_.begin(), displays_.end(), [](const TDisplayRecord& r) { return bool(r.renderer); }))
    return;
  // All links are cleared first, so the assignments below start from a clean state.
  for (TDisplayRecord& record : displays_) {
    record.settings = -1;
    record.linked = false;
  }
  for (TWindowInput& input : windowInput_) {
    input.slot = -1;
    input.linked = false;
  }
  TVideoWindow* windows[2] = {&DisplayWindow_, &DualDisplayWindow_};
  const auto active = [&](int w) { return windows[w]->GetBool(TVideoWindow::Active); };
  const auto free = [&](int w) { return windowInput_[size_t(w)].slot < 0; };
  // The video port slot gets first claim on a window, preferring the first window whose port is
  // enabled.
  if (displays_[ds_VideoPort].renderer) {
    const auto port = [&](int w) { return active(w) && windows[w]->GetBool(TVideoWindow::VideoPortEnabled); };
    if (port(0)) {
      LinkSlot(ds_VideoPort, DisplayWindow_);
    } else if (port(1)) {
      LinkSlot(ds_VideoPort, DualDisplayWindow_);
    } else {
      // Laid out once inside the panel, then left to no window.
      LinkSlot(ds_VideoPort, DisplayWindow_);
      AttachDisplay(ds_VideoPort, ComponentWidget());
      displays_[ds_VideoPort].settings = -1;
      windowInput_[0].slot = -1;
    }
  }
  // Each display slot takes the first active window still free, window 0 first. For example, with
  // both windows active and no video port, ds_Display gets window 0 and ds_DualDisplay gets window
  // 1. If only window 1 is active, ds_Display gets it and the dual slot gets none.
  for (int slot : {int(ds_Display), int(ds_DualDisplay)}) {
    if (!displays_[slot].renderer) continue;
    if (active(0) && free(0)) LinkSlot(slot, DisplayWindow_);
    else if (active(1) && free(1)) LinkSlot(slot, DualDisplayWindow_);
  }
  // Window 0 goes into the panel only when it is embedded and not full screen; window 1's
  // placement checks only embedding.
  if (const int slot = windowInput_[0].slot; slot >= 0)
    AttachDisplay(slot, IsEmbedded(slot) && !DisplayWindow_.GetBool(TVideoWindow::FullScreen) ? ComponentWidget() : nullptr);
  if (const int slot = windowInput_[1].slot; slot >= 0)
    AttachDisplay(slot, IsEmbedded(slot) ? ComponentWidget() : nullptr);
  // The linked flags are set only after attaching, for each window that ended up with a slot.
  for (int w = 0; w < 2; ++w) {
    if (windowInput_[size_t(w)].slot < 0) continue;
    windowInput_[size_t(w)].linked = true;
    displays_[size_t(windowInput_[size_t(w)].slot)].linked = true;
  }
  // A slot no window took shows nowhere.
  for (int slot = 0; slot < DisplaySlots; ++slot) {
    if (displays_[slot].settings >= 0) continue;
    if (TDisplayForm* form = DisplayForm(slot)) form->hide();
    if (displays_[slot].window) displays_[slot].window->put_Visible(0);
  }
}

// Maps the stored index 0 or 1 to a settings object; -1, or an out-of-range slot, gives null.
TVideoWindow* TFK::SettingsOfSlot(int slot) {
  if (slot < 0 || slot >= DisplaySlots) return nullptr;
  const int w = displays_[slot].settings;
  return w == 0 ? &DisplayWindow_ : w == 1 ? &DualDisplayWindow_ : nullptr;
}

const TVideoWindow* TFK::SettingsOfSlot(int slot) const { return const_cast<TFK*>(this)->SettingsOfSlot(slot); }

// Embedding needs the setting, a component widget, and a parent for that component to sit in.
bool TFK::IsEmbedded(int slot) const {
  const TVideoWindow* settings = SettingsOfSlot(slot);
  const QWidget* component = ComponentWidget();
  return settings && settings->GetBool(TVideoWindow::Embedded) && component && component->parentWidget();
}

// True only for an embedded, auto-sized window whose component has a parent and is not managed by
// that parent's layout.
bool TFK::CanAutoSizeComponent(const TVideoWindow& settings) const {
  const QWidget* component = ComponentWidget();
  if (!settings.GetBool(TVideoWindow::Embedded) || !component || !component->parentWidget() ||
      !settings.GetBool(TVideoWindow::AutoSize))
    return false;
  // A panel that a layout sizes (filling its parent, or held on opposite sides) sizes the video, not the other way.
  const QLayout* layout = component->parentWidget()->layout();
  // indexOf below zero means the layout does not hold the component.
  return !layout || layout->indexOf(const_cast<QWidget*>(component)) < 0;
}

// Dragging the window by mouse applies only to a free-standing, non-full-screen form.
bool TFK::MouseMovesWindowApplies(int slot) const {
  const TVideoWindow* settings = SettingsOfSlot(slot);
  return settings && settings->GetBool(TVideoWindow::MouseMovesWindow) && !settings->GetBool(TVideoWindow::FullScreen) &&
         !IsEmbedded(slot);
}

// Asks the slot's renderer first, then the main display's; a missing renderer or a failed query
// moves on to the next. Without either it falls back to the selected capture size.
QSize TFK::NativeVideoSize(int slot) const {
  for (int s : {slot, int(ds_Display)}) {
    if (s < 0 || s >= DisplaySlots || !displays_[s].renderer) continue;
    ComPtr<IBasicVideo> video;
    LONG width = 0, height = 0;
    if (SUCCEEDED(displays_[s].renderer->QueryInterface(IID_IBasicVideo, video.PutVoid())) && video &&
        SUCCEEDED(video->GetVideoSize(&width, &height)))
      return QSize(int(width), int(height));
  }
  return QSize(selectedWidth_, selectedHeight_);
}

QSize TFK::VideoDisplaySize() const {
  // The nearest size is used only when both its sides are positive; the zoom setting then scales
  // the result.
  const QSize size = nearestWidth_ > 0 && nearestHeight_ > 0 ? QSize(nearestWidth_, nearestHeight_) : NativeVideoSize();
  return ZoomVideoSize(size, PreviewZoomSize_);
}

QSize TFK::AutoSizedDisplay() const {
  const QSize wanted = VideoDisplaySize();
  const QWidget* component = ComponentWidget();
  const QWidget* parent = component ? component->parentWidget() : nullptr;
  if (!parent) return wanted;
  // A panel grown past its parent would show only part of the picture: it stops at the parent's
  // edges, and the video is boxed inside it.
  const QRect inside = parent->contentsRect();
  const int border = BorderThickness();
  return FitInRoom(wanted, QSize(inside.right() + 1 - component->x() - border,
                                 inside.bottom() + 1 - component->y() - border));
}

// Falls back to monitor 0; false when neither monitor is known.
bool TFK::MonitorOf(const TVideoWindow& settings, QRect& rect) const {
  return MonitorRect(settings.GetInt(TVideoWindow::Monitor), rect) || MonitorRect(0, rect);
}

// sizingDisplay_ stops re-entry, since resizing the component can call back into this method
// through ComponentResized.
void TFK::SizeDisplay(int slot) {
  TVideoWindow* settings = SettingsOfSlot(slot);
  TDisplayForm* form = DisplayForm(slot);
  if (!settings || !form || sizingDisplay_) return;
  sizingDisplay_ = true;
  QRect monitor;
  const bool monitorKnown = MonitorOf(*settings, monitor);
  QRect bounds;
  if (settings->GetBool(TVideoWindow::FullScreen)) {
    // With no known monitor, full screen covers the primary screen from (0,0).
    if (monitorKnown) bounds = monitor;
    else if (const QScreen* screen = QGuiApplication::primaryScreen()) bounds = QRect(QPoint(0, 0), screen->geometry().size());
  } else if (QWidget* component = ComponentWidget(); IsEmbedded(slot) && component) {
    const QSize border(BorderThickness(), BorderThickness());
    QSize size;
    if (CanAutoSizeComponent(*settings)) {
      size = AutoSizedDisplay();
      component->resize(size + border);
    } else {
      // The size is clamped at zero: a 10x10 component with a border of 12 gives 0x0, not negative
      // sides.
      size = (component->size() - border).expandedTo(QSize(0, 0));
    }
    // The form is a child of the component here, so bounds are in the component's coordinates.
    bounds = QRect(component->contentsRect().topLeft(), size);
  } else {
    const QSize size = settings->GetBool(TVideoWindow::AutoSize)
                           ? VideoDisplaySize()
                           : QSize(settings->GetInt(TVideoWindow::Width), settings->GetInt(TVideoWindow::Height));
    QPoint at(settings->GetInt(TVideoWindow::Left), settings->GetInt(TVideoWindow::Top));
    // Left and Top are stored relative to the chosen monitor's corner.
    if (monitorKnown) at += monitor.topLeft();
    bounds = QRect(at, size);
  }
  // The video rectangle is placed inside the form's bounds, boxed to keep the aspect ratio when
  // that setting is on.
  const QRect video = BoxVideo(bounds.size(), NativeVideoSize(slot), settings->GetBool(TVideoWindow::KeepAspectRatio));
  form->setGeometry(bounds);
  form->SetVideoRect(video);
  TDisplayRecord& record = displays_[slot];
  record.left = bounds.left();
  record.top = bounds.top();
  record.width = bounds.width();
  record.height = bounds.height();
  // The video window's position is relative to the form that owns it; an empty rectangle leaves
  // the window where it was.
  if (record.window && !video.isEmpty()) record.window->SetWindowPosition(video.left(), video.top(), video.width(), video.height());
  form->update();
  sizingDisplay_ = false;
}

// resizingDisplays_ guards against re-entry, since processEvents can deliver resizes that call
// back here.
void TFK::ResizeDisplays(bool processMessages) {
  if (!initialised_ || destroying_ || resizingDisplays_) return;
  resizingDisplays_ = true;
  if (state_ == cs_Preview || state_ == cs_Recording || state_ == cs_Player) {
    for (int slot = 0; slot < DisplaySlots; ++slot) SizeDisplay(slot);
  } else if (QWidget* component = ComponentWidget()) {
    const bool canSize = CanAutoSizeComponent(DisplayWindow_) || CanAutoSizeComponent(DualDisplayWindow_);
    if (canSize && selectedWidth_ > 0 && selectedHeight_ > 0)
      component->resize(AutoSizedDisplay() + QSize(BorderThickness(), BorderThickness()));
  }
  const QSize native = NativeVideoSize();
  // OnResizeVideo fires on every call that passes the guards, whether or not anything was resized.
  Fire(&TFKEvents::OnResizeVideo, native.width(), native.height());
  if (processMessages) QCoreApplication::processEvents();
  resizingDisplays_ = false;
}

// Only forms placed inside the component follow its size; top-level forms keep theirs.
void TFK::ComponentResized() {
  QWidget* component = ComponentWidget();
  for (int slot = 0; slot < DisplaySlots; ++slot)
    if (TDisplayForm* form = DisplayForm(slot); form && component && form->parentWidget() == component) SizeDisplay(slot);
}

void TFK::OnVideoWindowChanged(TVideoWindow& settings, int index, int value) {
  // A drag stores the place the form already has.
  if (!initialised_ || destroying_ || storingDragPosition_) return;
  // The mask maps the window index onto the two input entries.
  TWindowInput& input = windowInput_[size_t(settings.WindowIndex() & 1)];
  const bool showing = state_ == cs_Preview || state_ == cs_Recording || state_ == cs_Player;
  // Switching on a window that has no slot yet asks for a preview rebuild, which can give it one.
  if (index == TVideoWindow::Active && value && !input.linked) RefreshPreview(QStringLiteral("vwn"));
  // Clearing the drag start means a drag only begins with the next press, not mid-move.
  if (index == TVideoWindow::MouseMovesWindow && value) input.dragStart = QPoint(-1, -1);
  // While a full-screen window is showing, these changes are ignored.
  if ((index == TVideoWindow::AutoSize || index == TVideoWindow::Embedded || index == TVideoWindow::MouseMovesWindow ||
       index == 15) &&
      settings.GetBool(TVideoWindow::FullScreen) && showing)
    return;
  if (index == TVideoWindow::VideoPortEnabled && !videoTable_.Bool("_IsVideoPortAvailable")) return;
  LinkDisplayWindows();
  ResizeDisplays(true);
}

// ---- window input ----

namespace {

// The panel's own click events, which the panel offers as invokable methods.
void InvokeOnComponent(QObject* component, const char* method) {
  // The method's signature is checked first, so a component without it is skipped silently.
  // DirectConnection runs it at once on this thread.
  if (!component) return;
  const QByteArray signature = QByteArray(method) + "()";
  if (component->metaObject()->indexOfMethod(signature.constData()) >= 0)
    QMetaObject::invokeMethod(component, method, Qt::DirectConnection);
}

}  // namespace

// Only slots linked to a settings window pass clicks on.
void TFK::DisplayClick(int slot, bool doubleClick) {
  if (!SettingsOfSlot(slot) || destroying_) return;
  InvokeOnComponent(host_.sender, doubleClick ? "DblClick" : "Click");
}

void TFK::DisplayKeyPress(int slot, QChar typed) {
  // The typed character is kept until the release, which reports it with the physical key.
  if (const TVideoWindow* settings = SettingsOfSlot(slot)) windowInput_[size_t(settings->WindowIndex())].lastKey = typed;
}

void TFK::DisplayKeyRelease(int slot, uint16_t physicalKey, Qt::KeyboardModifiers modifiers) {
  TVideoWindow* settings = SettingsOfSlot(slot);
  if (!settings) return;
  const int w = settings->WindowIndex();
  QChar key = windowInput_[size_t(w)].lastKey;
  Fire(&TFKEvents::OnKeyPress, w, key, physicalKey, modifiers);
  // Escape (character 27) leaves full screen.
  if (key == QChar(27)) settings->SetBool(TVideoWindow::FullScreen, false);
}

namespace {

// Untranslated points pass through unchanged; an empty result from VideoPointOf skips the event.
std::optional<QPoint> EventPoint(bool translate, QPoint at, const TDisplayForm* form, QSize native) {
  if (!translate) return at;
  return VideoPointOf(at, form ? form->VideoRect() : QRect(), native);
}

}  // namespace

void TFK::DisplayMouseDown(int slot, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at, QPoint cursor) {
  const TVideoWindow* settings = SettingsOfSlot(slot);
  if (!settings) return;
  const int w = settings->WindowIndex();
  // The same one-pixel offset is applied in the move handler, so it cancels out in the drag
  // deltas.
  windowInput_[size_t(w)].dragStart = cursor - QPoint(1, 1);
  // When the mouse drags the window, the press is not reported as a mouse event.
  if (MouseMovesWindowApplies(slot)) return;
  if (const auto p = EventPoint(TranslateMouseCoordinates_, at, DisplayForm(slot), NativeVideoSize(slot)))
    Fire(&TFKEvents::OnMouseDown, w, button, modifiers, p->x(), p->y());
}

void TFK::DisplayMouseMove(int slot, Qt::KeyboardModifiers modifiers, QPoint at, QPoint cursor) {
  TVideoWindow* settings = SettingsOfSlot(slot);
  if (!settings) return;
  const int w = settings->WindowIndex();
  TWindowInput& input = windowInput_[size_t(w)];
  TDisplayForm* form = DisplayForm(slot);
  // Moves the form by the cursor's travel. For example, a drag start of (99,99) and a cursor at
  // (111,106) give now = (110,105), so the form moves by (11,6).
  if (input.dragStart != QPoint(-1, -1) && MouseMovesWindowApplies(slot) && form) {
    const QPoint now = cursor - QPoint(1, 1);
    form->move(form->pos() + (now - input.dragStart));
    input.dragStart = now;
    QRect monitor;
    const QPoint origin = MonitorOf(*settings, monitor) ? monitor.topLeft() : QPoint();
    // The flag makes OnVideoWindowChanged return early, so storing the dragged position does not
    // relink or resize the displays.
    storingDragPosition_ = true;
    settings->SetInt(TVideoWindow::Left, form->x() - origin.x());
    settings->SetInt(TVideoWindow::Top, form->y() - origin.y());
    storingDragPosition_ = false;
    displays_[slot].left = form->x();
    displays_[slot].top = form->y();
    return;
  }
  if (const auto p = EventPoint(TranslateMouseCoordinates_, at, form, NativeVideoSize(slot)))
    Fire(&TFKEvents::OnMouseMove, w, modifiers, p->x(), p->y());
}

void TFK::DisplayMouseUp(int slot, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at) {
  const TVideoWindow* settings = SettingsOfSlot(slot);
  if (!settings) return;
  const int w = settings->WindowIndex();
  // Ends any drag, so later moves are reported as plain mouse moves.
  windowInput_[size_t(w)].dragStart = QPoint(-1, -1);
  if (MouseMovesWindowApplies(slot)) return;
  if (const auto p = EventPoint(TranslateMouseCoordinates_, at, DisplayForm(slot), NativeVideoSize(slot)))
    Fire(&TFKEvents::OnMouseUp, w, button, modifiers, p->x(), p->y());
}

// The colour key needs an overlay surface on the renderer's input, which no renderer here has.
void TFK::SetupColorKey() {}

void TFK::RestoreMixer() {
  // The saved speaker state is restored at most once; resetting it makes later calls do nothing.
  if (!savedSpeaker_) return;
  SetSpeakerVolume(savedSpeaker_->first, savedSpeaker_->second);
  savedSpeaker_.reset();
}

}  // namespace kestrom::engine
