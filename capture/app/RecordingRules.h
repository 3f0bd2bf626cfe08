#pragma once
// The rules of the capture form's recordings that need no widgets: the quality rating of a
// finished capture, the time limit, the names and scripts of a sequence of videos, the relay's
// choice tables and the counters' DV time code.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kestrom::capture {

/** @brief The time limit of single and sequence recordings, as for relays (seconds). */
inline constexpr int kRecordingTimeLimit = 3600;

/** @brief The summary of a finished capture as the report box shows it. */
struct CaptureRating {
  int percent = 0;       // dropped frames, as a whole-number percentage of all frames
  QString droppedText;   // the percentage with two decimals and " %" ("100.00 %")
  QString quality;       // "Excellent", "Good", "Adequate", "Poor" or "Very Poor"
};

/**
 * @brief Rates a capture: 100 % dropped when no frame was captured, else the dropped share
 * rounded to a whole percentage first, then compared ("Excellent" below 0.1, "Good" below 1,
 * "Adequate" below 5, "Poor" below 10, else "Very Poor").
 */
CaptureRating RateCaptureQuality(int64_t capturedFrames, int64_t droppedFrames);

/** @brief A counted recording has reached its limit; a limit of 0 never stops it. */
bool TimeLimitReached(int64_t recordedSeconds, int limitSeconds);

/** @brief The DV time code as the counters show it; the blank pattern when the source has none. */
QString DVTimeCodeText(int hours, int minutes, int seconds);

/** @brief folder + "\" + name + number + ".avi", the number written without leading zeros. */
QString SequenceVideoName(const QString& folder, const QString& name, int number);

/**
 * @brief The three lines of the script that re-encodes one recorded sequence video: its source
 * line, "SeparateFields" and "Bob". Nothing when the path cannot stand in a quoted script string
 * (a double quote or a line break in it).
 */
std::optional<QStringList> SequenceScriptLines(const QString& videoPath);

/**
 * @brief Why the sequence folder cannot take the sequence's videos, or an empty text when it can:
 * it must be an existing folder in which a file can be created.
 */
QString SequenceFolderProblem(const QString& folder);

/**
 * @brief Why no file can be made in the folder, or nothing when one can: "it is read-only" for a
 * folder on a read-only file system or without write permission, else the system's words.
 */
std::optional<QString> FolderWriteProblem(const QString& folder);

/** @brief Free space below this on the recording's volume is taken for a full disk. */
inline constexpr uint64_t kDiskFullBytes = 1024 * 1024;

/**
 * @brief Why no file could be written into the folder: a read-only folder as such, then "the disk
 * is full" when the component said so or the volume has (almost) no free space, else why the
 * folder takes no file; nothing when the folder would take one.
 */
std::optional<QString> WriteFailureReason(const QString& folder, bool diskFullReported);

/**
 * @brief The free bytes a recording needs to start, by its mode: a full-size one at "Maximum"
 * keeps the camera's raw frames (the component's standing minimum), a half-size one a quarter of
 * them, and a compressed one (at "High", or a relay) an eighth of that again; never below the
 * space taken for a full disk.
 */
uint64_t RecordingSpaceNeeded(bool halfSize, bool compressed);

/** @brief A number of bytes as the coach reads it: megabytes with one decimal ("3.5 MB"). */
QString MegabytesText(uint64_t bytes);

/**
 * @brief Why a recording into the file cannot start: its folder takes no file (checked first), or
 * the room for it (the component's measure) is below what its mode needs, told as "the disk is
 * full" with the free and needed space; nothing when it can start.
 */
std::optional<QString> RecordingStartProblem(const QString& file, uint64_t needed);

/**
 * @brief What the coach is told of a recording into the file that could not start or ended in
 * failure: the folder and the reason (RecordingStartProblem with the space the start needed, then
 * WriteFailureReason), else that the recording stopped with an error.
 */
QString RecordingFailureMessage(const QString& file, bool started, bool diskFullReported, uint64_t needed = 0);

/** @brief What the coach is told of a sequence that ended before its last video: how many were kept. */
QString SequenceKeptText(int kept);

/**
 * @brief What the coach is told of a re-encoding into dest that failed: the folder and the reason
 * when the folder takes no file or the disk is full (WriteFailureReason), else that the video may
 * still be open in an analysis window.
 */
QString ReencodingFailureMessage(const QString& dest, bool diskFullReported);

/**
 * @brief What the coach is told when a capture could not be copied to dest: the folder and the
 * reason (WriteFailureReason), else the copy's own error.
 */
QString CopyFailureMessage(const QString& dest, const QString& copyError);

/**
 * @brief Why a file (a script, a settings file) could not be written: ":\r\n" and the reason for
 * its folder (WriteFailureReason), else the writer's own error, ended by "."; added to the message
 * that names the file.
 */
QString FileWriteFailureReason(const QString& file, const QString& writeError);

/** @brief Relay choices by item index: recording seconds, delay before playback (ms), playback speed. */
int RelayDurationSeconds(int item);
int RelayDelayMs(int item);
double RelayPlaybackSpeedOf(int item);

/** @brief The relay plays its sound only at about normal speed. */
bool RelayPlaysAudio(double speed);

}  // namespace kestrom::capture
