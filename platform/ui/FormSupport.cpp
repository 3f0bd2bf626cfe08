#include "platform/ui/FormSupport.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWindow>

namespace kestrom::ui {

QLabel* AddLabel(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
                 int height) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->adjustSize();
  label->setGeometry(left, top, width < 0 ? label->width() : width, height < 0 ? label->height() : height);
  return label;
}

QPushButton* AddButton(QWidget* parent, const QString& name, const QString& text, int left, int top, int width,
                       int height) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(left, top, width, height);
  return button;
}

void SetFixedDialogBorder(QWidget* form, bool minimiseBox) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (minimiseBox) flags |= Qt::WindowMinimizeButtonHint;
  form->setWindowFlags(flags);
}

namespace {

// Places a window once it is on the screen: showing a window puts its client area where its
// widget stands. By its first exposure the window manager has mostly framed it, and the frame is
// known; otherwise the window asks for its frame's corner to stand at the place.
class FramePlacer final : public QObject {
 public:
  FramePlacer(QWidget* form, QWindow* handle) : QObject(form), form_(form), handle_(handle) {
    setObjectName(QStringLiteral("kestromFramePlacer"));
    handle->installEventFilter(this);
  }
  const QWindow* Handle() const { return handle_; }
  void PlaceAt(QPoint at) { at_ = at; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == handle_ && event->type() == QEvent::Expose && handle_->isExposed()) {
      handle_->removeEventFilter(this);
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Done with before the placing, which would otherwise take it for a place still to come.
            setObjectName(QString());
            deleteLater();
            // The window manager has mostly framed the window by now; then the frame is known.
            if (handle_ && handle_->isVisible()) PlaceForm(form_, at_.x(), at_.y());
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* form_;
  QPointer<QWindow> handle_;
  QPoint at_;
};

}  // namespace

void PlaceForm(QWidget* form, int left, int top) {
  const QPoint at(left, top);
  QWindow* handle = form->windowHandle();
  // This place replaces one still waiting for the window to come on the screen.
  auto* placer = form->findChild<FramePlacer*>(QStringLiteral("kestromFramePlacer"), Qt::FindDirectChildrenOnly);
  if (placer && (placer->Handle() != handle || !handle || handle->isVisible())) {
    delete placer;
    placer = nullptr;
  }
  // A frame the window manager has reported lies between the two; a window without one yet (not
  // framed, or not shown) asks for its frame's corner, which the window manager keeps as it
  // frames the window. A window never made is placed so when it is made.
  if (!form->isWindow() || !handle || form->frameGeometry() != form->geometry()) {
    form->move(at);
    return;
  }
  if (handle->isVisible()) {
    handle->setFramePosition(at);
    return;
  }
  // Not on the screen yet, or being shown (a form placing itself as it is shown).
  form->move(at);
  if (!placer) placer = new FramePlacer(form, handle);
  placer->PlaceAt(at);
}

void SetOwner(QWidget* form, const QWidget* opener) {
  if (!form || !opener || !form->isWindow()) return;
  QWidget* owner = opener->window();
  if (owner == form) return;
  // A window manager stacks a plain top-level window freely, owner or not: the window system
  // hears of the owner only for dialogs and tool windows.
  const Qt::WindowType type = form->windowType();
  if (type != Qt::Dialog && type != Qt::Tool) {
    Qt::WindowFlags flags = form->windowFlags();
    if (!(flags & Qt::CustomizeWindowHint))
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
               Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    const bool shown = form->isVisible();
    form->setWindowFlags((flags & ~Qt::WindowType_Mask) | Qt::Dialog);
    if (shown) form->show();
  }
  // An owner not on the screen yet has no window to be told of (nor one to stand above).
  if (!owner->windowHandle()) return;
  form->winId();  // the form's window exists from here on, so it can be told its owner
  if (QWindow* handle = form->windowHandle()) handle->setTransientParent(owner->windowHandle());
}

}  // namespace kestrom::ui
