// The analysis windows as a pair: the four screen layouts (vertical, horizontal, full-screen
// teaching, split screen), opening the Best window from Main, synchronised play in which Main
// drives and Best follows at a fixed offset, and companion windows that follow a moved window.
#include "analysis/drawing/DrawingControls.h"
#include "analysis/playback/WindowPair.h"
#include "analysis/sheets/MemoPad.h"
#include "common/startup/DiagForm806.h"
#include "common/startup/GlobalPaths.h"
#include "analysis/window/AppForms.h"
#include "analysis/window/CompanionPlacement.h"
#include "analysis/window/HintForms.h"
#include "analysis/window/KestromForm.h"
#include "platform/core/Format.h"
#include "platform/media/MediaPlayer.h"
#include "platform/ui/FormSupport.h"

#include <QAction>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace kestrom::window {

using shell::Globals;

namespace {
QSize ScreenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }

// Both Best buttons are shown or hidden together, so neither copy ever shows a different state
// from the other.
void ShowBButtons(TKestromForm* w, bool visible) {
  w->BestSpeedButton->setVisible(visible);
  w->BestSpeedButton2->setVisible(visible);
}

void SetBButtonsDown(TKestromForm* w, bool down) {
  w->BestSpeedButton->setChecked(down);
  w->BestSpeedButton2->setChecked(down);
}

// setChecked raises no clicked signal, so the loop buttons' click handlers do not run when they
// are released here.
void ReleaseLoopButtons(TKestromForm* w) {
  w->LoopButton->setChecked(false);
  w->LoopButton2->setChecked(false);
}

// Controls that other parts of the window add by name; Best hides them while it follows Main.
void HideNamedControl(TKestromForm* w, const char* name, bool disable = false) {
  // When no child has this name, findChild gives null and nothing happens; a disabled control
  // stays inert even if another part shows it again.
  if (auto* control = w->findChild<QWidget*>(name)) {
    if (disable) control->setEnabled(false);
    control->hide();
  }
}

// Moves a scroll bar as a program step does: no seek follows.
void SetScrollBarQuietly(TKestromForm* w, int64_t position) {
  // The saved tag is put back afterwards, so the caller's scroll mode survives; the value is
  // clamped to the bar's range, e.g. 5000 with a maximum of 4000 gives 4000, and -20 gives 0.
  const int tag = w->Playback->ScrollTag;
  w->Playback->ScrollTag = playback::kClockMovesScrollBar;
  w->ScrollBar1->setValue(static_cast<int>(std::clamp<int64_t>(position, 0, w->ScrollBar1->maximum())));
  w->Playback->ScrollTag = tag;
}

// Main pairs with BackgroundForm1 and Best with BackgroundForm2; any other window has no
// background form.
QWidget* BackgroundFormOf(const TKestromForm* w) {
  const AppForms& forms = Forms();
  if (w == forms.MainWindow) return forms.BackgroundForm1;
  if (w == forms.BestWindow) return forms.BackgroundForm2;
  return nullptr;
}

// Gives null unless this window is currently using its background form, so callers can skip that
// status bar with one test.
TStatusBar* BackgroundStatusBar(const TKestromForm* w) {
  if (!w->BackgroundFormInUse) return nullptr;
  auto* background = static_cast<TBackgroundForm*>(BackgroundFormOf(w));
  return background ? background->StatusBar1 : nullptr;
}
}  // namespace

// ---- controls -----------------------------------------------------------------------------------

