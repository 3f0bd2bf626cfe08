#pragma once
// The conversion a decoded picture takes most often on its way to the screen: 8-bit planar YUV
// (4:2:0 or 4:2:2, ITU-R BT.601 colours) to 32-bit RGB of the same size, in the processor's vector
// instructions. It writes every row's width x 4 bytes and nothing after them, and reads no sample
// past a row's last one. PictureScaler uses it where it applies and libswscale elsewhere.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

namespace kestrom::media {

class YuvToRgb {
 public:
  /**
   * @brief Whether pictures of format and width convert here, into AV_PIX_FMT_RGB32 of the same
   * size (the processor must have AVX2; narrow pictures are left to libswscale).
   */
  static bool Handles(AVPixelFormat format, int width);

  /**
   * @brief Converts rows [top, top + rows) of a picture Handles accepts. src and dst point at
   * row 0; fullRange for luma in 0-255 (JPEG) rather than 16-235. Each pixel is the 32-bit word
   * 0xffRRGGBB.
   */
  static void Convert(const uint8_t* const src[3], const int srcStride[3], AVPixelFormat format, bool fullRange,
                      uint8_t* dst, int dstStride, int width, int top, int rows);
};

}  // namespace kestrom::media
