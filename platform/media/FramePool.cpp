#include "platform/media/FramePool.h"

#include <sys/mman.h>

#include <algorithm>
#include <iterator>
#include <system_error>

extern "C" {
#include <libavutil/buffer.h>
}

namespace kestrom::media {
namespace {
constexpr size_t kSlabBuffers = 16;
// A slab is populated in one call on whichever thread needs a buffer; large pictures get one
// slab each so that no single call stalls for long and an idle slab is returned as soon as its
// pictures leave the cache.
constexpr size_t kSlabBytes = size_t(4) << 20;
// Slabs of large pages are mapped in whole ones and populated one at a time, those of small pages
// as much at a time: populating holds the process's memory map, and every other thread that maps
// or unmaps memory meanwhile (a thread's stack, a large allocation) waits for it.
constexpr size_t kLargePage = size_t(2) << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 on; older kernels refuse it and pages are touched
#endif

struct Holder {
  std::shared_ptr<FramePool> pool;
  bool cold = false;  // its memory was long untouched when let go (FramePool::Cool; the pool's lock)
};

// How many buffers of stride bytes a slab holds, at most most: as many as a slab of the usual
// size holds, and at least one.
size_t SlabCount(size_t stride, size_t most) { return std::clamp<size_t>(kSlabBytes / stride, 1, most); }

// Whether a slab of bytes is mapped in large pages: when they are asked for and it fills one.
bool InLargePages(size_t bytes, FramePool::Pages pages) { return pages == FramePool::Pages::Large && bytes >= kLargePage; }

// The size a slab of bytes is mapped with: whole large pages for a slab of them.
size_t SlabBytes(size_t bytes, FramePool::Pages pages) {
  return InLargePages(bytes, pages) ? (bytes + kLargePage - 1) & ~(kLargePage - 1) : bytes;
}

// Anonymous memory of bytes (as SlabBytes gives them), every page present; a slab of large pages
// is aligned on one. Null when the system has no memory to give.
//
// Large pages cost a picture fewer faults and fewer misses of the processor's address cache, but
// on a virtual machine that hands the memory it frees back to its host, freed large pages are
// exactly what goes back, and a fresh one costs the host's fault as well: 10 MB took up to 24 ms
// to populate in large pages (under 1 ms only in ones freed moments before, not yet handed back)
// where small ones took 2.6-3.4 ms, and the first step back through a long group, which maps its
// pictures as it goes, took two to four times as long as in small pages. So a pool that grows and
// shrinks with the cache maps small pages, one that keeps a picture or two for long large ones.
uint8_t* MapSlab(size_t bytes, FramePool::Pages pages) {
  const bool large = InLargePages(bytes, pages);
  const size_t spare = large ? kLargePage : 0;
  void* reserved = mmap(nullptr, bytes + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(reserved);
  auto* base = start;
  if (large) {
    base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1));
    if (base > start) munmap(start, size_t(base - start));
    if (base + bytes < start + bytes + spare) munmap(base + bytes, size_t(start + bytes + spare - (base + bytes)));
    madvise(base, bytes, MADV_HUGEPAGE);
  }
  for (size_t at = 0; at < bytes; at += kLargePage) {
    const size_t chunk = std::min(kLargePage, bytes - at);
    if (madvise(base + at, chunk, MADV_POPULATE_WRITE) != 0)
      for (size_t i = at; i < at + chunk; i += 4096) base[i] = 0;
  }
  return base;
}
}  // namespace

FramePool::~FramePool() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  growWanted_.notify_all();
  if (grower_.joinable()) grower_.join();
  for (auto& [base, slab] : slabs_) munmap(base, slab.bytes);
}

size_t FramePool::MappedBytes() const {
  std::lock_guard lock(mutex_);
  return mapped_;
}

int64_t FramePool::SlabsMappedOnDemand() const {
  std::lock_guard lock(mutex_);
  return mappedOnDemand_;
}

size_t FramePool::Buffers() const {
  std::lock_guard lock(mutex_);
  return carved_;
}

uint8_t* FramePool::TakeFree(Pick pick) {
  const bool warmest = pick == Pick::Warmest;
  Slab* best = nullptr;
  size_t at = 0;
  for (auto& [base, slab] : slabs_) {
    for (size_t i = 0; i < slab.free.size(); ++i) {
      const uint64_t when = slab.free[i].released, bestWhen = best ? best->free[at].released : 0;
      if (!best || (warmest ? when >= bestWhen : when < bestWhen)) {
        best = &slab;
        at = i;
      }
    }
  }
  if (!best) return nullptr;
  uint8_t* data = best->free[at].data;
  best->free.erase(best->free.begin() + ptrdiff_t(at));
  --freeCount_;
  return data;
}