void TKestromForm::CreatePairControls() {
  // Single-shot, 200 ms after it is started; BestSpeedButton2Click starts it so that Best is
  // raised and redrawn once it has been shown and arranged.
  RefreshVideo = new QTimer(this);
  RefreshVideo->setObjectName("RefreshVideo");
  RefreshVideo->setInterval(200);
  RefreshVideo->setSingleShot(true);
  connect(RefreshVideo, &QTimer::timeout, this, [this] { RefreshVideoTimer(); });

  connect(Vertical, &QToolButton::clicked, this, [this] { VerticalClick(); });
  connect(Horizontal, &QToolButton::clicked, this, [this] { HorizontalClick(); });
  connect(Teaching, &QToolButton::clicked, this, [this] { TeachingClick(); });
  connect(SplitScreenButton, &QToolButton::clicked, this, [this] { SplitScreenButtonClick(); });
  // Both Best buttons run the same handler.
  connect(BestSpeedButton, &QToolButton::clicked, this, [this] { BestSpeedButton2Click(); });
  connect(BestSpeedButton2, &QToolButton::clicked, this, [this] { BestSpeedButton2Click(); });
  connect(SyncSpeedButton, &QToolButton::clicked, this, [this] { SyncSpeedButtonClick(); });
  connect(MemoSpeedButton, &QToolButton::clicked, this, [this] { MemoSpeedButtonClick(); });
}

// ---- bounds -------------------------------------------------------------------------------------

void TKestromForm::SetBounds(int left, int top, int width, int height) {
  // Layouts give outer bounds; the window frame, once known, lies inside them.
  const QSize frame = frameGeometry().size() - size();
  // The frame is the outer size minus the client size: with an outer 1290x830 and a client
  // 1280x800 the frame is 10x30, so a request for 1000x700 gives a 990x670 client. std::max keeps
  // the client at least 1x1 when the bounds are smaller than the frame.
  requestedBounds_ = QRect(left, top, width, height);
  frameAtBounds_ = frame;
  requestedClientSize_ = QSize(std::max(1, width - frame.width()), std::max(1, height - frame.height()));
  resize(requestedClientSize_);
  ui::PlaceForm(this, left, top);  // after the size, which would place the client area again
  // A window never shown learns its frame only when shown; the bounds are then applied again.
  boundsPending_ = !isVisible();
}

void TKestromForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs only for bounds set while hidden, and only when the first show left the window somewhere
  // other than where the layout asked.
  if (boundsPending_ && frameGeometry() != requestedBounds_) {
    const QRect bounds = requestedBounds_;
    SetBounds(bounds.left(), bounds.top(), bounds.width(), bounds.height());
    // The arrangement finishes here: the picture area follows the client size it now has.
    BuildZoomTable(Layout);
    if (VideoOpen) ApplyZoomDisplayRect(ZoomStep);
  }
  // Cleared on every show, so later shows never re-apply old bounds.
  boundsPending_ = false;
}

// The outer frame rectangle, the same kind of rectangle that SetBounds takes.
QRect TKestromForm::Bounds() const { return frameGeometry(); }

bool TKestromForm::ReapplyBoundsForNewFrame() {
  // Still the program's placement (the client size it set), but the frame has changed since:
  // the outer bounds are what the layout asked for, so the client gives way to the frame.
  const QSize frame = frameGeometry().size() - size();
  // Re-places only when the window is visible, its frame differs from the one SetBounds measured,
  // and the client is still exactly the size the program set; a client the user has resized is
  // left alone.
  if (!isVisible() || frame == frameAtBounds_ || size() != requestedClientSize_) return false;
  SetBounds(requestedBounds_.left(), requestedBounds_.top(), requestedBounds_.width(), requestedBounds_.height());
  BuildZoomTable(Layout);
  if (VideoOpen) {
    ApplyZoomDisplayRect(ZoomStep);
    RefreshFrame();
  }
  return true;
}

void TKestromForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The menu panel stays across the top and the status bar along the bottom.
  MenuPanel->setGeometry(0, 0, width(), MenuPanel->height());
  FileControls->setGeometry(0, 0, width(), MenuPanel->height());
  // The status bar is a fixed 20 pixels tall along the bottom edge.
  StatusBar1->setGeometry(0, height() - 20, width(), 20);
  ArrangePlaybackPanel();
  CentreImage2();
  // The canvas is rebuilt only when the size changes, and it starts filled with the background
  // colour.
  if (WindowCanvas.Image().size() != size()) {
    QImage canvas(size(), QImage::Format_RGB32);
    canvas.fill(core::ToQColor(Globals().BackgroundColour));
    WindowCanvas.Image() = canvas;  // the same picture object, which the media player draws into
  }
  // Only resizes made by the window system are checked for a new frame; when the bounds were
  // re-applied, this event skips UserResize.
  if (event->spontaneous() && ReapplyBoundsForNewFrame()) return;
  UserResize(event);
}

void TKestromForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moves the program makes itself, and moves of a hidden window, are ignored.
  if (!isVisible() || !event->spontaneous()) return;
  if (ReapplyBoundsForNewFrame()) return;
  // Only a move the window system made to a place the program did not ask for is the coach's.
  if (Bounds().topLeft() == requestedBounds_.topLeft()) return;
  // WMEnterSizeMove runs once, at the first move; SizeMoveTimer restarts at each move, and 300 ms
  // after the last one it clears sizing_ and calls WMExitSizeMove.
  if (!sizing_) {
    sizing_ = true;
    WMEnterSizeMove();
  }
  SizeMoveTimer->start();
  WMMoving();
}

void TKestromForm::WMMoving() { MoveCompanionWindows(); }

void TKestromForm::FormClick() {
  const AppForms& f = Forms();
  // Only Main and Best have a partner; a click in any other window changes nothing.
  TKestromForm* other = this == f.MainWindow ? f.BestWindow : this == f.BestWindow ? f.MainWindow : nullptr;
  if (!other) return;
  other->DrawingGesture = false;
  // A click in one window of the pair cancels a drawing gesture in the other and releases the
  // other's pressed tool.
  if (other->Drawing) other->Drawing->Tools().ClearPressed();
}

void TKestromForm::mouseReleaseEvent(QMouseEvent* event) {
  // Only a left-button release inside the client area counts as a click on the form.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) FormClick();
  QWidget::mouseReleaseEvent(event);
}

void TKestromForm::MoveCompanionWindows() {
  const QRect bounds = Bounds();
  // The background form follows the window's top-left, but only while it is in use.
  if (QWidget* background = BackgroundFormOf(this); background && BackgroundFormInUse) background->move(bounds.topLeft());
  TKestromForm* best = Forms().BestWindow;
  if (OverlayOn && best && best != this) {  // a window blending with its own background leaves Best alone
    const QRect at = best->Bounds();
    // Best keeps its own size and takes this window's top-left, so it stays beneath this window
    // while the overlay is on.
    best->SetBounds(bounds.left(), bounds.top(), at.width(), at.height());
  }
}

void TKestromForm::CentreImage2() {
  // Example: a width of 800 and an Image2 width of 200 give an area of 784 and x = 292; a height
  // of 600 and an Image2 height of 100 give an area of 480 and y = 190 + 56 = 246.
  const int areaWidth = width() - 16, areaHeight = height() - 120;
  Image2->move(static_cast<int>(core::Nearest((areaWidth - Image2->width()) / 2.0)),
               static_cast<int>(core::Nearest((areaHeight - Image2->height()) / 2.0)) + 56);
}

// ---- layouts ------------------------------------------------------------------------------------

