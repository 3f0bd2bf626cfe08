#pragma once
// Scaling and converting pictures with libswscale into memory of ours; a decoded YUV picture
// turned into RGB at its own size, the conversion the screen asks for most, goes through our own
// vector code instead (YuvToRgb).
//
// The rule for every place where an FFmpeg library (or libjpeg) writes into memory we allocated:
// either give the library what it documents (planes aligned and padded as av_frame_get_buffer
// makes them; for libavcodec, AV_INPUT_BUFFER_PADDING_SIZE after the data), or let it write into
// a frame it allocated itself and copy the rows out (PictureScaler does either). libswscale's vector code writes whole
// blocks and may run past the last pixel of a row, and past the last row; a sample buffer, a
// QImage or a canvas is sized to the picture, so what runs over corrupts the heap or the
// neighbouring pixels, unseen by the sanitizers (the libraries are not instrumented). So
// nothing calls sws_scale into its own buffers: it goes through PictureScaler. (swr_convert
// writes no more than the sample count it is given, and libjpeg no more than one row of
// output_width x output_components per scanline: both are safe with buffers sized to that.)

extern "C" {
#include <libavutil/pixfmt.h>
}
#include <QImage>
#include <array>
#include <cstdint>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace kestrom::media {

class FramePool;
class PictureBands;

/**
 * @brief A cached scaler that converts a picture into a padded frame of its own and copies the
 * rows into the caller's planes, whose strides may be negative (bottom-up pictures).
 */
class PictureScaler {
 public:
  PictureScaler();
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  /**
   * @brief Lets a conversion be shared out in horizontal bands among up to threads threads (1, the
   * default: never). Takes effect at the next Prepare. The bands are written side by side, so
   * every line of memory of the scaler's own gets room after it for what the vector code runs
   * over. Worth it only for a source that other threads can read as fast as the caller: one the
   * caller has just written is in its own processor's cache, and the others would fetch it.
   */
  void SetThreads(int threads);

  /** @brief Prepares a conversion; flags are SWS_* (e.g. SWS_POINT). False when impossible. */
  bool Prepare(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int width, int height, AVPixelFormat format,
               int flags);

  /** @brief Sets colour-space details (as sws_setColorspaceDetails) for the prepared conversion. */
  void SetColorspaceDetails(const int* coefficients, int srcRange, int dstRange);

  /**
   * @brief Converts a whole source picture into dst (planes as av_image_fill_arrays lays them out
   * for the prepared format and size; strides may be negative): the library's conversion is
   * copied in from a frame of the scaler's own, ours written straight. Writes no byte outside the
   * picture's rows of exactly av_image_get_linesize bytes.
   */
  bool Scale(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4], const int dstStride[4],
             bool spread = false);

  /**
   * @brief Converts a whole source picture into a new picture of the prepared size (prepared for
   * AV_PIX_FMT_RGB32), written straight into memory laid out as av_frame_get_buffer lays out a
   * frame: lines a multiple of 64 bytes and padding after the last. Null on failure. The memory
   * of a picture its holders let go is the next picture's: fresh memory costs more to touch than
   * the conversion itself on some machines. With spread, in bands on the threads allowed.
   */
  QImage ScaleToPicture(const uint8_t* const src[], const int srcStride[], bool spread = false);
  /** @brief Readies the memory of one picture of the prepared size for ScaleToPicture. */
  void ReadyPicture();
  /** @brief Gives back the memory kept for ScaleToPicture's next pictures. */
  void ReleasePictures();

  /** @brief Frees the context and the frame. */
  void Reset();

 private:
  size_t PictureBytes(qsizetype* line) const;
  void UsePool(size_t bytes);
  // Converts with context_, or in bands when spread and they are prepared.
  bool Convert(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4], const int dstStride[4],
               bool spread);

  SwsContext* context_ = nullptr;
  std::unique_ptr<PictureBands> bands_;  // the same conversion in bands, on threads_ threads
  AVFrame* frame_ = nullptr;
  int srcHeight_ = 0;
  std::array<int, 7> key_ = {};  // the prepared conversion, as Prepare takes it
  bool own_ = false;         // the prepared conversion is one YuvToRgb does
  bool ownColours_ = true;   // in the colours it gives (BT.601 into full-range RGB)
  bool fullRange_ = false;   // the source's luma spans 0-255
  int threads_ = 1;
  std::shared_ptr<FramePool> pictures_;  // memory of the pictures ScaleToPicture makes
};

}  // namespace kestrom::media
