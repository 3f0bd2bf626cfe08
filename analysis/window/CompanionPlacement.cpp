#include "analysis/window/CompanionPlacement.h"

#include "platform/ui/FormSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace kestrom::window {

namespace {
// The same offset the program's boxes take from the window that shows them.
constexpr QPoint kCompanionOffset(64, 86);

int Fit(int wanted, int size, int low, int extent) {
  // Past the far edge first, then the near edge wins for a window larger than the screen.
  return std::max(low, std::min(wanted, low + extent - size));
}
}  // namespace

QPoint PlaceOnScreen(QPoint wanted, QSize frame, const QRect& screen) {
  return {Fit(wanted.x(), frame.width(), screen.left(), screen.width()),
          Fit(wanted.y(), frame.height(), screen.top(), screen.height())};
}

QPoint DefaultCompanionPlace(const QRect& openerFrame) { return openerFrame.topLeft() + kCompanionOffset; }

void MoveOnScreen(QWidget* window, const QWidget* opener, QPoint wanted) {
  if (!window) return;
  const QScreen* screen = opener ? opener->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // A window not yet shown has no frame of its own: the opener's frame is the best guess of it.
  QSize frame = window->frameGeometry().size();
  if (!window->isVisible() && opener) frame = window->size() + (opener->frameGeometry().size() - opener->size());
  const QPoint at = screen ? PlaceOnScreen(wanted, frame, screen->availableGeometry()) : wanted;
  ui::PlaceForm(window, at.x(), at.y());
}

void ShowCompanion(QWidget* window, const QWidget* opener, std::optional<QPoint> wanted) {
  if (!window) return;
  // Asked for no place, a window keeps the one it had (the coach may have moved it there); the
  // first time it goes beside its opener.
  constexpr const char* kPlaced = "kestromCompanionPlaced";
  const bool placedBefore = window->property(kPlaced).toBool();
  const QPoint asked = wanted                       ? *wanted
                       : placedBefore || !opener ? window->pos()
                                                 : DefaultCompanionPlace(opener->frameGeometry());
  window->setProperty(kPlaced, true);
  ui::SetOwner(window, opener);
  MoveOnScreen(window, opener, asked);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace kestrom::window
