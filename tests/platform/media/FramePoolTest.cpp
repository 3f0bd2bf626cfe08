// The pool of picture buffers: a released buffer is the next one taken (unless the coldest is
// asked for), TryGet never maps memory, the pool grows on a thread of its own when asked, and
// idle slabs go back to the system.

#include "platform/media/FramePool.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

namespace kestrom::media {
namespace {

constexpr size_t kBuffer = 64 * 1024;  // four to a slab below

// Waits, with a bound, until the pool holds at least buffers buffers.
bool GrownTo(const FramePool& pool, size_t buffers) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pool.Buffers() < buffers) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(FramePool, TryGetNeverMapsAndTheGrowthBehindTakesNoCallersTime) {
  auto pool = std::make_shared<FramePool>(kBuffer, 4);
  EXPECT_EQ(pool->TryGet(), nullptr) << "an empty pool has nothing free";
  EXPECT_EQ(pool->MappedBytes(), 0u);

  std::vector<AVBufferRef*> taken{pool->Get()};
  ASSERT_NE(taken[0], nullptr);
  EXPECT_EQ(pool->SlabsMappedOnDemand(), 1);
  EXPECT_EQ(pool->Buffers(), 4u);
  for (int i = 0; i < 3; ++i) {
    taken.push_back(pool->TryGet());
    ASSERT_NE(taken.back(), nullptr);
  }
  EXPECT_EQ(pool->TryGet(), nullptr) << "every buffer is taken";

  // A released buffer is the next one given: its memory is the warmest.
  uint8_t* const data = taken.back()->data;
  av_buffer_unref(&taken.back());
  taken.back() = pool->TryGet();
  ASSERT_NE(taken.back(), nullptr);
  EXPECT_EQ(taken.back()->data, data);

  pool->GrowBehind(10);
  ASSERT_TRUE(GrownTo(*pool, 10));
  EXPECT_EQ(pool->Buffers(), 12u) << "whole slabs, no more than the request needs";
  EXPECT_EQ(pool->SlabsMappedOnDemand(), 1) << "the growth took no caller's time";
  for (int i = 0; i < 8; ++i) {
    taken.push_back(pool->TryGet());
    ASSERT_NE(taken.back(), nullptr);
  }
  EXPECT_EQ(pool->TryGet(), nullptr);

  // Taken coldest, the buffer released longest ago comes first, whichever slab holds it, and
  // the warm ones stay for whoever takes the warmest.
  std::vector<uint8_t*> released;
  for (size_t i : {5, 0, 10, 1}) {
    released.push_back(taken[i]->data);
    av_buffer_unref(&taken[i]);
  }
  for (size_t i : {5, 0}) taken[i] = pool->TryGet(FramePool::Pick::Coldest);
  for (size_t i : {10, 1}) taken[i] = pool->TryGet();
  for (size_t i : {5, 0, 10, 1}) ASSERT_NE(taken[i], nullptr);
  EXPECT_EQ(taken[5]->data, released[0]);
  EXPECT_EQ(taken[0]->data, released[1]);
  EXPECT_EQ(taken[10]->data, released[3]);
  EXPECT_EQ(taken[1]->data, released[2]);
  // A buffer cooled before it comes back is the coldest, though released last.
  uint8_t* const cooled = taken[1]->data;
  pool->Cool(taken[1]);
  av_buffer_unref(&taken[1]);
  av_buffer_unref(&taken[10]);
  taken[1] = pool->TryGet(FramePool::Pick::Coldest);
  taken[10] = pool->TryGet();
  ASSERT_NE(taken[1], nullptr);
  ASSERT_NE(taken[10], nullptr);
  EXPECT_EQ(taken[1]->data, cooled);
  EXPECT_EQ(pool->TryGet(FramePool::Pick::Coldest, 0), nullptr) << "none is free";
  av_buffer_unref(&taken[1]);
  EXPECT_EQ(pool->TryGet(FramePool::Pick::Coldest, 1), nullptr) << "the one free is left";
  taken[1] = pool->TryGet(FramePool::Pick::Coldest, 0);
  ASSERT_NE(taken[1], nullptr);
  EXPECT_EQ(pool->TryGet(), nullptr);
  pool->GrowBehind(8);  // holds that many already: nothing to do
  EXPECT_EQ(pool->Buffers(), 12u);

  // Slabs whose buffers all came back go back to the system, but for the spare ones asked for.
  for (size_t i = 4; i < taken.size(); ++i) av_buffer_unref(&taken[i]);
  pool->ReleaseIdle(4);
  EXPECT_EQ(pool->Buffers(), 8u);
  for (size_t i = 0; i < 4; ++i) av_buffer_unref(&taken[i]);
  pool->ReleaseIdle(0);
  EXPECT_EQ(pool->Buffers(), 0u);
  EXPECT_EQ(pool->MappedBytes(), 0u);
}

// Buffers still held when the pool's owner lets it go keep it alive, grower and all.
TEST(FramePool, ABufferOutlivesTheOwnersReferenceAndAGrowthUnderWay) {
  auto pool = std::make_shared<FramePool>(kBuffer, 4);
  AVBufferRef* buffer = pool->Get();
  ASSERT_NE(buffer, nullptr);
  pool->GrowBehind(64);
  pool.reset();
  buffer->data[0] = 1;
  buffer->data[kBuffer - 1] = 2;
  av_buffer_unref(&buffer);  // ends the pool, which stops its grower first
}

}  // namespace
}  // namespace kestrom::media
