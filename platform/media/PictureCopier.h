#pragma once
// Copies of decoded pictures, made on a thread of its own while the decoder goes on with the next
// ones. The copies are written past the processor's cache: they are read again only much later,
// and the pictures in use stay in it.
//
// The caller takes the copies no thread has begun when it needs them done (Finish), so a copy
// never waits for a thread that is woken late, only for the one under way.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

struct AVFrame;
struct AVBufferRef;

namespace kestrom::media {

class PictureCopier {
 public:
  PictureCopier() = default;
  ~PictureCopier();
  PictureCopier(const PictureCopier&) = delete;
  PictureCopier& operator=(const PictureCopier&) = delete;

  /**
   * @brief Copies bytes from from to to. References to the memory of both, source (the picture
   * from lies in) and target (the buffer to lies in), are taken over and let go once the copy is
   * made, so that neither is reused meanwhile. Without a thread to be had the copy is made at once.
   */
  void Post(const uint8_t* from, uint8_t* to, size_t bytes, AVFrame* source, AVBufferRef* target);
  /** @brief Returns once every copy posted is made. */
  void Finish();

 private:
  struct Job {
    const uint8_t* from;
    uint8_t* to;
    size_t bytes;
    AVFrame* source;
    AVBufferRef* target;
  };
  static void Make(Job& job);
  void Work();

  std::mutex mutex_;
  std::condition_variable posted_;  // a job was posted, or the thread is to go
  std::condition_variable done_;    // the job under way was made
  std::deque<Job> jobs_;            // posted, not yet begun
  int underWay_ = 0;                // jobs the thread is making now
  std::atomic<uint64_t> count_{0};  // jobs posted to the thread (changed under mutex_)
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace kestrom::media
