#include "platform/media/PictureScaler.h"

#include "platform/media/FramePool.h"
#include "platform/media/PictureBands.h"
#include "platform/media/YuvToRgb.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace kestrom::media {
namespace {
constexpr size_t kOverrun = 128;  // past the last line: more than any vector store of the scaler runs over
constexpr size_t kSparePictures = 1;  // picture memory kept for the next picture once let go
// Room after every line of the scaler's own memory when it may convert in bands: the last row of
// one band may run over its end while another thread writes the first row of the next band.
constexpr int kLineRoom = 128;

void ReleasePicture(void* buffer) {
  auto* ref = static_cast<AVBufferRef*>(buffer);
  av_buffer_unref(&ref);
}
}  // namespace

PictureScaler::PictureScaler() = default;
PictureScaler::~PictureScaler() { Reset(); }

void PictureScaler::Reset() {
  sws_freeContext(context_);
  context_ = nullptr;
  bands_.reset();
  av_frame_free(&frame_);
  srcHeight_ = 0;
  key_ = {};
  own_ = false;
  pictures_.reset();  // pictures still held keep their memory until they go
}

void PictureScaler::SetThreads(int threads) { threads_ = std::max(1, threads); }

bool PictureScaler::Prepare(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int width, int height,
                            AVPixelFormat format, int flags) {
  if (srcWidth <= 0 || srcHeight <= 0 || width <= 0 || height <= 0) return false;
  context_ = sws_getCachedContext(context_, srcWidth, srcHeight, srcFormat, width, height, format, flags, nullptr,
                                  nullptr, nullptr);
  if (!context_) return false;
  if (threads_ > 1) {
    if (!bands_) bands_ = std::make_unique<PictureBands>(threads_);
    if (!bands_->Prepare(srcWidth, srcHeight, srcFormat, width, height, format, flags)) bands_.reset();
  } else {
    bands_.reset();
  }
  srcHeight_ = srcHeight;
  // The most common conversion by far (a decoded picture for the screen, at its own size) is done
  // by a converter of ours, in about three quarters of the library's time; with the library's
  // colours until they are set otherwise: BT.601, full range for the JPEG formats.
  own_ = srcWidth == width && srcHeight == height && format == AV_PIX_FMT_RGB32 && YuvToRgb::Handles(srcFormat, width);
  // The library keeps a context, and the colours set on it, while the conversion stays the same.
  const std::array<int, 7> key = {srcWidth, srcHeight, int(srcFormat), width, height, int(format), flags};
  if (key != key_) {
    key_ = key;
    ownColours_ = true;
    fullRange_ = srcFormat == AV_PIX_FMT_YUVJ420P || srcFormat == AV_PIX_FMT_YUVJ422P;
  }
  int lines[4] = {};
  if (threads_ > 1) {
    if (av_image_fill_linesizes(lines, format, width) < 0) return false;
    for (int& line : lines)
      if (line) line = (line + kLineRoom + 63) & ~63;
  }
  if (frame_ && frame_->width == width && frame_->height == height && frame_->format == format &&
      (threads_ <= 1 || std::equal(lines, lines + 4, frame_->linesize)))
    return true;
  av_frame_free(&frame_);
  frame_ = av_frame_alloc();
  if (!frame_) return false;
  frame_->width = width;
  frame_->height = height;
  frame_->format = format;
  std::copy(lines, lines + 4, frame_->linesize);  // none given: as av_frame_get_buffer lays them out
  // av_frame_get_buffer aligns every line and pads the planes for the libraries' vector code.
  if (av_frame_get_buffer(frame_, 64) < 0) {
    av_frame_free(&frame_);
    return false;
  }
  return true;
}

