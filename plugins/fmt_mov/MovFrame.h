// The thumbnail of a movie: the video frame a tenth into its duration, decoded with FFmpeg
// from the bytes in memory (libavformat's QuickTime/MP4 demuxer over an I/O context of our
// own, libavcodec, libswscale to BGRA).
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/sdk/ImageFit.h"

namespace mov {

// Packets read at most while looking for the frame, and frames decoded at most from the key
// frame before the tenth up to it: one thumbnail never decodes a whole movie.
constexpr int kMaxPacketsRead = 4096;
constexpr int kMaxFramesDecoded = 64;

// An ImageDecodeProc over the movie's bytes: the frame, already scaled to the size it is drawn
// at in the request's box (its natural size with NoScale), so that no full-size copy of a
// large frame is made. False when the bytes hold no decodable video or the duration is not
// known.
bool DecodeMovieFrame(const uint8_t* data, size_t size, const FitRequest& request, DecodedImage* out);

}  // namespace mov
