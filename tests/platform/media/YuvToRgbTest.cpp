// Our YUV to RGB conversion gives BT.601 colours to within a level of the exact values (and of
// the library's within its rounding, where it converts the same way), for 4:2:0 and 4:2:2,
// limited and full range, at widths that end inside a vector block or on an odd pixel; reads
// only the planes' own samples (each plane is an allocation of its own, sized to the picture,
// which the address sanitizer watches) and writes only each row's own bytes, top-down or
// bottom-up. The picture scaler takes it for the conversions it handles, keeps the colours it
// was set to while the conversion stays the same, and leaves colours and sizes it does not
// handle to the library.
#include "platform/media/PictureScaler.h"
#include "platform/media/YuvToRgb.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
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
  int width, height;
  bool fullRange;
};

struct Planes {
  std::vector<uint8_t> y, u, v;
  int strides[3] = {};
  const uint8_t* data[3] = {};
};

// Random samples, each plane exactly as large as the picture needs.
Planes MakePlanes(const Case& c, unsigned seed) {
  const bool half = c.format == AV_PIX_FMT_YUV420P || c.format == AV_PIX_FMT_YUVJ420P;
  const int chromaWidth = (c.width + 1) / 2, chromaRows = half ? (c.height + 1) / 2 : c.height;
  Planes p;
  std::mt19937 random(seed);
  auto fill = [&](std::vector<uint8_t>& plane, size_t n) {
    plane.resize(n);
    for (uint8_t& s : plane) s = uint8_t(random());
  };
  fill(p.y, size_t(c.width) * c.height);
  fill(p.u, size_t(chromaWidth) * chromaRows);
  fill(p.v, size_t(chromaWidth) * chromaRows);
  p.strides[0] = c.width;
  p.strides[1] = p.strides[2] = chromaWidth;
  p.data[0] = p.y.data();
  p.data[1] = p.u.data();
  p.data[2] = p.v.data();
  return p;
}

// The exact BT.601 colour of pixel (x, row), as B, G, R.
std::array<double, 3> Exact(const Case& c, const Planes& p, int x, int row) {
  const bool half = c.format == AV_PIX_FMT_YUV420P || c.format == AV_PIX_FMT_YUVJ420P;
  const int chroma = (half ? row / 2 : row) * p.strides[1] + x / 2;
  const double y = p.y[size_t(row) * p.strides[0] + x], u = p.u[chroma] - 128.0, v = p.v[chroma] - 128.0;
  const double luma = c.fullRange ? y : (y - 16) * 255.0 / 219.0, k = c.fullRange ? 1.0 : 255.0 / 224.0;
  const double red = luma + 1.402 * k * v, blue = luma + 1.772 * k * u;
  const double green = luma - 0.114 * 1.772 / 0.587 * k * u - 0.299 * 1.402 / 0.587 * k * v;
  return {std::clamp(blue, 0.0, 255.0), std::clamp(green, 0.0, 255.0), std::clamp(red, 0.0, 255.0)};
}

// The library's conversion of the same planes, into a frame of its own.
QImage Library(const Case& c, const Planes& p, int colourSpace = SWS_CS_ITU601) {
  QImage image(c.width, c.height, QImage::Format_RGB32);
  AVFrame* frame = av_frame_alloc();
  frame->width = c.width;
  frame->height = c.height;
  frame->format = AV_PIX_FMT_RGB32;
  EXPECT_EQ(av_frame_get_buffer(frame, 64), 0);
  SwsContext* context = sws_getContext(c.width, c.height, c.format, c.width, c.height, AV_PIX_FMT_RGB32, SWS_POINT,
                                       nullptr, nullptr, nullptr);
  const int* coefficients = sws_getCoefficients(colourSpace);
  sws_setColorspaceDetails(context, coefficients, c.fullRange, coefficients, 1, 0, 1 << 16, 1 << 16);
  sws_scale(context, p.data, p.strides, 0, c.height, frame->data, frame->linesize);
  for (int row = 0; row < c.height; ++row)
    std::copy_n(frame->data[0] + row * frame->linesize[0], c.width * 4, image.scanLine(row));
  sws_freeContext(context);
  av_frame_free(&frame);
  return image;
}

