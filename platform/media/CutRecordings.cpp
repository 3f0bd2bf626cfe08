/*
 * Decides, for recordings read without a trustworthy index, whether an AVI chunk is whole and
 * whether a video packet's picture decodes without earlier ones.
 */
#include "platform/media/CutRecordings.h"

#include <algorithm>

namespace kestrom::media {

bool AviChunkWhole(QFile& file, int64_t headerPos, uint32_t length, int64_t fileSize) {
  const int64_t end = headerPos + 8 + int64_t{length};
  if (end > fileSize) return false;
  // Chunks are padded to even length: headerPos 100 with length 5 ends at 113 and the next chunk
  // starts at 114.
  const int64_t next = end + (length & 1);
  // No room left for another chunk's id: the chunk reaches the file's end.
  if (next + 4 > fileSize) return true;
  if (!file.seek(next)) return false;
  const QByteArray id = file.read(4);
  // Chunk ids are printable characters; zeros left past a writer's stop fail here.
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IsKeyPicture(AVCodecID codec, const AVPacket* packet) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  if (descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY)) return true;
  const uint8_t* d = packet->data;
  const int size = packet->size;
  switch (codec) {
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
      return size > 0 && (d[0] >> 6) == 0;  // picture type in the first two bits, 0 = intra
    case AV_CODEC_ID_MPEG4:
      // Finds the MPEG-4 picture start code; the top two bits of the byte after it give the coding
      // type, 0 meaning intra.
      for (int i = 0; i + 4 < size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6) return (d[i + 4] >> 6) == 0;
      return false;
    default:
      return packet->flags & AV_PKT_FLAG_KEY;
  }
}

}  // namespace kestrom::media
