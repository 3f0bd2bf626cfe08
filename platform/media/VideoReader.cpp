/*
 * Hands each request to the frame source opened for the path, a script source for .avs paths and a
 * file source otherwise, and answers as empty when nothing is open. The cache budget and
 * read-ahead are kept in the reader, so settings made before Open, or between Opens, reach every
 * source it opens. A failed Open keeps the current source and path and sets only the error.
 */
#include "platform/media/VideoReader.h"

#include "platform/media/FileSource.h"
#include "platform/media/ScriptSource.h"

namespace kestrom::media {

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() = default;
VideoReader::VideoReader(VideoReader&&) noexcept = default;
VideoReader& VideoReader::operator=(VideoReader&&) noexcept = default;

bool VideoReader::IsScript(const QString& path) { return path.endsWith(".avs", Qt::CaseInsensitive); }

std::unique_ptr<FrameSource> VideoReader::OpenSource(const QString& path, QString* error, int depth) {
  // Only script sources are given depth.
  if (IsScript(path)) return ScriptSource::Open(path, error, depth);
  return FileSource::Open(path, error);
}

bool VideoReader::Open(const QString& path) {
  QString error;
  std::unique_ptr<FrameSource> source = OpenSource(path, &error);
  if (!source) {
    error_ = error;
    return false;
  }
  // The old source is replaced only once the new one has opened.
  source_ = std::move(source);
  // The first picture is asked for as soon as a clip opens: its conversion and memory are readied
  // now, not on the first request.
  source_->PrepareFrame(QSize());
  source_->SetCacheBudget(cacheBudget_);
  source_->SetReadAhead(readAhead_);
  path_ = path;
  error_.clear();
  return true;
}

void VideoReader::Close() {
  source_.reset();
  path_.clear();
}

const ClipInfo& VideoReader::Info() const {
  // A static empty ClipInfo keeps the returned reference valid while closed.
  static const ClipInfo none{};
  return source_ ? source_->Info() : none;
}

QImage VideoReader::Frame(int64_t n, QSize size) { return source_ ? source_->Frame(n, size) : QImage(); }

bool VideoReader::FrameInto(int64_t n, QImage& target, const QRect& rect) {
  return source_ && source_->FrameInto(n, target, rect);
}

void VideoReader::PrepareFrameInto(QSize target, const QRect& rect) {
  if (source_) source_->PrepareFrameInto(target, rect);
}

bool VideoReader::ReadAudio(int64_t first, int64_t count, std::vector<int16_t>& out) {
  // Cleared first, so a closed reader leaves out empty rather than holding old samples.
  out.clear();
  return source_ && source_->ReadAudio(first, count, out);
}

void VideoReader::SetCacheBudget(size_t bytes) {
  cacheBudget_ = bytes;
  if (source_) source_->SetCacheBudget(bytes);
}

void VideoReader::SetReadAhead(int frames) {
  readAhead_ = frames;
  if (source_) source_->SetReadAhead(frames);
}

ReaderStats VideoReader::Stats() const { return source_ ? source_->Stats() : ReaderStats{}; }

}  // namespace kestrom::media
