/*
 * Builds the re-encoding script for a trimmed clip and derives the player page's numbers. TrimLine
 * feeds ReencodeScriptLines, and WriteReencodeScript writes those lines or reports why the clip's
 * path was refused. The remaining functions are plain arithmetic on the clip's frames, duration,
 * rate and width.
 */
#include "capture/app/TrimScript.h"

#include "capture/app/CaptureGlobals.h"
#include "platform/core/Format.h"
#include "platform/core/Paths.h"
#include "platform/core/TextFile.h"

namespace kestrom::capture {

QString TrimLine(int trimIn, int trimOut) {
  const int first = trimIn - 1;
  // Example: in 11, out 20 gives "Trim(10 , 19)". Any out of 1 or less gives "Trim(0 , -1)",
  // whatever the in frame is.
  const int last = trimOut <= 1 ? -1 : trimOut - 1;
  return QStringLiteral("Trim(") + QString::number(trimOut <= 1 ? 0 : first) + QStringLiteral(" , ") +
         QString::number(last) + QStringLiteral(")");
}

std::optional<QStringList> ReencodeScriptLines(const QString& clip, int trimIn, int trimOut) {
  if (clip.contains(QLatin1Char('"')) || clip.contains(QLatin1Char('\r')) || clip.contains(QLatin1Char('\n')))
    return std::nullopt;
  return QStringList{QStringLiteral("DirectShowSource(\"") + clip + QStringLiteral("\") "), TrimLine(trimIn, trimOut),
                     QStringLiteral("SeparateFields"), QStringLiteral("SelectOdd"), QStringLiteral("Bob")};
}

core::WriteResult WriteReencodeScript(const QString& scriptFile, const QString& clip, int trimIn, int trimOut) {
  const std::optional<QStringList> lines = ReencodeScriptLines(clip, trimIn, trimOut);
  // A refused path is reported as a failed WriteResult with its reason, and no file is written.
  if (!lines) return {false, QStringLiteral("the video's name cannot stand in a script")};
  return core::WriteTextLines(scriptFile, *lines);
}

QString ReencodeScriptFile() { return core::JoinPath(Globals().WorkingFolder, QStringLiteral("\\Input.avs")); }

std::optional<double> ClipFrameRate(int64_t frames, int64_t duration) {
  // Duration is counted in 100-nanosecond units, 10,000,000 per second. Example: 250 frames over
  // 100,000,000 units is 10 s, so 25 fps.
  const double seconds = static_cast<double>(duration) / 10000000.0;
  if (seconds < 0.0001) return std::nullopt;
  return static_cast<double>(frames) / seconds;
}

double PlayerSpeedRatioFor(double rate) {
  // The bounds are strict, so exactly 40 or exactly 70 fps gets 0.2.
  if (rate < 40) return 0.4;
  if (rate > 70) return 0.1;
  return 0.2;
}

bool RenderOptionsOffered(int width, double rate) { return width >= 381 && rate < 40; }

int TrimInPanelWidth(int trimIn, int barWidth, int64_t frames) {
  if (frames <= 0) return 0;
  // Example: trimIn 50 on a 400-pixel bar over 200 frames gives 100 pixels.
  return static_cast<int>(core::Nearest(double(trimIn) * barWidth / double(frames)));
}

int TrimOutPanelWidth(int trimOut, int barWidth, int64_t frames) {
  if (frames <= 0) return 0;
  // Example: trimOut 150 of 200 frames on a 400-pixel bar gives 400 x 50 / 200 = 100 pixels.
  return static_cast<int>(core::Nearest(double(barWidth) * double(frames - trimOut) / double(frames)));
}

}  // namespace kestrom::capture
