// The capture form's player page: playing, stepping and trimming a clip, and saving the trimmed part.
#include "capture/app/KestromCaptureForm.h"

#include "platform/media/LibraryLog.h"
#include "platform/ui/FormSupport.h"
#include "capture/app/CaptureGlobals.h"
#include "capture/app/CaptureModes.h"
#include "capture/app/FormTimers.h"
#include "capture/app/RadioGroup.h"
#include "capture/app/RecordingRules.h"
#include "capture/app/TrimScript.h"
#include "platform/core/Format.h"
#include "platform/core/Paths.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/WidgetColours.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace kestrom::capture {

using engine::TFramecatcher;

namespace {

// Makes a plain frame filled with one colour. The trim bar and its two black markers are built
// with it, and a marker's width shows how much of the clip is trimmed off that end.
QWidget* AddTrimPanel(QWidget* parent, const char* name, QRect geometry, int colour) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QString::fromLatin1(name));
  panel->setGeometry(geometry);
  ui::SetBackgroundColor(panel, colour);
  return panel;
}

// Makes an unchecked check box with its caption, object name and place. The name lets the form's
// other code find it with findChild.
QCheckBox* AddCheckBox(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(geometry);
  return box;
}

}  // namespace

// Builds the player page's widgets and connects each one to its handler. Object names matter:
// other methods look up widgets such as AudioBox by name, so a renamed widget makes those lookups
// return nothing. The scroll bar and trim spins start at 1..100 and 1..1000, and OpenPlayerFile
// resets their maxima to each clip's frame count.
void TKestromCaptureForm::BuildPlayerPage(QWidget* page) {
  AnyClipButton = ui::AddButton(page, "AnyClipButton", "play any clip", 4, 4, 136, 26);
  LastCaptureButton = ui::AddButton(page, "LastCaptureButton", "last capture", 144, 4, 136, 26);
  SpeedButton1 = ui::AddButton(page, "SpeedButton1", "last compression", 284, 4, 136, 26);
  connect(AnyClipButton, &QPushButton::clicked, this, [this] { AnyClipButtonClick(); });
  connect(LastCaptureButton, &QPushButton::clicked, this, [this] { LastCaptureButtonClick(); });
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
  edtSourceVideoClip = new QLineEdit(page);
  edtSourceVideoClip->setObjectName(QStringLiteral("edtSourceVideoClip"));
  edtSourceVideoClip->setReadOnly(true);
  edtSourceVideoClip->setGeometry(4, 34, 416, 24);

  PlayerBox = new QGroupBox(QStringLiteral("Player"), page);
  PlayerBox->setObjectName(QStringLiteral("PlayerBox"));
  PlayerBox->setGeometry(4, 62, 420, 150);
  ScrollBar1 = new QScrollBar(Qt::Horizontal, PlayerBox);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->setToolTip(QStringLiteral("Video Scroll Bar"));
  // The range starts at 1 because the player's frames are sought from 1. Frame 0 is never a bar
  // position.
  ScrollBar1->setRange(1, 100);
  ScrollBar1->setGeometry(8, 20, 340, 20);
  // The user's moves come first (the toolkit's scroll event), then the change of position.
  connect(ScrollBar1, &QScrollBar::actionTriggered, this, [this] { ScrollBar1Scroll(); });
  connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
  Test = ui::AddButton(PlayerBox, "Test", "1", 352, 18, 60, 24);
  // The trim bar is 340 wide, the same width as the scroll bar above it, so a marker's width lines
  // up with the bar's frames.
  TrimPanel = AddTrimPanel(PlayerBox, "TrimPanel", {8, 44, 340, 10}, core::clBtnFace);
  // The trim-in marker sits at the left edge with width 0, so nothing is trimmed off the start.
  TrimInPanel = AddTrimPanel(TrimPanel, "TrimInPanel", {0, 0, 0, 10}, core::clBlack);
  // The trim-out marker starts at x 340, the bar's right edge, with width 0. TrimOutSpinEditChange
  // moves it left as it widens.
  TrimOutPanel = AddTrimPanel(TrimPanel, "TrimOutPanel", {340, 0, 0, 10}, core::clBlack);
  PlayBitBtn = ui::AddButton(PlayerBox, "PlayBitBtn", "Play", 8, 60, 64, 26);
  PauseBitBtn = ui::AddButton(PlayerBox, "PauseBitBtn", "Pause", 76, 60, 64, 26);
  ResetButton = ui::AddButton(PlayerBox, "ResetButton", "Reset", 144, 60, 64, 26);
  connect(PlayBitBtn, &QPushButton::clicked, this, [this] { PlayBitBtnClick(); });
  connect(PauseBitBtn, &QPushButton::clicked, this, [this] { PauseBitBtnClick(); });
  connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButtonClick(); });
  TriminButton = ui::AddButton(PlayerBox, "TriminButton", "trim in", 8, 94, 80, 26);
  TrimOutButton = ui::AddButton(PlayerBox, "TrimOutButton", "trim out", 180, 94, 80, 26);
  connect(TriminButton, &QPushButton::clicked, this, [this] { TriminButtonClick(); });
  connect(TrimOutButton, &QPushButton::clicked, this, [this] { TrimOutButtonClick(); });
  // Both trim spins share one shape and differ only in name and left edge. Each starts at frame 1
  // with a maximum of 1000 until a clip sets it.
  auto addSpin = [this](const char* name, int left) {
    auto* spin = new QSpinBox(PlayerBox);
    spin->setObjectName(QString::fromLatin1(name));
    spin->setRange(1, 1000);
    spin->setValue(1);
    spin->setGeometry(left, 94, 80, 26);
    return spin;
  };
  TrimInSpinEdit = addSpin("TrimInSpinEdit", 92);
  TrimOutSpinEdit = addSpin("TrimOutSpinEdit", 264);
  // A spin edit's change handler runs when code sets it too.
  connect(TrimInSpinEdit, &QSpinBox::valueChanged, this, [this] { TrimInSpinEditChange(); });
  connect(TrimOutSpinEdit, &QSpinBox::valueChanged, this, [this] { TrimOutSpinEditChange(); });

  CompressionBox = new QGroupBox(QStringLiteral("Compression Options"), page);
  CompressionBox->setObjectName(QStringLiteral("CompressionBox"));
  CompressionBox->setGeometry(4, 216, 420, 220);
  CheckBox1 = AddCheckBox(CompressionBox, "CheckBox1", "Video Compression On", {8, 20, 200, 22});
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { UpdateRecompressControls(); });
  cboVideoCompressors2 = new QComboBox(CompressionBox);
  cboVideoCompressors2->setObjectName(QStringLiteral("cboVideoCompressors2"));
  // The compressor's list has its row to itself, so its names show whole.
  cboVideoCompressors2->setGeometry(8, 46, 404, 24);
  // activated fires only on the user's choice, not on setCurrentIndex from code. The list's row
  // index goes straight to the component as its compressor index.
  connect(cboVideoCompressors2, &QComboBox::activated, this,
          [this](int index) { Framecatcher->SetVideoCompressor(index); });
  Button7 = ui::AddButton(CompressionBox, "Button7", "Compression Settings", 216, 18, 196, 26);
  connect(Button7, &QPushButton::clicked, this, [this] { VideoSettingsButtonClick(); });
  AudioBox = AddCheckBox(CompressionBox, "AudioBox", "Audio On", {8, 74, 120, 22});
  SaveBitBtn = ui::AddButton(CompressionBox, "SaveBitBtn", "Save Video", 296, 184, 116, 28);
  connect(SaveBitBtn, &QPushButton::clicked, this, [this] { SaveBitBtnClick(); });
  RenderVideoCheckBox = AddCheckBox(CompressionBox, "RenderVideoCheckBox", "Render Video", {8, 100, 140, 22});
  connect(RenderVideoCheckBox, &QCheckBox::toggled, this, [this] { RenderVideoCheckBoxClick(); });
  VideoSizeRadioGroup = AddRadioGroup(CompressionBox, QStringLiteral("VideoSizeRadioGroup"), QString(),
                                      {QStringLiteral("Full Size"), QStringLiteral("Half Size")}, {8, 124, 130, 60});
  FramesRadioBox = AddRadioGroup(CompressionBox, QStringLiteral("FramesRadioBox"), QString(),
                                 {QStringLiteral("25 / 30 fps"), QStringLiteral("50 / 60 fps")}, {144, 124, 130, 60});
  // The defaults are Full Size and 50 / 60 fps. OpenPlayerFile sets the same pair again when a
  // clip offers render options.
  SetRadioIndex(VideoSizeRadioGroup, 0);
  SetRadioIndex(FramesRadioBox, 1);
  // Sets the controls that depend on "Video Compression On" for the page's first showing.
  UpdateRecompressControls();
}

