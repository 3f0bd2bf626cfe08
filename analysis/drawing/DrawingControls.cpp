/*
 * Builds the marker, drawing and angle controls of an analysis window and of any palettes, wires
 * their clicks, and passes mouse input on the window to the drawing tools. AddControlSet finds or
 * creates each control by object name on the pages it is given, lays it out with Place, stores it
 * in a new DrawingControlSet and hands it to WireSet. Set 0 is the window's own, made by the first
 * call; later sets are palettes, whose clicks go through paletteTarget_ to the DrawingControls of
 * the window they serve. Handlers change the drawing settings in tools_, the markers in markers_
 * or the files through store_, then mirror button states, swatches and captions into every set
 * with SetAll, ShowSwatches and ShowMarkerCaptions. Video state, file names, dialogs and errors
 * all come through port_, and many actions return at once while no video is open.
 */
#include "analysis/drawing/DrawingControls.h"

#include "analysis/annotation/DrawingLimits.h"

#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QWidget>
#include <span>

namespace kestrom::drawing {

namespace {

// Drawing tools that exclude one another: pressing one down in ToolClick releases the others in
// every set. ShapesPointer belongs to the group, so choosing a shape tool also releases the
// pointer.
constexpr Tool kDrawingTools[] = {Tool::Freehand, Tool::Line, Tool::VerticalLine, Tool::HorizontalLine,
                                  Tool::Rectangle, Tool::Ellipse, Tool::Text, Tool::FreehandGrid,
                                  Tool::ShapesPointer};
// The angle group, pointer included; IsAngleTool tests membership here, so AnglesPointer also
// takes the angle path in ToolClick and PaletteToolClick.
constexpr Tool kAngleTools[] = {Tool::GeneralAngle, Tool::VerticalAngle, Tool::HorizontalAngle,
                                Tool::AnglesPointer};

bool IsAngleTool(Tool tool) {
  for (Tool t : kAngleTools)
    if (t == tool) return true;
  return false;
}

// A spin edit doubles as a colour swatch: its text shows the pen colour, its ground the fill.
// A style sheet, because the window may have styled the spin edits already.
void SetSwatch(QSpinBox* spin, core::TColor text, std::optional<core::TColor> base) {
  // A set may lack a spin edit (a page was not given), so a null pointer is passed in and ignored.
  if (!spin) return;
  // QColor::name gives the "#rrggbb" form a style sheet accepts; with no base the spin edit keeps
  // the ground its style gives it.
  QString sheet = QStringLiteral("color: %1;").arg(core::ToQColor(text).name());
  if (base) sheet += QStringLiteral(" background-color: %1;").arg(core::ToQColor(*base).name());
  spin->setStyleSheet(sheet);
}

}  // namespace

// The controls object is a child QObject of the window, so Qt deletes it with the window; tools_
// is given this object, and markers_ works on the same store.
DrawingControls::DrawingControls(QWidget* window, ui::Canvas& canvas, annotation::DrawingStore& store,
                                 DrawingPort& port)
    : QObject(window),
      window_(window),
      canvas_(canvas),
      store_(store),
      port_(port),
      tools_(canvas, store, port, *this),
      markers_(store) {
  // Pointer highlights and the position in the status bar need moves with no button pressed.
  window_->setMouseTracking(true);
  // The filter sees the window's mouse events before the window does; eventFilter always returns
  // false for them, so the window still handles them too.
  window_->installEventFilter(this);
}

DrawingControls::~DrawingControls() = default;

// Returns the top-left for a control of the given width on a page and advances that page's cursor,
// which cursors_ keeps per page for the life of this object.
QPoint DrawingControls::Place(QWidget* page, int width) {
  // Controls run left to right after whatever already stands on the page, wrapping at the
  // palette's edge (tab pages are as wide as the window).
  auto it = cursors_.find(page);
  // First use of a page: the cursor starts 5 px right of the rightmost direct child, or at x 4 on
  // an empty page, on the top row at y 2. Children that are windows of their own are skipped.
  if (it == cursors_.end()) {
    int x = 4;
    for (QWidget* child : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (!child->isWindow()) x = std::max(x, child->geometry().right() + 5);
    it = cursors_.emplace(page, QPoint(x, 2)).first;
  }
  // A palette page that is itself a window wraps at its own width; a tab page inside a window
  // wraps at a fixed 1250 px.
  const int wrap = page->isWindow() ? page->width() : 1250;
  // A control that would cross the edge starts a new row 28 px lower at x 4, unless the row is
  // still empty, so a control wider than the page is placed anyway. Example: on a 200 px palette
  // with the cursor at (170,2), a 40 px button goes to (4,30) and the cursor then stands at
  // (46,30).
  if (it->second.x() + width > wrap && it->second.x() > 4) it->second = QPoint(4, it->second.y() + 28);
  const QPoint at = it->second;
  it->second.rx() += width + 2;
  return at;
}

// Reuses a tool button the page already holds under this object name, so a designed button keeps
// its caption, or creates one; either way it is placed anew at 26 px high and its checkable flag
// is overwritten, its tool tip only when a hint is given.
QToolButton* DrawingControls::Button(QWidget* page, const QString& name, const QString& caption,
                                     const QString& hint, bool checkable, int width) {
  auto* b = page->findChild<QToolButton*>(name);
  if (!b) {
    b = new QToolButton(page);
    b->setObjectName(name);
    b->setText(caption);
  }
  b->setGeometry(QRect(Place(page, width), QSize(width, 26)));
  if (!hint.isEmpty()) b->setToolTip(hint);
  b->setCheckable(checkable);
  // Only buttons made while the first set is built, the window's own, are recorded by name;
  // WireSet copies their checked state onto palette buttons of the same name.
  if (sets_.empty()) windowButtons_[name] = b;
  return b;
}

// Spin edits are always 48 x 26; a new one gets the pen width range and starts at 2, while an
// existing one keeps its range and value until WireSet loads the settings into it.
QSpinBox* DrawingControls::SpinEdit(QWidget* page, const QString& name) {
  auto* s = page->findChild<QSpinBox*>(name);
  if (!s) {
    s = new QSpinBox(page);
    s->setObjectName(name);
    s->setRange(annotation::kMinPenWidth, annotation::kMaxPenWidth);
    s->setValue(2);
  }
  s->setGeometry(QRect(Place(page, 48), QSize(48, 26)));
  return s;
}

// Builds one set from whichever pages are given (a null page skips its controls), appends it and
// wires it. Later calls make palettes, which get no freehand save button, text box, font button,
// or pen width, size and colour controls.
DrawingControlSet& DrawingControls::AddControlSet(QWidget* markersPage, QWidget* shapesPage, QWidget* anglesPage) {
  DrawingControlSet set;
  if (markersPage) {
    // Marker buttons take the captions 1 to kMarkerCount for now; ShowMarkerCaptions at the end
    // replaces them with the markers' own captions.
    for (int n = 1; n <= annotation::DrawingStore::kMarkerCount; ++n)
      set.Std[n - 1] = Button(markersPage, QStringLiteral("Std%1").arg(n), QString::number(n),
                              QStringLiteral("Marker %1 : Press Control to Reset this Marker").arg(n), false, 30);
    set.Time = Button(markersPage, "Time", "0.00", "Stopwatch", true, 48);
    set.SaveMarkerSpeedButton = Button(markersPage, "SaveMarkerSpeedButton", "Save", "Save All Markers", false, 40);
    set.LoadMarkerSpeedButton =
        Button(markersPage, "LoadMarkerSpeedButton", "Load", "Load Previously Saved Markers", false, 40);
    set.ResetmarkerSpeedButton = Button(markersPage, "ResetmarkerSpeedButton", "Reset", "Reset All Markers", false, 40);
  }
  if (shapesPage) {
    set.FreehandButton = Button(shapesPage, "FreehandButton", "~", "Freehand Drawing", true);
    set.LineButton = Button(shapesPage, "LineButton", "/", "Line Drawing", true);
    set.DrawVerticalLineSpeedButton = Button(shapesPage, "DrawVerticalLineSpeedButton", "|", "Draw Vertical Line", true);
    set.HorizontalLineSpeedButton =
        Button(shapesPage, "HorizontalLineSpeedButton", "-", "Draw Horizontal Line", true);
    set.RectangleButton = Button(shapesPage, "RectangleButton", "[]", "Rectangle Drawing", true);
    set.EllipseButton = Button(shapesPage, "EllipseButton", "O", "Circle Drawing", true);
    set.TextButton = Button(shapesPage, "TextButton", "T", "", true);
    set.GridButton = Button(shapesPage, "GridButton", "#", "Freehand Grid", true);
    set.ShapesSpinEdit = SpinEdit(shapesPage, "ShapesSpinEdit");
    set.ShapesColourButton = Button(shapesPage, "ShapesColourButton", "Fg", "Set Foreground Drawing Colour", false);
    set.ShapesBackgroungColorButton =
        Button(shapesPage, "ShapesBackgroungColorButton", "Bg", "Set Background Drawing Colour", false);
    set.ClearBrush = Button(shapesPage, "ClearBrush", "Clr", "Clear Fill", true);
    set.ShapesPointer = Button(shapesPage, "ShapesPointer", "Ptr", "Shape and Text Pointer", true);
    set.SaveShapesSpeedButton = Button(shapesPage, "SaveShapesSpeedButton", "Save", "Save All Drawings", false, 40);
    if (sets_.empty())
      set.FreehandSaveButton =
          Button(shapesPage, "FreehandSaveButton", "Save ~", "Save Freehand Drawing", false, 52);
    set.LoadShapesSpeedButton = Button(shapesPage, "LoadShapesSpeedButton", "Load", "Load Drawings", false, 40);
    set.UndoSpeedButton =
        Button(shapesPage, "UndoSpeedButton", "Undo", "Undo Last Freehand Drawing, Shape or Grid", false, 40);
    set.ClearAllSpeedButton = Button(shapesPage, "ClearAllSpeedButton", "Clear", "Clear All Drawings", false, 40);
    // The grid menu is looked up anywhere in the page's window, but a palette always gets a new
    // menu of its own, so that it opens beside that palette.
    set.GridPopupMenu = shapesPage->window()->findChild<QMenu*>("GridPopupMenu");
    if (!set.GridPopupMenu || !sets_.empty()) {
      set.GridPopupMenu = new QMenu(shapesPage);
      set.GridPopupMenu->setObjectName("GridPopupMenu");
    }
    // Menu items are found by object name, so an existing menu keeps its items and only missing
    // ones are added.
    for (QAction* a : set.GridPopupMenu->actions()) {
      if (a->objectName() == "CalibratedGrid1") set.CalibratedGrid1 = a;
      if (a->objectName() == "FreeHandGrid1") set.FreeHandGrid1 = a;
    }
    if (!set.CalibratedGrid1) {
      set.CalibratedGrid1 = set.GridPopupMenu->addAction("Calibrated Grid");
      set.CalibratedGrid1->setObjectName("CalibratedGrid1");
    }
    if (!set.FreeHandGrid1) {
      set.FreeHandGrid1 = set.GridPopupMenu->addAction("FreeHand Grid");
      set.FreeHandGrid1->setObjectName("FreeHandGrid1");
    }
    set.CalibratedGrid1->setCheckable(true);
    set.FreeHandGrid1->setCheckable(true);
    // The text box is made once, for the window, and starts hidden until ShowTextBox shows it;
    // Place reserves 124 px for it, and SizeEdit1 later fits it to its text.
    if (sets_.empty()) {
      Edit1 = new QLineEdit(shapesPage);
      Edit1->setObjectName("Edit1");
      Edit1->setText(tools_.Settings.text);
      Edit1->move(Place(shapesPage, 124));
      Edit1->hide();
      FontSpeedButton = Button(shapesPage, "FontSpeedButton", "F", "Text Font", false, 24);
      FontSpeedButton->hide();
      // SizeEdit1 also moves the font button beside the text box, overriding the spot Place gave
      // it.
      SizeEdit1();
      set.PenWidth = SpinEdit(shapesPage, "PenWidth");
      set.PenWidth->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
      set.PenWidth->setToolTip("Pen Width");
      // The label shows the pen width in the pen colour; ShowSwatches fills it in.
      set.PenSize = shapesPage->findChild<QLabel*>("PenSize");
      if (!set.PenSize) {
        set.PenSize = new QLabel(shapesPage);
        set.PenSize->setObjectName("PenSize");
      }
      set.PenSize->setGeometry(QRect(Place(shapesPage, 24), QSize(24, 26)));
      set.PenSize->setAlignment(Qt::AlignCenter);
      set.PenColor = Button(shapesPage, "PenColor", "Pen", "Pen Colour", false, 32);
    }
  }
  if (anglesPage) {
    set.GeneralAngleSpeedButton = Button(anglesPage, "GeneralAngleSpeedButton", "<", "Draw Angle", true);
    set.VerticalAngleSpeedButton =
        Button(anglesPage, "VerticalAngleSpeedButton", "<|", "Draw Angle to the Vertical", true);
    set.HorizontalAngleSpeedButton =
        Button(anglesPage, "HorizontalAngleSpeedButton", "<-", "Draw Angle to the Horizontal", true);
    set.AnglesPointer = Button(anglesPage, "AnglesPointer", "Ptr", "Angle Pointer", true);
    set.AnglesSpinEdit = SpinEdit(anglesPage, "AnglesSpinEdit");
    set.AnglesSpeedButton = Button(anglesPage, "AnglesSpeedButton", "Col", "Set Angle Drawing Colour", false);
    set.UndoAnglesSpeedButton = Button(anglesPage, "UndoAnglesSpeedButton", "Undo", "Undo Last Angle", false, 40);
    set.SaveAnglesSpeedButton = Button(anglesPage, "SaveAnglesSpeedButton", "Save", "Save All Angles", false, 40);
    set.LoadAnglesSpeedButton =
        Button(anglesPage, "LoadAnglesSpeedButton", "Load", "Load Previously Saved Angles", false, 40);
    set.ResetAnglesSpeedButton = Button(anglesPage, "ResetAnglesSpeedButton", "Clear", "Clear All Angles", false, 40);
    set.ShowResultsSpeedButton =
        Button(anglesPage, "ShowResultsSpeedButton", "Res", "Display Results", true, 40);
  }
  // The set is copied into sets_ before wiring, because the handlers look it up by index.
  sets_.push_back(set);
  WireSet(static_cast<int>(sets_.size()) - 1);
  ShowSwatches();
  ShowMarkerCaptions();
  return sets_.back();
}

// Connects every control of set index to its handler. Each handler runs on the DrawingControls
// that target picks, so one palette can act on several windows.
void DrawingControls::WireSet(int index) {
  DrawingControlSet& s = sets_[static_cast<std::size_t>(index)];
  // Set 0 is always the window's own; any higher index is a palette.
  const bool palette = index > 0;
  // The window's controls act here; a palette's act on the window of its owner, or on none.
  auto target = [this, palette](QWidget* control) -> DrawingControls* {
    if (!palette || !paletteTarget_) return this;
    return paletteTarget_(control->window());
  };
  // Wraps a button's clicked signal; a null button is skipped.
  auto on = [this, target](QAbstractButton* b, auto handler) {
    if (!b) return;
    connect(b, &QAbstractButton::clicked, this, [this, target, b, handler] {
      DrawingControls* w = target(b);
      // With no target the click is undone: a checkable button is toggled back to the state it had
      // before the click.
      if (!w) {
        if (b->isCheckable()) b->setChecked(!b->isChecked());  // a click that did nothing
        return;
      }
      handler(*w);
      // A palette button shows what its window's button shows now, even another window's.
      if (b->isCheckable()) {
        // The target's windowButtons_, not this object's, decides which state the palette button
        // shows.
        const auto own = w->windowButtons_.find(b->objectName());
        if (own != w->windowButtons_.end() && own->second != b) b->setChecked(own->second->isChecked());
      }
    });
  };
  for (int n = 1; n <= annotation::DrawingStore::kMarkerCount; ++n) {
    if (!s.Std[n - 1]) continue;
    on(s.Std[n - 1], [n](DrawingControls& w) { w.StdClick(n); });
    // The filter lets eventFilter catch the Control key pressed while this marker button has
    // focus.
    s.Std[n - 1]->installEventFilter(this);
  }
  on(s.Time, [](DrawingControls& w) { w.TimeClick(); });
  on(s.SaveMarkerSpeedButton, [](DrawingControls& w) { w.SaveMarkerSpeedButtonClick(); });
  on(s.LoadMarkerSpeedButton, [](DrawingControls& w) { w.LoadMarkerSpeedButtonClick(); });
  on(s.ResetmarkerSpeedButton, [](DrawingControls& w) { w.ResetmarkerSpeedButtonClick(); });
  // Every tool of both groups is wired; ToolButtonOf gives null for a tool whose page was not
  // given, and on skips it.
  for (const auto& group : {std::span<const Tool>(kDrawingTools), std::span<const Tool>(kAngleTools)})
    for (Tool tool : group)
      on(ToolButtonOf(s, tool), [this, tool, index](DrawingControls& w) {
        // The window's set calls ToolClick directly; a palette goes through PaletteToolClick with
        // its own set, which lives in this object's sets_ even when the handler runs on another
        // window's controls.
        if (index == 0)
          w.ToolClick(tool);
        else
          w.PaletteToolClick(tool, sets_[static_cast<std::size_t>(index)]);
      });
  // Same as on, for menu actions; the target is chosen from the window of the shapes page, since
  // an action has no window of its own. A null item is skipped, and an item with no target does
  // nothing.
  auto onItem = [this, target](QAction* item, QWidget* form, auto handler) {
    if (!item) return;
    connect(item, &QAction::triggered, this, [target, form, handler] {
      if (DrawingControls* w = target(form)) handler(*w);
    });
  };
  // With no shapes page there is no pointer, and both grid actions are null as well.
  QWidget* shapesForm = s.ShapesPointer ? s.ShapesPointer->window() : nullptr;
  onItem(s.FreeHandGrid1, shapesForm, [](DrawingControls& w) { w.FreeHandGrid1Click(); });
  onItem(s.CalibratedGrid1, shapesForm, [](DrawingControls& w) {
    // The calibrated grid runs only through CalibratedGridClick and does nothing while that is
    // empty.
    if (w.CalibratedGridClick) w.CalibratedGridClick();
  });
  on(s.ShapesColourButton, [this, index](DrawingControls& w) {
    w.ShapesColourButtonClick();
    // The target repaints only its own sets; the palette that was clicked lies in this object's
    // sets_, so it is repainted here by address.
    w.ShowSwatches(&sets_[static_cast<std::size_t>(index)]);
  });
  on(s.ShapesBackgroungColorButton, [this, index](DrawingControls& w) {
    w.ShapesBackgroungColorButtonClick();
    w.ShowSwatches(&sets_[static_cast<std::size_t>(index)]);
  });
  // The button's state after the click is passed on, so the brush follows the button.
  on(s.ClearBrush, [b = s.ClearBrush](DrawingControls& w) { w.ClearBrushClick(b->isChecked()); });
  // The palette flag lets SaveShapesSpeedButtonClick decide whether playback stops.
  on(s.SaveShapesSpeedButton, [palette](DrawingControls& w) { w.SaveShapesSpeedButtonClick(palette); });
  on(s.FreehandSaveButton, [](DrawingControls& w) { w.FreehandSaveButtonClick(); });
  on(s.LoadShapesSpeedButton, [](DrawingControls& w) { w.LoadShapesSpeedButtonClick(); });
  on(s.UndoSpeedButton, [](DrawingControls& w) { w.UndoSpeedButtonClick(); });
  on(s.ClearAllSpeedButton, [palette](DrawingControls& w) { w.ClearAllSpeedButtonClick(palette); });
  on(s.AnglesSpeedButton, [this, index](DrawingControls& w) {
    w.AnglesSpeedButtonClick();
    w.ShowSwatches(&sets_[static_cast<std::size_t>(index)]);
  });
  on(s.UndoAnglesSpeedButton, [](DrawingControls& w) { w.UndoAnglesSpeedButtonClick(); });
  on(s.SaveAnglesSpeedButton, [](DrawingControls& w) { w.SaveAnglesSpeedButtonClick(); });
  on(s.LoadAnglesSpeedButton, [](DrawingControls& w) { w.LoadAnglesSpeedButtonClick(); });
  on(s.ResetAnglesSpeedButton, [](DrawingControls& w) { w.ResetAnglesSpeedButtonClick(); });
  on(s.ShowResultsSpeedButton,
     [b = s.ShowResultsSpeedButton](DrawingControls& w) { w.ShowResultsSpeedButtonClick(b->isChecked()); });
  // The blocker keeps the loading of the stored width from firing valueChanged, which would run
  // ShapesSpinEditChange during wiring.
  if (s.ShapesSpinEdit) {
    QSignalBlocker block(s.ShapesSpinEdit);
    s.ShapesSpinEdit->setValue(tools_.Settings.penWidth);
    connect(s.ShapesSpinEdit, &QSpinBox::valueChanged, this, [target, spin = s.ShapesSpinEdit](int v) {
      if (DrawingControls* w = target(spin)) w->ShapesSpinEditChange(v);
    });
  }
  if (s.PenWidth) {
    QSignalBlocker block(s.PenWidth);
    s.PenWidth->setValue(tools_.Settings.penWidth);
    // PenWidth and PenColor exist only in the window's set, so they act on this object without a
    // target.
    connect(s.PenWidth, &QSpinBox::valueChanged, this, [this](int v) { PenSizeChange(v); });
  }
  if (s.PenColor) connect(s.PenColor, &QToolButton::clicked, this, [this] { PenColorClick(); });
  if (s.AnglesSpinEdit) {
    QSignalBlocker block(s.AnglesSpinEdit);
    s.AnglesSpinEdit->setValue(tools_.Settings.angleWidth);
    connect(s.AnglesSpinEdit, &QSpinBox::valueChanged, this, [target, spin = s.AnglesSpinEdit](int v) {
      if (DrawingControls* w = target(spin)) w->AnglesSpinEditChange(v);
    });
  }
  // setChecked emits no clicked signal, so loading the setting here does not run ClearBrushClick.
  if (s.ClearBrush) s.ClearBrush->setChecked(tools_.Settings.clearBrush);
  // The text box is connected only once, when the window's set is wired; palette sets never touch
  // it.
  if (index == 0 && Edit1) {
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& text) {
      tools_.Settings.text = text;
      SizeEdit1();
    });
    connect(FontSpeedButton, &QToolButton::clicked, this, [this] { FontSpeedButtonClick(); });
  }
}

