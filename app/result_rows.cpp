/*
 * Binds found items to the rows of a list control and paints them, either as plain lines or as
 * thumbnail tiles. A row carries just an item pointer as its tag and a state byte; the list asks
 * for its texts through callbacks, and thumbnails lie zlib-packed in a map keyed by row id. Attach
 * installs the callbacks, AddRow fills the rows, and ApplyThumbnail later moves a row out of its
 * not-loaded state through a short-lived CListThumbElementUI. The tag is untyped, so the kRawRow
 * bit of the state decides which item type it is cast to. Painting and mouse handling take their
 * check box and preview areas from the same functions, so what is drawn is what can be clicked.
 */
#include "app/result_rows.h"

#include <zlib.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>
#include <new>

#include "app/thumbnails.h"
#include "common/text_functions.h"
#include "platform/qx_strings.h"
#include "ui/paint_manager.h"
#include "ui/paint_utils.h"

namespace qxapp {

using namespace qx::ui;

namespace {

constexpr uint32_t kNameColor = 0xFF242323;
constexpr uint32_t kCompressedColor = 0xFF0034FF;
constexpr uint32_t kEncryptedColor = 0xFF13920D;
constexpr uint32_t kThumbTextColor = 0xFF090909;
constexpr uint32_t kFrameColor = 0xFF909090;
constexpr uint32_t kCheckColor = 0xFF0B84E0;
// GetCheckBoxRect builds both the painted box and the click area from this side, so a change moves
// them together; in lines it has to agree with the box the list draws itself.
constexpr int kCheckSide = 14;

// Values held in m_vecColumnField; a header column without one of these fields is stored there as
// -1 and yields empty text.
enum ColumnField : int { kFieldName = 0, kFieldSize = 1, kFieldPath = 2, kFieldTime = 3 };

void DrawCheckBox(QPainter& p, const QRect& rc, bool checked) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  // The half-pixel inset puts the outline on pixel centres, which keeps it sharp under
  // antialiasing.
  const QRectF box = QRectF(rc).adjusted(0.5, 0.5, -0.5, -0.5);
  if (checked) {
    p.setPen(Qt::NoPen);
    p.setBrush(ColorFromArgb(kCheckColor));
    p.drawRoundedRect(box, 3, 3);
    QPen tick(Qt::white, 2);
    tick.setCapStyle(Qt::RoundCap);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
    path.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
    p.drawPath(path);
  } else {
    p.setPen(QPen(ColorFromArgb(0xFFB8C0CC), 1.2));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, 3, 3);
  }
  p.restore();
}

}  // namespace

// ---- one row ----

bool CListThumbElementUI::IsValid() const {
  // The element holds a row id, not the row, so the list is asked again on each use: a row removed
  // in the meantime turns the setters into no-ops and the getters into empty answers.
  return m_pRows && m_pRows->m_pList && m_pRows->m_pList->GetRowIndex(m_row) >= 0;
}

// Changes the check mark of the list's row and does not write the item's own Checked flag;
// HandleMouse reports a click separately with "thumbcheck".
void CListThumbElementUI::SetCheck(bool checked) {
  if (!IsValid()) return;
  m_pRows->m_pList->SetRowChecked(m_row, checked);
  m_pRows->m_pList->InvalidateRow(m_row);
}

bool CListThumbElementUI::GetCheck() const { return IsValid() && m_pRows->m_pList->IsRowChecked(m_row); }

uint8_t CListThumbElementUI::GetThumbnailState() const { return IsValid() ? m_pRows->GetState(m_row) : 0; }

FoundFileItem* CListThumbElementUI::GetFile() const {
  // The tag of a deep-scan row points to a RawFoundItem, so it must be ruled out before the cast;
  // GetRaw tests the opposite.
  if (!IsValid() || m_pRows->IsRaw(m_row)) return nullptr;
  return reinterpret_cast<FoundFileItem*>(m_pRows->m_pList->GetRowTag(m_row));
}

RawFoundItem* CListThumbElementUI::GetRaw() const {
  if (!IsValid() || !m_pRows->IsRaw(m_row)) return nullptr;
  return reinterpret_cast<RawFoundItem*>(m_pRows->m_pList->GetRowTag(m_row));
}