// Panel2 is fetched with no null check, so this must run after the form's panels exist. The four
// component events are routed to the form's handlers, and the sender argument is ignored.
void TKestromCaptureForm::WirePlayerEvents() {
  // The re-encoding's panel (made with the form's panels) says what runs and how far it is.
  QWidget* reencodingPanel = findChild<QWidget*>(QStringLiteral("Panel2"));
  reencodingPanel->resize(300, 70);
  ui::AddLabel(reencodingPanel, "ReencodingLabel", "Compressing the video, please wait...", 8, 8, 284);
  auto* progress = new QProgressBar(reencodingPanel);
  progress->setObjectName(QStringLiteral("ReencodingProgressBar"));
  // 0..100 matches the Percent that FramecatcherReencodingProgress writes into the bar.
  progress->setRange(0, 100);
  progress->setGeometry(8, 36, 284, 20);
  TFramecatcher* fc = Framecatcher;
  fc->OnPlayerStarted = [this](QObject*) { FramecatcherPlayerStarted(); };
  fc->OnPreviewStarted = [this](QObject*) { FramecatcherPreviewStarted(); };
  fc->OnReencodingStarted = [this](QObject*, const QString& source, const QString& dest) {
    FramecatcherReencodingStarted(source, dest);
  };
  fc->OnReencodingProgress = [this](QObject*, const engine::TProgressInfo& progress) {
    FramecatcherReencodingProgress(progress);
  };
}

