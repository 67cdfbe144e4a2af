// The phone engine's worker: what it holds for reading a database copy (the column list, the
// row scanner, the data kind, the stop flag and the mimetype ids of the contacts database)
// and the reading sequence itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "phone/MobileColumnList.h"
#include "phone/MobileSQLiteScanner.h"
#include "platform/qx_messages.h"

// What reading a database copy gave.
enum MobileReadResult : int {
  MobileReadOk = 0,
  MobileReadMimetypeFailed = 1,  // contacts: the mimetype ids could not be read
  MobileReadNoRootPage = 2,      // the kind's table is missing
  MobileReadNoColumns = 3,       // its column list could not be read
  MobileReadNotOpened = 4,       // the row scanner could not open the file
};

// The mimetypes of table "mimetypes" whose ids the contacts rows need.
inline constexpr const wchar_t* kPhoneMimetype = L"vnd.android.cursor.item/phone_v2";
inline constexpr const wchar_t* kNameMimetype = L"vnd.android.cursor.item/name";

class CMobileWorker {
 public:
  CMobileWorker();
  ~CMobileWorker();
  CMobileWorker(const CMobileWorker&) = delete;
  CMobileWorker& operator=(const CMobileWorker&) = delete;

  // Reads the table of a data kind from the database copy at path: the schema through
  // SQLite, then the live and deleted rows through the row scanner, which keeps them (its file
  // stays open; the caller closes it with the scanner's Close).
  MobileReadResult ReadDatabase(int kind, const std::wstring& path);

  // Clears the stop flag, resets the row scanner (keeping its rows when asked) and empties
  // the column list.
  void ResetResults(bool keepRows);

  CMobileColumnList* GetColumnList() const { return m_pColumnList.get(); }
  CMobileSQLiteScanner* GetScanner() const { return m_pScanner.get(); }
  int GetDataKind() const { return m_nDataKind; }
  void SetDataKind(int kind) { m_nDataKind = kind; }
  bool IsStopped() const { return m_bStop.load() != 0; }
  void SetStop(bool stop) { m_bStop.store(stop ? 1 : 0); }
  int GetPhoneMimetypeId() const { return m_nPhoneMimetypeId; }
  int GetNameMimetypeId() const { return m_nNameMimetypeId; }
  qx::WindowId GetNotifyWindow() const { return m_hWnd; }
  // The window that gets the progress reports (also given to the column list and scanner).
  void SetNotifyWindow(qx::WindowId window);

 private:
  std::unique_ptr<CMobileColumnList> m_pColumnList;
  std::unique_ptr<CMobileSQLiteScanner> m_pScanner;
  int m_nDataKind = MobileDataNone;
  qx::WindowId m_hWnd = qx::kNoWindow;
  std::atomic<uint8_t> m_bStop{0};
  int m_nPhoneMimetypeId = -1;
  int m_nNameMimetypeId = -1;
};
