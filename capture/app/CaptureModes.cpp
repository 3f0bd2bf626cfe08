#include "capture/app/CaptureModes.h"

#include "capture/engine/EngineComponent.h"
#include "capture/engine/FKProperties.h"
#include "platform/core/Format.h"

namespace kestrom::capture {

bool PageEnabled(int page, bool noCameraMode) { return !noCameraMode || page >= SetupPage; }

const QList<DVButton>& DVButtons() {
  static const QList<DVButton> buttons = {
      {dvc_Play, "PlaySpeedButton", "Play Video", "Play Video"},
      {dvc_Stop, "StopSpeedButton", "Stop Video", "Stop Video"},
      {dvc_Freeze, "PauseSpeedButton", "Pause Video", "Pause Video"},
      {dvc_StepForward, "StepForwardSpeedButton", "Step Forward Video", "Step Forward"},
      {dvc_StepReverse, "StepBackSpeedButton", "Step Back Video", "Step Backward"},
      {dvc_FastestForward, "FastForwardSpeedButton", "Fast Forward", "Fast Forward"},
      {dvc_SlowestForward, "SlowForwardSpeedButton", "Slow Forward", "Play Slow Forward"},
      {dvc_FastestReverse, "FastBackSpeedButton", "Fast Rewind", "Fast Reverse"},
      {dvc_SlowestReverse, "SlowBackSpeedButton", "Slow Back", "Play Slow Backward"},
  };
  return buttons;
}

QString DVCommandLogText(int code) {
  for (const DVButton& button : DVButtons())
    if (button.code == code) return QString::fromLatin1(button.logText);
  return {};
}

QString DVCommandFailureText(int state) {
  if (state == engine::cs_Preview || state == engine::cs_Recording) return QStringLiteral("DV command failed.");
  return QStringLiteral("DV command failed. Preview must be running!");
}

DVCommandOutcome DVCommandResult(int code, bool sent, int state) {
  if (!sent) return {DVCommandFailureText(state), false, false};
  return {DVCommandLogText(code), true, true};
}

QList<int> PreviewKeyCommands(QChar key) {
  switch (key.toUpper().unicode()) {
    case ' ': return {dvc_Stop};
    case 'B': return {dvc_Freeze, dvc_StepForward};
    case 'C': return {dvc_Freeze, dvc_StepReverse};
    case 'M': return {dvc_FastestForward};
    case 'N': return {dvc_SlowestForward};
    case 'P': return {dvc_Play};
    case 'V': return {dvc_Freeze};
    case 'X': return {dvc_SlowestReverse};
    case 'Z': return {dvc_FastestReverse};
    default: return {};
  }
}

RunningMode RunningModeOf(const CaptureWork& work) {
  if (work.RelayMode) return RunningMode::Relay;
  if (work.sequenceRunning) return RunningMode::Sequence;
  if (work.state == engine::cs_Recording) return RunningMode::Recording;
  if (work.state == engine::cs_Reencoding || work.reencodingStarted) return RunningMode::Reencoding;
  if (work.VideoFromImagesRun || work.PreallocationRunning || work.stepPending) return RunningMode::OtherWork;
  return RunningMode::None;
}

namespace {

// Each control that starts, moves or changes a run, with the running modes it stays enabled in:
// none of them starts or moves anything, or changes a setting the running work still reads (its
// size, quality, sound, compressor, device, sequence folder), while other work runs. The player's
// controls act on the open clip besides, so they wait for one. Controls with a rule of their own
// ("Save Video" after a compressed capture, the compressor beside "High") keep it in the form.
struct StartControlRow {
  const char* name;
  QList<RunningMode> enabledIn;
  bool needsOpenClip = false;
};

const QList<StartControlRow>& StartControlTable() {
  static const QList<RunningMode> idle = {RunningMode::None};
  static const QList<StartControlRow> table = [] {
    QList<StartControlRow> rows = {
        // What starts a recording, a player or a re-encoding.
        {"StartCaptureButton", idle}, {"RelayCaptureButton", idle}, {"AnyClipButton", idle},
        {"LastCaptureButton", idle},  {"SpeedButton1", idle},       {"Button13", idle},
        {"Button11", idle},           {"SampleSetupButton", idle},
        // What works on the open clip.
        {"SaveBitBtn", idle, true},     {"PlayBitBtn", idle, true},     {"PauseBitBtn", idle, true},
        {"ResetButton", idle, true},    {"TriminButton", idle, true},   {"TrimOutButton", idle, true},
        {"ScrollBar1", idle, true},     {"TrimInSpinEdit", idle, true}, {"TrimOutSpinEdit", idle, true},
        // The settings a run reads as it goes, and what ends it or changes its device or display.
        {"VideoCaptureSize", idle},     {"VideoQualityRadioBox", idle}, {"CaptureAudioPanel", idle},
        {"cboVideoCompressors", idle},  {"VideoSettingsButton", idle},  {"cboVideoCompressors2", idle},
        {"Button7", idle},              {"SequenceCheckBox", idle},     {"FileDirectoryEditBox", idle},
        {"FileNameEditBox", idle},      {"SequenceNumberSpinEdit", idle}, {"OpenDir", idle},
        {"DeviceComboBox", idle},       {"btnResetDisplaySize", idle},
    };
    // A transport button outside preview first returns to it, ending what runs.
    for (const DVButton& dv : DVButtons()) rows.append({dv.button, idle});
    return rows;
  }();
  return table;
}

const StartControlRow* RowOf(const QString& control) {
  for (const StartControlRow& row : StartControlTable())
    if (control == QLatin1String(row.name)) return &row;
  return nullptr;
}

}  // namespace

const QList<const char*>& StartControlNames() {
  static const QList<const char*> names = [] {
    QList<const char*> list;
    for (const StartControlRow& row : StartControlTable()) list << row.name;
    return list;
  }();
  return names;
}

bool StartControlEnabled(const QString& control, RunningMode mode, bool clipOpen) {
  const StartControlRow* row = RowOf(control);
  if (!row) return true;
  return row->enabledIn.contains(mode) && (clipOpen || !row->needsOpenClip);
}

QString StateCaption(int state) { return QString::number(state); }

std::optional<QString> ComponentStateName(int state) {
  static const char* const names[] = {"Down", "Preview", "Recording", "PlayBack", "Compress"};
  if (state < 0 || state >= static_cast<int>(std::size(names))) return std::nullopt;
  return QString::fromLatin1(names[state]);
}

std::optional<QString> FrameGrabberName(int value) {
  switch (value) {
    case engine::fg_BothStreams: return QStringLiteral("fg_BothStreams");
    case engine::fg_PreviewStream: return QStringLiteral("fg_PreviewStream");
    case engine::fg_CaptureStream: return QStringLiteral("fg_CaptureStream");
    case engine::fg_Disabled: return QStringLiteral("fg_Disabled");
    default: return std::nullopt;
  }
}

QString TotalGbSizeCaption() { return core::Printf("%.2f", 0.21); }

}  // namespace kestrom::capture