// Maps a tool to its button in set s; the result is null when that set lacks the control.
QToolButton* DrawingControls::ToolButtonOf(const DrawingControlSet& s, Tool tool) const {
  switch (tool) {
    case Tool::Freehand: return s.FreehandButton;
    case Tool::Line: return s.LineButton;
    case Tool::Rectangle: return s.RectangleButton;
    case Tool::Ellipse: return s.EllipseButton;
    case Tool::VerticalLine: return s.DrawVerticalLineSpeedButton;
    case Tool::HorizontalLine: return s.HorizontalLineSpeedButton;
    case Tool::Text: return s.TextButton;
    case Tool::FreehandGrid: return s.GridButton;
    case Tool::GeneralAngle: return s.GeneralAngleSpeedButton;
    case Tool::VerticalAngle: return s.VerticalAngleSpeedButton;
    case Tool::HorizontalAngle: return s.HorizontalAngleSpeedButton;
    case Tool::ShapesPointer: return s.ShapesPointer;
    case Tool::AnglesPointer: return s.AnglesPointer;
  }
  return nullptr;
}

// Puts one tool's button up or down in every set, window and palettes alike; setChecked emits no
// clicked signal, so no handler runs.
void DrawingControls::SetAll(Tool tool, bool down) {
  for (const DrawingControlSet& s : sets_)
    if (QToolButton* b = ToolButtonOf(s, tool)) b->setChecked(down);
}

