#include "platform/ui/FormSupport.h"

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

void PlaceForm(QWidget* form, int left, int top) { form->move(left, top); }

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
