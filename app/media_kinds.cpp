// Audio or video by extension (see media_kinds.h).
#include "app/media_kinds.h"

namespace qxapp {

namespace {

constexpr const wchar_t* kVideoExtensions[] = {L"avi", L"mov", L"mp4",  L"wmv",  L"rm",  L"mkv",  L"3gp",
                                               L"swf", L"mpg", L"rmvb", L"m2ts", L"mts", L"webm", L"m4v",
                                               L"flv", L"vob", L"f4v",  L"ts",   L"m2t"};
constexpr const wchar_t* kAudioExtensions[] = {L"mp3", L"ogg", L"wav", L"wma", L"pcm",  L"aif",
                                               L"au",  L"wv",  L"mp2", L"amr", L"flac", L"ape",
                                               L"ac3", L"mmf", L"m4a", L"3gpp"};

}  // namespace

MediaKindMap::MediaKindMap() {
  for (const wchar_t* ext : kVideoExtensions) m_entries.emplace_back(ext, kMediaVideo);
  for (const wchar_t* ext : kAudioExtensions) m_entries.emplace_back(ext, kMediaAudio);
}

int MediaKindMap::Lookup(const std::wstring& extension) const {
  for (const auto& [text, kind] : m_entries) {
    if (extension == text) return kind;
  }
  return kMediaNone;
}

}  // namespace qxapp
