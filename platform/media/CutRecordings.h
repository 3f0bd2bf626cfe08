#pragma once
// What the readers share about recordings cut off before their index was written (the disk
// filled, the recording program died): which chunks of an AVI are whole, and which pictures
// decode on their own, since such a file gives every packet as a keyframe.

#include <QFile>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kestrom::media {

/**
 * @brief Whether the AVI chunk whose header starts at headerPos, of the length it declares, is
 * whole: it fits in the file and what follows it is the file's end or another chunk. Where a
 * writer stopped in a file larger than what it wrote (preallocated, or an older recording
 * cleared), the chunk it was writing is followed by zeros and its end is not known to be there.
 */
bool AviChunkWhole(QFile& file, int64_t headerPos, uint32_t length, int64_t fileSize);

/** @brief Whether a video packet starts a picture that decodes on its own. */
bool IsKeyPicture(AVCodecID codec, const AVPacket* packet);

}  // namespace kestrom::media
