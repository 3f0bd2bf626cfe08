// The analysis windows on a real X display. A window manager frames a window only after it is
// shown, so the program cannot yet know the frame when it places a window it has just shown: the
// window has to ask for its frame's corner to stand at the place, which the window manager then
// keeps as it adds the frame. A window placed by its client area instead gets the frame around
// that, its title bar above the place (off the screen for a window at the top).
#include "StartUpFixture.h"
#include "analysis/playback/WindowPair.h"
#include "analysis/window/CompanionPlacement.h"
#include "analysis/window/HintForms.h"
#include "tests/platform/winmsg/PeerProcess.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

namespace kestrom::test {
namespace {

// What a window asked of the window manager for its place, and where the X server has it.
struct Placement {
  bool frameAnchored = false;  // the given place is the frame's corner (north-west gravity)
  QPoint at;                   // the window's place on the root window
};

std::optional<Placement> PlacementOf(const QWidget* w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !w->windowHandle()) return std::nullopt;
  xcb_connection_t* c = x11->connection();
  const auto id = static_cast<xcb_window_t>(w->winId());
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> hints(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
                             nullptr),
      &std::free);
  if (!hints || xcb_get_property_value_length(hints.get()) < 18 * 4) return std::nullopt;
  const auto* fields = static_cast<const uint32_t*>(xcb_get_property_value(hints.get()));
  constexpr uint32_t kGravityGiven = 1u << 9;
  constexpr uint32_t kNorthWest = 1;
  Placement placement;
  placement.frameAnchored = (fields[0] & kGravityGiven) && fields[17] == kNorthWest;
  std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> root(
      xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, id, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0), nullptr),
      &std::free);
  if (!root) return std::nullopt;
  placement.at = QPoint(root->dst_x, root->dst_y);
  return placement;
}

class X11Placement : public StartUpFixture {
 protected:
  // True once the window stands at the place as the X server sees it, its frame anchored there.
  static bool PlacedAt(const QWidget* w, QPoint at) {
    return WaitUntil([&] {
      const std::optional<Placement> p = PlacementOf(w);
      return p && p->frameAnchored && p->at == at;
    });
  }
};

TEST_F(X11Placement, SplitScreenAnchorsBothFramesAtTheirPlaces) {
  const playback::PairBounds bounds =
      playback::LayoutBounds(playback::kSplitScreenLayout, QGuiApplication::primaryScreen()->geometry().size());
  ASSERT_FALSE(Best()->isVisible());
  Main()->SplitScreenButton->click();
  ASSERT_TRUE(Best()->isVisible());
  EXPECT_TRUE(PlacedAt(Main(), bounds.main->topLeft()));
  EXPECT_TRUE(PlacedAt(Best(), bounds.best->topLeft()));
}

TEST_F(X11Placement, ACompanionAtTheTopOfTheScreenIsAnchoredByItsFrame) {
  Main()->show();
  QWidget companion;
  companion.setWindowTitle("Companion");
  companion.resize(200, 100);
  companion.winId();  // made before it is shown, as a form told its owner is
  window::ShowCompanion(&companion, Main(), QPoint(300, 0));
  EXPECT_TRUE(PlacedAt(&companion, QPoint(300, 0)));
}

TEST_F(X11Placement, AFormPlacingItselfAsItIsShownIsAnchoredByItsFrame) {
  Main()->show();
  ASSERT_TRUE(WaitUntil([&] { return Main()->windowHandle() && Main()->windowHandle()->isExposed(); }));
  const QPoint expected = window::DefaultCompanionPlace(Main()->frameGeometry());
  bool placed = false;
  onModal = [&](QDialog& form) { placed = PlacedAt(&form, expected); };
  ui::ShowModal(*window::Forms().InformationForm, Main());
  EXPECT_TRUE(placed);
}

TEST_F(X11Placement, AMessageBoxAtItsPlaceIsAnchoredByItsFrame) {
  Main()->show();
  ASSERT_TRUE(WaitUntil([&] { return Main()->windowHandle() && Main()->windowHandle()->isExposed(); }));
  ui::QtDialogs real;
  bool placed = false;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    placed = box && PlacedAt(box, QPoint(164, 186));
    if (box) box->close();
  });
  ui::MessageRequest request;
  request.text = "Look";
  request.position = QPoint(164, 186);
  real.MessageDlg(request, Main());
  EXPECT_TRUE(placed);
}

}  // namespace
}  // namespace kestrom::test