TEST(YuvToRgb, GivesBt601ColoursAndTouchesOnlyThePicturesOwnBytes) {
  if (!YuvToRgb::Handles(AV_PIX_FMT_YUV420P, 720)) GTEST_SKIP() << "this processor has no AVX2";
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, 32, 2, false},  {AV_PIX_FMT_YUV420P, 33, 5, false},   {AV_PIX_FMT_YUV422P, 47, 3, true},
      {AV_PIX_FMT_YUV420P, 721, 17, true}, {AV_PIX_FMT_YUV422P, 720, 9, false},  {AV_PIX_FMT_YUV420P, 1922, 7, false},
      {AV_PIX_FMT_YUVJ420P, 96, 4, true},
  };
  constexpr int kRoom = 64;  // guard bytes after every row
  constexpr uint8_t kGuard = 0xA5;
  for (const Case& c : cases) {
    const std::string name = std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + (c.fullRange ? " full" : " limited");
    ASSERT_TRUE(YuvToRgb::Handles(c.format, c.width)) << name;
    const Planes p = MakePlanes(c, unsigned(c.width * 31 + c.height));
    const QImage library = Library(c, p);
    const int line = c.width * 4 + kRoom;
    for (const bool bottomUp : {false, true}) {
      std::vector<uint8_t> memory(size_t(line) * c.height, kGuard);
      uint8_t* row0 = bottomUp ? memory.data() + size_t(line) * (c.height - 1) : memory.data();
      const int stride = bottomUp ? -line : line;
      // In two bands, as threads convert it, the second first.
      const int split = c.height / 2;
      YuvToRgb::Convert(p.data, p.strides, c.format, c.fullRange, row0, stride, c.width, split, c.height - split);
      YuvToRgb::Convert(p.data, p.strides, c.format, c.fullRange, row0, stride, c.width, 0, split);
      int worstExact = 0, worstLibrary = 0;
      for (int row = 0; row < c.height; ++row) {
        const uint8_t* out = row0 + ptrdiff_t(row) * stride;
        ASSERT_TRUE(std::all_of(out + c.width * 4, out + line, [](uint8_t b) { return b == kGuard; }))
            << name << ", row " << row << (bottomUp ? " bottom-up" : "");
        for (int x = 0; x < c.width; ++x) {
          const std::array<double, 3> exact = Exact(c, p, x, row);
          for (int channel = 0; channel < 3; ++channel) {
            const int value = out[4 * x + channel];
            worstExact = std::max(worstExact, int(std::ceil(std::fabs(value - exact[channel]) - 1e-9)));
            worstLibrary = std::max(worstLibrary, std::abs(value - library.constScanLine(row)[4 * x + channel]));
          }
          ASSERT_EQ(out[4 * x + 3], 0xff) << name << " at " << x << ", " << row;
        }
      }
      EXPECT_LE(worstExact, 1) << name;
      // Where the library converts whole blocks of 16 pixels its colours are these, as rounded;
      // other widths it samples chroma its own way.
      if (c.width % 16 == 0) {
        EXPECT_LE(worstLibrary, 3) << name;
      }
    }
  }
}

TEST(YuvToRgb, TheScalerLeavesOtherColoursAndSizesToTheLibrary) {
  // BT.709 colours and a picture too narrow for a vector block convert as the library converts
  // them, to the byte; BT.601 at the picture's own size is ours.
  const struct {
    const char* name;
    int width;
    int colourSpace;
    bool library;
  } cases[] = {{"BT.709", 720, SWS_CS_ITU709, true}, {"narrow", 31, SWS_CS_ITU601, true},
               {"BT.601", 720, SWS_CS_ITU601, !YuvToRgb::Handles(AV_PIX_FMT_YUV420P, 720)}};
  for (const auto& k : cases) {
    const Case c{AV_PIX_FMT_YUV420P, k.width, 6, false};
    const Planes p = MakePlanes(c, 5);
    PictureScaler scaler;
    ASSERT_TRUE(scaler.Prepare(c.width, c.height, c.format, c.width, c.height, AV_PIX_FMT_RGB32, SWS_POINT)) << k.name;
    scaler.SetColorspaceDetails(sws_getCoefficients(k.colourSpace), 0, 1);
    const QImage picture = scaler.ScaleToPicture(p.data, p.strides);
    ASSERT_FALSE(picture.isNull()) << k.name;
    const QImage library = Library(c, p, k.colourSpace);
    bool same = true;
    for (int row = 0; row < c.height; ++row)
      same = same && std::equal(picture.constScanLine(row), picture.constScanLine(row) + c.width * 4,
                                library.constScanLine(row));
    EXPECT_EQ(same, k.library) << k.name;
  }
}

TEST(YuvToRgb, PreparedAgainForTheSameConversionTheScalerKeepsItsColours) {
  // The reader prepares its scaler for every picture and sets the colours only when the clip's
  // kind of picture changes: a full-range clip must stay full range from its second picture on.
  const Case c{AV_PIX_FMT_YUV420P, 720, 6, true};
  const Planes p = MakePlanes(c, 9);
  auto picture = [&](PictureScaler& scaler, bool setColours, bool fullRange) {
    EXPECT_TRUE(scaler.Prepare(c.width, c.height, c.format, c.width, c.height, AV_PIX_FMT_RGB32, SWS_POINT));
    if (setColours) scaler.SetColorspaceDetails(sws_getCoefficients(SWS_CS_ITU601), fullRange ? 1 : 0, 1);
    return scaler.ScaleToPicture(p.data, p.strides).copy();
  };
  PictureScaler full, limited;
  const QImage first = picture(full, true, true), second = picture(full, false, false);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, picture(limited, true, false));
}

}  // namespace
}  // namespace kestrom::media