// Stores a copy of the pixels, so the caller's buffer is not needed afterwards. The state becomes
// kThumbBitmap before the data is checked: null, badly sized or unpackable input leaves an empty
// entry, and the tile stops showing its waiting text.
void CListThumbElementUI::SetThumbnailBitmap(const uint8_t* pixels, int width, int height, int stride) {
  if (!IsValid()) return;
  CResultRows::Thumb& thumb = m_pRows->m_thumbs[m_row];
  thumb = CResultRows::Thumb();
  m_pRows->SetState(m_row, kThumbBitmap);
  // Each row is read for width x 4 bytes, so a smaller stride is refused, and with it a negative
  // one. A width of 100 needs a stride of at least 400.
  if (pixels != nullptr && width > 0 && height > 0 && stride >= width * 4) {
    try {
      // Rows of exactly width x 4 bytes, then compressed.
      std::vector<uint8_t> plain(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
      // Drops the padding at the row ends: with width 3 and stride 16, 12 bytes are taken from
      // offsets 0, 16, 32 and placed at 0, 12, 24.
      for (int y = 0; y < height; ++y) {
        std::copy_n(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    static_cast<size_t>(width) * 4,
                    plain.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
      }
      // compressBound gives the worst-case length; compress then replaces packed with the real
      // one. The buffer is cut to that, because Inflate passes its size as the length of the
      // input.
      uLongf packed = compressBound(static_cast<uLong>(plain.size()));
      std::vector<uint8_t> buffer(packed);
      if (compress(buffer.data(), &packed, plain.data(), static_cast<uLong>(plain.size())) == Z_OK) {
        buffer.resize(packed);
        thumb.Packed = std::move(buffer);
        // The unpacked length is kept because the zlib stream is unpacked into a buffer the caller
        // must size beforehand.
        thumb.Size = static_cast<uint32_t>(plain.size());
        thumb.Width = width;
        thumb.Height = height;
      }
    } catch (const std::bad_alloc&) {
      thumb = CResultRows::Thumb();  // no data: the row paints its frame only
    }
  }
  m_pRows->m_pList->InvalidateRow(m_row);
}

void CListThumbElementUI::SetThumbnailText(const std::wstring& text) {
  if (!IsValid()) return;
  CResultRows::Thumb& thumb = m_pRows->m_thumbs[m_row];
  thumb = CResultRows::Thumb();
  thumb.Text = text;
  m_pRows->SetState(m_row, kThumbText);
  m_pRows->m_pList->InvalidateRow(m_row);
}

// Uses the state kThumbBitmap as well; PaintTile tells an icon from a picture by the Icon flag,
// not by the state.
void CListThumbElementUI::SetThumbnailIcon(const std::wstring& extension, bool unsupported) {
  if (!IsValid()) return;
  CResultRows::Thumb& thumb = m_pRows->m_thumbs[m_row];
  thumb = CResultRows::Thumb();
  thumb.Icon = true;
  thumb.Unsupported = unsupported;
  thumb.IconExtension = extension;
  m_pRows->SetState(m_row, kThumbBitmap);
  m_pRows->m_pList->InvalidateRow(m_row);
}

// rc is the item's rectangle in the rows' coordinates. In a tile the box starts at 116, below the
// 110-pixel preview zone; in a line it is centred, so a height of 24 puts it (24 - 14) / 2 = 5
// pixels down.
QRect CListThumbElementUI::GetCheckBoxRect(const QRect& rc) const {
  if (m_pRows && m_pRows->m_nViewMode == kViewModeThumbnails) {
    return QRect(rc.left() + 10, rc.top() + 116, kCheckSide, kCheckSide);
  }
  // Where the list draws its own check box in a line.
  return QRect(rc.left() + 6, rc.top() + (rc.height() - kCheckSide) / 2, kCheckSide, kCheckSide);
}

// The area whose click asks for a preview: the top of a tile, or the visible "ListPreview" column
// of a line. Without such a column the result is an empty rectangle, which contains no point, so
// nothing reacts.
QRect CListThumbElementUI::GetPreviewZoneRect(const QRect& rc, const QPoint& viewToWindow) const {
  if (m_pRows && m_pRows->m_nViewMode == kViewModeThumbnails)
    return QRect(rc.left(), rc.top(), rc.width(), 110);
  CListUI* list = m_pRows ? m_pRows->m_pList : nullptr;
  if (list && list->GetHeader()) {
    for (int c = 0; c < list->GetHeader()->GetCount(); ++c) {
      CControlUI* item = list->GetHeader()->GetItemAt(c);
      if (item && item->GetName() == L"ListPreview" && item->IsVisible()) {
        // The column's place, from window to the rows' coordinates.
        const QRect column = list->GetColumnRect(c).translated(-viewToWindow);
        // The last 10 pixels of the column stay out of the zone; the lower bound of 0 keeps a very
        // narrow column from giving a negative width.
        return QRect(column.left(), rc.top(), std::max(0, column.width() - 10), rc.height());
      }
    }
  }
  return QRect();
}

// ---- the rows ----

void CResultRows::Attach(CListUI* list) {
  // The callbacks capture this object, so it must outlive the list's use of them. The columns are
  // mapped once here; a header changed later needs MapColumns again.
  m_pList = list;
  if (!list) return;
  MapColumns();
  list->SetItemShowHtml(false);
  list->SetTextCallback([this](CListUI*, ListRowId row, int column) -> std::wstring {
    if (column < 0 || column >= static_cast<int>(m_vecColumnField.size())) return std::wstring();
    const int field = m_vecColumnField[static_cast<size_t>(column)];
    return field < 0 ? std::wstring() : ColumnText(row, field);
  });
  list->SetToolTipCallback([this](CListUI*, ListRowId row) { return NameOf(row); });
  list->SetItemPainter([this](const ListItemPaintInfo& info) { return PaintRow(info); });
  list->SetItemMouseHandler([this](const ListItemMouseInfo& info) { return HandleMouse(info); });
}

// Columns are recognised by their header item's name, so their order is free: ListPreview,
// FileName, FileSize gives -1, 0, 1. A header without items still gets one column, the name.
void CResultRows::MapColumns() {
  m_vecColumnField.clear();
  CListHeaderUI* header = m_pList ? m_pList->GetHeader() : nullptr;
  if (!header) return;
  for (int c = 0; c < header->GetCount(); ++c) {
    CControlUI* item = header->GetItemAt(c);
    const std::wstring name = item ? item->GetName() : std::wstring();
    int field = -1;
    if (name == L"FileName") field = kFieldName;
    if (name == L"FileSize") field = kFieldSize;
    if (name == L"FilePath") field = kFieldPath;
    if (name == L"LastModify") field = kFieldTime;
    m_vecColumnField.push_back(field);
  }
  if (m_vecColumnField.empty()) m_vecColumnField.push_back(kFieldName);
}

// The row refers to the item without owning it, so the item must live until the row is gone. If
// both pointers are set, file wins; if neither is, no row is added.
ListRowId CResultRows::AddRow(FoundFileItem* file, RawFoundItem* raw, bool media, bool visible) {
  if (!m_pList || (file == nullptr && raw == nullptr)) return kNoRow;
  const uintptr_t tag = file ? reinterpret_cast<uintptr_t>(file) : reinterpret_cast<uintptr_t>(raw);
  const ListRowId row = m_pList->AddRow({}, tag, visible);
  if (row == kNoRow) return row;
  uint8_t state = media ? kThumbMedia : kThumbNotLoaded;
  // Without this bit the tag would later be cast to FoundFileItem.
  if (file == nullptr) state |= kRawRow;
  m_pList->SetRowState(row, state);
  const bool checked = file ? file->Checked != 0 : raw->Checked != 0;
  if (checked) m_pList->SetRowChecked(row, true);
  return row;
}

// Raising the generation makes ApplyThumbnail drop results that were requested for the rows
// removed here, even if a new row has the same id. The forgotten press keeps a later release from
// counting as a click.
void CResultRows::Clear() {
  ++m_nGeneration;
  m_thumbs.clear();
  m_pressRow = kNoRow;
  if (m_pList) m_pList->RemoveAll();
}

// Returns false when the result is dropped: it belongs to an earlier generation, its row is gone,
// or the row is media, which keeps its play picture.
bool CResultRows::ApplyThumbnail(ThumbnailResult& result) {
  if (result.Generation != m_nGeneration || !m_pList || m_pList->GetRowIndex(result.Row) < 0) return false;
  CListThumbElementUI element = Element(result.Row);
  if (element.GetThumbnailState() == kThumbMedia) return false;
  if (result.Code != kThumbDone) {
    element.SetThumbnailIcon(result.Extension, result.Code == kThumbNoPlugin);
  } else if (!result.IsBitmap) {
    element.SetThumbnailText(result.Text);
  } else if (result.Bitmap) {
    element.SetThumbnailBitmap(result.Bitmap->Pixels, result.Bitmap->Width, result.Bitmap->Height,
                               result.Bitmap->Stride);
  } else {
    // A finished result without pixels still has to leave kThumbNotLoaded, otherwise the tile
    // would go on showing the waiting text.
    element.SetThumbnailBitmap(nullptr, 0, 0, 0);
  }
  return true;
}

// Any value but kViewModeThumbnails means the list mode. m_nViewMode also steers the hit areas, so
// the list's mode should be changed through here and not directly.
void CResultRows::SetViewMode(int mode) {
  m_nViewMode = mode == kViewModeThumbnails ? kViewModeThumbnails : kViewModeList;
  if (!m_pList) return;
  m_pList->SetTileSize(QSize(kTileWidth, kTileHeight));
  m_pList->SetItemHeight(kListRowHeight);
  m_pList->SetViewMode(m_nViewMode == kViewModeThumbnails ? ListViewMode::kTile : ListViewMode::kList);
}

// Replaces the bits under kStateMask and keeps the others, so a new thumbnail state does not cost
// a row its kRawRow mark.
void CResultRows::SetState(ListRowId row, uint8_t state) {
  if (!m_pList) return;
  const uint8_t old = m_pList->GetRowState(row);
  m_pList->SetRowState(row, static_cast<uint8_t>((old & ~kStateMask) | (state & kStateMask)));
}

uint8_t CResultRows::GetState(ListRowId row) const {
  return m_pList ? static_cast<uint8_t>(m_pList->GetRowState(row) & kStateMask) : 0;
}

bool CResultRows::IsRaw(ListRowId row) const { return m_pList && (m_pList->GetRowState(row) & kRawRow) != 0; }

std::wstring CResultRows::NameOf(ListRowId row) const { return ColumnText(row, kFieldName); }

// The one source of a row's texts, for the columns, the tooltip and the tile's name. Deep-scan
// finds have only a name and a size here; their other fields are empty, as is a row without a tag.
std::wstring CResultRows::ColumnText(ListRowId row, int field) const {
  if (!m_pList) return std::wstring();
  const uintptr_t tag = m_pList->GetRowTag(row);
  if (tag == 0) return std::wstring();
  if (IsRaw(row)) {
    const auto* raw = reinterpret_cast<const RawFoundItem*>(tag);
    switch (field) {
      case kFieldName:
        return qx::AnsiToWide(RawItemName(*raw));
      case kFieldSize:
        return FormatSizeText(raw->Size);
      default:
        return std::wstring();
    }
  }
  const auto* file = reinterpret_cast<const FoundFileItem*>(tag);
  switch (field) {
    case kFieldName:
      return file->GetName();
    case kFieldSize:
      return file->GetSizeText();
    case kFieldPath:
      return file->GetPath();
    case kFieldTime:
      return file->GetTimeText();
    default:
      return std::wstring();
  }
}

// Unpacks a stored picture, or returns a null image if there is none or it does not fit its
// recorded size. Nothing unpacked is cached: each paint of a picture tile comes through here,
// trading time for memory.
QImage CResultRows::Inflate(const Thumb& thumb) const {
  if (thumb.Packed.empty() || thumb.Width <= 0 || thumb.Height <= 0) return QImage();
  QImage image(thumb.Width, thumb.Height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull() || static_cast<size_t>(image.sizeInBytes()) < thumb.Size) return QImage();
  // Pixels in blue, green, red, alpha order: ARGB32 words on a little-endian machine.
  std::vector<uint8_t> plain(thumb.Size);
  uLongf size = thumb.Size;
  // size goes in as the buffer's capacity and comes back as the bytes written; a shorter result is
  // refused rather than painted with a blank rest.
  if (uncompress(plain.data(), &size, thumb.Packed.data(), static_cast<uLong>(thumb.Packed.size())) != Z_OK ||
      size != thumb.Size) {
    return QImage();
  }
  const size_t rowBytes = static_cast<size_t>(thumb.Width) * 4;
  for (int y = 0; y < thumb.Height; ++y) {
    std::copy_n(plain.data() + static_cast<size_t>(y) * rowBytes, rowBytes, image.scanLine(y));
  }
  return image;
}

QImage CResultRows::GetThumbnailImage(ListRowId row) const {
  auto it = m_thumbs.find(row);
  return it == m_thumbs.end() ? QImage() : Inflate(it->second);
}

std::wstring CResultRows::GetThumbnailText(ListRowId row) const {
  auto it = m_thumbs.find(row);
  return it == m_thumbs.end() ? std::wstring() : it->second.Text;
}

// Returning false leaves the painting to the list.
bool CResultRows::PaintRow(const ListItemPaintInfo& info) {
  if (info.mode != ListViewMode::kTile) return false;  // lines: the list's own painting, plain text
  PaintTile(info);
  return true;
}

void CResultRows::PaintTile(const ListItemPaintInfo& info) {
  QPainter& p = *info.painter;
  const QRect& r = info.rcItem;
  // QRect::right() is the last pixel inside, hence the + 1. A tile 150 wide at 0 gives a box from
  // 5 to 145, 140 wide and 100 high.
  const QRect b = RectFromLtrb(r.left() + 5, r.top() + 5, r.right() + 1 - 5, r.top() + 105);
  if (info.selected) p.fillRect(r, ColorFromArgb(0xFFE1F9FE));
  CPaintManagerUI* pm = m_pList->GetManager();
  // The list's own text font (the skin's heading fonts are too large for a 150-pixel cell).
  QFont font = pm ? pm->GetDefaultFont() : p.font();
  p.setFont(font);
  const uint8_t state = GetState(info.row);
  auto it = m_thumbs.find(info.row);
  const Thumb* thumb = it == m_thumbs.end() ? nullptr : &it->second;
  switch (state) {
    case kThumbNotLoaded:
      p.setPen(ColorFromArgb(kThumbTextColor));
      p.drawText(b, Qt::AlignCenter | Qt::TextSingleLine, ToQ(m_strCreating));
      break;
    case kThumbText:
      if (thumb) {
        const QRect t = b.adjusted(5, 5, -5, -5);
        p.setPen(ColorFromArgb(kThumbTextColor));
        // Word-wrapped, cut with an ellipsis where it does not fit; plain text.
        QFontMetrics fm(font);
        const QString text = ToQ(thumb->Text);
        QRect needed = fm.boundingRect(t, Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
        if (needed.height() <= t.height()) {
          p.drawText(t, Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
        } else {
          // Estimates how much text fits: with the 130 x 90 area and a line spacing of 16, 90 / 16
          // = 5 lines, so the text is cut at 650 pixels. The bounds of 1 prevent a division by
          // zero and keep at least one line.
          const int lines = std::max(1, t.height() / std::max(1, fm.lineSpacing()));
          QString cut = fm.elidedText(text, Qt::ElideRight, t.width() * lines);
          p.drawText(t, Qt::TextWordWrap | Qt::TextWrapAnywhere, cut);
        }
      }
      break;
    case kThumbBitmap:
      if (thumb && thumb->Icon) {
        const int side = 48;
        const bool withText = thumb->Unsupported;
        // The icon is centred in the 100-pixel box, at (100 - 48) / 2 = 26. With the text below it
        // moves up 12 to 14, and the text starts at 14 + 48 + 2 = 64.
        int y = b.top() + (100 - side) / 2 - (withText ? 12 : 0);
        QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        icon.paint(&p, QRect(b.left() + (b.width() - side) / 2, y, side, side));
        if (withText) {
          p.setPen(ColorFromArgb(kThumbTextColor));
          p.drawText(QRect(b.left(), y + side + 2, b.width(), b.bottom() - (y + side + 2)),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, ToQ(m_strUnsupported));
        }
      } else if (thumb) {
        const QImage image = Inflate(*thumb);
        if (!image.isNull()) {
          // A smaller picture is centred: 100 wide in a box of 140 loses 20 on each side. In a
          // direction where the picture is larger the full box is kept, and drawImage scales it to
          // fit, each direction on its own.
          QRect d = b;
          const int dx = b.width() - image.width();
          if (dx > 0) d.adjust(dx / 2, 0, -(dx / 2), 0);
          const int dy = 100 - image.height();
          if (dy > 0) d = RectFromLtrb(d.left(), b.top() + dy / 2, d.right() + 1, b.top() + 100 - dy / 2);
          p.drawImage(d, image);
        }
      }
      break;
    case kThumbMedia:
      DrawImageSpec(p, QRect(r.left(), r.top(), r.width(), 110),
                    info.hot ? L"file='button/btnPlay.png' source='150,0,300,110'"
                             : L"file='button/btnPlay.png' source='0,0,150,110'");
      break;
    default:
      break;
  }
  p.setPen(ColorFromArgb(kFrameColor));
  p.setBrush(Qt::NoBrush);
  // An outline covers one pixel more than its rectangle in each direction, so 139 x 99 frames the
  // 140 x 100 box exactly. It is drawn after the content to stay on top.
  p.drawRect(b.adjusted(0, 0, -1, -1));
  CListThumbElementUI element(this, info.row);
  DrawCheckBox(p, element.GetCheckBoxRect(r), info.checked);
  uint32_t color = kNameColor;
  if (!IsRaw(info.row)) {
    const auto* file = reinterpret_cast<const FoundFileItem*>(m_pList->GetRowTag(info.row));
    // Compressed is tested first, so it decides the colour of a file that has both flags.
    if (file && file->Compressed) {
      color = kCompressedColor;
    } else if (file && file->Encrypted) {
      color = kEncryptedColor;
    }
  }
  p.setPen(ColorFromArgb(color));
  // The name starts 3 pixels after the check box, which ends at 10 + 14 = 24.
  const QRect nameRect = RectFromLtrb(r.left() + 27, r.top() + 115, r.right() + 1 - 5, r.top() + 135);
  const QString name = QFontMetrics(font).elidedText(ToQ(NameOf(info.row)), Qt::ElideRight, nameRect.width());
  p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
}

// Returns true when the row has dealt with the event itself, false to leave it to the list as
// well.
bool CResultRows::HandleMouse(const ListItemMouseInfo& info) {
  if (info.kind == ListItemMouseInfo::kLeave || info.row == kNoRow || !m_pList) return false;
  CListThumbElementUI element(this, info.row);
  const QPoint pt = info.rcItem.topLeft() + info.ptItem;
  const bool onCheck = element.GetCheckBoxRect(info.rcItem).contains(pt);
  const bool tiles = m_nViewMode == kViewModeThumbnails;
  // The same point in window and in rows' coordinates gives the offset between the two: (40, 260)
  // and (30, 200) make (10, 60).
  const bool onPreview = element.GetPreviewZoneRect(info.rcItem, info.ptWindow - pt).contains(pt);
  switch (info.kind) {
    case ListItemMouseInfo::kMove:
      // The same preview condition as on release, so the hand shows where a click works. A tile
      // still waiting for its thumbnail does not react, while the preview column of a line reacts
      // in any state.
      if ((onPreview && (!tiles || element.GetThumbnailState() != kThumbNotLoaded)) || onCheck) {
        m_pList->SetItemCursor(Qt::PointingHandCursor);
      } else {
        m_pList->SetItemCursor(Qt::ArrowCursor);
      }
      return false;
    case ListItemMouseInfo::kPress:
      if (info.button == Qt::LeftButton) {
        m_pressRow = info.row;
        m_bPressOnCheck = onCheck;
        // The press on the check box is the row's own (the list's drag check stays out).
        if (onCheck) {
          // Returning true keeps the press from the list, so the item click is sent from here.
          m_pList->NotifyItem(notify::kItemClick, info.index, static_cast<uintptr_t>(info.index), 0,
                              info.ptWindow);
          return true;
        }
      }
      return false;
    case ListItemMouseInfo::kRelease: {
      if (info.button != Qt::LeftButton) return false;
      // A click needs press and release on the same row. The press is copied and cleared before
      // anything is notified, so a handler that clears the list or brings in new mouse events does
      // not meet a stale one.
      const bool sameRow = m_pressRow == info.row;
      const bool pressedCheck = m_bPressOnCheck;
      m_pressRow = kNoRow;
      m_bPressOnCheck = false;
      if (!sameRow) return false;
      if (onCheck && pressedCheck) {
        // Toggled before the notification, so "thumbcheck" carries the new state: 1 for checked, 0
        // for unchecked.
        element.SetCheck(!element.GetCheck());
        m_pList->NotifyItem(L"thumbcheck", info.index, static_cast<uintptr_t>(info.index),
                            element.GetCheck() ? 1 : 0, info.ptWindow);
        return true;
      }
      if (onPreview && (!tiles || element.GetThumbnailState() != kThumbNotLoaded)) {
        m_pList->NotifyItem(L"thumbpreview", info.index, static_cast<uintptr_t>(info.index), 0,
                            info.ptWindow);
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace qxapp
