/*
 * Turns what the player measured into the window's video facts, and does the millisecond and frame
 * arithmetic that the scroll bar and frame stepping rely on. MeasureVideo fixes FrameDuration
 * once. FrameNumberAt and PositionOfFrame convert through it in both directions, and
 * LastFramePosition, StepPosition and ScrollRangeFor build on those two, so all of them agree on
 * which position shows which frame. The companion file names hang off VideoName by fixed suffixes.
 */
#include "analysis/playback/VideoFacts.h"

#include "platform/core/Format.h"

#include <algorithm>
#include <limits>

namespace kestrom::playback {

using core::Nearest;

VideoFacts MeasureVideo(const QString& videoFileName, int frameWidth, int frameHeight, int64_t lengthFrames,
                        int64_t lengthMs) {
  VideoFacts v;
  v.VideoOpen = true;
  v.VideoFileName = videoFileName;
  v.VideoName = VideoNameOf(videoFileName);
  v.FrameWidth = frameWidth;
  v.FrameHeight = frameHeight;
  v.LengthFrames = lengthFrames;
  v.LengthMs = lengthMs;
  // A clip without frames or without a length must still turn positions into frame numbers.
  v.FrameDuration = (lengthFrames > 0 && lengthMs > 0) ? static_cast<double>(lengthMs) / lengthFrames
                                                       : kDefaultFrameDuration;
  // Example: 300 frames in 10000 ms give a FrameDuration of 33.33 and nearest(30.0) = 30 fps; 250
  // frames in 10000 ms give 40.0 and 25 fps.
  v.FramesPerSecond = (lengthFrames > 0 && lengthMs > 0) ? static_cast<int>(Nearest(lengthFrames * 1000.0 / lengthMs)) : 0;
  return v;
}

QString VideoNameOf(const QString& videoFileName) {
  // Drops the last 4 characters whatever the extension is: "clip.avi" gives "clip", and a name of
  // 4 characters or fewer gives an empty string.
  return videoFileName.left(std::max<qsizetype>(0, videoFileName.size() - 4));
}

int64_t FrameNumberAt(int64_t positionMs, double frameDuration) {
  // The negated test also catches NaN, not only zero and negative durations, so no division by a
  // bad duration happens.
  if (!(frameDuration > 0)) return 0;
  return Nearest(positionMs / frameDuration);
}

int64_t PositionOfFrame(int64_t frame, double frameDuration) {
  if (!(frameDuration > 0)) return 0;
  return Nearest(static_cast<double>(frame) * frameDuration);
}

int64_t LastFramePosition(int64_t lengthFrames, double frameDuration) {
  // Example: 250 frames of 40 ms put the last frame, number 249, at 9960, while the clip is 10000
  // ms long.
  return PositionOfFrame(std::max<int64_t>(lengthFrames - 1, 0), frameDuration);
}

int64_t StepPosition(int64_t positionMs, int64_t frames, double frameDuration, int64_t maximum) {
  if (!(frameDuration > 0) || maximum <= 0) return 0;
  // A range cut short of the clip still ends on the frame its end shows.
  const int64_t last = FrameNumberAt(maximum, frameDuration);
  // Example at 30 fps (33.33 ms): position 1033 is frame nearest(30.99) = 31, and one step on is
  // frame 32 at 1067.
  const int64_t target = std::clamp<int64_t>(FrameNumberAt(positionMs, frameDuration) + frames, 0, last);
  // The min covers a rounded frame position past maximum: with maximum 9960 the last frame is
  // nearest(298.8) = 299, whose position 9967 is cut back to 9960.
  return std::min(PositionOfFrame(target, frameDuration), maximum);
}

QString FpsStatusText(int framesPerSecond) { return core::Printf(" %d fps", framesPerSecond); }

ScrollRange ScrollRangeFor(int64_t lengthFrames, double frameDuration) {
  // Example: 40 ms frames give steps of 40 and 400, and 33.33 ms frames give 33 and 330; the
  // clamps keep every int field valid for any length or duration.
  const int64_t frame = Nearest(frameDuration);
  const int64_t intMax = std::numeric_limits<int>::max();
  ScrollRange r;
  r.maximum = static_cast<int>(std::clamp<int64_t>(LastFramePosition(lengthFrames, frameDuration), 0, intMax));
  r.smallChange = static_cast<int>(std::clamp<int64_t>(frame, 1, 32767));
  r.largeChange = static_cast<int>(std::clamp<int64_t>(10 * frame, 1, 32767));
  return r;
}

VideoCompanionNames VideoCompanionNames::ForVideoName(const QString& videoName) {
  VideoCompanionNames n;
  n.MarkersFile = videoName + ".mrk";
  n.MemoFile = videoName + ".txt";
  n.MemoFontFile = videoName + ".font";
  n.FreehandFile = videoName + ".frh";
  n.ShapesFile = videoName + ".shp";
  n.TextItemsFile = videoName + ".str";
  n.GridFile = videoName + ".grd";
  n.FreehandGridFile = videoName + ".fhg";
  n.TraceFile = videoName + ".trc";
  n.CalibrationFile = videoName + ".cal";
  n.AnglesFile = videoName + ".ang";
  n.EventLinesFile = videoName + ".ent";
  n.DigitisationFile = videoName + ".zdf";
  n.DigitisationFile2 = videoName + ".zmf";
  n.DataExportFile = videoName + ".dat";
  n.SpreadsheetFile = videoName + ".XLS";
  n.AnglesSpreadsheetFile = videoName + "_Angle.XLS";
  n.HorzCalibrationFile = videoName + ".hcal";
  n.VertCalibrationFile = videoName + ".vcal";
  return n;
}

QStringList VideoCompanionNames::All() const {
  return {MarkersFile,     MemoFile,       MemoFontFile,      FreehandFile,     ShapesFile,
          TextItemsFile,   GridFile,       FreehandGridFile,  TraceFile,        CalibrationFile,
          AnglesFile,      EventLinesFile, DigitisationFile,  DigitisationFile2, DataExportFile,
          SpreadsheetFile, AnglesSpreadsheetFile, HorzCalibrationFile, VertCalibrationFile};
}

}  // namespace kestrom::playback