void DrawingControls::Repaint() { window_->update(); }

// ---- markers and stopwatch ----

void DrawingControls::ShowMarkerCaptions() {
  // Each caption is built from the marker and the current frame duration and is written onto that
  // marker's button in every set.
  const double duration = port_.Video().frameDuration;
  for (const DrawingControlSet& s : sets_)
    for (int n = 1; n <= annotation::DrawingStore::kMarkerCount; ++n)
      if (s.Std[n - 1]) s.Std[n - 1]->setText(markers_.Caption(n, duration));
  // port_ is told once, after all buttons are updated.
  port_.CaptionsShown();
}

// The second argument is unused. markers_ decides the outcome: Seek moves the video to the
// marker's position and frame, Outside reports that the stored position lies past the video's
// length, and in every case the captions are refreshed.
void DrawingControls::StdClick(int n, int) {
  const MarkerVideo video = port_.Video();
  const MarkerClick click = markers_.Click(n, video);
  if (click.action == MarkerClick::Action::Seek) port_.SeekToMarker(click.position, click.frame);
  if (click.action == MarkerClick::Action::Outside)
    port_.ShowError(QStringLiteral("Marker %1 (%2 ms, from \"%3\") lies outside this video, which is %4 ms long.")
                        .arg(n)
                        .arg(click.position)
                        .arg(port_.FileNames().MarkersFile)
                        .arg(video.lengthMs));
  ShowMarkerCaptions();
  Repaint();
}

