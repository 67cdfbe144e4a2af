// What the row scanner does with the rows once they are read: the contact rows assembled
// from table "data", the columns' roles on the lists, and duplicates across databases.
#include <string>
#include <unordered_set>

#include "common/language/language.h"
#include "common/ui_format.h"
#include "phone/MobileColumnList.h"
#include "phone/MobileQueries.h"
#include "phone/MobileSQLiteScanner.h"
#include "phone/MobileWorker.h"

namespace {

bool RowsIsTextOrNull(int type) { return type == MobileValueText || type == MobileValueNull; }

// The role columns of a kind, in the order of the roles they get.
struct RoleColumn {
  const wchar_t* name;
  int role;
};
const RoleColumn kSmsRoles[] = {{L"type", MobileRoleSmsType},
                                {L"address", MobileRoleSmsAddress},
                                {L"date", MobileRoleSmsDate},
                                {L"body", MobileRoleSmsBody}};
const RoleColumn kContactRoles[] = {{L"data1", MobileRoleContactNumber}, {L"data2", MobileRoleContactName}};
const RoleColumn kCallRoles[] = {{L"type", MobileRoleCallType},
                                 {L"number", MobileRoleCallNumber},
                                 {L"name", MobileRoleCallName},
                                 {L"date", MobileRoleCallDate},
                                 {L"duration", MobileRoleCallDuration}};

// A role that a duplicate test needs, with the value types it accepts.
struct RoleNeed {
  int role;
  bool (*accepts)(int type);
};
bool RowsIsTypeValue(int t) { return t == MobileValueInt8 || t == MobileValueOne; }
bool RowsIsText(int t) { return t == MobileValueText; }
bool RowsIsDate(int t) { return t == MobileValueInt48; }

}  // namespace

bool CMobileSQLiteScanner::MakeContactRows(const std::wstring& path, int phoneId, int nameId) {
  const CMobileColumnList* columns = Columns();
  if (!columns) return false;
  const int mime = columns->IndexOf(L"mimetype_id");
  const int raw = columns->IndexOf(L"raw_contact_id");
  const int data1 = columns->IndexOf(L"data1");
  const int data2 = columns->IndexOf(L"data2");
  if (mime < 0 || raw < 0 || data1 < 0 || data2 < 0) {
    FreeRecords();
    return false;
  }
  const auto m = static_cast<size_t>(mime), r = static_cast<size_t>(raw), d1 = static_cast<size_t>(data1),
             d2 = static_cast<size_t>(data2);
  const int maxMime = GetMaxMimetypeId(path);
  // Rows that cannot be contact data are dropped.
  for (MobileRecord *rec = m_pFirstRecord, *next = nullptr; rec; rec = next) {
    next = rec->next;
    if (rec->processed) continue;
    const bool keep = IsMobileInteger(rec->valueTypes[m]) && rec->valueTypes[m] != MobileValueZero &&
                      (maxMime < 1 || rec->values[m].integer <= maxMime) &&
                      IsMobileInteger(rec->valueTypes[r]) && rec->values[r].integer > 0 &&
                      rec->valueTypes[d1] == MobileValueText && RowsIsTextOrNull(rec->valueTypes[d2]);
    if (!keep) Remove(rec);
  }
  // A number row gets its contact's name (the name row's data1) in data2.
  for (MobileRecord* rec = m_pFirstRecord; rec; rec = rec->next) {
    if (rec->processed || rec->values[m].integer != phoneId) continue;
    rec->valueTypes[d2] = MobileValueNull;
    rec->values[d2] = MobileValue();
    for (const MobileRecord* other = m_pFirstRecord; other; other = other->next) {
      if (other == rec || other->processed || other->values[m].integer != nameId ||
          other->values[r].integer != rec->values[r].integer)
        continue;
      rec->valueTypes[d2] = MobileValueText;
      rec->values[d2].text = other->values[d1].text;
      break;
    }
  }
  for (MobileRecord *rec = m_pFirstRecord, *next = nullptr; rec; rec = next) {
    next = rec->next;
    if (!rec->processed && rec->values[m].integer != phoneId) Remove(rec);
  }
  int done = 0;
  int deleted = 0;
  const int total = m_nRecordCount;
  for (MobileRecord* rec = m_pFirstRecord; rec && !Stopped(); rec = rec->next) {
    if (rec->processed) continue;
    rec->processed = true;
    if (!rec->deleted && IsRawContactDeleted(path, rec->values[r].integer) == 1) rec->deleted = 1;
    if (rec->deleted) ++deleted;
    ++done;
    PostMobileProgress(m_hWnd, done, total,
                       FormatUiText(GetUIText(L"MobileMakeContactTitle"), {total, done, deleted}), deleted,
                       1);
  }
  return true;
}

