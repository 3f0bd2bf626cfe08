/*
 * Paints synthetic video frames and audio tones for a test source. PaintTestFrame checks the
 * buffer against TestFrameSize, then writes each row through FillSpan, which knows the RGB24,
 * RGB32 and YUY2 layouts. The top band encodes the frame number as black and white blocks, and the
 * rows below show a background with a bar whose position depends on the frame number.
 * PaintTestTone writes one sine value per sample frame into every channel of an interleaved 16-bit
 * buffer.
 */
#include "platform/dshow/sources/TestPattern.h"

#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"
#include "platform/dshow/sources/DeviceInterfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kestrom::dshow {
namespace {

constexpr int kBits = 12;
// The blocks are a white start guard, twelve code bits from most significant first, and a black
// end guard.
constexpr int kBlocks = kBits + 2;

struct Rgb {
  uint8_t r, g, b;
};

bool BlockIsWhite(int value, int block) {
  if (block == 0) return true;
  if (block == kBlocks - 1) return false;
  // Block 1 reads bit 11 and block 12 reads bit 0, so a value of 5 makes blocks 10 and 12 white.
  return (value >> (kBits - block)) & 1;
}

// Studio-range luma and chroma of an RGB colour, as YUY2 carries it.
void ToYuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
  const double r = c.r, g = c.g, b = c.b;
  y = static_cast<uint8_t>(std::clamp(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255), 16L, 235L));
  u = static_cast<uint8_t>(std::clamp(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255), 16L, 240L));
  v = static_cast<uint8_t>(std::clamp(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255), 16L, 240L));
}

// Fills [x0, x1) of one picture row with a colour.
void FillSpan(BYTE* row, const GUID& subtype, int x0, int x1, Rgb c) {
  if (x1 <= x0) return;
  if (subtype == MEDIASUBTYPE_RGB24) {
    for (int x = x0; x < x1; ++x) {
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  } else if (subtype == MEDIASUBTYPE_RGB32) {
    const uint32_t pixel = 0xFF000000u | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    auto* p = reinterpret_cast<uint32_t*>(row);
    std::fill(p + x0, p + x1, pixel);
  } else {  // YUY2: pairs of pixels share their chroma; spans start and end on even columns
    uint8_t y, u, v;
    ToYuv(c, y, u, v);
    // The start is rounded down to even, and each pass writes the pair x and x+1, so an odd x1
    // also paints pixel x1.
    for (int x = x0 & ~1; x < x1; x += 2) {
      row[2 * x] = y;
      row[2 * x + 1] = u;
      row[2 * x + 2] = y;
      row[2 * x + 3] = v;
    }
  }
}

}  // namespace

size_t TestFrameSize(const GUID& subtype, LONG width, LONG height) {
  // A negative height marks a top-down image, so only its magnitude counts; negating in 64 bits
  // avoids overflow on the most negative LONG.
  const size_t rows = static_cast<size_t>(height < 0 ? -int64_t{height} : height);
  if (subtype == MEDIASUBTYPE_RGB24) return static_cast<size_t>(RgbStride(width, 24)) * rows;
  if (subtype == MEDIASUBTYPE_RGB32) return static_cast<size_t>(RgbStride(width, 32)) * rows;
  if (subtype == MEDIASUBTYPE_YUY2) return static_cast<size_t>(width) * 2 * rows;
  // Any other subtype yields 0, which PaintTestFrame rejects.
  return 0;
}

bool PaintTestFrame(BYTE* buffer, size_t bufferSize, const GUID& subtype, const BITMAPINFOHEADER& header,
                    int64_t frame, int brightness, LONG flips) {
  const int w = header.biWidth;
  // A vertical flip paints the rows in the other order; a horizontal one mirrors every span.
  const bool bottomUp = (header.biHeight > 0 && !(subtype == MEDIASUBTYPE_YUY2)) != ((flips & VideoControlFlag_FlipVertical) != 0);
  const bool mirrored = (flips & VideoControlFlag_FlipHorizontal) != 0;
  const auto span = [&](BYTE* row, int x0, int x1, Rgb c) {
    // Mirroring maps [x0, x1) to [w - x1, w - x0), so with w = 100, [10, 30) becomes [70, 90).
    if (mirrored) FillSpan(row, subtype, w - x1, w - x0, c);
    else FillSpan(row, subtype, x0, x1, c);
  };
  const int h = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  const size_t needed = TestFrameSize(subtype, w, h);
  if (!buffer || w <= 0 || h <= 0 || needed == 0 || bufferSize < needed) return false;
  // The stride is recovered from the frame size, so it includes any row padding.
  const size_t stride = needed / static_cast<size_t>(h);
  const int value = static_cast<int>(frame % (kTestPatternMaxCode + 1));
  // The band is at least two rows high, and 60 rows for h = 480.
  const int bandH = std::max(2, h / 8);
  const uint8_t level = static_cast<uint8_t>(std::clamp(brightness, 0, 255));
  const Rgb background{level, level, level};
  const Rgb bar{40, 90, 200};
  // The bar is an eighth of the width and moves by a sixty-fourth per frame.
  const int barWidth = std::max(2, w / 8) & ~1;
  const int step = std::max(2, w / 64) & ~1;
  // The position wraps within the free width: with w = 640 the bar is 80 wide and steps 10, so
  // frame 60 gives 600 % 560 = 40.
  const int barX = static_cast<int>((frame * step) % std::max(1, w - barWidth)) & ~1;

  for (int y = 0; y < h; ++y) {
    BYTE* row = buffer + stride * static_cast<size_t>(bottomUp ? h - 1 - y : y);
    if (y < bandH) {
      for (int b = 0; b < kBlocks; ++b) {
        const bool white = BlockIsWhite(value, b);
        // Integer-divided edges tile the full width with no gaps, so with w = 640 block 0 is [0,
        // 45) and block 1 is [45, 91).
        span(row, b * w / kBlocks, (b + 1) * w / kBlocks, white ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
      }
      // An odd width leaves the last YUY2 pixel pair half painted: the black guard covers it.
    } else {
      span(row, 0, w, background);
      // The bar is painted after the background so it overwrites it; std::min clips the bar at the
      // right edge.
      span(row, barX, std::min(w, barX + barWidth), bar);
    }
  }
  return true;
}

void PaintTestTone(int16_t* samples, int frames, int channels, int rate, int64_t first, double hertz, double level) {
  // The level is clamped to [0, 1], so the peak never exceeds 32767.
  const double amplitude = std::clamp(level, 0.0, 1.0) * 32767.0;
  for (int i = 0; i < frames; ++i) {
    // Time comes from the absolute sample index, so consecutive buffers continue the wave without
    // a phase jump.
    const double t = static_cast<double>(first + i) / rate;
    const auto s = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hertz * t)));
    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(i) * channels + c] = s;
  }
}

}  // namespace kestrom::dshow