void PictureScaler::SetColorspaceDetails(const int* coefficients, int srcRange, int dstRange) {
  ownColours_ = coefficients == sws_getCoefficients(SWS_CS_ITU601) && dstRange != 0;
  fullRange_ = srcRange != 0;
  if (context_)
    sws_setColorspaceDetails(context_, coefficients, srcRange, coefficients, dstRange, 0, 1 << 16, 1 << 16);
  if (bands_) bands_->SetColorspaceDetails(coefficients, srcRange, dstRange);
}

bool PictureScaler::Convert(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4],
                            const int dstStride[4], bool spread) {
  if (own_ && ownColours_) {
    if (spread && bands_) return bands_->Convert(src, srcStride, dst, dstStride, fullRange_);
    YuvToRgb::Convert(src, srcStride, AVPixelFormat(key_[2]), fullRange_, dst[0], dstStride[0], frame_->width, 0,
                      srcHeight_);
    return true;
  }
  if (spread && bands_) return bands_->Convert(src, srcStride, dst, dstStride);
  return sws_scale(context_, src, srcStride, 0, srcHeight_, dst, dstStride) == frame_->height;
}

bool PictureScaler::Scale(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4],
                          const int dstStride[4], bool spread) {
  if (!context_ || !frame_) return false;
  // Ours writes each row's own bytes and nothing after them: straight into the caller's picture.
  if (own_ && ownColours_) return Convert(src, srcStride, dst, dstStride, spread);
  if (!Convert(src, srcStride, frame_->data, frame_->linesize, spread)) return false;
  uint8_t* planes[4] = {dst[0], dst[1], dst[2], dst[3]};
  int strides[4] = {dstStride[0], dstStride[1], dstStride[2], dstStride[3]};
  av_image_copy(planes, strides, const_cast<const uint8_t**>(frame_->data), frame_->linesize,
                AVPixelFormat(frame_->format), frame_->width, frame_->height);
  return true;
}

size_t PictureScaler::PictureBytes(qsizetype* line) const {
  // As av_frame_get_buffer with an alignment of 64: whole 64-byte lines, and room after the last
  // line for the vector code's overrun.
  *line = (qsizetype(frame_->width) * 4 + (threads_ > 1 ? kLineRoom : 0) + 63) & ~qsizetype(63);
  return size_t(*line) * size_t(frame_->height) + kOverrun;
}

void PictureScaler::UsePool(size_t bytes) {
  if (pictures_ && pictures_->BufferSize() == bytes) return;
  // One to a slab: a picture at a time is the rule. The pool keeps its picture or two for the
  // reader's life, so large pages cost their mapping once and save on every conversion after.
  pictures_ = std::make_shared<FramePool>(bytes, 1, FramePool::Pages::Large);
}

void PictureScaler::ReleasePictures() {
  if (pictures_) pictures_->ReleaseIdle(0);
}

void PictureScaler::ReadyPicture() {
  if (!context_ || !frame_ || frame_->format != AV_PIX_FMT_RGB32) return;
  qsizetype line = 0;
  UsePool(PictureBytes(&line));
  AVBufferRef* ref = pictures_->Get();
  av_buffer_unref(&ref);
}

QImage PictureScaler::ScaleToPicture(const uint8_t* const src[], const int srcStride[], bool spread) {
  if (!context_ || !frame_ || frame_->format != AV_PIX_FMT_RGB32) return {};
  const int width = frame_->width, height = frame_->height;
  qsizetype line = 0;
  UsePool(PictureBytes(&line));
  AVBufferRef* ref = pictures_->Get();
  if (!ref) return {};
  QImage picture(ref->data, width, height, line, QImage::Format_RGB32, &ReleasePicture, ref);
  if (picture.isNull()) {
    av_buffer_unref(&ref);
    return {};
  }
  // Slabs whose pictures were all let go go back to the system, but for one picture's worth.
  pictures_->ReleaseIdle(kSparePictures);
  uint8_t* const dst[4] = {ref->data};
  const int dstStride[4] = {int(line)};
  if (!Convert(src, srcStride, dst, dstStride, spread)) return {};
  return picture;
}

}  // namespace kestrom::media
