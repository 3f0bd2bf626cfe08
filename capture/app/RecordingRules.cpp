/*
 * Turns capture counts, folder states and relay choices into the numbers and texts the capture
 * form shows. Every failure message gets its reason from WriteFailureReason, which checks three
 * things in order: a read-only folder, then free space, then whether a probe file can be made
 * (FolderWriteProblem). RecordingStartProblem runs before WriteFailureReason only for recordings
 * that never started. The name and script helpers only build strings and write nothing. The relay
 * lookups fall back to their first table entry for any item out of range.
 */
#include "capture/app/RecordingRules.h"

#include "capture/engine/EngineHelpers.h"
#include "platform/core/Format.h"
#include "platform/core/Paths.h"

#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <array>

namespace kestrom::capture {

// Example: 30 dropped and 970 captured gives 30 x 100 / 1000 = 3.0, so percent 3, text "3.00 %"
// and "Adequate".
CaptureRating RateCaptureQuality(int64_t capturedFrames, int64_t droppedFrames) {
  CaptureRating rating;
  // Fewer than one captured frame counts as all dropped, even when droppedFrames is 0. This also
  // keeps the division below from a zero denominator when both counts are 0.
  if (capturedFrames < 1) {
    rating.percent = 100;
  } else {
    const double share = static_cast<double>(droppedFrames) * 100.0 /
                         static_cast<double>(droppedFrames + capturedFrames);
    // The share is rounded by core::Nearest before it is stored, so every later step sees a whole
    // number.
    rating.percent = static_cast<int>(core::Nearest(share));
  }
  // The whole-number percentage is what is compared: 5 dropped in 1000 is 0 % and "Excellent".
  const double p = rating.percent;
  // The two decimals come from the whole percent, so the text always ends in ".00" before " %".
  rating.droppedText = core::FormatFloat(QStringLiteral("0.00"), p) + QStringLiteral(" %");
  // Further examples on the whole percent: 4 gives "Adequate", 7 gives "Poor", and 12 gives "Very
  // Poor".
  rating.quality = p < 0.1  ? QStringLiteral("Excellent")
                   : p < 1  ? QStringLiteral("Good")
                   : p < 5  ? QStringLiteral("Adequate")
                   : p < 10 ? QStringLiteral("Poor")
                            : QStringLiteral("Very Poor");
  return rating;
}

bool TimeLimitReached(int64_t recordedSeconds, int limitSeconds) {
  // A limit of 0 or below never stops a recording. With a limit of 3600, the 3600th recorded
  // second is the first to stop it.
  return limitSeconds > 0 && recordedSeconds >= limitSeconds;
}

QString DVTimeCodeText(int hours, int minutes, int seconds) {
  // Seconds of -1 marks a source without a time code and gets the fixed dashed pattern with its
  // leading spaces. Otherwise %.2d pads each part, so 1, 2, 3 gives "01:02:03".
  if (seconds == -1) return QStringLiteral("                     - - : - - : - -   - -");
  return core::Printf("%.2d:%.2d:%.2d", hours, minutes, seconds);
}

QString SequenceVideoName(const QString& folder, const QString& name, int number) {
  // The backslash is put in front of the name before the join. Folder, name "Jump" and number 7
  // join with "\Jump7.avi".
  return core::JoinPath(folder, QStringLiteral("\\") + name + QString::number(number) + QStringLiteral(".avi"));
}

std::optional<QStringList> SequenceScriptLines(const QString& videoPath) {
  // The path goes inside a double-quoted string on one script line, so a quote, CR or LF in it
  // would end the string or the line early.
  if (videoPath.contains(QLatin1Char('"')) || videoPath.contains(QLatin1Char('\n')) ||
      videoPath.contains(QLatin1Char('\r')))
    return std::nullopt;
  // The source line keeps one space after its closing parenthesis.
  return QStringList{QStringLiteral("DirectShowSource(\"") + videoPath + QStringLiteral("\") "),
                     QStringLiteral("SeparateFields"), QStringLiteral("Bob")};
}

namespace {
QString CannotBeWrittenTo(const QString& problem) {
  return QStringLiteral("the folder cannot be written to (") + problem + QStringLiteral(")");
}
const QString kReadOnly = QStringLiteral("it is read-only");
// Only an existing directory can count as read-only here. A missing folder is not caught and falls
// through to the probe file, whose failure gives the system's error text.
bool FolderReadOnly(const QString& folder) { return QFileInfo(folder).isDir() && !engine::FolderTakesFiles(folder); }
}  // namespace

std::optional<QString> FolderWriteProblem(const QString& folder) {
  // The read-only check comes first, so such a folder gets the fixed wording rather than the
  // system's error text.
  if (FolderReadOnly(folder)) return kReadOnly;
  // Permissions alone do not tell (access lists, a full table of files): try to make a file there.
  QTemporaryFile probe(core::JoinPath(folder, QStringLiteral("\\.kestrom-write-test-XXXXXX")));
  if (probe.open()) return std::nullopt;
  return probe.errorString();
}

std::optional<QString> WriteFailureReason(const QString& folder, bool diskFullReported) {
  // A read-only folder is told as such whatever room its volume has.
  if (FolderReadOnly(folder)) return CannotBeWrittenTo(kReadOnly);
  const std::optional<uint64_t> free = core::FreeSpace(folder);
  // The volume counts as full when the component said so, or when the measured free space is under
  // kDiskFullBytes (1 MiB). When the free space cannot be measured, only the reported flag counts.
  if (diskFullReported || (free && *free < kDiskFullBytes)) return QStringLiteral("the disk is full");
  if (const std::optional<QString> problem = FolderWriteProblem(folder)) return CannotBeWrittenTo(*problem);
  return std::nullopt;
}

uint64_t RecordingSpaceNeeded(bool halfSize, bool compressed) {
  // Example: with half size and compression the standing minimum is divided by 4 and then by 8, so
  // by 32 in all. std::max then lifts the result to kDiskFullBytes if it falls below.
  uint64_t needed = engine::MinimumFreeBytes;
  if (halfSize) needed /= 4;
  if (compressed) needed /= 8;
  return std::max(needed, kDiskFullBytes);
}

QString MegabytesText(uint64_t bytes) {
  // Example: 3670016 bytes / 1048576 = 3.5, shown as "3.5 MB".
  return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

std::optional<QString> RecordingStartProblem(const QString& file, uint64_t needed) {
  // The folder check runs before the space check, so a folder that takes no file is never reported
  // as full.
  if (const std::optional<QString> problem = FolderWriteProblem(QFileInfo(file).absolutePath()))
    return CannotBeWrittenTo(*problem);
  const std::optional<uint64_t> room = engine::RoomForRecording(file);
  // When RoomForRecording cannot measure the room, no space problem is reported. Example: 512 MiB
  // of room against 1024 MiB needed gives "the disk is full (512.0 MB free, 1024.0 MB needed)".
  if (room && *room < needed)
    return QStringLiteral("the disk is full (") + MegabytesText(*room) + QStringLiteral(" free, ") +
           MegabytesText(needed) + QStringLiteral(" needed)");
  return std::nullopt;
}

QString RecordingFailureMessage(const QString& file, bool started, bool diskFullReported, uint64_t needed) {
  const QString folder = QFileInfo(file).absolutePath();
  // A recording that had started skips the start checks, because the space its start needed no
  // longer applies.
  std::optional<QString> why = started ? std::nullopt : RecordingStartProblem(file, needed);
  // An unstarted recording without a start problem still gets the general reasons, such as a full
  // disk the component reported.
  if (!why) why = WriteFailureReason(folder, diskFullReported);
  const QString reason = why.value_or(QStringLiteral("the recording stopped with an error (see the log)"));
  const QString head = started ? QStringLiteral("The recording of ") + file + QStringLiteral(" has failed:\r\n")
                               : QStringLiteral("The recording could not be started in the folder\r\n") + folder +
                                     QStringLiteral(":\r\n");
  // The head ends in ":\r\n", so the reason starts on its own line.
  return head + reason + QStringLiteral(".");
}

namespace {
QString NotSavedInFolder(const QString& dest, const QString& folder, const QString& reason) {
  return QStringLiteral("The video ") + dest + QStringLiteral(" could not be saved in the folder\r\n") + folder +
         QStringLiteral(":\r\n") + reason + QStringLiteral(".");
}
}  // namespace

QString ReencodingFailureMessage(const QString& dest, bool diskFullReported) {
  const QString folder = QFileInfo(dest).absolutePath();
  // The message names the folder only when it has a reason. Otherwise the folder is taken to be
  // fine and the video to be held open elsewhere.
  if (const std::optional<QString> reason = WriteFailureReason(folder, diskFullReported))
    return NotSavedInFolder(dest, folder, *reason);
  return QStringLiteral("It is not possible to write to the video \r\n") + QStringLiteral(" ") + dest +
         QStringLiteral(" \r\n") +
         QStringLiteral("This video could still be in use in either the Main or\r\n"
                        "Best window of your Kestrom System. Please check.");
}

QString CopyFailureMessage(const QString& dest, const QString& copyError) {
  const QString folder = QFileInfo(dest).absolutePath();
  // The copy's own error is used only when the folder shows no reason; an empty error text becomes
  // "the copy failed".
  return NotSavedInFolder(dest, folder,
                          WriteFailureReason(folder, false)
                              .value_or(copyError.isEmpty() ? QStringLiteral("the copy failed") : copyError));
}

QString FileWriteFailureReason(const QString& file, const QString& writeError) {
  // No full-disk report is passed here, so only a read-only folder, low free space or a failed
  // probe can override the writer's own error.
  const QString reason = WriteFailureReason(QFileInfo(file).absolutePath(), false)
                             .value_or(writeError.isEmpty() ? QStringLiteral("the file could not be written") : writeError);
  return QStringLiteral(":\r\n") + reason + QStringLiteral(".");
}

QString SequenceFolderProblem(const QString& folder) {
  const QFileInfo info(folder);
  // A blank or whitespace-only name, and any path that is not a directory, get the "does not
  // exist" message.
  if (folder.trimmed().isEmpty() || !info.isDir())
    return QStringLiteral("The sequence folder ") + folder + QStringLiteral(" does not exist.\r\n") +
           QStringLiteral("Please choose another folder with the Open button.");
  // This creates and removes a probe file in the folder.
  if (FolderWriteProblem(folder))
    return QStringLiteral("The sequence folder ") + folder + QStringLiteral(" cannot be written to.\r\n") +
           QStringLiteral("Please choose another folder with the Open button.");
  // An empty text is how callers know that the folder is fine.
  return {};
}

QString SequenceKeptText(int kept) {
  return QStringLiteral("The sequence ended early: ") + QString::number(kept) +
         (kept == 1 ? QStringLiteral(" video was kept.") : QStringLiteral(" videos were kept."));
}

namespace {
constexpr std::array<int, 6> kRelayDurations = {5, 10, 15, 20, 30, 60};
// Delays are in milliseconds; item 0 is the smallest delay, 1 ms.
constexpr std::array<int, 6> kRelayDelays = {1, 5000, 10000, 15000, 20000, 30000};
constexpr std::array<double, 3> kRelaySpeeds = {1.0, 0.5, 0.25};

template <typename T, size_t N>
T Item(const std::array<T, N>& table, int item) {
  // An index outside the table falls back to item 0. Examples: RelayDurationSeconds(9) gives 5,
  // and RelayPlaybackSpeedOf(-1) gives 1.0.
  return table[static_cast<size_t>(item >= 0 && item < int(N) ? item : 0)];
}
}  // namespace

int RelayDurationSeconds(int item) { return Item(kRelayDurations, item); }
int RelayDelayMs(int item) { return Item(kRelayDelays, item); }
double RelayPlaybackSpeedOf(int item) { return Item(kRelaySpeeds, item); }

// Of the table's speeds, only 1.0 lies inside the band, so 0.5 and 0.25 play without sound.
bool RelayPlaysAudio(double speed) { return speed > 0.9 && speed < 1.1; }

}  // namespace kestrom::capture
