#include "platform/media/YuvToRgb.h"

#include <immintrin.h>

#include <algorithm>

namespace kestrom::media {
namespace {

// BT.601 in fixed point: each factor in units of 2^-14, applied with a rounding multiply
// ((a * b + 2^14) >> 15) to samples shifted left by 7, which gives results in 1/64ths of a level.
// Limited range: luma 16-235 spread over 0-255 (x 255/219), chroma 16-240 (x 255/224). The blue
// factor (above 2 for limited range) does not fit in 16 bits: its part above one is multiplied,
// and the chroma sample itself added (in both ranges alike).
struct Factors {
  int16_t luma, redV, greenU, greenV, blueUAboveOne;
  int16_t lumaOffset;
};
constexpr Factors kLimited{19077, 26149, 6419, 13320, 16666, 16};  // 1.164384, 1.596027, 0.391762, 0.812968, 2.017232
constexpr Factors kFull{16384, 22970, 5638, 11700, 12648, 0};       // 1, 1.402, 0.344136, 0.714136, 1.772

constexpr int kBlock = 32;  // pixels a vector pass converts

int Mulhrs(int a, int b) { return (a * b + (1 << 14)) >> 15; }
uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Pixels [from, to) of a row, one at a time, with the vector pass's arithmetic.
void RowTail(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int from, int to, const Factors& f) {
  for (int x = from; x < to; ++x) {
    const int luma = Mulhrs((y[x] - f.lumaOffset) * 128, f.luma) + 32;
    const int cu = (u[x / 2] - 128) * 128, cv = (v[x / 2] - 128) * 128;
    out[4 * x + 0] = Clamp((luma + Mulhrs(cu, f.blueUAboveOne) + (cu >> 1)) >> 6);
    out[4 * x + 1] = Clamp((luma - Mulhrs(cu, f.greenU) - Mulhrs(cv, f.greenV)) >> 6);
    out[4 * x + 2] = Clamp((luma + Mulhrs(cv, f.redV)) >> 6);
    out[4 * x + 3] = 0xff;
  }
}

struct Vectors {
  __m256i zero, alpha, lumaOffset, half, round, luma, redV, greenU, greenV, blueU;
};

// Luma samples (16-bit) in 1/64ths, with the rounding of the final shift added.
__attribute__((target("avx2"), always_inline)) inline __m256i LumaOf(__m256i samples, const Vectors& k) {
  return _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(samples, k.lumaOffset), 7), k.luma),
                          k.round);
}

// Chroma samples (8-bit, zero-extended) less 128, shifted left by 7.
__attribute__((target("avx2"), always_inline)) inline __m256i ChromaOf(const uint8_t* samples, const Vectors& k) {
  const __m256i wide = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
  return _mm256_slli_epi16(_mm256_sub_epi16(wide, k.half), 7);
}

// One colour of 32 pixels from the luma halves and what chroma adds (or takes), once per pixel
// pair: the term doubled up to match each half, the sum brought back to 8 bits in pixel order.
__attribute__((target("avx2"), always_inline)) inline __m256i Colour(__m256i lumaLow, __m256i lumaHigh, __m256i term,
                                                                     bool subtract) {
  const __m256i low = _mm256_unpacklo_epi16(term, term), high = _mm256_unpackhi_epi16(term, term);
  const __m256i a = subtract ? _mm256_subs_epi16(lumaLow, low) : _mm256_adds_epi16(lumaLow, low);
  const __m256i b = subtract ? _mm256_subs_epi16(lumaHigh, high) : _mm256_adds_epi16(lumaHigh, high);
  return _mm256_packus_epi16(_mm256_srai_epi16(a, 6), _mm256_srai_epi16(b, 6));
}

// One row of width >= kBlock pixels: whole blocks, the last one ending at the row's last even
// pixel (it may go over pixels already done, with the same result), and an odd last pixel alone.
__attribute__((target("avx2"))) void Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                                         const Factors& f) {
  const Vectors k{_mm256_setzero_si256(),           _mm256_set1_epi8(char(0xff)),   _mm256_set1_epi16(f.lumaOffset),
                  _mm256_set1_epi16(128),           _mm256_set1_epi16(32),          _mm256_set1_epi16(f.luma),
                  _mm256_set1_epi16(f.redV),        _mm256_set1_epi16(f.greenU),    _mm256_set1_epi16(f.greenV),
                  _mm256_set1_epi16(f.blueUAboveOne)};
  const int lastBlock = (width - kBlock) & ~1;
  for (int x = 0;; x = std::min(x + kBlock, lastBlock)) {
    // The chroma of 32 pixels, 16 samples: lane 0 holds those of pixels 0-15, lane 1 of 16-31.
    const __m256i cu = ChromaOf(u + x / 2, k), cv = ChromaOf(v + x / 2, k);
    const __m256i addRed = _mm256_mulhrs_epi16(cv, k.redV);
    const __m256i takeGreen = _mm256_add_epi16(_mm256_mulhrs_epi16(cu, k.greenU), _mm256_mulhrs_epi16(cv, k.greenV));
    const __m256i addBlue = _mm256_add_epi16(_mm256_mulhrs_epi16(cu, k.blueU), _mm256_srai_epi16(cu, 1));
    // Luma in two halves within each lane: low = pixels 0-7 | 16-23, high = 8-15 | 24-31.
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    const __m256i lumaLow = LumaOf(_mm256_unpacklo_epi8(samples, k.zero), k);
    const __m256i lumaHigh = LumaOf(_mm256_unpackhi_epi8(samples, k.zero), k);
    const __m256i red = Colour(lumaLow, lumaHigh, addRed, false);
    const __m256i green = Colour(lumaLow, lumaHigh, takeGreen, true);
    const __m256i blue = Colour(lumaLow, lumaHigh, addBlue, false);
    // Interleaved as B, G, R, A: p0 = pixels 0-3 | 16-19, p1 = 4-7 | 20-23, p2 = 8-11 | 24-27, p3 = 12-15 | 28-31.
    const __m256i bgLow = _mm256_unpacklo_epi8(blue, green), bgHigh = _mm256_unpackhi_epi8(blue, green);
    const __m256i raLow = _mm256_unpacklo_epi8(red, k.alpha), raHigh = _mm256_unpackhi_epi8(red, k.alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow), p1 = _mm256_unpackhi_epi16(bgLow, raLow);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh), p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
    auto* o = reinterpret_cast<__m256i*>(out + 4 * x);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    if (x == lastBlock) break;
  }
  RowTail(y, u, v, out, lastBlock + kBlock, width, f);
}

bool Planar420(AVPixelFormat format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }
bool Planar422(AVPixelFormat format) { return format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P; }

}  // namespace

bool YuvToRgb::Handles(AVPixelFormat format, int width) {
  static const bool vectors = __builtin_cpu_supports("avx2");
  return vectors && width >= kBlock && (Planar420(format) || Planar422(format));
}

void YuvToRgb::Convert(const uint8_t* const src[3], const int srcStride[3], AVPixelFormat format, bool fullRange,
                       uint8_t* dst, int dstStride, int width, int top, int rows) {
  const Factors& f = fullRange ? kFull : kLimited;
  const int chromaShift = Planar420(format) ? 1 : 0;
  for (int row = top; row < top + rows; ++row) {
    const ptrdiff_t chromaRow = row >> chromaShift;
    Row(src[0] + ptrdiff_t(row) * srcStride[0], src[1] + chromaRow * srcStride[1], src[2] + chromaRow * srcStride[2],
        dst + ptrdiff_t(row) * dstStride, width, f);
  }
}

}  // namespace kestrom::media