int TKestromForm::ArrangeWindows(int layout) {
  // Returns the layout now in force, or 0 when the call is refused; an unknown layout number
  // leaves the layout unchanged and only rebuilds the zoom table.
  AppForms& forms = Forms();
  const bool isMainWindow = this == forms.MainWindow;
  // The split screen is laid out from Main only; a refused call changes nothing.
  if (layout == playback::kSplitScreenLayout && !isMainWindow) return 0;
  const playback::PairBounds bounds = playback::LayoutBounds(layout, ScreenSize());
  PresetSize = true;
  if (layout == playback::kVerticalLayout || layout == playback::kHorizontalLayout) {
    // In these two layouts, each window takes its own rectangle from the pair.
    const QRect at = isMainWindow ? *bounds.main : *bounds.best;
    Layout = layout;
    LayoutWidth = at.width();
    LayoutHeight = at.height();
    LayoutTop = at.top();
    LayoutLeft = at.left();
    SetBounds(LayoutLeft, LayoutTop, LayoutWidth, LayoutHeight);
    // Only Main shows the Best buttons.
    ShowBButtons(this, isMainWindow);
  } else if (layout == playback::kTeachingLayout) {
    Layout = layout;
    LayoutWidth = bounds.main->width();
    LayoutHeight = bounds.main->height();
    LayoutTop = LayoutLeft = 0;  // the caller applies them
    ShowBButtons(this, false);
  } else if (layout == playback::kSplitScreenLayout) {
    TKestromForm* main = forms.MainWindow;
    // Split screen places both windows from here, shows them, and clears PresetSize on each.
    main->SetBounds(bounds.main->left(), bounds.main->top(), bounds.main->width(), bounds.main->height());
    main->PresetSize = false;
    ShowBButtons(main, true);
    SetBButtonsDown(main, true);
    main->Layout = layout;
    main->show();
    if (TKestromForm* best = forms.BestWindow) {
      best->SetBounds(bounds.best->left(), bounds.best->top(), bounds.best->width(), bounds.best->height());
      ShowBButtons(best, false);
      best->PresetSize = false;
      best->Layout = layout;
      best->show();
    }
  }
  BuildZoomTable(Layout);
  PreviousLayout = Layout;
  return Layout;
}

// Returns true, after telling the coach, whenever the window is blending or using its background
// form; a maximised or minimised window is restored to its normal state first.
bool TKestromForm::RefuseResizeWhileBlending() {
  if (!BackgroundFormInUse && !Blending) return false;
  const QPoint at = frameGeometry().topLeft();
  MessageDlgPosPaused("Sorry but it is not possible to re-size " + Globals().ProgramTitle +
                          " when using the Blend function",
                      ui::MsgDlgType::mtInformation, ui::mbOK, at.x() + 64, at.y() + 86);
  if (isMaximized() || isMinimized()) showNormal();
  return true;
}

void TKestromForm::BlankSnapshot() {
  BuildZoomTable(Layout);
  // std::max keeps the picture at least 1x1 when the zoom table gives an empty area.
  SnapshotPicture = QImage(std::max(AreaWidth, 1), std::max(AreaHeight, 1), QImage::Format_RGB32);
  SnapshotPicture.fill(core::ToQColor(Globals().BackgroundColour));
}

void TKestromForm::ShowPictureAfterLayout() {
  // Without a video, the snapshot becomes a blank picture in the background colour.
  if (!VideoOpen) {
    BlankSnapshot();
    return;
  }
  ApplyZoomDisplayRect(ZoomStep);
  RefreshFrame();
  SnapshotFrame();
}

void TKestromForm::VerticalClick() { LayoutClick(playback::kVerticalLayout); }

void TKestromForm::HorizontalClick() { LayoutClick(playback::kHorizontalLayout); }

void TKestromForm::LayoutClick(int layout) {
  AppForms& forms = Forms();
  TKestromForm* best = forms.BestWindow;
  // If either window refuses, the whole change is dropped.
  if (RefuseResizeWhileBlending() || (best && best->RefuseResizeWhileBlending())) return;
  // A pointer to member picks VerticalChange or HorizontalChange, so the same steps set the
  // matching flag on this window and on Best.
  bool TKestromForm::*flag = layout == playback::kVerticalLayout ? &TKestromForm::VerticalChange
                                                                 : &TKestromForm::HorizontalChange;
  StopPlayback();
  ReleaseLoopButtons(this);
  this->*flag = true;
  // A horizontal layout rearranges Best whenever it exists, even with the Best button up.
  if (layout == playback::kHorizontalLayout && best) best->ArrangeWindows(layout);
  // Only Main with its Best button down drives Best; the nested Best->LayoutClick runs in Best,
  // where this is not Main, so it goes no deeper.
  if (this == forms.MainWindow && best && BestSpeedButton->isChecked()) {
    best->*flag = true;
    if (layout == playback::kVerticalLayout) {
      best->ArrangeWindows(layout);
      best->show();
      best->SetBounds(510, 0, best->LayoutWidth, best->LayoutHeight);
      best->ArrangeWindows(layout);
    } else {
      best->ArrangeWindows(layout);
      best->show();
    }
    // Best runs the full layout steps itself, including the refusal checks and its own picture
    // refresh.
    best->LayoutClick(layout);
  }
  ArrangeWindows(layout);
  BestSpeedButton2->setEnabled(true);
  // A horizontal layout takes the layout's left edge, while a vertical one keeps the window's
  // current left edge.
  SetBounds(layout == playback::kHorizontalLayout ? LayoutLeft : Bounds().left(), LayoutTop, LayoutWidth,
            LayoutHeight);
  ArrangeWindows(layout);
  ShowPictureAfterLayout();
  PresetSize = true;
  // The change flag stays true throughout the arrangement and is cleared only here.
  this->*flag = false;
}

