#include "analysis/exportavi/ExportProtocol.h"

#include "platform/core/Bmp.h"
#include "platform/core/Format.h"
#include "platform/core/Paths.h"
#include "platform/core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestrom::exportavi {

QString ExportFrameFile(const QString& tempFolder, int64_t frame) {
  return core::JoinPath(tempFolder, QStringLiteral("\\Sample%1.bmp").arg(frame + 100));
}

core::WriteResult WriteExportFrame(const QString& path, const QImage& picture) {
  return WriteExportFrame(path, picture, picture.rect());
}

namespace {

// One row of 32-bit pixels (B, G, R, unused in memory) as the file's B, G, R bytes.
void PackRowPortable(const QRgb* in, uchar* out, int width) {
  for (int x = 0; x < width; ++x) {
    const QRgb pixel = in[x];
    out[3 * x] = uchar(qBlue(pixel));
    out[3 * x + 1] = uchar(qGreen(pixel));
    out[3 * x + 2] = uchar(qRed(pixel));
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels at a time with one byte shuffle; each store writes 16 bytes of which the last 4 are
// written again by the next group, so the groups stop while 16 bytes still fit in the row.
__attribute__((target("ssse3"))) void PackRowShuffled(const QRgb* in, uchar* out, int width) {
  const __m128i keep = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(four, keep));
  }
  PackRowPortable(in + x, out + 3 * x, width - x);
}

// Sixteen pixels at a time into 48 bytes, stored past the caches: the buffer was last read by the
// writer's thread, and ordinary stores would first fetch each of its lines back into this
// thread's cache. The pixels before the row's first 16-byte boundary, and after its last group,
// go one by one.
__attribute__((target("ssse3"))) void PackRowStreamed(const QRgb* in, uchar* out, int width) {
  const __m128i keep = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int x = 0;
  while (x < width && (reinterpret_cast<uintptr_t>(out + 3 * x) & 15) != 0) ++x;
  PackRowPortable(in, out, x);
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), keep);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 4)), keep);
    const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 8)), keep);
    const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 12)), keep);
    auto* line = reinterpret_cast<__m128i*>(out + 3 * x);
    _mm_stream_si128(line, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_stream_si128(line + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_stream_si128(line + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  PackRowPortable(in + x, out + 3 * x, width - x);
}

bool HasShuffle() {
  static const bool shuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return shuffle;
}

void PackRow(const QRgb* in, uchar* out, int width, bool streamed) {
  if (!HasShuffle()) PackRowPortable(in, out, width);
  else if (streamed) PackRowStreamed(in, out, width);
  else PackRowShuffled(in, out, width);
}

// Streamed stores are ordered by a fence of their own before the buffer changes hands.
void FinishStreamedRows() { _mm_sfence(); }
#else
void PackRow(const QRgb* in, uchar* out, int width, bool) { PackRowPortable(in, out, width); }
void FinishStreamedRows() {}
#endif

// Where a frame's file lies within its buffer.
struct FileSpan {
  size_t start = 0;
  size_t size = 0;
};

// The whole file of a frame: header, then the area's rows bottom first, each padded to 4 bytes.
// The buffer is reused as it is: every byte of the file is written here. Streamed, the file
// begins where its rows fall on 16-byte boundaries, and its rows are stored past the caches.
std::optional<FileSpan> EncodeExportFrame(const QImage& canvas, const QRect& area, std::vector<uchar>& buffer,
                                          bool streamed) {
  const QByteArray header = core::Bmp24Header(area.width(), area.height());
  if (canvas.isNull() || header.isEmpty() || !canvas.rect().contains(area)) return std::nullopt;
  const QImage source = canvas.format() == QImage::Format_RGB32 || canvas.format() == QImage::Format_ARGB32
                            ? canvas
                            : canvas.copy(area).convertToFormat(QImage::Format_RGB32);
  const QPoint origin = source.size() == area.size() ? QPoint(0, 0) : area.topLeft();
  const int width = area.width(), height = area.height();
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  FileSpan span;
  span.size = size_t(header.size()) + stride * size_t(height);
  buffer.resize(span.size + (streamed ? 16 : 0));
  const auto rowsAt = reinterpret_cast<uintptr_t>(buffer.data()) + size_t(header.size());
  span.start = streamed ? (16 - rowsAt % 16) % 16 : 0;
  uchar* file = buffer.data() + span.start;
  std::memcpy(file, header.constData(), size_t(header.size()));
  uchar* rows = file + header.size();
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(origin.y() + y)) + origin.x();
    uchar* out = rows + size_t(height - 1 - y) * stride;
    PackRow(in, out, width, streamed);
    std::memset(out + size_t(width) * 3, 0, stride - size_t(width) * 3);
  }
  if (streamed) FinishStreamedRows();
  return span;
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Frame buffers kept from one export to the next. Memory the process has not touched before costs
// a page fault per page on its first use: a fresh buffer for a frame of 720x576 was measured at
// about the time of thirty seeks. An export that reuses the buffers of the one before pays it no
// more.
class SpareFrameBuffers {
 public:
  static SpareFrameBuffers& Instance() {
    static SpareFrameBuffers pool;
    return pool;
  }
  std::vector<uchar> Take() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return {};
    std::vector<uchar> taken = std::move(buffers_.back());
    buffers_.pop_back();
    return taken;
  }
  void Keep(std::vector<std::vector<uchar>>& buffers, size_t most) {
    std::lock_guard lock(mutex_);
    for (std::vector<uchar>& bytes : buffers)
      if (buffers_.size() < most && !bytes.empty()) buffers_.push_back(std::move(bytes));
    buffers.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<uchar>> buffers_;
};

int CreateFrameFile(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// Writes the bytes and closes the file; the reason when either failed.
std::optional<QString> WriteAndClose(int fd, const uchar* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return ErrorText(error);
    }
    done += size_t(n);
  }
  if (::close(fd) != 0) return ErrorText(errno);
  return std::nullopt;
}

}  // namespace

