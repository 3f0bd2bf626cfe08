#pragma once
// FFmpeg's multiplexers over our own byte sink: the container is written through a custom I/O
// context whose writes and seeks go to positions in the sink (the file writer's stream, or a
// file of a writer filter itself).

#include "platform/dshow/base/Types.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kestrom::dshow {

/** @brief Where a multiplexer's bytes go, by position. */
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual HRESULT Write(int64_t position, const uint8_t* data, int length) = 0;
  /** @brief Whether the destination still holds bytes from before (an older file's): nothing written yet. */
  virtual bool HoldsOlderBytes() { return false; }
  /** @brief The container begins: what the destination held before goes now, whatever the first write. */
  virtual HRESULT ReleaseOlderBytes() { return com::S_OK; }
};

/** @brief A file written at positions (for writers that hold their own file). */
class PositionalFile final : public ByteSink {
 public:
  ~PositionalFile() override;
  /**
   * @brief Opens for writing. With overwrite, what an existing file held stays until the first
   * write (or ReleaseOlderBytes) and goes then: a writer that never writes leaves it as it was.
   */
  HRESULT Open(const QString& path, bool overwrite);
  HRESULT Write(int64_t position, const uint8_t* data, int length) override;
  bool HoldsOlderBytes() override;
  HRESULT ReleaseOlderBytes() override;
  HRESULT Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool truncatePending_ = false;
};

class Muxer {
 public:
  Muxer();
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  /** @brief Starts a container of FFmpeg's format name ("avi", "asf", "mpeg"). */
  HRESULT Open(const char* format, ByteSink* sink);
  /** @brief Adds a stream; time base is a hint the format may replace (read it back after the header). */
  AVStream* AddStream(const AVCodecParameters* par, AVRational timeBase);
  /** @brief Writes the header now (the sink's older bytes go first). */
  HRESULT WriteHeader(AVDictionary** options = nullptr);
  /**
   * @brief Holds the header back until WriteHeldHeader, called before the first packet, or the
   * end: a container that never got a packet then leaves a sink holding older bytes as it was.
   * written runs once the header is out (the streams' time bases are the format's from then).
   */
  void HoldHeader(std::function<void()> written);
  /** @brief Writes the held header, once (S_OK when none is held). */
  HRESULT WriteHeldHeader();
  /**
   * @brief Writes one packet; pts in the stream's time base. Interleaved writing buffers packets
   * so that streams alternate in time; otherwise each goes out as it comes. With a holder of
   * the bytes, the interleaving queue keeps a share of it instead of a copy.
   */
  HRESULT WritePacket(int stream, const uint8_t* data, int length, int64_t pts, int64_t duration, bool key,
                      bool interleaved, std::shared_ptr<void> holder = nullptr);
  /**
   * @brief Writes what is buffered and the index; closes the container. A header still held (no
   * packet came) is written first, unless the sink holds older bytes: then nothing is written
   * and the answer is S_FALSE.
   */
  HRESULT Finish();
  void Abort();

  bool IsOpen() const { return context_ != nullptr; }
  AVFormatContext* Context() const { return context_; }
  /** @brief The first error the sink reported (S_OK when none). */
  HRESULT SinkError() const { return sinkError_; }

 private:
  static void ReleaseHolder(void* opaque, uint8_t* data);
  static int WriteCallback(void* opaque, uint8_t* data, int length);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);
  void Free();

  ByteSink* sink_ = nullptr;
  AVFormatContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t position_ = 0;
  int64_t size_ = 0;
  bool headerWritten_ = false;
  bool headerHeld_ = false;
  std::function<void()> headerDone_;
  HRESULT sinkError_ = 0;
};

}  // namespace kestrom::dshow