void TKestromForm::TeachingClick() {
  if (RefuseResizeWhileBlending()) return;
  TKestromForm* best = Forms().BestWindow;
  StopPlayback();
  ReleaseLoopButtons(this);
  // Counts only a Best window that is distinct from this one and currently visible.
  const bool bestVisible = best && best != this && best->isVisible();
  if (bestVisible) {
    best->PausePlayback();
    const QPoint at = Bounds().topLeft();
    const int answer = MessageDlgPosPaused(
        "Using the Teaching Window will hide the Best Window\r\n Do you want to continue ? ",
        ui::MsgDlgType::mtWarning, ui::mbYes | ui::mbNo, at.x() + 64, at.y() + 86);
    // Best stays where the question stopped it, whatever the answer: no later box or resize of
    // Best may start its clock again behind the coach's back.
    best->Playback->ResumePending = false;
    // On No, this window stays stopped and Best stays paused.
    if (answer != ui::mrYes) return;
  }
  DrivesPair = false;
  if (best && best != this) {
    best->SyncSpeedButton->setChecked(false);
    // Running the handler with the button up switches the pair's synchronisation off.
    best->SyncSpeedButtonClick();
  }

  TeachingChange = true;
  if (best) best->TeachingChange = true;
  ArrangeWindows(playback::kTeachingLayout);
  BestSpeedButton2->setEnabled(true);
  // The teaching layout leaves LayoutTop and LayoutLeft at 0, so the window goes to the screen's
  // top-left at Main's full size.
  SetBounds(LayoutLeft, LayoutTop, LayoutWidth, LayoutHeight);
  SetBButtonsDown(this, false);
  ArrangeWindows(playback::kTeachingLayout);
  ShowPictureAfterLayout();
  PresetSize = true;

  if (bestVisible) {
    SetBButtonsDown(best, false);
    // Best is hidden only after this window has taken its new layout.
    best->hide();
  }
  TeachingChange = false;
  if (best) best->TeachingChange = false;
  SnapshotFrame();
  // The teaching window ends paused on a fresh snapshot.
  PausePlayback();
}

void TKestromForm::SplitScreenButtonClick() {
  AppForms& forms = Forms();
  TKestromForm* main = forms.MainWindow;
  TKestromForm* best = forms.BestWindow;
  // Split screen needs both windows to exist.
  if (!main || !best) return;
  if (main->RefuseResizeWhileBlending() || best->RefuseResizeWhileBlending()) return;
  if (main->Blending || best->Blending) return;
  StopPlayback();
  ReleaseLoopButtons(this);
  // Main's call opens Best in Main's layout; Best's own call returns early unless Best's Best
  // buttons are down.
  main->BestSpeedButton2Click();
  best->BestSpeedButton2Click();
  best->SyncSpeedButton->move(436, 4);
  best->SyncSpeedButton->show();
  // Main is checked again after the two Best calls before the split is laid out.
  if (main->RefuseResizeWhileBlending()) return;
  main->ArrangeWindows(playback::kSplitScreenLayout);
  // Each window rebuilds its picture for the new size, or blanks it when no video is open.
  for (TKestromForm* w : {main, best}) {
    if (w->VideoOpen) {
      w->BuildZoomTable(w->Layout);
      w->ShowPictureAfterLayout();
    } else {
      w->BlankSnapshot();
    }
    w->PresetSize = false;
  }
  // With Main's layout now split, Best's ArrangeWindows inside this call refuses and keeps the
  // bounds set above, while the rest of the handler sets Best up as the follower.
  main->BestSpeedButton2Click();
}

