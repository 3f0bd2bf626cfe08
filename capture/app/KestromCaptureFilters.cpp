// The capture form's Filters page, its settings files and the folder chooser.
#include "capture/app/KestromCaptureForm.h"

#include "platform/ui/FormSupport.h"
#include "capture/app/CaptureGlobals.h"
#include "capture/app/CaptureModes.h"
#include "capture/app/FilterSettings.h"
#include "capture/app/RecordingRules.h"
#include "capture/app/RadioGroup.h"
#include "platform/ui/Dialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

namespace kestrom::capture {

using engine::TFramecatcher;

namespace {

// The range is set before the value, so a start value outside QSlider's default 0 to 99 range is
// not clamped.
QSlider* AddTrackBar(QWidget* parent, const char* name, Qt::Orientation orientation, int low, int high, int value,
                     QRect geometry) {
  auto* bar = new QSlider(orientation, parent);
  bar->setObjectName(QString::fromLatin1(name));
  bar->setRange(low, high);
  bar->setValue(value);
  bar->setGeometry(geometry);
  return bar;
}

}  // namespace

// Lays out the Filters page at fixed positions and wires each control to a handler that writes
// straight to Framecatcher, so Framecatcher must exist before any control changes. Start values
// are set before each connect, so building the page sends nothing to the component. The
// deinterlacing group goes on the Working page, so PageControl1 must already hold that page.
void TKestromCaptureForm::BuildFiltersPage(QWidget* page) {
  // Each box goes in the left column at the given top and is returned for the caller to keep in
  // its member.
  auto addCheck = [this, page](const char* name, const char* caption, int top, void (TKestromCaptureForm::*click)()) {
    auto* box = new QCheckBox(QString::fromLatin1(caption), page);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(8, top, 160, 22);
    // A check box's click handler runs when code checks it too.
    connect(box, &QCheckBox::toggled, this, click);
    return box;
  };
  chkFlipVertical = addCheck("chkFlipVertical", "flip vertical", 8, &TKestromCaptureForm::chkFlipVerticalClick);
  chkFlipHorizontal =
      addCheck("chkFlipHorizontal", "flip horizontal", 32, &TKestromCaptureForm::chkFlipHorizontalClick);
  chkInvertColors = addCheck("chkInvertColors", "invert colors", 56, &TKestromCaptureForm::chkInvertColorsClick);
  chkGreyScale = addCheck("chkGreyScale", "greyscale", 80, &TKestromCaptureForm::chkGreyScaleClick);
  ui::AddLabel(page, "BrightnessLabel", "brightness", 180, 8);
  // Brightness and contrast both run from -128 to 128 and start at 0, the neutral value
  // ResetFilters returns to.
  tbrBrightness = AddTrackBar(page, "tbrBrightness", Qt::Horizontal, -128, 128, 0, {180, 26, 230, 24});
  ui::AddLabel(page, "ContrastLabel", "contrast", 180, 56);
  tbrConstrast = AddTrackBar(page, "tbrConstrast", Qt::Horizontal, -128, 128, 0, {180, 74, 230, 24});
  connect(tbrBrightness, &QSlider::valueChanged, this, [this] { tbrBrightnessChange(); });
  connect(tbrConstrast, &QSlider::valueChanged, this, [this] { tbrConstrastChange(); });
  btnResetAll = ui::AddButton(page, "btnResetAll", "Reset Video Filters", 8, 110, 160, 26);
  connect(btnResetAll, &QPushButton::clicked, this, [this] { btnResetAllClick(); });

  chkText = addCheck("chkText", "text overlay", 150, &TKestromCaptureForm::chkTextClick);
  Memo1 = new QPlainTextEdit(page);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(8, 176, 360, 120);
  Memo1->setPlainText(QStringLiteral("Kestrom"));
  connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
  // The vertical bar sets the overlay's top and the horizontal one its left, each a percentage
  // from 0 to 100, starting at 1.
  TrackBar1 = AddTrackBar(page, "TrackBar1", Qt::Vertical, 0, 100, 1, {376, 176, 24, 120});
  TrackBar2 = AddTrackBar(page, "TrackBar2", Qt::Horizontal, 0, 100, 1, {8, 300, 360, 24});
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });
  Button12 = ui::AddButton(page, "Button12", "Font", 8, 330, 80, 26);
  connect(Button12, &QPushButton::clicked, this, [this] { Button12Click(); });
  SaveTextButton = ui::AddButton(page, "SaveTextButton", "Save", 96, 330, 80, 26);
  SaveTextButton->setToolTip(QStringLiteral("Save the current font and text overlay as defaults"));
  connect(SaveTextButton, &QPushButton::clicked, this, [this] { SaveTextButtonClick(); });
  // Must come after Memo1 is created, since SetMemo1Font writes Memo1's font and palette.
  SetMemo1Font(Memo1FontChoice);

  // The deinterlacing choice is kept on the Working page.
  rdgDeinterlacing = AddRadioGroup(PageControl1->widget(WorkingPage), QStringLiteral("rdgDeinterlacing"),
                                   QString(), {"disabled", "half-size", "full size"}, {216, 168, 200, 84},
                                   [this] { rdgDeinterlacingClick(); });
}

