#include "platform/media/PictureCopier.h"

#include "platform/core/CpuRelax.h"

#include <chrono>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace kestrom::media {
namespace {
// How long the thread watches for the next copy before it sleeps: a run posts one a picture.
constexpr auto kWatch = std::chrono::milliseconds(2);

// Copies bytes with stores that bypass the processor's cache where both sides allow.
void StreamCopy(uint8_t* to, const uint8_t* from, size_t bytes) {
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) % 16 == 0) {
    // Streaming stores neither read the memory they overwrite first nor keep it in the cache.
    size_t at = 0;
    for (; at + 64 <= bytes; at += 64) {
      const auto* in = reinterpret_cast<const __m128i*>(from + at);
      auto* out = reinterpret_cast<__m128i*>(to + at);
      const __m128i a = _mm_load_si128(in), b = _mm_load_si128(in + 1), c = _mm_load_si128(in + 2),
                    d = _mm_load_si128(in + 3);
      _mm_stream_si128(out, a);
      _mm_stream_si128(out + 1, b);
      _mm_stream_si128(out + 2, c);
      _mm_stream_si128(out + 3, d);
    }
    std::memcpy(to + at, from + at, bytes - at);
    _mm_sfence();  // seen by any thread the copy is handed to after this
    return;
  }
#endif
  std::memcpy(to, from, bytes);
}
}  // namespace

PictureCopier::~PictureCopier() {
  Finish();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  posted_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PictureCopier::Make(Job& job) {
  StreamCopy(job.to, job.from, job.bytes);
  av_frame_free(&job.source);
  av_buffer_unref(&job.target);
}

void PictureCopier::Post(const uint8_t* from, uint8_t* to, size_t bytes, AVFrame* source, AVBufferRef* target) {
  Job job{from, to, bytes, source, target};
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&PictureCopier::Work, this);
      } catch (const std::system_error&) {
      }
    }
    if (thread_.joinable()) {
      jobs_.push_back(job);
      ++count_;
      posted_.notify_one();
      return;
    }
  }
  Make(job);
}

void PictureCopier::Finish() {
  std::unique_lock lock(mutex_);
  while (!jobs_.empty()) {
    Job job = jobs_.back();  // the thread takes them from the front
    jobs_.pop_back();
    lock.unlock();
    Make(job);
    lock.lock();
  }
  done_.wait(lock, [&] { return underWay_ == 0; });
}

void PictureCopier::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A thread that sleeps is woken late, by milliseconds on a busy or virtual machine: it
    // watches a little for the next copy first.
    if (jobs_.empty() && !quit_) {
      const uint64_t seen = count_;
      lock.unlock();
      core::SpinWhileUnchanged(count_, seen, std::chrono::steady_clock::now() + kWatch);
      lock.lock();
    }
    posted_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = jobs_.front();
    jobs_.pop_front();
    ++underWay_;
    lock.unlock();
    Make(job);
    lock.lock();
    --underWay_;
    done_.notify_all();
  }
}

}  // namespace kestrom::media
