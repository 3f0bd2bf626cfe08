// The analysis window's side of the comparison sheets: the sheet choice menu, taking a picture of
// the picture area into the chosen sheet, and the warning that refuses both while an export runs.
#include "analysis/sheets/SheetOutput.h"
#include "analysis/sheets/SheetTable.h"
#include "common/startup/GlobalPaths.h"
#include "platform/ui/ModalForms.h"
#include "platform/ui/FormSupport.h"
#include "analysis/window/AppForms.h"
#include "analysis/window/CompanionPlacement.h"
#include "analysis/window/HintForms.h"
#include "analysis/window/KestromForm.h"
#include "analysis/window/Sheets.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace kestrom::window {

namespace {

// Maps a sheet kind to the matching comparison sheet form held by Forms(); every caller checks the
// result for null before using it.
TComparisonSheet* SheetOf(sheets::SheetKind kind) {
  AppForms& f = Forms();
  using K = sheets::SheetKind;
  switch (kind) {
    case K::V_Capture_4: return f.V_Capture_4;
    case K::H_Capture_4: return f.H_Capture_4;
    case K::V_Capture_4_L: return f.V_Capture_4_L;
    case K::V_Capture_6: return f.V_Capture_6;
    case K::H_Capture_6: return f.H_Capture_6;
    case K::V_Capture_6_L: return f.V_Capture_6_L;
    case K::V_Capture_9: return f.V_Capture_9;
    case K::H_Capture_9: return f.H_Capture_9;
    case K::V_Capture_12: return f.V_Capture_12;
    case K::H_Capture_12: return f.H_Capture_12;
    case K::V_Capture_12_L: return f.V_Capture_12_L;
    case K::V_Capture_18_L: return f.V_Capture_18_L;
  }
  // Reached only for a value outside the listed kinds; callers treat the null as "no sheet" and
  // skip it.
  return nullptr;
}

}  // namespace

// Builds the capture style menu of nine checkable items, each wired to its click handler, and
// makes the JPEG save dialog. CaptureSpeedButton and SpeedButton8 both take a picture through the
// same handler.
void TKestromForm::CreateSheetControls() {
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName("PopupMenu2");
  PopupMenu2->setToolTipsVisible(true);
  // The new action is stored through the member reference, so ShowCaptureStyle and the handlers
  // can reach it later.
  auto addItem = [this](QAction*& item, const QString& name, const QString& caption, const QString& hint,
                        void (TKestromForm::*handler)()) {
    item = PopupMenu2->addAction(caption);
    item->setObjectName(name);
    item->setToolTip(hint);
    item->setCheckable(true);
    // The handler alone decides the check marks, so the toggle of the click is taken back.
    QAction* action = item;
    connect(item, &QAction::triggered, this, [this, action, handler](bool checked) {
      // Qt has already flipped the mark before triggered fires. For example, clicking an unchecked
      // item gives checked=true, and this sets it back to false. If the handler returns early,
      // such as when the chooser is cancelled, the menu therefore still shows the old style.
      action->setChecked(!checked);
      (this->*handler)();
    });
  };
  const QString portrait = "Portrait capture format";
  addItem(ImageCaptureX1, "ImageCaptureX1", "Image Capture x 1", "Screen Capture", &TKestromForm::ImageCaptureX1Click);
  addItem(ImageCapturex4, "ImageCapturex4", "Image Capture x 4 (P)", portrait, &TKestromForm::ImageCapturex4Click);
  addItem(ImageCapturex4L1, "ImageCapturex4L1", "Image Capture x 4 (L)", "Landscape capture format",
          &TKestromForm::ImageCapturex4L1Click);
  addItem(ImageCaptureX6, "ImageCaptureX6", "Image Capture x 6 (P)", portrait, &TKestromForm::ImageCaptureX6Click);
  addItem(ImageCapturex6L1, "ImageCapturex6L1", "Image Capture x 6 (L)", QString(),
          &TKestromForm::ImageCapturex6L1Click);
  addItem(ImageCapturex9, "ImageCapturex9", "Image Capture x 9 (P)", portrait, &TKestromForm::ImageCapturex9Click);
  addItem(ImageCaptureX12, "ImageCaptureX12", "Image Capture x 12 (P)", portrait,
          &TKestromForm::ImageCaptureX12Click);
  addItem(ImageCapturex12L1, "ImageCapturex12L1", "Image Capture x 12 (L)", QString(),
          &TKestromForm::ImageCapturex12L1Click);
  addItem(ImageCapturex18L1, "ImageCapturex18L1", "Image Capture x 18 (L)", QString(),
          &TKestromForm::ImageCapturex18L1Click);
  // The menu first shows single capture as the checked style.
  ImageCaptureX1->setChecked(true);

  SaveDialogJpeg = sheets::JpegSaveDialog();

  connect(CaptureMenuButton, &QToolButton::clicked, this, [this] { CaptureMenuButtonClick(); });
  connect(CaptureSpeedButton, &QToolButton::clicked, this, [this] { CaptureSpeedButtonClick(); });
  connect(SpeedButton8, &QToolButton::clicked, this, [this] { CaptureSpeedButtonClick(); });
}