// ---------------------------------------------------------------- video processing

void TKestromCaptureForm::chkFlipVerticalClick() {
  Framecatcher->SetVideoProcessing_FlipVertical(chkFlipVertical->isChecked());
}

void TKestromCaptureForm::chkFlipHorizontalClick() {
  Framecatcher->SetVideoProcessing_FlipHorizontal(chkFlipHorizontal->isChecked());
}

void TKestromCaptureForm::chkInvertColorsClick() {
  Framecatcher->SetVideoProcessing_InvertColors(chkInvertColors->isChecked());
}

void TKestromCaptureForm::chkGreyScaleClick() { Framecatcher->SetVideoProcessing_GrayScale(chkGreyScale->isChecked()); }

// The bars read brighter and stronger to the right; the component counts the other way.
void TKestromCaptureForm::tbrBrightnessChange() { Framecatcher->SetVideoProcessing_Brightness(-tbrBrightness->value()); }

void TKestromCaptureForm::tbrConstrastChange() { Framecatcher->SetVideoProcessing_Contrast(-tbrConstrast->value()); }

void TKestromCaptureForm::rdgDeinterlacingClick() {
  // A negative index is not sent; items 0, 1 and 2 are the group's disabled, half-size and full
  // size.
  const int item = RadioIndex(rdgDeinterlacing);
  if (item >= 0) Framecatcher->SetVideoProcessing_Deinterlacing(item);
}

void TKestromCaptureForm::btnResetAllClick() {
  // In no-camera mode the button does nothing, so neither the filters nor the log change.
  if (!NoCameraMode) ResetFilters();
}

// Resetting the widgets is what resets the component: each setter fires its change or toggled
// handler, but only when the value actually changes, so a widget already at its reset value sends
// nothing. The log line is written either way.
void TKestromCaptureForm::ResetFilters() {
  SetRadioIndex(rdgDeinterlacing, 0);
  tbrBrightness->setValue(0);
  tbrConstrast->setValue(0);
  chkGreyScale->setChecked(false);
  chkFlipVertical->setChecked(false);
  chkFlipHorizontal->setChecked(false);
  chkInvertColors->setChecked(false);
  // Unchecking text overlay runs chkTextClick, which applies the overlay again rather than hiding
  // it.
  chkText->setChecked(false);
  Log(QStringLiteral("All Filters have been reset"));
}

// ---------------------------------------------------------------- text overlay

ui::FontChoice TKestromCaptureForm::Memo1Font() const { return Memo1FontChoice; }

// The choice is stored as well as set on the widget, because Memo1Font reads the stored choice,
// and its colour goes to the Text palette role, since a QFont carries none.
void TKestromCaptureForm::SetMemo1Font(const ui::FontChoice& font) {
  Memo1FontChoice = font;
  Memo1->setFont(ui::ToQFont(font));
  QPalette palette = Memo1->palette();
  palette.setColor(QPalette::Text, core::ToQColor(font.color));
  Memo1->setPalette(palette);
}

void TKestromCaptureForm::ApplyTextOverlay() {
  TFramecatcher* fc = Framecatcher;
  // The right edge is fixed at 2000; left and top come from the video size at the moment of the
  // call, as in the bar handlers.
  fc->SetTextOverlay_Right(2000);
  // The overlay stays on whatever "text overlay" shows: unchecking it only applies it again.
  fc->SetTextOverlay_Enabled(true);
  fc->SetTextOverlay_Font(Memo1Font());
  // A 640-wide video with the bar at 50 puts the overlay's left at 320.
  fc->SetTextOverlay_Left(OverlayOffset(fc->GetVideoSizeWidth(), TrackBar2->value()));
  fc->SetTextOverlay_Top(OverlayOffset(fc->GetVideoSizeHeight(), TrackBar1->value()));
  fc->SetTextOverlay_String(OverlayText(Memo1->toPlainText()));
}