// ---- the Best window ----------------------------------------------------------------------------

void TKestromForm::BestSpeedButton2Click() {
  // Works on the pair held in Forms, whichever window receives the click.
  AppForms& forms = Forms();
  TKestromForm* main = forms.MainWindow;
  TKestromForm* best = forms.BestWindow;
  if (!main || !best) return;
  // Best takes Main's layout; a split layout is refused for Best and leaves its bounds as they
  // are.
  best->ArrangeWindows(main->Layout);
  best->show();
  if (best->VideoOpen) best->RefreshVideo->start();
  best->StopPlayback();
  ShowTab(best->FileControls, best->MainSheet);
  best->PlayListSpeedButton->setEnabled(false);
  // When this window is blending, or neither of its Best buttons is down, Best is shown but not
  // set up as Best.
  if (Blending || !(BestSpeedButton->isChecked() || BestSpeedButton2->isChecked())) return;

  best->TeachingChange = false;
  SetBButtonsDown(main, true);
  best->IsMain = false;
  // With IsBest set, Best's play, rewind, pause and loop buttons refuse while its sync button is
  // down.
  best->IsBest = true;
  ShowBButtons(best, false);
  best->FlipButton->hide();
  best->Teaching->hide();
  SetTabVisible(best->FileControls, best->CameraSheet, false);
  for (const char* name : {"AnalysisSpeedButton", "SpeedButton6", "AnalysisSpeedButton2"}) HideNamedControl(best, name);
  HideNamedControl(best, "OverlayButton", true);
  best->CalibratedGrid1->setEnabled(false);
  best->SyncSpeedButton->move(464, 4);
  best->SyncSpeedButton->show();
  if (!best->VideoOpen) {
    // An empty Best window starts afresh.
    best->setWindowTitle("Best");
    SetScrollBarQuietly(best, 0);
    best->Test->setText("0");
    // Every panel except panel 3 is blanked, and panel 3 names the window.
    for (int panel : {0, 1, 2, 4, 5, 6}) best->StatusBar1->SetPanelText(panel, " ");
    best->StatusBar1->SetPanelText(3, "Best");
    best->Drawings.ResetMarkers();
    if (best->Drawing) best->Drawing->ShowMarkerCaptions();
    // Centred as CentreImage2 does, but within the zoom table's area.
    best->Image2->move(static_cast<int>(core::Nearest((best->AreaWidth - best->Image2->width()) / 2.0)),
                       static_cast<int>(core::Nearest((best->AreaHeight - best->Image2->height()) / 2.0)) + 56);
    best->SyncSpeedButton->setChecked(false);
    best->SyncSpeedButtonClick();
  }
  best->show();
  ShowTab(best->FileControls, best->MainSheet);
}

void TKestromForm::RefreshVideoTimer() {
  RefreshVideo->stop();
  // The window is raised before the redraw.
  raise();
  ApplyZoomDisplayRect(ZoomStep);
  RefreshFrame();
}

// ---- synchronisation ----------------------------------------------------------------------------