// Returns true, after warning, only while Exporting. Both timers are stopped before the dialog so
// neither fires while it is open; nothing here restarts them. The dialog sits at the same offset
// from the window corner as the capture menu.
bool TKestromForm::WarnExportRunning() {
  if (!Exporting) return false;
  Timer1->stop();
  ExportAVITimer->stop();
  const QPoint at = Bounds().topLeft();
  ui::AppDialogs().MessageDlgPos(
      "Please do not use the normal video controls while creating your own AVI file.\r\n"
      "You may only use the Pause/Continue and ScrollBar functions for video control and the\r\n"
      "Tabs which allow you to add/edit lines, shapes, angles and traces etc...",
      ui::MsgDlgType::mtWarning, ui::mbOK, at.x() + 64, at.y() + 86, this);
  return true;
}

// Refuses during an export and stops playback before anything else. The NTSC hint can appear even
// when no video is open, but the menu pops up only when one is.
void TKestromForm::CaptureMenuButtonClick() {
  if (WarnExportRunning()) return;
  StopPlayback();
  if (FrameHeight == 480 && !QFileInfo::exists(shell::Globals().NTSCHintFile) && NTSCHint) {
    // The hint is placed beside the main window, or beside this window when there is no main
    // window.
    const TKestromForm* main = Forms().MainWindow ? Forms().MainWindow : this;
    MoveOnScreen(NTSCHint, main, DefaultCompanionPlace(main->Bounds()));
    ui::ShowModal(*NTSCHint, this);
  }
  if (!VideoOpen) return;
  const QPoint at = Bounds().topLeft();
  PopupMenu2->popup(QPoint(at.x() + 64, at.y() + 86));
}

// Clears every check mark; each caller then checks its own item, so one item ends up marked.
void TKestromForm::ShowCaptureStyle() {
  for (QAction* item : {ImageCaptureX1, ImageCapturex4, ImageCapturex4L1, ImageCaptureX6, ImageCapturex6L1,
                        ImageCapturex9, ImageCaptureX12, ImageCapturex12L1, ImageCapturex18L1})
    item->setChecked(false);
}

void TKestromForm::ImageCaptureX1Click() {
  CaptureStyle = 1;
  ShowCaptureStyle();
  ImageCaptureX1->setChecked(true);
}

// Portrait styles can be used in Layout 1 or 2, and landscape styles only in Layout 1. Otherwise
// the information form asks for a layout, and its horizontal choice is hidden for landscape. For
// example, style 41 in Layout 2 opens the chooser with only the vertical choice.
void TKestromForm::ChooseSheet(QAction* item, int style, bool landscape) {
  const bool ready = Layout == 1 || (!landscape && Layout == 2);
  if (!ready) {
    AppForms& forms = Forms();
    forms.ActiveWindowNumber = this == forms.BestWindow ? 2 : 1;
    TInformationForm* chooser = forms.InformationForm;
    chooser->HorzLabel->setVisible(!landscape);
    chooser->HorzButton->setVisible(!landscape);
    chooser->VertLabel->setVisible(true);
    chooser->VertButton->setVisible(true);
    // Any result but 9 leaves the style and marks as they were. On 9, Layout is read again below
    // for the sheet lookup.
    if (ui::ShowModal(*chooser, this) != 9) return;
    update();  // the new layout shows the picture again
  }
  // Portrait styles pass the picture count (4, 6, 9, 12) and landscape styles pass the count
  // followed by 1 (41, 61, 121, 181).
  const std::optional<sheets::SheetKind> kind = sheets::SheetFor(style, Layout);
  if (!kind) return;
  CaptureStyle = style;
  // Even when no sheet form exists, the style is recorded and the item checked.
  if (TComparisonSheet* sheet = SheetOf(*kind)) ShowCompanion(sheet, this);
  ShowCaptureStyle();
  item->setChecked(true);
}