// ---------------------------------------------------------------- opening a clip

void TKestromCaptureForm::ShowPlayerPage() {
  // Undoes what a relay leaves behind: full-screen display (RelayTimerTimer turns it on) and a
  // disabled page control (StartRelayCapture turns it off). Then it shows the player tab at
  // preview zoom 78.
  TFramecatcher* fc = Framecatcher;
  fc->SetDisplay_FullScreen(false);
  PageControl1->setEnabled(true);
  PlayerBox->setEnabled(true);
  CompressionBox->setEnabled(true);
  ui::SetBackgroundColor(PlayerBox, core::clBtnFace);
  ui::SetBackgroundColor(CompressionBox, core::clBtnFace);
  PageControl1->setCurrentIndex(PlayerPage);
  fc->SetPreviewZoomSize(78);
  ShowModeCaption();
}

void TKestromCaptureForm::UpdateRecompressControls() {
  // The compressor and its settings follow "Video Compression On", and never change a run.
  UpdateStartControls();
}

// The size and frame-rate choices only count while "Render Video" is checked, so they are greyed
// out otherwise.
void TKestromCaptureForm::RenderVideoCheckBoxClick() {
  const bool on = RenderVideoCheckBox->isChecked();
  VideoSizeRadioGroup->setEnabled(on);
  FramesRadioBox->setEnabled(on);
}