// A Control press on a marker button reaches here through eventFilter; captions are refreshed only
// when markers_ reports a change.
void DrawingControls::StdKeyDown(int n, int key) {
  if (markers_.KeyDown(n, key)) ShowMarkerCaptions();
}

// When markers_.TimeClick returns a state, every Time button resets its caption to 0.00 and takes
// that state; with no value each button just follows whether the stopwatch runs.
void DrawingControls::TimeClick() {
  const auto down = markers_.TimeClick(port_.Video());
  for (const DrawingControlSet& s : sets_) {
    if (!s.Time) continue;
    if (down) {
      s.Time->setText(QStringLiteral("0.00"));
      s.Time->setChecked(*down);
    } else {
      s.Time->setChecked(markers_.StopwatchRunning());
    }
  }
  port_.CaptionsShown();
}

// Asks before overwriting each file that was only partly loaded; declining any one stops at once
// and returns false, leaving later files unasked. A confirmed path is forgotten as partly loaded,
// so it is not asked about again; an empty list, or one with no partial loads, returns true.
bool DrawingControls::MayReplace(const QStringList& paths) {
  for (const QString& path : paths) {
    if (!store_.LoadedPartly(path)) continue;
    if (!port_.Confirm(annotation::DrawingStore::ReplacePartialQuestion(path))) return false;
    store_.ForgetPartialLoad(path);
  }
  return true;
}

