// The rows of the result list "listFile": one per found item, shown as a line with columns
// (list view) or as a 150 x 142 tile with a 140 x 100 thumbnail (thumbnail view).
//
// The list keeps rows as records (ui/list.h), so a million found items stay cheap: a row is
// its item pointer (the tag, not owned), its check state and a state byte. What a row adds
// lives here: the thumbnail of the rows that have one, kept zlib-compressed and inflated only
// to be painted, or its text. CListThumbElementUI is the handle through which the rest of the
// window reaches one row (check, thumbnail, hit rectangles); CResultRows paints the rows,
// takes their mouse events and raises "thumbcheck" and "thumbpreview".
//
// Every text of a row is drawn as plain text: names read from a disk may hold mark-up
// characters and are never interpreted.
#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/FoundFileItem.h"
#include "engine/deepscan/RawFoundItem.h"
#include "ui/list.h"

namespace qxapp {

struct ThumbnailResult;

// Thumbnail states of a row.
enum ThumbnailState : uint8_t {
  kThumbNotLoaded = 0,
  kThumbText = 1,
  kThumbBitmap = 2,
  kThumbMedia = 3,  // audio or video: a play mark, never loaded
};

// Sizes of the two views.
constexpr int kListRowHeight = 22;
constexpr int kTileWidth = 150;
constexpr int kTileHeight = 142;
// View modes as the settings store them.
constexpr int kViewModeThumbnails = 0;
constexpr int kViewModeList = 1;

class CResultRows;

// One row of the result list.
class CListThumbElementUI {
 public:
  CListThumbElementUI(CResultRows* rows, qx::ui::ListRowId row) : m_pRows(rows), m_row(row) {}
  bool IsValid() const;
  qx::ui::ListRowId GetRow() const { return m_row; }

  // The row's check state, mirrored into the list's check-selection state; repaints.
  void SetCheck(bool checked);
  bool GetCheck() const;
  uint8_t GetThumbnailState() const;
  // The two halves of a finished thumbnail: a bitmap (BGRA, premultiplied, width x 4 bytes a
  // row) or a text. A bitmap that cannot be compressed leaves the row in state 2 without
  // data (it paints its frame, check box and name only).
  void SetThumbnailBitmap(const uint8_t* pixels, int width, int height, int stride);
  void SetThumbnailText(const std::wstring& text);
  // An icon in place of a thumbnail (nothing was made); with the "no preview" text when asked.
  void SetThumbnailIcon(const std::wstring& extension, bool unsupported);
  FoundFileItem* GetFile() const;
  RawFoundItem* GetRaw() const;
  // Hit rectangles, in the coordinates of the row's rectangle rcItem; viewToWindow is what
  // takes those coordinates to the window's (the list view's columns are known there).
  QRect GetCheckBoxRect(const QRect& rcItem) const;
  QRect GetPreviewZoneRect(const QRect& rcItem, const QPoint& viewToWindow = QPoint()) const;

 private:
  CResultRows* m_pRows;
  qx::ui::ListRowId m_row;
};

class CResultRows {
 public:
  CResultRows() = default;
  CResultRows(const CResultRows&) = delete;
  CResultRows& operator=(const CResultRows&) = delete;

  // Takes the list over: its painter, mouse handler, text and tool-tip callbacks.
  void Attach(qx::ui::CListUI* list);
  qx::ui::CListUI* GetList() const { return m_pList; }

  // Appends one row for an item (one of file and raw), sized for the view mode.
  qx::ui::ListRowId AddRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible);
  // Removes every row and its thumbnail; rows made before are gone for good (the generation
  // changes, so late thumbnail results for them are dropped).
  void Clear();
  uint64_t GetGeneration() const { return m_nGeneration; }
  CListThumbElementUI Element(qx::ui::ListRowId row) { return CListThumbElementUI(this, row); }

  // Stores a finished thumbnail in its row; false (and nothing changes) when the result is
  // for another generation or a row that is gone.
  bool ApplyThumbnail(ThumbnailResult& result);

  // Switches the cell layout of the list (kViewModeList or kViewModeThumbnails).
  void SetViewMode(int mode);
  int GetViewMode() const { return m_nViewMode; }

  // Texts of the thumbnail states (language file).
  void SetTexts(std::wstring creating, std::wstring unsupported) {
    m_strCreating = std::move(creating);
    m_strUnsupported = std::move(unsupported);
  }

  // Thumbnails held (for tests and the memory figures).
  size_t GetThumbnailCount() const { return m_thumbs.size(); }
  // The thumbnail picture of a row inflated again (null image when it holds none).
  QImage GetThumbnailImage(qx::ui::ListRowId row) const;
  std::wstring GetThumbnailText(qx::ui::ListRowId row) const;

  // Column texts: 0 name, 1 size, 2 folder, 3 time (what a header item named FileName,
  // FileSize, FilePath, LastModify shows).
  std::wstring ColumnText(qx::ui::ListRowId row, int field) const;

 private:
  friend class CListThumbElementUI;
  struct Thumb {
    std::vector<uint8_t> Packed;  // zlib-compressed pixels
    uint32_t Size = 0;            // bytes of the pixels when inflated
    int Width = 0;
    int Height = 0;
    std::wstring Text;
    std::wstring IconExtension;
    bool Icon = false;
    bool Unsupported = false;
  };
  enum : uint8_t { kStateMask = 0x03, kRawRow = 0x80 };

  bool PaintRow(const qx::ui::ListItemPaintInfo& info);
  void PaintTile(const qx::ui::ListItemPaintInfo& info);
  bool HandleMouse(const qx::ui::ListItemMouseInfo& info);
  void SetState(qx::ui::ListRowId row, uint8_t state);
  uint8_t GetState(qx::ui::ListRowId row) const;
  bool IsRaw(qx::ui::ListRowId row) const;
  QImage Inflate(const Thumb& thumb) const;
  std::wstring NameOf(qx::ui::ListRowId row) const;
  void MapColumns();

  qx::ui::CListUI* m_pList = nullptr;
  std::unordered_map<qx::ui::ListRowId, Thumb> m_thumbs;
  std::vector<int> m_vecColumnField;  // header column -> field of ColumnText, -1 none
  uint64_t m_nGeneration = 1;
  int m_nViewMode = kViewModeList;
  std::wstring m_strCreating = L"Creating preview...";
  std::wstring m_strUnsupported = L"No preview available";
  qx::ui::ListRowId m_pressRow = qx::ui::kNoRow;
  bool m_bPressOnCheck = false;
};

}  // namespace qxapp
