#pragma once
// One conversion shared out in horizontal bands among the caller and a few helper threads.
//
// The caller takes bands too, as many as are left when it gets to them: a helper that is woken
// late (by milliseconds on a busy or virtual machine) finds none left and goes back to sleep, so
// a conversion never waits for a thread that has not started, only for bands already begun.
// Each thread converts with a context of its own. The bands are written side by side: the
// caller's memory must leave room after every line for what the vector code runs over.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace kestrom::media {

class PictureBands {
 public:
  /** @brief Up to threads threads in all, the caller's among them (at least two to be of use). */
  explicit PictureBands(int threads);
  ~PictureBands();
  PictureBands(const PictureBands&) = delete;
  PictureBands& operator=(const PictureBands&) = delete;

  /** @brief Readies the conversion (as sws_getContext takes it); false when it cannot be made. */
  bool Prepare(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int width, int height, AVPixelFormat format,
               int flags);
  /** @brief Sets colour-space details (as sws_setColorspaceDetails) for the prepared conversion. */
  void SetColorspaceDetails(const int* coefficients, int srcRange, int dstRange);
  /** @brief Converts a whole source picture into dst. */
  bool Convert(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4], const int dstStride[4]);
  /** @brief The same with YuvToRgb, for a conversion it handles (fullRange as it takes it). */
  bool Convert(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4], const int dstStride[4],
               bool fullRange);

 private:
  struct Job;
  struct Slot {
    SwsContext* context = nullptr;
    AVFrame* source = nullptr;  // the job's pictures, as the slice interface takes them
    AVFrame* target = nullptr;
  };
  // Shares a conversion out (with YuvToRgb when own) and takes bands until it is done.
  bool Run(const uint8_t* const src[], const int srcStride[], uint8_t* const dst[4], const int dstStride[4], bool own,
           bool fullRange);
  void Work(Slot& slot, Job& job);                 // takes bands until none are left
  bool Band(Slot& slot, const Job& job, int band);  // converts one
  void Help(size_t slot);                          // a helper's life
  void FreeContexts();

  std::vector<Slot> slots_;  // the caller's first, then one for each helper
  std::array<int, 7> key_ = {};
  int rows_ = 0;  // rows of a band

  std::mutex mutex_;
  std::condition_variable work_;  // a job was posted, or the helpers are to go
  std::condition_variable done_;  // the last band of a job is done
  std::shared_ptr<Job> job_;      // the job under way (mutex_)
  std::atomic<uint64_t> posted_{0};  // counts the jobs posted (changed under mutex_)
  bool quit_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace kestrom::media
