// Audio or video by extension (see media_kinds.h).
#include "app/media_kinds.h"

#include <iterator>

namespace qxapp {

namespace {

// One row pairs an extension, written as LookupMediaKind compares it, with the MediaKind value
// returned for it.
struct MediaKindEntry {
  const wchar_t* Extension;
  int Kind;
};

// No extension appears twice, so the order of the rows doesn't change a result. A second row for
// the same text would never be reached.
constexpr MediaKindEntry kMediaKinds[] = {
    {L"avi", kMediaVideo},  {L"mov", kMediaVideo},  {L"mp4", kMediaVideo},  {L"wmv", kMediaVideo},
    {L"rm", kMediaVideo},   {L"mkv", kMediaVideo},  {L"3gp", kMediaVideo},  {L"swf", kMediaVideo},
    {L"mpg", kMediaVideo},  {L"rmvb", kMediaVideo}, {L"m2ts", kMediaVideo}, {L"mts", kMediaVideo},
    {L"webm", kMediaVideo}, {L"m4v", kMediaVideo},  {L"flv", kMediaVideo},  {L"vob", kMediaVideo},
    {L"f4v", kMediaVideo},  {L"ts", kMediaVideo},   {L"m2t", kMediaVideo},  {L"mp3", kMediaAudio},
    {L"ogg", kMediaAudio},  {L"wav", kMediaAudio},  {L"wma", kMediaAudio},  {L"pcm", kMediaAudio},
    {L"aif", kMediaAudio},  {L"au", kMediaAudio},   {L"wv", kMediaAudio},   {L"mp2", kMediaAudio},
    {L"amr", kMediaAudio},  {L"flac", kMediaAudio}, {L"ape", kMediaAudio},  {L"ac3", kMediaAudio},
    {L"mmf", kMediaAudio},  {L"m4a", kMediaAudio},  {L"3gpp", kMediaAudio},
};

}  // namespace

int LookupMediaKind(const std::wstring& extension) {
  for (const MediaKindEntry& entry : kMediaKinds) {
    // The whole text is compared, so "3gp" gives kMediaVideo while the longer "3gpp" gives
    // kMediaAudio. An empty extension or one with its dot, such as ".mp4", matches no row.
    if (extension == entry.Extension) return entry.Kind;
  }
  return kMediaNone;
}

size_t GetMediaKindCount() { return std::size(kMediaKinds); }

}  // namespace qxapp
