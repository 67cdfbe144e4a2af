// Audio or video, by file extension: the table the result list and the preview use to choose
// the media window for a found file.
#pragma once

#include <cstddef>
#include <string>

namespace qxapp {

enum MediaKind : int { kMediaAudio = 0, kMediaVideo = 1, kMediaNone = 2 };

// The kind of the first entry (the video extensions, then the audio ones; lower case, without
// dot) whose text equals extension exactly (case matters: "MP4" is not in the table);
// kMediaNone when no entry does.
int LookupMediaKind(const std::wstring& extension);
// The number of entries in the table.
size_t GetMediaKindCount();

}  // namespace qxapp
