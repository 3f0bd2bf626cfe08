/*
 * Checks the media-type helpers and the memory allocator that the graph's pins rely on. The stride
 * and format-block tests trace the byte arithmetic of RGB video types. The copy tests check that
 * each CMediaType owns its own format bytes, and the naming test fixes which subtypes get a short
 * name and which fall back to their braced class id. The allocator test takes one allocator
 * through properties, commit, handing out buffers, per-sample state and release. It ends with a
 * sample that outlives the allocator's last outside reference.
 */
#include "platform/dshow/base/Allocator.h"
#include "platform/dshow/base/Guids.h"
#include "platform/dshow/base/MediaType.h"

#include <gtest/gtest.h>

namespace kestrom::dshow {
namespace {

using namespace com;

// Rows round up to a multiple of four bytes, counted from the absolute width: 721 pixels of 24
// bits are 2163 bytes, padded to 2164. Width -3 gives 9 bytes, padded to 12, and width 0 gives 0.
TEST(MediaType, RgbRowsArePaddedToFourBytes) {
  const struct {
    LONG width;
    int bits;
    LONG stride;
  } cases[] = {{720, 24, 2160}, {360, 24, 1080}, {721, 24, 2164}, {1, 24, 4}, {2, 24, 8},
               {720, 32, 2880}, {361, 32, 1444}, {-3, 24, 12}, {0, 24, 0}};
  for (const auto& c : cases) EXPECT_EQ(RgbStride(c.width, c.bits), c.stride) << c.width << "x" << c.bits;
}

TEST(MediaType, RgbVideoTypeIsBottomUpUnlessHeightIsNegative) {
  const CMediaType up = MakeRgbVideoType(24, 721, 577, 400000);
  EXPECT_EQ(up.majortype, MEDIATYPE_Video);
  EXPECT_EQ(up.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(up.formattype, FORMAT_VideoInfo);
  // 88 bytes is the 48-byte VIDEOINFOHEADER prefix (two rectangles, two rates and a frame time)
  // plus the 40-byte BITMAPINFOHEADER; the offset check below confirms that 48-byte prefix.
  ASSERT_EQ(up.cbFormat, 88u);
  const BITMAPINFOHEADER* h = GetBitmapInfoHeader(up);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(h) - up.pbFormat, 48);
  EXPECT_EQ(h->biHeight, 577);
  // The height keeps its sign in the header, while the image size uses the padded stride: 2164
  // bytes times 577 rows.
  EXPECT_EQ(h->biSizeImage, 2164u * 577u);
  EXPECT_EQ(up.lSampleSize, 2164u * 577u);
  EXPECT_EQ(up.bFixedSizeSamples, 1);

  const CMediaType down = MakeRgbVideoType(32, 720, -576, 400000);
  EXPECT_EQ(down.subtype, MEDIASUBTYPE_RGB32);
  EXPECT_EQ(GetBitmapInfoHeader(down)->biHeight, -576);
  // A negative height marks a top-down image, but the sample size still counts 576 rows of 720
  // times 4 bytes.
  EXPECT_EQ(down.lSampleSize, 2880u * 576u);
}

TEST(MediaType, FormatBlockShorterThanItsHeaderHasNoHeader) {
  CMediaType mt = MakeRgbVideoType(24, 8, 8, 0);
  // One byte short of the 88 the header needs is enough to give no header.
  mt.cbFormat = 87;
  EXPECT_EQ(GetBitmapInfoHeader(mt), nullptr);
  mt.cbFormat = 88;
  mt.formattype = FORMAT_VideoInfo2;  // needs 112 bytes
  EXPECT_EQ(GetBitmapInfoHeader(mt), nullptr);
  mt.formattype = FORMAT_WaveFormatEx;
  EXPECT_EQ(GetBitmapInfoHeader(mt), nullptr);
}

TEST(MediaType, CopiesOwnTheirFormatBlocks) {
  CMediaType a = MakeRgbVideoType(24, 16, 16, 0);
  CMediaType b = a;
  // Equality compares the format bytes, not the pointers, so editing the copy's width makes the
  // two unequal.
  EXPECT_TRUE(a == b);
  EXPECT_NE(a.pbFormat, b.pbFormat);
  reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biWidth = 32;
  EXPECT_FALSE(a == b);
  // CreateMediaType returns a separately allocated AM_MEDIA_TYPE that DeleteMediaType must free.
  AM_MEDIA_TYPE* task = CreateMediaType(&a);
  ASSERT_NE(task, nullptr);
  EXPECT_TRUE(CMediaType(*task) == a);
  DeleteMediaType(task);

  CMediaType partial;
  partial.SetType(MEDIATYPE_Video);
  // With only the major type set, partial matches any video type; adding RGB32 rules out a, which
  // is RGB24.
  EXPECT_TRUE(partial.IsPartiallySpecified());
  EXPECT_TRUE(partial.MatchesPartial(a));
  partial.SetSubtype(MEDIASUBTYPE_RGB32);
  EXPECT_FALSE(partial.MatchesPartial(a));
}

TEST(MediaType, SubtypesAreNamedByKindOrCodeAndOtherwiseByTheirClassId) {
  // name: what logs and lists call the subtype; label: what a list shows when it has no name.
  struct Case {
    GUID subtype;
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {MakeGuid("{E436EB78-524F-11CE-9F53-0020AF0BA770}"), "RGB1", "RGB1"},
      {MakeGuid("{E436EB79-524F-11CE-9F53-0020AF0BA770}"), "RGB4", "RGB4"},
      {MEDIASUBTYPE_RGB8, "RGB8", "RGB8"},
      {MEDIASUBTYPE_RGB565, "RGB565", "RGB565"},
      {MEDIASUBTYPE_RGB555, "RGB555", "RGB555"},
      {MEDIASUBTYPE_RGB24, "RGB24", "RGB24"},
      {MEDIASUBTYPE_RGB32, "RGB32", "RGB32"},
      {MakeGuid("{E436EB7F-524F-11CE-9F53-0020AF0BA770}"), "RGB", "RGB"},
      {MEDIASUBTYPE_YUY2, "YUY2", "YUY2"},
      {MEDIASUBTYPE_MJPG, "MJPG", "MJPG"},
      {MakeGuid("{E06D8026-DB46-11CF-B4D1-00805F6CBBEA}"), "MPEG2", "MPEG2"},
      // No four-character code: its first bytes are no text.
      {MakeGuid("{7df4e97d-3b62-4a94-8b6f-5b1b6e2e2b1a}"), "", "{7DF4E97D-3B62-4A94-8B6F-5B1B6E2E2B1A}"},
      {MEDIASUBTYPE_ARGB32, "", "{773C9AC0-3274-11D0-B724-00AA006C1A01}"},
      // A wave format tag has the form of a four-character code but not its letters.
      {MEDIASUBTYPE_PCM, "", "{00000001-0000-0010-8000-00AA00389B71}"},
  };
  for (const Case& c : cases) {
    // The class id string streamed after each check names the failing case in the test output.
    EXPECT_EQ(SubtypeName(c.subtype), c.name) << GuidToString(c.subtype).toStdString();
    EXPECT_EQ(SubtypeLabel(c.subtype), c.label) << GuidToString(c.subtype).toStdString();
  }
}

TEST(Allocator, HandsOutCommittedSamplesThatComeBackOnRelease) {
  IMemAllocator* allocator = CMemAllocator::Create();
  ASSERT_NE(allocator, nullptr);
  ALLOCATOR_PROPERTIES request{2, 1000, 0, 0}, actual{};
  // An alignment of 0 is refused and 16 is accepted; the 16-byte alignment of the buffer pointer
  // is checked further down.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BADALIGN);
  request.cbAlign = 16;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 2);
  EXPECT_GE(actual.cbBuffer, 1000);