void TKestromForm::SyncSpeedButtonClick() {
  TKestromForm* main = Forms().MainWindow;
  TKestromForm* best = Forms().BestWindow;
  // Synchronisation needs two distinct windows.
  if (!main || !best || main == best) return;
  // Best's own scroll bar, play, pause and rewind controls are hidden while it follows Main.
  QWidget* const followerControls[] = {best->ScrollBar1, best->PlayBitBtn2, best->SpeedButton2,
                                       best->ResetSpeedButton3};
  TStatusBar* backgroundStatus = BackgroundStatusBar(this);
  // Sync turns on only when the button is down and both windows have a video; otherwise the off
  // branch runs and releases the button.
  if (SyncSpeedButton->isChecked() && main->VideoOpen && best->VideoOpen) {
    // Best's own clock would fight Main's ticks: from now on only Main moves it.
    best->StopPlayback();
    main->DrivesPair = true;
    best->DrivesPair = false;
    best->Follower = true;
    // The offset is Best's position minus Main's, in ms; e.g. Main at 2000 and Best at 3500 gives
    // 1500, which FollowInBest passes to SyncedPosition.
    main->SyncOffset =
        static_cast<int>(best->MediaPlayer1->Position() - main->MediaPlayer1->Position());
    const playback::SyncLine line = playback::SyncLineAt(main->MediaPlayer1->Position(), main->FramesPerSecond,
                                                         best->MediaPlayer1->Position(), best->FramesPerSecond);
    main->SyncRatio = line.ratio;
    main->SyncIntercept = line.intercept;
    for (QWidget* control : followerControls) control->hide();
    best->StatusBar1->SetPanelText(6, "Sync On");
    if (backgroundStatus) backgroundStatus->SetPanelText(6, "Sync On");
  } else {
    main->DrivesPair = false;
    // Switching off restores the default sync line.
    main->SyncRatio = playback::SyncLine().ratio;
    main->SyncIntercept = playback::SyncLine().intercept;
    best->DrivesPair = false;
    best->Follower = false;
    for (QWidget* control : followerControls) control->show();
    best->StatusBar1->SetPanelText(6, "Sync Off");
    if (backgroundStatus) backgroundStatus->SetPanelText(6, "Sync Off");
    // Best's bar goes back to its own player's position, or 0 without a video, without starting a
    // seek.
    SetScrollBarQuietly(best, best->VideoOpen ? best->MediaPlayer1->Position() : 0);
    // A button left down would say the pair is synchronised and lock Best's play buttons.
    SyncSpeedButton->setChecked(false);
  }
  SetSyncButton(SyncSpeedButton->isChecked());  // the background form shows it as this click left it
  // The diagnostics form shows the ratio and intercept now held by Main.
  if (Forms().DiagForm806) Forms().DiagForm806->ShowSyncLine(main->SyncRatio, main->SyncIntercept);
}

void TKestromForm::SetSyncButton(bool down) {
  SyncSpeedButton->setChecked(down);
  // The background form's sync button is mirrored only when that form exists.
  if (TBackgroundForm* background = BackgroundForm()) background->SyncSpeedButton->setChecked(down);
}

void TKestromForm::FollowInBest() {
  TKestromForm* best = Forms().BestWindow;
  // Only a Main window that drives the pair moves Best, and only when Best is a different window
  // with a video.
  if (!DrivesPair || !best || best == this || !best->VideoOpen) return;
  const int64_t at = playback::SyncedPosition(MediaPlayer1->Position(), SyncOffset);
  // While this window plays, Best plays along.
  best->MediaPlayer1->SetPosition(at, Timer1->isActive() ? media::MPMotion::Play : media::MPMotion::Seek);
  // The frame number uses Best's own frame duration, so the two windows may show different frame
  // numbers for their synced positions.
  const int64_t frame = playback::FrameNumberAt(at, best->FrameDuration);
  best->Test->setText(QString::number(frame));
  best->ShowOnBackgroundForm(frame);
  best->RedrawOverlays();
  best->update();
}

// ---- memo pad -----------------------------------------------------------------------------------

void TKestromForm::MemoSpeedButtonClick() {
  // The pad is refused during an export and when no video is open; otherwise the frame is kept and
  // playback paused before the pad appears beside the window.
  if (WarnExportRunning() || !VideoOpen) return;
  SnapshotFrame();
  PausePlayback();
  ShowCompanion(MemoPad, this, DefaultCompanionPlace(Bounds()));
}

}  // namespace kestrom::window