// Does nothing without an open video; an error from the store is shown, and success is silent.
void DrawingControls::SaveMarkerSpeedButtonClick() {
  if (!port_.VideoOpen()) return;
  if (!MayReplace({port_.FileNames().MarkersFile})) return;
  const annotation::SaveResult r = store_.SaveMarkers(port_.FileNames().MarkersFile);
  if (!r.ok()) port_.ShowError(r.error);
}

// The frame duration and video length go to the store with the file; captions are refreshed even
// after a failed load, and an error is shown only when the result asks for a report.
void DrawingControls::LoadMarkerSpeedButtonClick() {
  if (!port_.VideoOpen()) return;
  const MarkerVideo video = port_.Video();
  const auto r = store_.LoadMarkers(port_.FileNames().MarkersFile, video.frameDuration, video.lengthMs);
  if (r.report) port_.ShowError(r.error);
  ShowMarkerCaptions();
}

// Works with or without an open video.
void DrawingControls::ResetmarkerSpeedButtonClick() {
  store_.ResetMarkers();
  ShowMarkerCaptions();
}

// Draws the overlays for the current frame with a renderer made for this call only, then writes
// the stopwatch caption onto every Time button when markers_ gives one for the current position.
void DrawingControls::RedrawOverlays(const TraceButtons& traces) {
  if (!port_.VideoOpen()) return;
  DrawingRenderer(canvas_, store_, port_).RedrawOverlays(traces);
  const auto caption = markers_.StopwatchCaption(port_.Video().positionMs);
  if (caption) {
    for (const DrawingControlSet& s : sets_)
      if (s.Time) s.Time->setText(*caption);
    port_.CaptionsShown();
  }
}