void TKestromForm::ImageCapturex4Click() { ChooseSheet(ImageCapturex4, 4, false); }
void TKestromForm::ImageCapturex4L1Click() { ChooseSheet(ImageCapturex4L1, 41, true); }
void TKestromForm::ImageCaptureX6Click() { ChooseSheet(ImageCaptureX6, 6, false); }
void TKestromForm::ImageCapturex6L1Click() { ChooseSheet(ImageCapturex6L1, 61, true); }
void TKestromForm::ImageCapturex9Click() { ChooseSheet(ImageCapturex9, 9, false); }
void TKestromForm::ImageCaptureX12Click() { ChooseSheet(ImageCaptureX12, 12, false); }
void TKestromForm::ImageCapturex12L1Click() { ChooseSheet(ImageCapturex12L1, 121, true); }
void TKestromForm::ImageCapturex18L1Click() { ChooseSheet(ImageCapturex18L1, 181, true); }

QImage TKestromForm::PictureAreaImage() const {
  // Width and height are kept at least 1, so an empty area still gives a valid 1x1 image.
  const int w = std::max(1, AreaWidth), h = std::max(1, AreaHeight);
  QImage picture(w, h, QImage::Format_RGB32);
  picture.fill(core::ToQColor(shell::Globals().BackgroundColour));
  if (!WindowCanvas.Image().isNull()) {
    // The canvas holds the frame and every drawing on it; the screen is never read.
    QPainter painter(&picture);
    // Canvas rows from MenuPanelHeight down are copied, which leaves out the menu panel. For
    // example, a 720x576 area below a 56-row panel copies rows 56 to 631. Anything past the canvas
    // stays background colour.
    painter.drawImage(QPoint(0, 0), WindowCanvas.Image(), QRect(0, MenuPanelHeight, w, h));
  }
  return picture;
}

// Single capture shows the picture in the Capture1 form; every other style adds it, with the Test
// label's text, to the sheet that matches the current layout.
void TKestromForm::CaptureSpeedButtonClick() {
  if (WarnExportRunning() || !VideoOpen) return;
  StillCaptureBitmap = PictureAreaImage();
  const QString caption = Test->text();
  const int w = StillCaptureBitmap.width(), h = StillCaptureBitmap.height();
  if (CaptureStyle == 1) {
    TCapture1* capture = Forms().Capture1;
    if (!capture) return;
    // The extra 20 rows hold the caption. For a 720x576 picture the client is 720x596, with the
    // caption placed at x 684, y 576.
    capture->SetClientSize(w, h + 20);
    capture->SetPicture(StillCaptureBitmap);
    capture->SetCaption(caption, w - 36, h + 20 - 40);
    ShowCompanion(capture, this);
    return;
  }
  // The layout may have changed since the style was chosen; then no sheet takes the picture.
  if (const std::optional<sheets::SheetKind> kind = sheets::SheetFor(CaptureStyle, Layout)) {
    if (TComparisonSheet* sheet = SheetOf(*kind)) {
      ui::SetOwner(sheet, this);  // the sheet shows itself with the picture, above this window
      sheet->AddImage(StillCaptureBitmap, caption);
    }
  }
}

// A null form is ignored. The form's client image, picture and caption together, is saved through
// the dialog made in CreateSheetControls.
void TKestromForm::SaveCapture1AsJPEG(TCapture1* capture) {
  if (capture) sheets::SavePictureAsJpeg(capture->ClientImage(), SaveDialogJpeg, this);
}

}  // namespace kestrom::window
