#include "platform/media/PictureBands.h"

#include "platform/core/CpuRelax.h"
#include "platform/media/YuvToRgb.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace kestrom::media {
namespace {
constexpr int kBandsPerThread = 2;  // smaller bands even out the threads' pace
constexpr int kBandAlignment = 16;  // band rows: whole chroma rows of any subsampling, whole blocks

// How long a helper watches for the next job before it sleeps.
constexpr auto kWatch = std::chrono::milliseconds(2);

void KeepMemory(void*, uint8_t*) {}  // the memory of a frame that only points at it

// A frame that points at planes it does not own, as the slice interface takes its pictures.
bool PointAt(AVFrame*& frame, int width, int height, AVPixelFormat format, const uint8_t* const planes[4],
             const int strides[4]) {
  static uint8_t nothing = 0;
  if (!frame && !(frame = av_frame_alloc())) return false;
  if (!frame->buf[0] && !(frame->buf[0] = av_buffer_create(&nothing, 1, &KeepMemory, nullptr, 0))) return false;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = const_cast<uint8_t*>(planes[i]);
    frame->linesize[i] = strides[i];
  }
  return true;
}
}  // namespace

struct PictureBands::Job {
  std::array<const uint8_t*, 4> src = {};
  std::array<int, 4> srcStride = {};
  std::array<uint8_t*, 4> dst = {};
  std::array<int, 4> dstStride = {};
  int bands = 0;
  bool own = false;        // converted with YuvToRgb
  bool fullRange = false;  // its range
  std::atomic<int> next{0};  // the next band to take
  std::atomic<int> done{0};  // bands converted
  std::atomic<bool> failed{false};
};

PictureBands::PictureBands(int threads) : slots_(size_t(std::max(1, threads))) {}

PictureBands::~PictureBands() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  FreeContexts();
  for (Slot& slot : slots_) {
    av_frame_free(&slot.source);
    av_frame_free(&slot.target);
  }
}

void PictureBands::FreeContexts() {
  for (Slot& slot : slots_) {
    sws_freeContext(slot.context);
    slot.context = nullptr;
  }
}

bool PictureBands::Prepare(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int width, int height,
                           AVPixelFormat format, int flags) {
  const std::array<int, 7> key = {srcWidth, srcHeight, int(srcFormat), width, height, int(format), flags};
  if (slots_[0].context && key == key_) return true;
  FreeContexts();
  for (Slot& slot : slots_) {
    slot.context = sws_getContext(srcWidth, srcHeight, srcFormat, width, height, format, flags, nullptr, nullptr, nullptr);
    if (!slot.context) {
      FreeContexts();
      return false;
    }
  }
  key_ = key;
  // The slots' frames are made and the helpers started now, not at the first conversion: a
  // thread's stack and its first allocations are mapped memory, and mapping waits while another
  // thread populates memory (the reader's picture pool does, as its cache grows).
  for (Slot& slot : slots_) {
    const uint8_t* none[4] = {};
    const int strides[4] = {};
    if (!PointAt(slot.source, 0, 0, AV_PIX_FMT_NONE, none, strides) ||
        !PointAt(slot.target, 0, 0, AV_PIX_FMT_NONE, none, strides)) {
      FreeContexts();
      return false;
    }
  }
  try {
    while (helpers_.size() + 1 < slots_.size()) helpers_.emplace_back(&PictureBands::Help, this, helpers_.size() + 1);
  } catch (const std::system_error&) {
    // none to be had: the caller converts every band itself
  }
  const int alignment = std::max<int>(kBandAlignment, int(sws_receive_slice_alignment(slots_[0].context)));
  const int bands = int(slots_.size()) * kBandsPerThread;
  rows_ = std::max(alignment, (height + bands - 1) / bands + alignment - 1) / alignment * alignment;
  return true;
}

void PictureBands::SetColorspaceDetails(const int* coefficients, int srcRange, int dstRange) {
  for (Slot& slot : slots_)
    if (slot.context)
      sws_setColorspaceDetails(slot.context, coefficients, srcRange, coefficients, dstRange, 0, 1 << 16, 1 << 16);
}

bool PictureBands::Convert(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4],
                           const int dstStride[4]) {
  return Run(src, srcStride, dst, dstStride, false, false);
}

bool PictureBands::Convert(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4],
                           const int dstStride[4], bool fullRange) {
  return Run(src, srcStride, dst, dstStride, true, fullRange);
}

bool PictureBands::Run(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4],
                       const int dstStride[4], bool own, bool fullRange) {
  if (!slots_[0].context) return false;
  auto job = std::make_shared<Job>();
  std::copy(src, src + 4, job->src.begin());
  std::copy(srcStride, srcStride + 4, job->srcStride.begin());
  std::copy(dst, dst + 4, job->dst.begin());
  std::copy(dstStride, dstStride + 4, job->dstStride.begin());
  job->bands = (key_[4] + rows_ - 1) / rows_;
  job->own = own;
  job->fullRange = fullRange;
  {
    std::lock_guard lock(mutex_);
    job_ = job;
    ++posted_;
  }
  work_.notify_all();
  Work(slots_[0], *job);
  if (job->done.load() < job->bands) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job->done.load() >= job->bands; });
  }
  {
    std::lock_guard lock(mutex_);
    if (job_ == job) job_.reset();
  }
  return !job->failed.load();
}

void PictureBands::Work(Slot& slot, Job& job) {
  for (int band; (band = job.next.fetch_add(1)) < job.bands;) {
    if (!Band(slot, job, band)) job.failed = true;
    if (job.done.fetch_add(1) + 1 == job.bands) {
      std::lock_guard lock(mutex_);
      done_.notify_all();
    }
  }
}

bool PictureBands::Band(Slot& slot, const Job& job, int band) {
  const int top = band * rows_, rows = std::min(rows_, key_[4] - top);
  if (job.own) {
    YuvToRgb::Convert(job.src.data(), job.srcStride.data(), AVPixelFormat(key_[2]), job.fullRange, job.dst[0],
                      job.dstStride[0], key_[3], top, rows);
    return true;
  }
  if (!PointAt(slot.source, key_[0], key_[1], AVPixelFormat(key_[2]), job.src.data(), job.srcStride.data()) ||
      !PointAt(slot.target, key_[3], key_[4], AVPixelFormat(key_[5]), job.dst.data(), job.dstStride.data()) ||
      sws_frame_start(slot.context, slot.target, slot.source) < 0)
    return false;
  const bool done = sws_send_slice(slot.context, 0, unsigned(key_[1])) >= 0 &&
                    sws_receive_slice(slot.context, unsigned(top), unsigned(rows)) >= 0;
  sws_frame_end(slot.context);
  return done;
}

void PictureBands::Help(size_t slot) {
  // The allocator gives a thread memory of its own at its first allocation: now, not in the
  // middle of a conversion.
  av_free(av_malloc(1));
  uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A helper watches for the next job a little before it sleeps: waking a sleeping thread
    // costs the caller a system call, which a busy or virtual machine can hold up for longer
    // than the conversion takes, and requests often come one after the other.
    if (posted_ == seen && !quit_) {
      lock.unlock();
      core::SpinWhileUnchanged(posted_, seen, std::chrono::steady_clock::now() + kWatch);
      lock.lock();
    }
    work_.wait(lock, [&] { return quit_ || posted_ != seen; });
    if (quit_) return;
    seen = posted_;
    std::shared_ptr<Job> job = job_;  // kept alive by the helper that took it late
    if (!job) continue;
    lock.unlock();
    Work(slots_[slot], *job);
    job.reset();
    lock.lock();
  }
}

}  // namespace kestrom::media