// ---- tools ----

void DrawingControls::ToolClick(Tool tool) {
  // The tool's state is read from the window's button; palettes first copy their state onto it in
  // PaletteToolClick.
  QToolButton* clicked = ToolButtonOf(sets_.front(), tool);
  // Choosing the line tool always takes the ruler button up, whether the line button goes down or
  // up.
  if (tool == Tool::Line && RulerButton) RulerButton->setChecked(false);
  // Without a video the click is undone by taking the window button up; palette buttons follow it
  // through the sync in WireSet.
  if (!port_.VideoOpen()) {
    if (clicked) clicked->setChecked(false);
    return;
  }
  if (IsAngleTool(tool)) {
    // The angle tools are a group in which the chosen one stays down.
    for (Tool t : kAngleTools) SetAll(t, t == tool);
    // Angle tools are always switched on; clicking the chosen one again does not release it.
    tools_.ToolButton(tool, true);
    return;
  }
  // The grid button does not engage the tool itself: it opens the grid menu, and choosing FreeHand
  // Grid there calls FreeHandGrid1Click.
  if (tool == Tool::FreehandGrid) {
    StartFreehandGrid(sets_.front());
    return;
  }
  const bool down = clicked && clicked->isChecked();
  if (down) {
    // Down: every other drawing tool, the shapes pointer included, goes up in every set. Up: only
    // this tool's buttons go up.
    for (Tool t : kDrawingTools) SetAll(t, t == tool);
  } else {
    SetAll(tool, false);
  }
  tools_.ToolButton(tool, down);
  Repaint();
}

void DrawingControls::PaletteToolClick(Tool tool, const DrawingControlSet& palette) {
  // The palette's intent is copied onto the window's button, because ToolClick reads the state
  // from there.
  QToolButton* own = ToolButtonOf(sets_.front(), tool);
  const QToolButton* pressed = ToolButtonOf(palette, tool);
  const bool paletteDown = pressed && pressed->isChecked();
  // Without a video the window button goes up; the sync in WireSet then takes the palette button
  // up as well.
  if (tool == Tool::FreehandGrid) {
    // The palette's own grid menu opens, beside the palette.
    if (port_.VideoOpen()) StartFreehandGrid(palette);
    else if (own) own->setChecked(false);
    return;
  }
  // Palette buttons only switch a tool on; the text button carries its state over.
  if (own) {
    if (tool == Tool::Text)
      own->setChecked(paletteDown);
    else if (!IsAngleTool(tool) || paletteDown)
      own->setChecked(true);
  }
  ToolClick(tool);
}

// Stops playback and shows the grid as the chosen drawing tool in every set, ticks FreeHand Grid
// and unticks Calibrated Grid in every menu, then opens menuSet's menu; the tool itself starts
// only when a menu item is chosen.
void DrawingControls::StartFreehandGrid(const DrawingControlSet& menuSet) {
  port_.StopPlayback();
  for (Tool t : kDrawingTools) SetAll(t, t == Tool::FreehandGrid);
  auto check = [](const DrawingControlSet& s) {
    if (s.CalibratedGrid1) s.CalibratedGrid1->setChecked(false);
    if (s.FreeHandGrid1) s.FreeHandGrid1->setChecked(true);
  };
  for (const DrawingControlSet& s : sets_) check(s);
  // menuSet may belong to another object's sets_, so it is ticked here separately; ticking a set
  // twice does no harm.
  check(menuSet);
  if (menuSet.GridPopupMenu && menuSet.GridButton) {
    const QWidget* form = menuSet.GridButton->window();
    // The menu opens 115 px right of and 80 px below the top-left of the frame of the window
    // holding the grid button.
    menuSet.GridPopupMenu->popup(form->frameGeometry().topLeft() + QPoint(115, 80));
  }
}

// Run by the FreeHand Grid menu item; this is where the grid tool is actually engaged.
void DrawingControls::FreeHandGrid1Click() { tools_.ToolButton(Tool::FreehandGrid, true); }

// Takes up every drawing tool button except the shapes pointer, in every set.
void DrawingControls::ReleaseDrawingButtons() {
  for (Tool t : kDrawingTools)
    if (t != Tool::ShapesPointer) SetAll(t, false);
  // The line tool's handler, run with its button up, releases the ruler too.
  if (RulerButton) RulerButton->setChecked(false);
}

void DrawingControls::ReleaseTextButtons() { SetAll(Tool::Text, false); }

void DrawingControls::ShowTextBox(bool shown) {
  // The text box and font button are created together, so checking one covers both.
  if (!Edit1) return;
  Edit1->setVisible(shown);
  FontSpeedButton->setVisible(shown);
}

