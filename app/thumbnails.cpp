/*
 * Makes thumbnails by handing the first bytes of a found item to the format plug-in registered for
 * its extension. The getter for files and the getter for raw finds take the same path: find the
 * module, examine what it offers, read the bytes, call the plug-in and move its picture into the
 * result. The worker runs them over a job list on its own thread and passes each finished record
 * to the deliver callback, stamped with the row and generation it was started for.
 * ThumbnailRunRows picks the rows around the scroll position.
 */
#include "app/thumbnails.h"

#include <algorithm>
#include <new>

#include "common/text_functions.h"
#include "common/trace.h"
#include "engine/registry/FormatPluginRegistry.h"
#include "platform/qx_strings.h"
#include "plugins/sdk/DiskMappingPointer.h"
#include "plugins/sdk/MemoryStream.h"

namespace qxapp {

namespace {

// Whether the plug-in offers what its data exports promise: code 2 when it declares a
// thumbnail kind without exporting the function for it.
struct PluginOffer {
  bool Text = false;
  bool Bitmap = false;
  // Can be true while the other kind is usable: the file getter then still tries that kind, the
  // raw getter gives up.
  bool Missing = false;
};

PluginOffer ExamineOffer(const CPluginModule& module, const char* textFn, const char* bitmapFn) {
  PluginOffer offer;
  if (module.GetDataExport(kExportHasThumbnail) != 0) {
    offer.Text = module.GetSymbol(textFn) != nullptr;
    offer.Missing |= !offer.Text;
  }
  if (module.GetDataExport(kExportHasThumbnailBitmap) != 0) {
    offer.Bitmap = module.GetSymbol(bitmapFn) != nullptr;
    offer.Missing |= !offer.Bitmap;
  }
  return offer;
}

std::wstring PluginText(const std::string& text) {
  return Utf8ToCString(text.data(), static_cast<int>(text.size()));
}

// Takes a picture into the result; the code the getter returns.
int TakePicture(PluginPicture picture, ThumbnailResult* result) {
  // A bitmap wins when the plug-in returned both kinds; with neither, the result is left
  // untouched.
  if (picture.Bitmap) {
    result->IsBitmap = true;
    result->Bitmap = std::move(picture.Bitmap);
    return kThumbDone;
  }
  if (!picture.Text.empty()) {
    result->IsBitmap = false;
    result->Text = PluginText(picture.Text);
    return kThumbDone;
  }
  return kThumbNothingMade;
}

}  // namespace

int GetFileThumbnail(const ThumbnailSource& source, FoundFileItem* item, ThumbnailResult* result) {
  if (item == nullptr || result == nullptr) return kThumbBadArgument;
  // The code for failures before the plug-in is called; a missing export raises it to
  // kThumbNoPlugin even if the other kind is then tried.
  int code = kThumbNothingMade;
  const std::wstring typeText = item->GetTypeText();
  const CPluginModule* module = source.Registry ? source.Registry->GetModuleByExtension(typeText) : nullptr;
  if (module == nullptr) return kThumbNoPlugin;
  const PluginOffer offer = ExamineOffer(*module, kExportGetPreviewText, kExportGetPreviewBitmap);
  if (offer.Missing) code = kThumbNoPlugin;
  if (!offer.Text && !offer.Bitmap) return code;
  if (!source.OpenFileStream) return code;
  try {
    // A smaller file passes 0, which asks for all of it.
    const uint64_t limit = item->Size >= kThumbnailReadLimit ? kThumbnailReadLimit : 0;
    std::unique_ptr<CMemoryStream> stream = source.OpenFileStream(item, limit);
    if (!stream) return code;
    const std::vector<uint8_t>& data = stream->GetData();
    if (data.empty()) return code;
    // Capped again, since a request for the whole file carries no limit of its own.
    const size_t size = std::min<size_t>(data.size(), kThumbnailReadLimit);
    return TakePicture(RequestDataThumbnail(*module, data.data(), size, qx::WideToUtf8(typeText)), result);
  } catch (const std::bad_alloc&) {
    // Memory was short for this file: this thumbnail fails, the others go on.
    return code;
  }
}

int GetRawItemThumbnail(const ThumbnailSource& source, const RawFoundItem* item, ThumbnailResult* result) {
  if (item == nullptr || result == nullptr) return kThumbBadArgument;
  const std::string extension = RawItemExtension(*item);
  const CPluginModule* module =
      source.Registry ? source.Registry->GetModuleByExtension(qx::AnsiToWide(extension)) : nullptr;
  if (module == nullptr) return kThumbNoPlugin;
  const PluginOffer offer = ExamineOffer(*module, kExportGetThumbnailText, kExportGetThumbnailBitmap);
  if (offer.Missing) return kThumbNoPlugin;
  if (!offer.Text && !offer.Bitmap) return kThumbNothingMade;
  if (source.DeepDevice == qx::kInvalidHandle) return kThumbNothingMade;

  const uint64_t start = RawItemFileStart(*item);
  DebugPrint(L"offset is %llx, size is %lld\n", static_cast<unsigned long long>(start),
             static_cast<long long>(item->Size));
  try {
    // The window covers the find from its sector on, at most kRawThumbnailWindow bytes. It is
    // filled here by one positioned read and has no handle of its own: a plug-in that seeks
    // outside it reads nothing, and the shared handle's file position is never moved.
    const uint64_t aligned = start - start % kHandleReaderSectorSize;
    // Bytes between the sector boundary and the find. With 512-byte sectors, a start of 1300 gives
    // aligned 1024 and lead 276.
    const uint64_t lead = start - aligned;
    // An unknown size of 0 still asks for one byte, so the read reaches past the lead.
    const uint64_t want = std::min<uint64_t>(item->Size == 0 ? 1 : item->Size, kRawThumbnailWindow);
    auto reader = std::make_unique<CDiskMappingPointer>(qx::kInvalidHandle, static_cast<int64_t>(aligned),
                                                        source.TargetKind, static_cast<int64_t>(want + lead));
    int64_t length = 0;
    // A length that is missing or not positive falls through to the device query; if that fails
    // too, 0 makes the window's own end stand in as the total length below.
    if (!qx::GetFileLength(source.DeepDevice, &length) || length <= 0) {
      if (!qx::GetDeviceLength(source.DeepDevice, &length)) length = 0;
    }
    uint32_t delivered = 0;
    const uint64_t toRead = std::min<uint64_t>(static_cast<uint64_t>(reader->WindowSize), want + lead);
    qx::ReadHandleAt(source.DeepDevice, static_cast<int64_t>(aligned), reader->Buffer,
                     static_cast<uint32_t>(toRead), &delivered);
    // Nothing of the find itself arrived. This also keeps the unsigned subtraction below from
    // wrapping.
    if (delivered <= lead) return kThumbNothingMade;
    reader->TotalLength = length > 0 ? length : static_cast<int64_t>(aligned + delivered);
    reader->WindowBase = static_cast<int64_t>(aligned);
    reader->ValidLength = delivered;
    reader->LastError = 0;
    // Counted from WindowBase, so the plug-in starts at the find's first byte, not at the sector
    // boundary.
    reader->Cursor = static_cast<int64_t>(lead);
    reader->SeekCursor = reader->Cursor;
    const uint64_t itemSize = item->Size;  // a packed field: copied, never bound by reference
    const uint64_t size = std::min<uint64_t>(itemSize, delivered - lead);
    return TakePicture(RequestReaderThumbnail(*module, reader.get(), size, extension), result);
  } catch (const std::bad_alloc&) {
    // The window could not be allocated: this thumbnail fails, the others go on.
    return kThumbNothingMade;
  }
}

std::vector<int> ThumbnailRunRows(int scrollPos, int scrollRange, int visibleCount) {
  std::vector<int> rows;
  if (visibleCount <= 0) return rows;
  // The scroll position as a share of the visible rows. For 200 rows at position 50 of 100, e is
  // 100, s is 80 and the run visits rows 80 to 134.
  int e = 0;
  if (scrollRange > 0) {
    e = static_cast<int>(static_cast<float>(visibleCount) * static_cast<float>(scrollPos) /
                         static_cast<float>(scrollRange));
  }
  const int s = std::max(0, e - kThumbnailRowsAbove);
  // The skipped 0 still uses up one of the values, so a list at the top yields at most rows 1 to
  // 54.
  for (int n = s, values = 0; values < kThumbnailRunRows && n <= visibleCount; ++n, ++values) {
    if (n > 0) rows.push_back(n);  // 0 names no row
  }
  return rows;
}

// The running thread uses this object's flag and counter, so it must end before they are
// destroyed.
CThumbnailWorker::~CThumbnailWorker() {
  SetStop(true);
  m_thread.Join(qx::kInfinite);
}

bool CThumbnailWorker::Start(std::vector<ThumbnailJob> jobs, ThumbnailSource source, uint64_t generation,
                             DeliverFn deliver) {
  if (m_thread.IsRunning()) return false;
  m_nVisited.store(0);
  // Must come before the thread starts, or an earlier stop would end the new run at its first row.
  // A caller that wants runs held back has to test IsStopSet before calling Start.
  m_nStop.store(0);
  // The run owns its job list and source, but the File pointers in the jobs are only borrowed and
  // must outlive it.
  return m_thread.Start([this, jobs = std::move(jobs), source = std::move(source), generation,
                         deliver = std::move(deliver)]() mutable {
    for (ThumbnailJob& job : jobs) {
      // Tested between rows only: a plug-in call already under way is finished first.
      if (m_nStop.load() != 0) break;
      m_nVisited.fetch_add(1);
      auto result = std::make_unique<ThumbnailResult>();
      result->Row = job.Row;
      result->Generation = generation;
      result->Extension = job.Extension;
      int code = job.IsRaw ? GetRawItemThumbnail(source, &job.Raw, result.get())
                           : GetFileThumbnail(source, job.File, result.get());
      // A job without a file is skipped and delivers nothing, though it was counted as visited.
      if (code == kThumbBadArgument) continue;
      result->Code = code;
      if (code != kThumbDone) result->IsBitmap = true;  // an icon thumbnail, drawn by the row
      if (!deliver || !deliver(std::move(result))) break;
    }
  });
}

}  // namespace qxapp
