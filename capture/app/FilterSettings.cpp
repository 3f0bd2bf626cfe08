/*
 * Reads and writes the capture form's overlay text, overlay font and sequence folder files, and
 * derives the overlay's drawn text and pixel offsets. Each loader first checks that the path is an
 * existing file and otherwise returns nothing or false, leaving the caller's value as it was; the
 * writers pass on the results of the text-file helpers.
 */
#include "capture/app/FilterSettings.h"

#include "platform/core/Format.h"
#include "platform/core/TextFile.h"
#include "platform/ui/FontFile.h"

#include <QFileInfo>

namespace kestrom::capture {

QString OverlayText(const QString& memoText) { return QStringLiteral("Kestrom\r\n") + memoText; }

int OverlayOffset(int videoSize, int position) {
  // The position is a percentage of the video size, rounded: 720 wide at position 33 gives 237.6,
  // so 238.
  return static_cast<int>(core::Nearest(double(videoSize) * double(position) * 0.01));
}

bool SaveFilterFont(const QString& path, const ui::FontChoice& font) { return ui::WriteFontFile(path, font); }

bool LoadFilterFont(const QString& path, ui::FontChoice& font) {
  // A missing file leaves font untouched, so the caller keeps its current font.
  if (!QFileInfo(path).isFile()) return false;
  const std::optional<QString> text = core::ReadTextFile(path);
  if (!text) return false;
  const ui::FontFileFields fields = ui::ReadFontFileFields(*text);
  // An empty name counts as an unread file and nothing is applied.
  if (fields.name.isEmpty()) return false;
  return ui::ApplyFontFileFields(fields, font);
}

core::WriteResult SaveFilterText(const QString& path, const QStringList& lines) {
  return core::WriteTextLines(path, lines);
}

std::optional<QStringList> LoadFilterText(const QString& path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return core::ReadTextLines(path);
}

bool SaveSequenceDir(const QString& path, const QString& folder) {
  // The write result is reduced to a bool, so the failure reason is dropped here.
  return static_cast<bool>(core::WriteTextLines(path, {folder}));
}

std::optional<QString> LoadSequenceDir(const QString& path) {
  if (!QFileInfo(path).isFile()) return std::nullopt;
  const std::optional<QStringList> lines = core::ReadTextLines(path);
  // The first line must name a folder that still exists; a blank or stale line gives nothing.
  if (!lines || lines->isEmpty() || lines->first().isEmpty() || !QFileInfo(lines->first()).isDir()) return std::nullopt;
  return lines->first();
}

}  // namespace kestrom::capture
