#include "phone/MobileWorker.h"

#include "phone/MobileQueries.h"

CMobileWorker::CMobileWorker()
    : m_pColumnList(std::make_unique<CMobileColumnList>(this)),
      m_pScanner(std::make_unique<CMobileSQLiteScanner>(this)) {}

CMobileWorker::~CMobileWorker() { m_pScanner->Reset(false); }

void CMobileWorker::SetNotifyWindow(qx::WindowId window) {
  m_hWnd = window;
  m_pColumnList->SetNotifyWindow(window);
  m_pScanner->SetNotifyWindow(window);
}

void CMobileWorker::ResetResults(bool keepRows) {
  m_bStop.store(0);
  m_pScanner->Reset(keepRows);
  m_pColumnList->Clear();
}

MobileReadResult CMobileWorker::ReadDatabase(int kind, const std::wstring& path) {
  m_nDataKind = kind;
  if (kind == MobileDataContacts) {
    m_nPhoneMimetypeId = -1;
    m_nNameMimetypeId = -1;
    if (!GetMimetypeId(path, kPhoneMimetype, &m_nPhoneMimetypeId) ||
        !GetMimetypeId(path, kNameMimetype, &m_nNameMimetypeId))
      return MobileReadMimetypeFailed;
  }
  const long long root = GetRootPage(kind, path);
  if (root <= 0 || root > UINT32_MAX) return MobileReadNoRootPage;
  if (!m_pColumnList->Load(kind, path)) return MobileReadNoColumns;
  if (!m_pScanner->Open(path)) return MobileReadNotOpened;
  const auto rootPage = static_cast<uint32_t>(root);
  const uint8_t type = m_pScanner->GetPageType(rootPage);
  if (type == 2 || type == 5) {
    m_pScanner->ReadInteriorPage(rootPage);
  } else if (type == 10 || type == 13) {
    m_pScanner->ReadLeafPage(rootPage);
  }
  m_pScanner->CarveDeletedRows(rootPage);
  if (kind == MobileDataContacts) m_pScanner->MakeContactRows(path, m_nPhoneMimetypeId, m_nNameMimetypeId);
  m_pScanner->AssignRoles();
  return MobileReadOk;
}
