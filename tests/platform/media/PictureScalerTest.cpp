// A conversion shared out in bands among threads gives the very pixels the caller's own thread
// gives, for the source layouts the decoders hand over, with and without scaling, at widths whose
// rows the vector code runs over, and full-range colour too; and nothing is written outside the
// caller's picture.
#include "platform/media/PictureScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace kestrom::media {
namespace {

struct Case {
  AVPixelFormat format;
  int width, height;           // the source
  int toWidth, toHeight;       // the picture made
  bool fullRange;
};

// A source whose every sample differs from its neighbours, so a row or column out of place shows.
AVFrame* Source(const Case& c) {
  AVFrame* frame = av_frame_alloc();
  frame->width = c.width;
  frame->height = c.height;
  frame->format = c.format;
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  if (!frame) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(c.format);
  for (int p = 0; p < 4 && frame->data[p]; ++p) {
    const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(c.height, d->log2_chroma_h) : c.height;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < frame->linesize[p]; ++x)
        frame->data[p][y * frame->linesize[p] + x] = uint8_t(x * 7 + y * 13 + p * 50 + x * y);
  }
  return frame;
}

void Prepare(PictureScaler& scaler, const Case& c) {
  ASSERT_TRUE(scaler.Prepare(c.width, c.height, c.format, c.toWidth, c.toHeight, AV_PIX_FMT_RGB32,
                             c.toWidth == c.width && c.toHeight == c.height ? SWS_POINT : SWS_BILINEAR));
  scaler.SetColorspaceDetails(sws_getCoefficients(SWS_CS_ITU601), c.fullRange ? 1 : 0, 1);
}

TEST(PictureScaler, BandsOnThreadsGiveThePixelsOfOneThreadAndWriteNothingOutside) {
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, 720, 576, 720, 576, false},   {AV_PIX_FMT_YUV420P, 1920, 1080, 1920, 1080, false},
      {AV_PIX_FMT_YUV422P, 720, 576, 720, 576, true},    {AV_PIX_FMT_YUV420P, 718, 574, 718, 574, false},
      {AV_PIX_FMT_YUV420P, 33, 19, 33, 19, false},       {AV_PIX_FMT_YUV420P, 1920, 1080, 1280, 720, false},
      {AV_PIX_FMT_YUV420P, 720, 576, 413, 331, true},    {AV_PIX_FMT_YUV411P, 720, 480, 720, 480, false},
      {AV_PIX_FMT_YUYV422, 642, 481, 642, 481, false},   {AV_PIX_FMT_YUV420P, 1918, 1078, 2100, 1201, false},
  };
  constexpr size_t kGuard = 4096;
  for (const Case& c : cases) {
    const std::string name = std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + " to " + std::to_string(c.toWidth) + "x" +
                             std::to_string(c.toHeight);
    AVFrame* source = Source(c);
    ASSERT_NE(source, nullptr) << name;
    PictureScaler alone, banded;
    banded.SetThreads(4);
    Prepare(alone, c);
    Prepare(banded, c);
    const QImage expected = alone.ScaleToPicture(source->data, source->linesize);
    ASSERT_FALSE(expected.isNull()) << name;
    // Converted many times over: bands that wrote into each other's rows would do so now and then.
    for (int round = 0; round < 20; ++round) {
      const QImage picture = banded.ScaleToPicture(source->data, source->linesize, true);
      ASSERT_EQ(picture.size(), expected.size()) << name;
      for (int y = 0; y < picture.height(); ++y)
        ASSERT_EQ(std::memcmp(picture.constScanLine(y), expected.constScanLine(y), size_t(picture.width()) * 4), 0)
            << name << ", row " << y << ", round " << round;
    }
    // Into the caller's own picture, rows packed without padding, between guard areas.
    const size_t line = size_t(c.toWidth) * 4, bytes = line * size_t(c.toHeight);
    std::vector<uint8_t> memory(kGuard + bytes + kGuard, 0xA5);
    uint8_t* const dst[4] = {memory.data() + kGuard};
    const int dstStride[4] = {int(line)};
    ASSERT_TRUE(banded.Scale(source->data, source->linesize, dst, dstStride, true)) << name;
    EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + kGuard, [](uint8_t b) { return b == 0xA5; })) << name;
    EXPECT_TRUE(std::all_of(memory.end() - kGuard, memory.end(), [](uint8_t b) { return b == 0xA5; })) << name;
    for (int y = 0; y < c.toHeight; ++y)
      ASSERT_EQ(std::memcmp(dst[0] + y * line, expected.constScanLine(y), line), 0) << name << ", row " << y;
    av_frame_free(&source);
  }
}

}  // namespace
}  // namespace kestrom::media
