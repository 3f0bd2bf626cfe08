// Copies made on the copier's thread: byte for byte whatever the alignment and length, every copy
// made once Finish returns (or the copier is gone), and the memory of both sides held until then.

#include "platform/media/PictureCopier.h"

#include <gtest/gtest.h>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace kestrom::media {
namespace {

// A frame holding a reference to buffer, as the decoder's pictures hold theirs.
AVFrame* Holding(AVBufferRef* buffer) {
  AVFrame* frame = av_frame_alloc();
  frame->buf[0] = av_buffer_ref(buffer);
  return frame;
}

TEST(PictureCopier, CopiesEveryByteAndLetsBothSidesGoOnceMade) {
  const struct {
    size_t bytes, fromOffset, toOffset;
  } cases[] = {
      {3 << 20, 0, 0},       // a full HD picture, both sides aligned
      {64 * 1000 + 37, 0, 0},  // a tail shorter than a vector
      {4096, 16, 48},        // aligned to 16 only
      {4099, 3, 5},          // unaligned
      {0, 0, 0},
  };
  for (int finish : {1, 0}) {
    SCOPED_TRACE(finish ? "finished" : "the copier let go");
    std::vector<AVBufferRef*> sources, targets;
    {
      PictureCopier copier;
      for (const auto& c : cases) {
        sources.push_back(av_buffer_alloc(c.bytes + 64));
        targets.push_back(av_buffer_allocz(c.bytes + 64));
        for (size_t i = 0; i < c.bytes + 64; ++i) sources.back()->data[i] = uint8_t(i * 7 + c.bytes);
        copier.Post(sources.back()->data + c.fromOffset, targets.back()->data + c.toOffset, c.bytes, Holding(sources.back()),
                    av_buffer_ref(targets.back()));
      }
      if (finish) copier.Finish();
      if (finish) {
        for (size_t k = 0; k < sources.size(); ++k) {
          EXPECT_EQ(av_buffer_get_ref_count(sources[k]), 1) << "case " << k << ": the picture copied from is let go";
          EXPECT_EQ(av_buffer_get_ref_count(targets[k]), 1) << "case " << k << ": the copy's memory is let go";
        }
      }
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
      const auto& c = cases[k];
      EXPECT_EQ(av_buffer_get_ref_count(sources[k]), 1);
      const uint8_t* to = targets[k]->data;
      for (size_t i = 0; i < c.toOffset; ++i) ASSERT_EQ(to[i], 0) << "case " << k << ": nothing before the copy";
      for (size_t i = 0; i < c.bytes; ++i)
        ASSERT_EQ(to[c.toOffset + i], sources[k]->data[c.fromOffset + i]) << "case " << k << ", byte " << i;
      for (size_t i = c.toOffset + c.bytes; i < c.bytes + 64; ++i) ASSERT_EQ(to[i], 0) << "case " << k << ": nothing after it";
      av_buffer_unref(&sources[k]);
      av_buffer_unref(&targets[k]);
    }
  }
}

}  // namespace
}  // namespace kestrom::media