  IMediaSample* sample = nullptr;
  // Buffers can be had only between Commit and Decommit.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* a = nullptr;
  IMediaSample* b = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
  // With both buffers out, AM_GBF_NOWAIT makes a third request fail at once instead of blocking.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  // Properties are fixed while the allocator is committed.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

  // Sample state: times, flags, lengths and media type.
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(a->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME s = 10, e = 20;
  a->SetTime(&s, &e);
  EXPECT_EQ(a->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 20);
  EXPECT_EQ(a->IsSyncPoint(), S_FALSE);
  a->SetSyncPoint(1);
  EXPECT_EQ(a->IsSyncPoint(), S_OK);
  // A fresh sample reports its whole buffer as data, and a length one byte past the buffer is
  // refused.
  EXPECT_EQ(a->GetActualDataLength(), a->GetSize());
  EXPECT_EQ(a->SetActualDataLength(a->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE means the sample carries no media type; once one is set, a copy comes back that the
  // caller frees.
  EXPECT_EQ(a->GetMediaType(&type), S_FALSE);
  CMediaType mt = MakeRgbVideoType(24, 4, 4, 0);
  a->SetMediaType(&mt);
  ASSERT_EQ(a->GetMediaType(&type), S_OK);
  EXPECT_TRUE(CMediaType(*type) == mt);
  DeleteMediaType(type);

  BYTE* pa = nullptr;
  a->GetPointer(&pa);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pa) % 16, 0u);
  a->Release();
  // A returned sample is handed out again, fresh.
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  // The sync flag and the media type set on a were cleared when a went back to the pool.
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  sample->Release();

  // The allocator outlives its last outside reference while a sample is out.
  allocator->Decommit();
  // After Decommit and the last outside Release, b's buffer must still be writable; b's own
  // Release is the last one.
  allocator->Release();
  BYTE* pb = nullptr;
  b->GetPointer(&pb);
  pb[0] = 1;
  b->Release();
}

}  // namespace
}  // namespace kestrom::dshow
