// Audio or video, by file extension: the table the result list and the preview use to choose
// the media window for a found file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qxapp {

enum MediaKind : int { kMediaAudio = 0, kMediaVideo = 1, kMediaNone = 2 };

class MediaKindMap {
 public:
  // Fills the table: the video extensions, then the audio ones (lower case, without dot).
  MediaKindMap();

  // The kind of the first entry whose text equals extension exactly (case matters: "MP4" is
  // not in the table); kMediaNone when no entry does.
  int Lookup(const std::wstring& extension) const;
  size_t GetCount() const { return m_entries.size(); }

 private:
  std::vector<std::pair<const wchar_t*, int>> m_entries;  // never changed after construction
};

}  // namespace qxapp