void TKestromCaptureForm::chkTextClick() { ApplyTextOverlay(); }

// Only the string is sent on each edit; font and position stay as last set.
void TKestromCaptureForm::Memo1Change() { Framecatcher->SetTextOverlay_String(OverlayText(Memo1->toPlainText())); }

void TKestromCaptureForm::TrackBar1Change() {
  Framecatcher->SetTextOverlay_Top(OverlayOffset(Framecatcher->GetVideoSizeHeight(), TrackBar1->value()));
}

void TKestromCaptureForm::TrackBar2Change() {
  Framecatcher->SetTextOverlay_Left(OverlayOffset(Framecatcher->GetVideoSizeWidth(), TrackBar2->value()));
}

// A cancelled dialog changes nothing; otherwise the component gets the font first, then the memo
// and the stored choice, so both show the same font.
void TKestromCaptureForm::Button12Click() {
  const std::optional<ui::FontChoice> chosen = ui::AppDialogs().ChooseFont(Memo1Font(), this);
  if (!chosen) return;
  Framecatcher->SetTextOverlay_Font(*chosen);
  SetMemo1Font(*chosen);
}

// ---------------------------------------------------------------- settings files

void TKestromCaptureForm::SaveTextButtonClick() {
  // Both files are written even when the first fails, and at most one message shows, the text
  // file's failure winning.
  const QString textFile = Globals().FilterTextFile, fontFile = Globals().FilterFontFile;
  // The text is split on line feeds only, the separator the memo's plain text uses between its
  // lines.
  const core::WriteResult text = SaveFilterText(textFile, Memo1->toPlainText().split(QLatin1Char('\n')));
  const bool font = capture::SaveFilterFont(fontFile, Memo1Font());
  // Unsaved, the text would be gone at the next run while the coach thinks it kept.
  if (!text)
    ShowFormMessage(QStringLiteral("The text overlay could not be saved in ") + textFile +
                        FileWriteFailureReason(textFile, text.error),
                    120);
  else if (!font)
    ShowFormMessage(QStringLiteral("The text overlay could not be saved in ") + fontFile +
                        FileWriteFailureReason(fontFile, QString()),
                    120);
}

// Unlike SaveTextButtonClick, this ignores the write result, so a failure goes unreported.
void TKestromCaptureForm::SaveFilterFont(const QString& path) { capture::SaveFilterFont(path, Memo1Font()); }

void TKestromCaptureForm::LoadFilterFont(const QString& path) {
  // Starting from the current font lets a partly read file keep the fields it did not reach; the
  // result is applied even when loading failed, which then applies the unchanged font again.
  ui::FontChoice font = Memo1Font();
  capture::LoadFilterFont(path, font);
  SetMemo1Font(font);
}

// Saves whatever the edit box holds, unchecked; the folder is only checked when read back.
void TKestromCaptureForm::SaveSequenceDir() {
  capture::SaveSequenceDir(Globals().SequenceDirFile,
                           findChild<QLineEdit*>(QStringLiteral("FileDirectoryEditBox"))->text());
}

void TKestromCaptureForm::LoadSequenceDir() {
  // A missing file or a folder that no longer exists leaves the edit box and the dialog's start
  // folder as they were.
  const std::optional<QString> folder = capture::LoadSequenceDir(Globals().SequenceDirFile);
  if (!folder) return;
  findChild<QLineEdit*>(QStringLiteral("FileDirectoryEditBox"))->setText(*folder);
  // The folder dialog then opens there next time.
  OpenDirectory1.InitialDir = *folder;
}

void TKestromCaptureForm::OpenDirClick() {
  // A cancelled dialog saves nothing; an accepted one fills the box, moves the dialog's start
  // folder there and writes the sequence folder file at once.
  if (!OpenDirectory1.Execute(this)) return;
  auto* folder = findChild<QLineEdit*>(QStringLiteral("FileDirectoryEditBox"));
  folder->setText(OpenDirectory1.Directory);
  OpenDirectory1.InitialDir = folder->text();
  SaveSequenceDir();
}

}  // namespace kestrom::capture