// Opens a clip paused at frame 1 and fits the trims, scroll bar, sound and render options to it.
// It runs from the open buttons, from the capture summary and after a re-encoding.
// AnyClipButtonClick leaves the clip paused, while the other two callers start it later through
// PlayVideoTimer.
void TKestromCaptureForm::OpenPlayerFile(const QString& path) {
  TFramecatcher* fc = Framecatcher;
  // While this is set, the trim spins' change handlers draw their markers but do not move the
  // scroll bar. Without it, the setValue calls below would seek the clip away from frame 1.
  PlayerOpening = true;
  // A capture summary may still be showing from SummaryTimerTimer. It belongs to the recording,
  // not to this clip.
  findChild<QWidget*>(QStringLiteral("ReportBox"))->hide();
  ShowPlayerPage();
  edtSourceVideoClip->setText(path);
  // Readout 5 first shows the path, and below it is overwritten with the frame count once the clip
  // is known to have frames.
  emit mediator_.ReadoutWritten(5, path);
  fc->SetPlayerFileName(path);
  fc->SetPlayerAudioRendering(false);
  fc->OpenPlayer();
  // Paused before the seek: a seek while the clip runs on can be overtaken by its playing.
  fc->PausePlayer();
  fc->SetPlayerFramePosition(1);
  ShowModeCaption();

  const int64_t frames = fc->GetPlayerFrameCount();
  // Stored before the check, so a count of 0 or less is kept. SaveBitBtnClick and both trim
  // handlers then refuse to work on it.
  PlayerFrames = frames;
  if (frames <= 0) {
    // Nothing to trim or save: the trims and the scroll bar stay as they were, and a save is refused.
    PlayerOpening = false;
    // A file that is not there is named as such: "no frames" would send the coach looking for a damaged video.
    ShowFormMessage(QStringLiteral("The video ") + path +
                        (QFileInfo(path).isFile() ? QStringLiteral("\r\nhas no frames that can be played.")
                                                  : QStringLiteral("\r\ncannot be found.")),
                    520);
    // The failed clip left no graph: the coach is given the camera back rather than a blank panel.
    if (!NoCameraMode) RestartPreview();
    return;
  }
  // The widgets take int, so a longer clip is capped. For example, 3,000,000,000 frames gives
  // 2,147,483,647, while 900 frames stays 900.
  const int count = static_cast<int>(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
  emit mediator_.ReadoutWritten(5, QString::number(frames));
  // Maxima come before values because QSpinBox::setValue clamps to the current range. If the last
  // clip had 200 frames and this one has 900, setting the value first would leave trim-out at 200.
  ScrollBar1->setMaximum(count);
  TrimInSpinEdit->setMaximum(count);
  TrimOutSpinEdit->setMaximum(count);
  // Each setValue runs that spin's change handler, which redraws its marker while PlayerOpening
  // keeps the bar still.
  TrimInSpinEdit->setValue(1);
  TrimOutSpinEdit->setValue(count);
  // The markers are then forced back to zero width, whatever the handlers drew for frames 1 and
  // count.
  TrimInPanel->resize(0, TrimInPanel->height());
  TrimOutPanel->resize(0, TrimOutPanel->height());

  // Only clip kind 2 enables "Audio On". Every other kind disables and clears it, so a save from
  // such a clip is made without sound.
  if (fc->GetPlayerClipKind() == 2) {
    AudioBox->setEnabled(true);
    // A clip with sound is saved with it as "Capture Audio" says, whatever a clip without sound
    // left "Audio On" at.
    CaptureAudioPanelClick();
  } else {
    AudioBox->setEnabled(false);
    AudioBox->setChecked(false);
  }

  // The rate comes from the frame count and the player's duration. When ClipFrameRate gives none,
  // the method returns here, before the log, render options, speed ratio and the scroll-bar reset
  // below.
  const std::optional<double> rate = ClipFrameRate(frames, fc->GetPlayerDuration());
  if (!rate) return;
  // The clip's own size: the camera's selected size says nothing about a clip.
  const QSize clipSize = fc->GetPlayerVideoSize();
  Log(QStringLiteral("Player Started"));
  Log(QStringLiteral("video size: ") + QString::number(clipSize.width()) + QStringLiteral("x") +
      QString::number(clipSize.height()));
  Log(QStringLiteral("frame rate: ") + core::FormatFloat(QStringLiteral("0.00"), *rate) + QStringLiteral(" fps."));

  // RenderOptionsOffered decides from the clip's width and rate. setChecked runs
  // RenderVideoCheckBoxClick, which sets the same enabled state the lines above set.
  if (RenderOptionsOffered(clipSize.width(), *rate)) {
    VideoSizeRadioGroup->setEnabled(true);
    FramesRadioBox->setEnabled(true);
    SetRadioIndex(VideoSizeRadioGroup, 0);
    SetRadioIndex(FramesRadioBox, 1);
    RenderVideoCheckBox->setChecked(true);
  } else {
    VideoSizeRadioGroup->setEnabled(false);
    FramesRadioBox->setEnabled(false);
    RenderVideoCheckBox->setChecked(false);
  }
  // The playing speed is derived from the clip's own rate, not from the camera's.
  fc->SetPlayerSpeedRatio(PlayerSpeedRatioFor(*rate));

  // The flag is set before setValue(1) so ScrollBar1Change ignores the move. The clip is already
  // at frame 1, and a second seek is not needed.
  ScrollBar1Tag = 1;
  ScrollBar1->setValue(1);
  fc->setVisible(true);
  UpdateRecompressControls();
  PlayerOpening = false;
}

// Nothing opens while StartRefused holds. A cancelled file dialog changes nothing; otherwise the
// filters are reset and the grabber set to the preview stream before the clip is opened paused.
void TKestromCaptureForm::AnyClipButtonClick() {
  if (StartRefused()) return;
  ui::FileRequest request;
  request.initialDir = Globals().WorkingFolder;
  request.filter = QStringLiteral("Avi Files|*.avi|WMV Files|*.WMV|MPeg Files|*.mpeg|Movie Files|*.mov|AviSynth|*.avs");
  const std::optional<QString> chosen = ui::AppDialogs().OpenFile(request, this);
  if (!chosen) return;
  ResetFilters();
  Framecatcher->SetFrameGrabber(engine::fg_PreviewStream);
  chkText->setChecked(false);
  OpenPlayerFile(*chosen);
}

void TKestromCaptureForm::LastCaptureButtonClick() {
  if (StartRefused()) return;
  // A single space in LastCaptureFile marks that no capture has been made this session.
  if (LastCaptureFile == QLatin1String(" ")) {
    ShowFormMessage(QStringLiteral("No video has been captured yet"), 520);
    return;
  }
  ResetFilters();
  Framecatcher->SetFrameGrabber(engine::fg_PreviewStream);
  OpenPlayerFile(LastCaptureFile);
  // The clip was opened paused; the timer runs it once the current event has finished.
  ArmTimer(*PlayVideoTimer);
}

void TKestromCaptureForm::SpeedButton1Click() {
  if (StartRefused()) return;
  // The same single-space mark is used for a compressed file that does not exist yet.
  // PlayerReencodingCompleted and StartScriptReencode set the real name.
  if (mediator_.LastCompressedFile == QLatin1String(" ")) {
    ShowFormMessage(QStringLiteral("No video has been compressed yet"), 520);
    return;
  }
  ResetFilters();
  Framecatcher->SetFrameGrabber(engine::fg_PreviewStream);
  chkText->setChecked(false);
  OpenPlayerFile(mediator_.LastCompressedFile);
  ArmTimer(*PlayVideoTimer);
}

// ---------------------------------------------------------------- transport, scroll bar, trims

void TKestromCaptureForm::PlayBitBtnClick() {
  // Play always restarts from frame 1. The player is stopped, the bar is set without a seek, one
  // seek is made to frame 1, and then it runs.
  ScrollBar1Tag = 1;
  Framecatcher->StopPlayer();
  ScrollBar1->setValue(1);
  Framecatcher->SetPlayerFramePosition(1);
  Test->setText(QStringLiteral("1"));
  Framecatcher->RunPlayer();
}

void TKestromCaptureForm::PauseBitBtnClick() {
  // Toggles between running and paused. The flag keeps progress-driven bar moves from seeking.
  ScrollBar1Tag = 1;
  if (Framecatcher->IsPlayerPaused())
    Framecatcher->RunPlayer();
  else
    Framecatcher->PausePlayer();
}

// The same as Play except that the player is left stopped at frame 1.
void TKestromCaptureForm::ResetButtonClick() {
  ScrollBar1Tag = 1;
  Framecatcher->StopPlayer();
  ScrollBar1->setValue(1);
  Framecatcher->SetPlayerFramePosition(1);
  Test->setText(QStringLiteral("1"));
}

void TKestromCaptureForm::ScrollBar1Scroll() {
  if (!Framecatcher->IsPlayerPaused()) Framecatcher->PausePlayer();
  // Clearing the flag lets the valueChanged that follows this user move seek the player.
  ScrollBar1Tag = 0;
}

void TKestromCaptureForm::ScrollBar1Change() {
  // A flag of 1 means code moved the bar: player progress, Play, Reset or opening a clip. The flag
  // is not cleared here, so later code moves are also ignored until a user scroll or a trim change
  // clears it.
  if (ScrollBar1Tag == 1) return;
  const int position = ScrollBar1->value();
  Framecatcher->SetPlayerFramePosition(position);
  Test->setText(QString::number(position));
  ScrollBar1->setEnabled(true);
}

void TKestromCaptureForm::PlayerFrameProgress(const engine::TFrameInfo&) {
  // The bar counts frames from 1, as the player seeks them; the record's number counts from 0.
  // The player moved the bar: its change must not seek.
  const int frame = static_cast<int>(std::clamp<int64_t>(Framecatcher->GetFrameNumber(), 1, ScrollBar1->maximum()));
  ScrollBar1Tag = 1;
  ScrollBar1->setValue(frame);
  Test->setText(QString::number(frame));
}

// Copies the bar's frame into the spin. The spin's handler then draws the marker and moves the
// bar.
void TKestromCaptureForm::TriminButtonClick() { TrimInSpinEdit->setValue(ScrollBar1->value()); }

void TKestromCaptureForm::TrimOutButtonClick() { TrimOutSpinEdit->setValue(ScrollBar1->value()); }

// Redraws the trim-in marker for the spin's frame. It works only while a clip with frames is open
// in the player.
void TKestromCaptureForm::TrimInSpinEditChange() {
  if (State() != engine::cs_Player || PlayerFrames <= 0) return;
  // Clearing the flag lets the setValue below seek the clip to the trim frame, so the user sees
  // the frame just chosen. No order between trim-in and trim-out is enforced here; SaveBitBtnClick
  // refuses a reversed pair.
  ScrollBar1Tag = 0;
  const int trimIn = TrimInSpinEdit->value();
  TrimInPanel->resize(TrimInPanelWidth(trimIn, TrimPanel->width(), PlayerFrames), TrimInPanel->height());
  if (!PlayerOpening) ScrollBar1->setValue(trimIn);
}

void TKestromCaptureForm::TrimOutSpinEditChange() {
  if (State() != engine::cs_Player || PlayerFrames <= 0) return;
  ScrollBar1Tag = 0;
  const int trimOut = TrimOutSpinEdit->value();
  const int width = TrimOutPanelWidth(trimOut, TrimPanel->width(), PlayerFrames);
  // The marker is anchored to the right edge. With a 340-wide bar and a width of 34, it sits at x
  // 306.
  TrimOutPanel->setGeometry(TrimPanel->width() - width, 0, width, TrimOutPanel->height());
  if (!PlayerOpening) ScrollBar1->setValue(trimOut);
}

// ---------------------------------------------------------------- keys and sound

void TKestromCaptureForm::PlayerKeyPress(QChar key) {
  TFramecatcher* fc = Framecatcher;
  // The frame shown: a switch of sound reopens the player, which learns its frame again only
  // when the next one arrives.
  const int64_t shown = fc->GetFrameNumber();
  // Keys are upper-cased, so 'b' and 'B' act alike.
  switch (key.toUpper().unicode()) {
    case 27:  // Esc: the relay's save question; outside a relay it only leaves full screen (the component's)
      if (!RelayMode) break;
      fc->PausePlayer();
      SaveRelayVideo();
      break;
    case ' ':
      fc->StopPlayer();
      break;
    case 'B':
      // B steps one frame on from the frame read before the switch. C steps one frame back the
      // same way.
      SetPlayerAudio(2);
      fc->SetPlayerFramePosition(shown + 1);
      break;
    case 'C':
      SetPlayerAudio(2);
      fc->SetPlayerFramePosition(shown - 1);
      break;
    // M runs forward at twice normal speed and N at a tenth, both without sound. X and Z run
    // backwards at a tenth and twice normal speed.
    case 'M':
      SetPlayerAudio(2);
      fc->SetPlayerAudioRendering(false);
      fc->SetPlayerSpeedRatio(2);
      fc->RunPlayer();
      break;
    case 'N':
      SetPlayerAudio(2);
      fc->SetPlayerAudioRendering(false);
      fc->SetPlayerSpeedRatio(0.1);
      fc->RunPlayer();
      break;
    case 'P':
      // P plays forward at normal speed with sound. Mode 1 is the sound mode, as RelayTimerTimer
      // sets it for a relay that plays audio.
      SetPlayerAudio(1);
      fc->SetPlayerSpeedRatio(1);
      fc->SetPlayerAudioRendering(true);
      fc->RunPlayer();
      break;
    case 'S':
      SaveRelayVideo();
      break;
    case 'V':
      fc->PausePlayer();
      break;
    case 'X':
      SetPlayerAudio(2);
      fc->SetPlayerSpeedRatio(0.1);
      fc->RunPlayerBackwards();
      break;
    case 'Z':
      SetPlayerAudio(2);
      fc->SetPlayerSpeedRatio(2);
      fc->RunPlayerBackwards();
      break;
    default:
      break;
  }
}

// Returns at once when the mode is unchanged, so repeated steps do not reopen the clip each time.
// Otherwise the player is closed and reopened so the new audio setting takes effect.
void TKestromCaptureForm::SetPlayerAudio(quint8 mode) {
  if (mode == PlayerAudioMode) return;
  TFramecatcher* fc = Framecatcher;
  // Reopening the clip starts it at its first frame; the frame shown is kept across the switch.
  const int64_t frame = State() == engine::cs_Player ? fc->GetFrameNumber() : 0;
  fc->ClosePlayer();
  PlayerAudioMode = mode;
  // Only the first switch after PlayerAudioSwitched was cleared renders sound for mode 1.
  // FramecatcherRecordingCompleted clears it for each relay, and later switches open the clip
  // silent.
  if (!PlayerAudioSwitched) {
    fc->SetPlayerAudioRendering(mode == 1);
    PlayerAudioSwitched = true;
  } else {
    fc->SetPlayerAudioRendering(false);
  }
  fc->OpenPlayer();
  // It seeks back only if there was a frame and the reopen left the player running. A failed
  // reopen is left closed.
  if (frame > 0 && State() == engine::cs_Player) {
    fc->PausePlayer();
    fc->SetPlayerFramePosition(frame);
  }
  // The state read-out may have met the clip closed for the moment.
  UpdateStartControls();
}

// PlayerSuspended is cleared first, so ResumePlayer does nothing when no clip was open. The frame
// is read while paused, and the file name is taken before ClosePlayer.
void TKestromCaptureForm::SuspendPlayer() {
  PlayerSuspended = false;
  if (State() != engine::cs_Player) return;
  TFramecatcher* fc = Framecatcher;
  fc->PausePlayer();
  SuspendedPlayerFrame = fc->GetFrameNumber();
  fc->StopPlayer();
  PlayerSuspended = true;
  SuspendedPlayerFile = fc->GetPlayerFileName();
  fc->ClosePlayer();
}

void TKestromCaptureForm::ResumePlayer() {
  if (!PlayerSuspended) return;
  TFramecatcher* fc = Framecatcher;
  // Reopens the same file at the saved frame, paused.
  fc->SetPlayerFileName(SuspendedPlayerFile);
  fc->OpenPlayer();
  // Paused first, as a switch of the sound does: a seek while the clip runs on can be overtaken.
  fc->PausePlayer();
  fc->SetPlayerFramePosition(SuspendedPlayerFrame);
  UpdateStartControls();
}

// ---------------------------------------------------------------- saving the trimmed part

void TKestromCaptureForm::SaveBitBtnClick() {
  // All the checks come before the output-name dialog, so the user is never asked for a name that
  // cannot be used. That covers no clip, no frames, reversed trims, an unusable clip name and an
  // unwritable script. For example, trims of 50 and 40 are refused, while 40 and 40 are accepted.
  if (StartRefused()) return;
  TFramecatcher* fc = Framecatcher;
  if (fc->GetPlayerFileName().isEmpty()) return;
  if (PlayerFrames <= 0) {
    // The trims still belong to the clip before: saving them would cut the wrong video.
    ShowFormMessage(QStringLiteral("This video has no frames, so it cannot be saved."), 520);
    return;
  }
  const int trimIn = TrimInSpinEdit->value();
  const int trimOut = TrimOutSpinEdit->value();
  if (trimOut < trimIn) {
    ui::AppDialogs().MessageDlgPos(QStringLiteral("Compression is not possible. Your trim-in value\r\n"
                                                  "is larger than your trim-out value."),
                                   ui::MsgDlgType::mtInformation, ui::mbOK, x() + 120, y() + 100, this);
    return;
  }
  // The source is kept so AskOutputFileName can refuse an output that is the clip itself.
  PlayerSourceFile = fc->GetPlayerFileName();
  Log(QStringLiteral("Compressed file name is ") + PlayerSourceFile);
  if (!ReencodeScriptLines(PlayerSourceFile, trimIn, trimOut)) {
    // A quote or a line break would end the script's string early and change what it does.
    ShowFormMessage(QStringLiteral("The name of the video ") + PlayerSourceFile +
                        QStringLiteral("\r\ncannot be used for compression. Please rename the video."),
                    120);
    return;
  }
  if (const core::WriteResult written = WriteReencodeScript(ReencodeScriptFile(), PlayerSourceFile, trimIn, trimOut);
      !written) {
    ShowFormMessage(QStringLiteral("Unable to write ") + ReencodeScriptFile() +
                        FileWriteFailureReason(ReencodeScriptFile(), written.error),
                    120);
    return;
  }
  // Pausing keeps the clip from running on under the save dialog.
  if (State() == engine::cs_Player) fc->PausePlayer();
  if (!AskOutputFileName()) return;

  fc->setVisible(false);
  // The clip is closed and preview started, since the re-encoding is run by the component from
  // that state. A preview that cannot start leaves State() at cs_None and the save is refused.
  ClosePlayerOrStopRecording();
  if (State() != engine::cs_Preview) fc->StartPreview();
  fc->SendDVCommand(dvc_Stop);
  const bool audio = AudioBox->isChecked();
  if (State() != engine::cs_None) {
    fc->setVisible(false);
    findChild<QProgressBar*>(QStringLiteral("ReencodingProgressBar"))->setValue(0);
    findChild<QWidget*>(QStringLiteral("Panel2"))->show();
    // SequenceJob 0 makes SequenceReencodingCompleted return false for this run, so it is not
    // taken for a sequence video.
    RecordingSettings.SequenceJob = 0;
    fc->ReencodeFile(ReencodeScriptFile(), ReencodeTargetFile, false, true, true, audio);
    UpdateStartControls();
  } else {
    ui::AppDialogs().MessageDlgPos(QStringLiteral("Camera signal lost so cannot re-compress"),
                                   ui::MsgDlgType::mtInformation, ui::mbOK, x() + 504, y() + 164, this);
  }
}

// Loops until the user picks a name that is not the clip itself, or cancels. Answering No to the
// warning counts as a cancel, and the caller then stops with the clip paused.
bool TKestromCaptureForm::AskOutputFileName() {
  for (;;) {
    ui::FileRequest request;
    request.filter = QStringLiteral("Avi Video File|*.avi");
    request.initialDir = Globals().WorkingFolder;
    const std::optional<QString> chosen = ui::AppDialogs().SaveFile(request, this);
    if (!chosen) return false;
    ReencodeTargetFile = *chosen;
    // The re-encoding replaces its output before it reads the clip: the clip itself, however
    // it is spelled, would be lost.
    if (!core::SameFile(ReencodeTargetFile, PlayerSourceFile)) return true;
    const int answer = ui::AppDialogs().MessageDlgPos(
        QStringLiteral("You cannot use the same name for both input and output\r\n"
                       "file names. Do you want to choose another filename ?"),
        ui::MsgDlgType::mtWarning, ui::mbYes | ui::mbNo, x() + 480, y() + 180, this);
    if (answer != ui::mrYes) return false;
  }
}

// ---------------------------------------------------------------- component events

void TKestromCaptureForm::FramecatcherPlayerStarted() {
  Log(QStringLiteral("playing ") + Framecatcher->GetPlayerFileName());
}

void TKestromCaptureForm::FramecatcherPreviewStarted() {
  TFramecatcher* fc = Framecatcher;
  // The preview means the player is closed, so the page's clip name and clip-bound controls are
  // cleared.
  ShowNoClip();
  Log(QStringLiteral("Preview Started "));
  Log(QStringLiteral("video size: ") + QString::number(fc->GetVideoSizeWidth()) + QStringLiteral("x") +
      QString::number(fc->GetVideoSizeHeight()));
  Log(QStringLiteral("display size: ") + QString::number(fc->GetDisplay_Width()) + QStringLiteral("x") +
      QString::number(fc->GetDisplay_Height()));
  Log(QStringLiteral("current frame rate: ") + core::FormatFloat(QStringLiteral("0.00"), fc->GetCurrentFrameRate()) +
      QStringLiteral(" fps."));
}

void TKestromCaptureForm::ShowNoClip() {
  // The player is closed: the page names no clip, and what works on one waits for the next.
  edtSourceVideoClip->clear();
  UpdateStartControls();
}

void TKestromCaptureForm::FramecatcherReencodingStarted(const QString& source, const QString& dest) {
  ShowNoClip();
  // What the libraries say from here on belongs to this re-encoding.
  media::ClearLibraryMessages();
  // Cleared here so the failure message reports only a full disk met during this run. OnDiskFull
  // sets it again.
  diskFullReported_ = false;
  reencodingStarted_ = true;
  UpdateStartControls();
  Log(QStringLiteral("reencoding ") + source);
  Log(QStringLiteral(" to ") + dest + QStringLiteral("..."));
}

void TKestromCaptureForm::FramecatcherReencodingProgress(const engine::TProgressInfo& progress) {
  // Looked up by name each time and skipped if it is not found. Percent is written as given into
  // the 0..100 bar.
  if (auto* bar = findChild<QProgressBar*>(QStringLiteral("ReencodingProgressBar"))) bar->setValue(progress.Percent);
  Log(QString::number(progress.Percent) + QStringLiteral("% completed..."));
}

void TKestromCaptureForm::PlayerReencodingCompleted(const QString& source, const QString& dest, bool success) {
  // Panel2 is hidden on both outcomes. On failure Panel4 goes too, and the capture device is
  // selected again instead of reopening anything.
  findChild<QWidget*>(QStringLiteral("Panel2"))->hide();
  if (!success) {
    LogFailure(QStringLiteral("Failed to reencode ") + source + QStringLiteral(" to ") + dest);
    ui::AppDialogs().MessageDlgPos(ReencodingFailureMessage(dest, diskFullReported_), ui::MsgDlgType::mtConfirmation,
                                   ui::mbOK, x() + 504, y() + 184, this);
    findChild<QWidget*>(QStringLiteral("Panel4"))->hide();
    SelectCaptureDevice();
    return;
  }
  Log(source + QStringLiteral(" successfully"));
  Log(QStringLiteral("reencoded to ") + dest);
  Log(QStringLiteral("recompression successful..."));
  Log(ReencodeTargetFile);
  // Storing the target lets "last compression" reopen it later.
  mediator_.LastCompressedFile = ReencodeTargetFile;
  const int answer = ui::AppDialogs().MessageDlgPos(
      QStringLiteral("The video ") + ReencodeTargetFile + QStringLiteral(" has been\r\n") +
          QStringLiteral("successfully compressed. Do you want to play it ?"),
      ui::MsgDlgType::mtConfirmation, ui::mbYes | ui::mbNo, x() + 504, y() + 164, this);
  if (answer == ui::mrYes) {
    // Opening the new file waits for ReCompressTimer, so it happens after this completion handler
    // has returned.
    ArmTimer(*ReCompressTimer);
    return;
  }
  // Declined: any open player is closed and the form returns to preview.
  if (State() == engine::cs_Player) Framecatcher->ClosePlayer();
  RestartPreview();
}

void TKestromCaptureForm::PlayVideoTimerTimer() {
  // Stopped first so the timer fires once per arming.
  PlayVideoTimer->stop();
  Framecatcher->RunPlayer();
}

void TKestromCaptureForm::ReCompressTimerTimer() {
  ReCompressTimer->stop();
  // The grabber is disabled before the compressed clip opens. PlayVideoTimer then starts it
  // running, as for a last capture.
  Framecatcher->SetFrameGrabber(engine::fg_Disabled);
  chkText->setChecked(false);
  OpenPlayerFile(ReencodeTargetFile);
  ShowPlayerPage();
  ArmTimer(*PlayVideoTimer);
}

}  // namespace kestrom::capture