bool CMobileSQLiteScanner::AssignRoles() {
  const CMobileColumnList* columns = Columns();
  if (!columns) return false;
  const RoleColumn* roles = nullptr;
  size_t count = 0;
  switch (Kind()) {
    case MobileDataSms:
      roles = kSmsRoles;
      count = std::size(kSmsRoles);
      break;
    case MobileDataContacts:
      roles = kContactRoles;
      count = std::size(kContactRoles);
      break;
    case MobileDataCalls:
      roles = kCallRoles;
      count = std::size(kCallRoles);
      break;
    default:
      return true;
  }
  std::vector<int> places;
  for (size_t i = 0; i < count; ++i) {
    const int place = columns->IndexOf(roles[i].name);
    if (place < 0) return false;
    places.push_back(place);
  }
  for (MobileRecord* rec = m_pFirstRecord; rec; rec = rec->next) {
    for (size_t i = 0; i < count; ++i) {
      if (places[i] < rec->columnCount) rec->roles[static_cast<size_t>(places[i])] = roles[i].role;
    }
  }
  return true;
}

bool CMobileSQLiteScanner::RemoveDuplicates() {
  if (!m_pOwner || !Columns()) return false;
  static const RoleNeed kSmsNeeds[] = {{MobileRoleSmsType, RowsIsTypeValue},
                                       {MobileRoleSmsAddress, RowsIsText},
                                       {MobileRoleSmsDate, RowsIsDate},
                                       {MobileRoleSmsBody, RowsIsText}};
  static const RoleNeed kCallNeeds[] = {{MobileRoleCallType, RowsIsTypeValue},
                                        {MobileRoleCallNumber, RowsIsText},
                                        {MobileRoleCallDate, RowsIsDate},
                                        {MobileRoleCallName, RowsIsText}};
  static const RoleNeed kContactNeeds[] = {{MobileRoleContactNumber, RowsIsText},
                                           {MobileRoleContactName, RowsIsText}};
  const RoleNeed* needs = nullptr;
  size_t count = 0;
  switch (Kind()) {
    case MobileDataSms:
      needs = kSmsNeeds;
      count = std::size(kSmsNeeds);
      break;
    case MobileDataCalls:
      needs = kCallNeeds;
      count = std::size(kCallNeeds);
      break;
    case MobileDataContacts:
      needs = kContactNeeds;
      count = std::size(kContactNeeds);
      break;
    default:
      return true;
  }
  // The place of each needed role in a record, -1 when it lacks the role or its value type.
  auto places = [needs, count](const MobileRecord& rec, std::vector<int>* out) {
    out->assign(count, -1);
    for (size_t i = 0; i < count; ++i) {
      for (int c = 0; c < rec.columnCount; ++c) {
        const auto cu = static_cast<size_t>(c);
        if (rec.roles[cu] == needs[i].role && needs[i].accepts(rec.valueTypes[cu])) (*out)[i] = c;
      }
      if ((*out)[i] < 0) return false;
    }
    return true;
  };
  // One pass in list order: a record without the roles goes, and a record whose needed values
  // equal those of an earlier record that stays goes too (the first of equal rows stays).
  // The needed values make a key, each value as its integer and its length-prefixed text, so
  // that equal keys mean equal values (comparing every pair of rows grew with the square of
  // their count: most of a carved database's reading time).
  std::vector<int> mine;
  std::unordered_set<std::string> seen;
  std::string key;
  for (MobileRecord *rec = m_pFirstRecord, *next = nullptr; rec; rec = next) {
    next = rec->next;
    if (!places(*rec, &mine)) {
      Remove(rec);
      continue;
    }
    key.clear();
    for (size_t i = 0; i < count; ++i) {
      const MobileValue& v = rec->values[static_cast<size_t>(mine[i])];
      const uint64_t length = v.text.size();
      key.append(reinterpret_cast<const char*>(&v.integer), sizeof v.integer);
      key.append(reinterpret_cast<const char*>(&length), sizeof length);
      key.append(reinterpret_cast<const char*>(v.text.data()), v.text.size() * sizeof(wchar_t));
    }
    if (!seen.insert(key).second) Remove(rec);
  }
  return true;
}