// The box is 10 px wider than its text and 10 px taller than the font. Example: text 80 px wide at
// x 300 gives a 90 px box and puts the font button at x 392.
void DrawingControls::SizeEdit1() {
  if (!Edit1) return;
  const QFontMetrics metrics(Edit1->font());
  Edit1->resize(metrics.horizontalAdvance(Edit1->text()) + 10, metrics.height() + 10);
  FontSpeedButton->move(Edit1->x() + Edit1->width() + 2, Edit1->y());
}

// Re-arms the tool whose button is down in the window's set, looking at the angle or the shape
// tools by which tab is shown; if several are down the last in the order wins, and with none the
// pen is only set up. The text tool, the grid and the pointers are never resumed here.
void DrawingControls::ResumeArmedTool(bool anglesTab) {
  if (!port_.VideoOpen() || sets_.empty()) return;
  const DrawingControlSet& s = sets_.front();
  static constexpr Tool kShapeOrder[] = {Tool::Freehand, Tool::Line, Tool::VerticalLine, Tool::HorizontalLine,
                                         Tool::Rectangle, Tool::Ellipse};
  static constexpr Tool kAngleOrder[] = {Tool::GeneralAngle, Tool::VerticalAngle, Tool::HorizontalAngle};
  std::optional<Tool> armed;
  if (anglesTab) {
    for (Tool t : kAngleOrder)
      if (QToolButton* b = ToolButtonOf(s, t); b && b->isChecked()) armed = t;
  } else {
    for (Tool t : kShapeOrder)
      if (QToolButton* b = ToolButtonOf(s, t); b && b->isChecked()) armed = t;
  }
  if (armed) tools_.ResumeTool(*armed);
  else tools_.SetupToolPen();
}

void DrawingControls::RefreshFrame() {
  // The text box is hidden before the frame is redrawn.
  ShowTextBox(false);
  port_.RefreshFrame();
  Repaint();
}

void DrawingControls::AnglesChanged() {
  // The angle table is refreshed only while the window's Res button is down.
  const QToolButton* results = sets_.empty() ? nullptr : sets_.front().ShowResultsSpeedButton;
  if (results && results->isChecked()) port_.ShowAnglesTable();
}

void DrawingControls::SaveShapesSpeedButtonClick(bool fromPalette) {
  if (!port_.VideoOpen()) return;
  // The window's save always stops playback; a palette's save stops it only when port_ says so.
  if (!fromPalette || port_.PaletteSaveStopsPlayback()) port_.StopPlayback();
  const annotation::CompanionFileNames names = port_.FileNames();
  // All four drawing files are checked before anything is written; declining any one aborts the
  // whole save.
  if (!MayReplace({names.ShapesFile, names.FreehandFile, names.FreehandGridFile, names.TextItemsFile})) return;
  const annotation::SaveResult r = store_.SaveDrawings(names);
  if (!r.ok()) port_.ShowError(r.error);
}

void DrawingControls::FreehandSaveButtonClick() {
  if (!port_.VideoOpen()) return;
  // Only the freehand file is written; the other drawing files are left untouched.
  const QString path = port_.FileNames().FreehandFile;
  if (!MayReplace({path})) return;
  const annotation::SaveResult r = store_.SaveFreehand(path);
  if (!r.ok()) port_.ShowError(r.error);
}

void DrawingControls::LoadShapesSpeedButtonClick() {
  if (!port_.VideoOpen()) return;
  port_.StopPlayback();
  // The frame size is passed along with the file names; the frame is refreshed even after a failed
  // load.
  const annotation::LoadResult r = store_.LoadDrawings(port_.FileNames(), port_.FrameWidth(), port_.FrameHeight());
  if (r.report) port_.ShowError(r.error);
  RefreshFrame();
}

void DrawingControls::UndoSpeedButtonClick() {
  tools_.Undo();
  Repaint();
}

void DrawingControls::ClearAllSpeedButtonClick(bool fromPalette) {
  tools_.ClearAll(fromPalette);
  Repaint();
}

void DrawingControls::SaveAnglesSpeedButtonClick() {
  if (!port_.VideoOpen()) return;
  port_.StopPlayback();
  if (!MayReplace({port_.FileNames().AnglesFile})) return;
  const annotation::SaveResult r = store_.SaveAngles(port_.FileNames().AnglesFile);
  if (!r.ok()) port_.ShowError(r.error);
}

void DrawingControls::LoadAnglesSpeedButtonClick() {
  if (!port_.VideoOpen()) return;
  port_.StopPlayback();
  const annotation::LoadResult r = store_.LoadAngles(port_.FileNames().AnglesFile);
  if (r.report) port_.ShowError(r.error);
  // The frame is redrawn only when an angles file was found, but the angle table is shown either
  // way.
  if (r.FileFound()) RefreshFrame();
  port_.ShowAnglesTable();
}

void DrawingControls::UndoAnglesSpeedButtonClick() {
  tools_.UndoAngle();
  Repaint();
}

void DrawingControls::ResetAnglesSpeedButtonClick() {
  tools_.ResetAngles();
  Repaint();
}

void DrawingControls::ShowResultsSpeedButtonClick(bool down) {
  // Every Res button takes the state; the table is hidden whenever the button is up or no video is
  // open.
  for (const DrawingControlSet& s : sets_)
    if (s.ShowResultsSpeedButton) s.ShowResultsSpeedButton->setChecked(down);
  if (down && port_.VideoOpen())
    port_.ShowAnglesTable();
  else
    port_.HideAnglesTable();
}

// ---- colours, widths, font ----