bool FramePool::MapOne(std::unique_lock<std::mutex>& lock) {
  // Populating a slab takes milliseconds for large pictures: it is done without the lock, so a
  // picture released or taken meanwhile does not wait for it.
  const uint64_t gaveUp = gaveUp_;
  ++mapping_;
  lock.unlock();
  const size_t stride = (size_ + 4095) & ~size_t(4095);
  const size_t count = SlabCount(stride, slabBuffers_ ? std::min(slabBuffers_, kSlabBuffers) : kSlabBuffers);
  const size_t bytes = SlabBytes(stride * count, pages_);
  uint8_t* base = MapSlab(bytes, pages_);
  lock.lock();
  --mapping_;
  slabMapped_.notify_all();
  growWanted_.notify_one();  // the grower waits for no slab to be under way
  if (!base) return false;
  if (gaveUp != gaveUp_ && freeCount_ > 0) {
    // The owner gave memory up meanwhile: a slab mapped ahead of its needs goes straight back.
    munmap(base, bytes);
    return true;
  }
  Slab& slab = slabs_[base];
  slab.bytes = bytes;
  slab.count = count;
  for (size_t i = count; i-- > 0;) slab.free.push_back({base + i * stride, 0});
  freeCount_ += count;
  carved_ += count;
  mapped_ += bytes;
  return true;
}

AVBufferRef* FramePool::Get() {
  std::unique_lock lock(mutex_);
  uint8_t* data = TakeFree();
  while (!data) {
    if (mapping_ > 0) {
      // A slab is being mapped already (by the grower): the rest of it costs less than a second
      // one beside it, as both would be populated at a fraction of the speed of one.
      slabMapped_.wait(lock, [&] { return mapping_ == 0 || freeCount_ > 0; });
    } else {
      if (!MapOne(lock)) return nullptr;
      ++mappedOnDemand_;
    }
    data = TakeFree();  // a picture taken meanwhile may have had the new slab's first
  }
  lock.unlock();
  return Wrap(data);
}

AVBufferRef* FramePool::TryGet(Pick pick, size_t leave) {
  uint8_t* data = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (freeCount_ > leave) data = TakeFree(pick);
  }
  return data ? Wrap(data) : nullptr;
}

AVBufferRef* FramePool::Wrap(uint8_t* data) {
  auto* holder = new Holder{shared_from_this()};
  AVBufferRef* ref = av_buffer_create(data, size_, &FramePool::Release, holder, 0);
  if (!ref) {
    Release(holder, data);
    return nullptr;
  }
  return ref;
}

void FramePool::GrowBehind(size_t buffers) {
  {
    std::lock_guard lock(mutex_);
    if (buffers <= carved_ || buffers <= growTo_) return;
    growTo_ = buffers;
    if (!grower_.joinable()) {
      try {
        grower_ = std::thread(&FramePool::GrowLoop, this);
      } catch (const std::system_error&) {
        growTo_ = 0;  // no thread to be had: the owner's next Get maps what it needs
        return;
      }
    }
  }
  growWanted_.notify_one();
}

void FramePool::GrowLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    growWanted_.wait(lock, [&] { return quit_ || (carved_ < growTo_ && mapping_ == 0); });
    if (quit_) return;
    if (!MapOne(lock)) growTo_ = 0;  // the system has no memory to give: the owner makes do
  }
}

void FramePool::Put(uint8_t* data, bool cold) {
  Slab& slab = std::prev(slabs_.upper_bound(data))->second;
  slab.free.push_back({data, cold ? 0 : ++releases_});
  ++freeCount_;
}

void FramePool::ReleaseIdle(size_t spare) {
  std::lock_guard lock(mutex_);
  growTo_ = 0;  // the owner gives memory up: what it asked to grow by is no longer wanted
  ++gaveUp_;
  // A few stay free for the decoder's next pictures: a seek releases the pictures it held all at
  // once and the next run takes them again.
  for (auto it = slabs_.begin(); it != slabs_.end();) {
    const size_t count = it->second.count;
    if (it->second.free.size() == count && freeCount_ - count >= spare) {
      munmap(it->first, it->second.bytes);
      freeCount_ -= count;
      carved_ -= count;
      mapped_ -= it->second.bytes;
      it = slabs_.erase(it);
    } else {
      ++it;
    }
  }
}

void FramePool::Cool(const AVBufferRef* buffer) {
  std::lock_guard lock(mutex_);
  // Only a buffer of this pool's is marked: its memory lies in one of the slabs.
  auto slab = slabs_.upper_bound(buffer->data);
  if (buffer->size != size_ || slab == slabs_.begin() || buffer->data >= std::prev(slab)->first + std::prev(slab)->second.bytes)
    return;
  static_cast<Holder*>(av_buffer_get_opaque(buffer))->cold = true;
}

void FramePool::Release(void* opaque, uint8_t* data) {
  auto* holder = static_cast<Holder*>(opaque);
  {
    std::lock_guard lock(holder->pool->mutex_);
    holder->pool->Put(data, holder->cold);
  }
  delete holder;  // may end the pool when the reader is gone already
}

}  // namespace kestrom::media
