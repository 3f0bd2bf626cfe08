#pragma once
// Picture buffers, carved from memory mapped and populated in slabs of a few MB and reused when
// released. The frame cache grows by hundreds of pictures; touching fresh memory costs far more
// than the decode itself on some machines, so released buffers are kept for the next pictures,
// and slabs go back to the system only when their owner gives memory up (ReleaseIdle), so the
// memory follows what the cache holds, not its peak. An owner that would rather reuse what it
// holds than wait for fresh memory takes only free buffers (TryGet) and has the pool grow on a
// thread of its own (GrowBehind).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVBufferRef;

namespace kestrom::media {

class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  /**
   * @brief Pages of the system's usual size, or large ones where the system allows and a slab
   * fills one: those make a picture cheaper to read and write, but a fresh one can cost far more
   * to map (see MapSlab).
   */
  enum class Pages { Small, Large };
  /** @brief Buffers of bufferSize bytes, at most slabBuffers to a slab (0: as many as suit the size). */
  explicit FramePool(size_t bufferSize, size_t slabBuffers = 0, Pages pages = Pages::Small)
      : size_(bufferSize), slabBuffers_(slabBuffers), pages_(pages) {}
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  size_t BufferSize() const { return size_; }
  /** @brief A buffer of BufferSize() bytes; it keeps the pool alive until it is released. */
  AVBufferRef* Get();
  /**
   * @brief Which free buffer to take: the one released last, likeliest still in the processor's
   * cache, for memory written as a decoder writes; or the one released longest ago (or cooled),
   * for memory written past that cache, so that the warm ones stay for the decoder.
   */
  enum class Pick { Warmest, Coldest };
  /**
   * @brief A free buffer as Get gives it, or null when no more than leave are free: never maps
   * memory.
   */
  AVBufferRef* TryGet(Pick pick = Pick::Warmest, size_t leave = 0);
  /**
   * @brief Marks a buffer of the pool's whose memory has long been untouched (a picture that
   * leaves a cache by age): when it comes back it is the coldest, not the one released last.
   */
  void Cool(const AVBufferRef* buffer);
  /** @brief Buffers carved from the mapped slabs, in use or free. */
  size_t Buffers() const;
  /** @brief Maps slabs on a thread of the pool's own until it holds at least buffers buffers. */
  void GrowBehind(size_t buffers);
  /** @brief Bytes mapped from the system now, in use or free. */
  size_t MappedBytes() const;
  /** @brief Slabs mapped by Get itself, while its caller waited for them. */
  int64_t SlabsMappedOnDemand() const;
  /** @brief Hands the slabs no buffer is taken from back to the system, but for spare buffers. */
  void ReleaseIdle(size_t spare = 6);

 private:
  struct Slab {
    size_t bytes = 0;
    size_t count = 0;             // buffers carved from it
    struct Free {
      uint8_t* data;
      uint64_t released;          // when it came back, 0 for one never taken or cooled
    };
    std::vector<Free> free;       // those not in use
  };
  static void Release(void* opaque, uint8_t* data);
  void Put(uint8_t* data, bool cold);  // with mutex_ held
  uint8_t* TakeFree(Pick pick = Pick::Warmest);  // with mutex_ held; null when none is free
  AVBufferRef* Wrap(uint8_t* data);
  bool MapOne(std::unique_lock<std::mutex>& lock);  // maps a slab without the lock held
  void GrowLoop();

  size_t size_;
  size_t slabBuffers_;
  Pages pages_;
  mutable std::mutex mutex_;
  std::map<uint8_t*, Slab> slabs_;  // by base address
  size_t freeCount_ = 0;            // free buffers over all slabs
  size_t mapped_ = 0;
  uint64_t releases_ = 0;           // counts releases, to date them
  int64_t mappedOnDemand_ = 0;      // slabs Get mapped for its caller
  size_t carved_ = 0;               // buffers over all slabs
  size_t growTo_ = 0;               // buffers the grower maps slabs for
  uint64_t gaveUp_ = 0;             // counts ReleaseIdle calls
  bool quit_ = false;
  int mapping_ = 0;                 // slabs being mapped now, by Get or the grower
  std::condition_variable slabMapped_;  // a slab was mapped (or failed to be)
  std::condition_variable growWanted_;
  std::thread grower_;
};

}  // namespace kestrom::media