core::WriteResult WriteExportFrame(const QString& path, const QImage& canvas, const QRect& area) {
  core::WriteResult result;
  // One buffer per thread, written to the file by the thread that fills it: ordinary stores.
  thread_local std::vector<uchar> bytes;
  const std::optional<FileSpan> span = EncodeExportFrame(canvas, area, bytes, false);
  if (!span) {
    result.error = QStringLiteral("no picture");
    return result;
  }
  const int fd = CreateFrameFile(path);
  if (fd < 0) {
    result.error = ErrorText(errno);
    return result;
  }
  if (const std::optional<QString> failed = WriteAndClose(fd, bytes.data() + span->start, span->size)) {
    result.error = *failed;
    return result;
  }
  result.ok = true;
  return result;
}

// ---- frame files written behind the steps --------------------------------------------------------

FrameFileWriter::FrameFileWriter() = default;

FrameFileWriter::~FrameFileWriter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  // The worker writes what is queued before it ends.
  if (worker_.joinable()) worker_.join();
  SpareFrameBuffers::Instance().Keep(spare_, kBuffers);
}

std::optional<FrameWriteFailure> FrameFileWriter::Write(const QString& path, const QImage& canvas, const QRect& area) {
  std::unique_lock lock(mutex_);
  if (failure_) return failure_;
  // A buffer written out before, or a new one while fewer than the most are in use: fresh memory
  // is dearer to touch than memory used before.
  changed_.wait(lock, [&] { return !spare_.empty() || buffers_ < kBuffers || failure_; });
  if (failure_) return failure_;
  std::vector<uchar> bytes;
  if (!spare_.empty()) {
    bytes = std::move(spare_.back());
    spare_.pop_back();
  } else {
    ++buffers_;
  }
  lock.unlock();
  if (bytes.empty()) bytes = SpareFrameBuffers::Instance().Take();
  // The picture is read now: the caller shows the next frame in it as soon as this returns. Only
  // the rows are taken here; the file is made on the worker, whose creation in the folder would
  // otherwise add to every step.
  const std::optional<FileSpan> span = EncodeExportFrame(canvas, area, bytes, true);
  lock.lock();
  if (!span) {
    spare_.push_back(std::move(bytes));
    if (!failure_) failure_ = FrameWriteFailure{path, QStringLiteral("no picture")};
    return failure_;
  }
  queue_.push_back(Job{path, std::move(bytes), span->start, span->size});
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  lock.unlock();
  changed_.notify_all();
  return std::nullopt;
}

std::optional<FrameWriteFailure> FrameFileWriter::Finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
  return failure_;
}

void FrameFileWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
    if (queue_.empty()) return;  // quit, with nothing left to write
    Job job = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    // After a failure the export stops: the frames queued behind it are not written.
    const bool skip = failure_.has_value();
    lock.unlock();
    std::optional<QString> failed;
    if (!skip) {
      const int fd = CreateFrameFile(job.path);
      failed = fd < 0 ? std::optional<QString>(ErrorText(errno)) : WriteAndClose(fd, job.bytes.data() + job.start, job.size);
    }
    lock.lock();
    writing_ = false;
    if (failed && !failure_) failure_ = FrameWriteFailure{job.path, *failed};
    spare_.push_back(std::move(job.bytes));
    changed_.notify_all();
  }
}

QStringList ExportCommandLine(double framesPerSecond, const QString& file, int64_t frames, int width, int height) {
  return {core::FormatFloat("00000.00", framesPerSecond), file, QString::number(frames), QString::number(width),
          QString::number(height)};
}

std::optional<ExportArguments> ParseExportArguments(const QStringList& arguments, QString* error) {
  const auto fail = [error](const QString& reason) {
    if (error) *error = reason;
    return std::nullopt;
  };
  if (arguments.size() != 5)
    return fail(QString("Expected 5 arguments (rate, file, count, width, height), got %1.").arg(arguments.size()));
  ExportArguments a;
  // Plain decimal numbers only: no signs, exponents, blanks or words.
  static const QRegularExpression real(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
  static const QRegularExpression whole(QStringLiteral("^[0-9]+$"));
  if (!real.match(arguments[0]).hasMatch()) return fail("The frame rate \"" + arguments[0] + "\" is not a number.");
  a.rate = arguments[0].toDouble();
  if (!(a.rate > 0) || a.rate > 1000) return fail("The frame rate \"" + arguments[0] + "\" is out of range.");
  a.file = arguments[1];
  if (a.file.isEmpty()) return fail("No video file was given.");
  bool ok = true;
  const auto number = [&](const QString& text, const char* what, int& into) {
    if (!ok) return;
    bool converted = false;
    into = text.toInt(&converted);
    if (!whole.match(text).hasMatch() || !converted) {
      ok = false;
      if (error) *error = QString("The %1 \"%2\" is not a whole number.").arg(what, text);
    }
  };
  number(arguments[2], "frame count", a.count);
  number(arguments[3], "frame width", a.width);
  number(arguments[4], "frame height", a.height);
  if (!ok) return std::nullopt;
  if (a.count < 1) return fail(QString("The frame count %1 is below 1: there is nothing to join.").arg(a.count));
  // The encoder takes even sizes up to its limit.
  if (a.width < 2 || a.height < 2 || a.width > 8192 || a.height > 8192)
    return fail(QString("The frame size %1 x %2 is out of range.").arg(a.width).arg(a.height));
  return a;
}

QStringList EmptyFolder(const QString& folder, const std::function<bool(const QString&)>& remove) {
  const QDir dir(folder);
  const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
  for (const QFileInfo& file : dir.entryInfoList(files)) {
    const QString path = file.absoluteFilePath();
    if (remove) remove(path);
    else QFile::remove(path);
  }
  // One pass only: a file that cannot go is named instead of being tried again for ever.
  return dir.entryList(files, QDir::Name);
}

bool FolderTakesFiles(const QString& folder, QString* reason) {
  QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".probe-XXXXXX")));
  if (probe.open()) return true;
  if (reason) *reason = probe.errorString();
  return false;
}

QByteArray VideoCreatedRecord(const QString& path) { return core::EncodeText(path) + '\0'; }

void AnnounceExportEnd(const QString& createdVideo, winmsg::HWND from) {
  if (!createdVideo.isEmpty()) {
    if (const winmsg::HWND first = winmsg::FindWindow(kAnalysisWindowClass, QString()))
      winmsg::SendCopyData(first, from, 0, VideoCreatedRecord(createdVideo));
  }
  for (const winmsg::WindowInfo& window : winmsg::EnumWindows())
    if (window.className.compare(kAnalysisWindowClass, Qt::CaseInsensitive) == 0)
      winmsg::PostMessage(window.handle, WM_EXPORTFINISHED, 0, 0);
}

QString VideoCreatedText(const winmsg::CopyData& data) {
  if (!data.lpData || data.cbData == 0) return {};
  const char* bytes = static_cast<const char*>(data.lpData);
  const void* zero = std::memchr(bytes, 0, data.cbData);
  const qsizetype length = zero ? static_cast<const char*>(zero) - bytes : static_cast<qsizetype>(data.cbData);
  return core::DecodeText(QByteArray(bytes, length)).left(kVideoCreatedTextMax);
}

}  // namespace kestrom::exportavi
