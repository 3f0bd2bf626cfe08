/*
 * Reads and writes the programs' text files. Writing joins lines with CR LF, encodes them as UTF-8
 * and goes through a QSaveFile, so the target is replaced only by a complete temporary file.
 * Reading takes the whole file, strips a UTF-8 BOM and decodes byte by byte as Windows-1252 when
 * the bytes are not valid UTF-8. NumberReader walks decoded text with one cursor, taking
 * blank-separated tokens as integers or reals, or whole lines; after one malformed number it
 * returns no more numbers.
 */
#include "platform/core/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <cmath>

namespace kestrom::core {

namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the control characters of the
// same value, as Windows itself decodes them. Every other byte is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Produces one QChar per byte, so the output is as long as the input; e.g. byte 0x41 stays U+0041,
// while byte 0x85 takes kCp1252High[5].
QString DecodeCp1252(QByteArrayView bytes) {
  QString out;
  out.resize(bytes.size());
  QChar* dst = out.data();
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    dst[i] = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
  }
  return out;
}

// Line ends count as blanks, so the numbers of one record may span several lines.
bool IsBlank(QChar c) {
  // Ctrl-Z ends old DOS text files; it counts as a blank so such files still read.
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
         c == QLatin1Char('\n') || c == QChar(0x1A);
}

}  // namespace

// Each failure returns ok false with a message; an empty path or a folder is refused before any
// temporary file exists.
WriteResult WriteFileAtomic(const QString& path, const QByteArray& bytes) {
  WriteResult result;
  if (path.isEmpty()) {
    result.error = QStringLiteral("No file name given");
    return result;
  }
  const QFileInfo info(path);
  if (info.isDir()) {
    result.error = QStringLiteral("Cannot write %1: it is a folder").arg(path);
    return result;
  }
  QSaveFile file(path);
  file.setDirectWriteFallback(false);  // never write in place: the old file must stay whole
  if (!file.open(QIODevice::WriteOnly)) {
    result.error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return result;
  }
  if (file.write(bytes) != bytes.size()) {
    result.error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    // When the QSaveFile is destroyed without a commit, it discards its temporary, so the target
    // keeps its old content.
    file.cancelWriting();
    return result;
  }
  const WriteResult committed = CommitWhole(file);
  if (!committed) {
    // CommitWhole reports only the bare reason, so the path is added here.
    result.error = QStringLiteral("Cannot write %1: %2").arg(path, committed.error);
    return result;
  }
  result.ok = true;
  return result;
}

WriteResult CommitWhole(QSaveFile& file) {
  WriteResult result;
  // Flushing first exposes a failure on the last buffered bytes while the temporary can still be
  // dropped.
  if (!file.flush()) {
    result.error = file.errorString();
    file.cancelWriting();
    file.commit();  // drops the temporary file; the target stays as it was
    return result;
  }
  if (!file.commit()) {
    result.error = file.errorString();
    return result;
  }
  result.ok = true;
  return result;
}

// Every line, the last included, ends in CR LF; e.g. {"a","b"} becomes "a\r\nb\r\n", and an empty
// list writes an empty file.
WriteResult WriteTextLines(const QString& path, const QStringList& lines) {
  QString text;
  for (const QString& line : lines) {
    text += line;
    text += QLatin1StringView("\r\n");
  }
  return WriteFileAtomic(path, EncodeText(text));
}

std::optional<QString> ReadTextFile(const QString& path) {
  if (QFileInfo(path).isDir()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // readAll hands back whatever it got before a failure, so the device error tells a partial read
  // from a whole one.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return DecodeText(bytes);
}

// Line ends are not kept, and a trailing end adds no empty last line; e.g. "a\r\nb\n" gives
// ["a","b"], "a\n\nb" gives ["a","","b"], and an empty file gives an empty list.
std::optional<QStringList> ReadTextLines(const QString& path) {
  const std::optional<QString> text = ReadTextFile(path);
  if (!text) return std::nullopt;
  QStringList lines;
  const QString& t = *text;
  qsizetype start = 0;
  qsizetype i = 0;
  while (i < t.size()) {
    const QChar c = t[i];
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
      lines << t.mid(start, i - start);
      if (c == QLatin1Char('\r') && i + 1 < t.size() && t[i + 1] == QLatin1Char('\n')) ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < t.size()) lines << t.mid(start);
  return lines;
}

QString DecodeText(const QByteArray& bytes) {
  QByteArrayView view(bytes);
  // A BOM from a Windows editor is dropped before either decoding: an editor may put one in front
  // of text that is then saved in the 8-bit code page.
  if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(view);
  // The decoder is stateless, so hasError covers this whole buffer: one bad sequence anywhere
  // sends all of it to Windows-1252.
  if (!utf8.hasError()) return text;
  return DecodeCp1252(view);
}

QByteArray EncodeText(const QString& text) { return text.toUtf8(); }

NumberReader::NumberReader(QString text) : text_(std::move(text)) {}

// At the end of the text this returns an empty token, with pos_ at the end.
QString NumberReader::NextToken() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  const qsizetype start = pos_;
  while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
  return text_.mid(start, pos_ - start);
}

// On a malformed token the cursor goes back before it, so ReadLine can still fetch that text; e.g.
// for "12 x" the first call gives 12 and the second gives nullopt with Failed true. An empty token
// (only blanks left) does not set failed_, so the end of the data is told apart from bad data.
std::optional<int64_t> NumberReader::NextInt() {
  if (failed_) return std::nullopt;
  const qsizetype before = pos_;
  const QString token = NextToken();
  bool ok = false;
  const qlonglong value = token.toLongLong(&ok, 10);
  if (token.isEmpty() || !ok) {
    failed_ = !token.isEmpty();
    pos_ = before;
    return std::nullopt;
  }
  return value;
}

// Follows NextInt's contract; a token that parses to infinity or NaN also counts as malformed.
std::optional<double> NumberReader::NextReal() {
  if (failed_) return std::nullopt;
  const qsizetype before = pos_;
  const QString token = NextToken();
  bool ok = false;
  const double value = token.toDouble(&ok);  // always the C locale's '.'
  if (token.isEmpty() || !ok || !std::isfinite(value)) {
    failed_ = !token.isEmpty();
    pos_ = before;
    return std::nullopt;
  }
  return value;
}

// Blanks are kept; one line end is stepped over, with CR LF counting as one, and at the end of the
// text the rest is returned, possibly empty.
QString NumberReader::ReadLine() {
  const qsizetype start = pos_;
  while (pos_ < text_.size() && text_[pos_] != QLatin1Char('\r') && text_[pos_] != QLatin1Char('\n')) ++pos_;
  const QString line = text_.mid(start, pos_ - start);
  if (pos_ < text_.size()) {
    if (text_[pos_] == QLatin1Char('\r') && pos_ + 1 < text_.size() && text_[pos_ + 1] == QLatin1Char('\n')) ++pos_;
    ++pos_;
  }
  return line;
}

void NumberReader::SkipLine() { ReadLine(); }

bool NumberReader::AtEnd() const {
  for (qsizetype i = pos_; i < text_.size(); ++i) {
    if (!IsBlank(text_[i])) return false;
  }
  return true;
}

bool NumberReader::Failed() const { return failed_; }

}  // namespace kestrom::core