void DrawingControls::ShowSwatches(const DrawingControlSet* alsoOn) {
  // Shapes swatch: pen colour as text, fill colour as ground, or white while the clear brush is
  // on. Angles swatch: angle colour, with the ground left alone. The pen size label shows the pen
  // width in the pen colour.
  auto paint = [this](const DrawingControlSet& s) {
    SetSwatch(s.ShapesSpinEdit, tools_.Settings.penColour,
              tools_.Settings.clearBrush ? core::clWhite : tools_.Settings.fillColour);
    SetSwatch(s.AnglesSpinEdit, tools_.Settings.angleColour, std::nullopt);
    if (s.PenSize) {
      QPalette colours = s.PenSize->palette();
      colours.setColor(QPalette::WindowText, core::ToQColor(tools_.Settings.penColour));
      s.PenSize->setPalette(colours);
      s.PenSize->setText(QString::number(tools_.Settings.penWidth));
    }
  };
  for (const DrawingControlSet& s : sets_) paint(s);
  // alsoOn paints a set that may not be in sets_, such as a palette wired by another object.
  if (alsoOn) paint(*alsoOn);
}

void DrawingControls::ShapesColourButtonClick() {
  // Swatches are repainted only when ChoosePenColour reports a choice.
  if (tools_.ChoosePenColour(ui::AppDialogs())) ShowSwatches();
}

void DrawingControls::ShapesBackgroungColorButtonClick() {
  if (tools_.ChooseFillColour(ui::AppDialogs())) ShowSwatches();
}

void DrawingControls::AnglesSpeedButtonClick() {
  if (tools_.ChooseAngleColour(ui::AppDialogs())) ShowSwatches();
}

void DrawingControls::FontSpeedButtonClick() {
  // On a chosen font the text box takes it and its colour and is resized; the window repaints even
  // when no font was chosen.
  const auto font = tools_.ChooseTextFont(ui::AppDialogs());
  if (font && Edit1) {
    Edit1->setFont(ui::ToQFont(*font));
    QPalette pal = Edit1->palette();
    pal.setColor(QPalette::Text, core::ToQColor(font->color));
    Edit1->setPalette(pal);
    SizeEdit1();
  }
  Repaint();
}

void DrawingControls::ShapesSpinEditChange(int value) {
  tools_.SetPenWidth(value);
  // The width is read back from the settings, so every spin shows the width as SetPenWidth stored
  // it rather than the raw value. Each shapes and pen width spin in all sets is updated with
  // signals blocked, so no change handler runs again.
  const int width = tools_.Settings.penWidth;
  for (const DrawingControlSet& s : sets_)
    for (QSpinBox* spin : {s.ShapesSpinEdit, s.PenWidth})
      if (spin && spin->value() != width) {
        QSignalBlocker block(spin);
        spin->setValue(width);
      }
  ShowSwatches();
}

// PenWidth changes take the same path, so both kinds of spin stay equal.
void DrawingControls::PenSizeChange(int value) { ShapesSpinEditChange(value); }

void DrawingControls::PenColorClick() {
  if (tools_.ChoosePenColour(ui::AppDialogs())) ShowSwatches();
}

void DrawingControls::AnglesSpinEditChange(int value) {
  // The angle width goes into the settings and straight onto the canvas pen, not through tools_ as
  // the shape width does.
  tools_.Settings.angleWidth = value;
  canvas_.Pen.Width = value;
  for (const DrawingControlSet& s : sets_)
    if (s.AnglesSpinEdit && s.AnglesSpinEdit->value() != value) {
      QSignalBlocker block(s.AnglesSpinEdit);
      s.AnglesSpinEdit->setValue(value);
    }
}

void DrawingControls::ClearBrushClick(bool down) {
  // down is the clicked button's state; every set's Clr button takes it, and the shapes swatch
  // turns white or shows the fill.
  tools_.Settings.clearBrush = down;
  for (const DrawingControlSet& s : sets_)
    if (s.ClearBrush) s.ClearBrush->setChecked(down);
  ShowSwatches();
}

// ---- mouse and keys ----

bool DrawingControls::eventFilter(QObject* watched, QEvent* event) {
  // Window mouse events go to the tools; p is (0,0) for an event that is not a mouse event, and
  // such events fall to default.
  if (watched == window_) {
    const auto* mouse = dynamic_cast<QMouseEvent*>(event);
    const QPoint p = mouse ? mouse->position().toPoint() : QPoint();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        // Only left and right presses reach the tools, but every press repaints.
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) tools_.MouseDown(p);
        Repaint();
        break;
      case QEvent::MouseMove:
        tools_.MouseMove(p);
        Repaint();
        break;
      case QEvent::MouseButtonRelease:
        tools_.MouseUp(p);
        Repaint();
        break;
      case QEvent::MouseButtonDblClick:
        tools_.DoubleClick();
        Repaint();
        break;
      default: break;
    }
    // Returning false lets the window handle each of these events too.
    return false;
  }
  // Any other watched object is a marker button; only the Control key is taken, and it goes to the
  // marker of whichever set holds the button.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Control) return false;
    for (std::size_t i = 0; i < sets_.size(); ++i)
      for (int n = 1; n <= annotation::DrawingStore::kMarkerCount; ++n) {
        QToolButton* button = sets_[i].Std[n - 1];
        if (watched != button) continue;
        DrawingControls* w = this;
        // Without paletteTarget_ a palette marker acts on this object; a null target drops the
        // key.
        if (i > 0 && paletteTarget_) w = paletteTarget_(button->window());
        if (w) w->StdKeyDown(n, kControlKey);
        return false;
      }
  }
  return false;
}

}  // namespace kestrom::drawing
